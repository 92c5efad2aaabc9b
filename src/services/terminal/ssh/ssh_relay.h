// How a libssh session's bytes travel: the session speaks through one end of a socket
// pair (SSH_OPTIONS_FD), and a relay task moves the bytes between the other end and the
// link that carries them: a TCP connection, or a direct-tcpip channel of the previous
// jump host's session (libssh 0.10 cannot take a channel as its transport). The relay
// counts the bytes arriving for the session, which is how keep-alives notice a reply.
//
// Thread safety: a relay runs on its own task; a link is used by that task only (a
// channel link's session is then used by nothing else, as libssh requires). received()
// may be read from any thread.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "services/terminal/ssh/ssh_keepalive.h"

namespace velmarine::services {

class SessionPipe {
 public:
  static Result<std::unique_ptr<SessionPipe>> Create();
  ~SessionPipe();
  SessionPipe(const SessionPipe&) = delete;
  SessionPipe& operator=(const SessionPipe&) = delete;

  // The session's end. Give it to libssh with SSH_OPTIONS_FD and call HandOver before
  // ssh_connect: from then on libssh owns and closes it.
  int session_fd() const { return session_fd_; }
  void HandOver() { session_fd_ = -1; }
  // The relay's end.
  int relay_fd() const { return relay_fd_; }
  // Bytes the relay passed to the session so far.
  std::atomic<uint64_t>& received() { return received_; }
  // Shuts the relay's end down, so the session sees the end of its connection.
  void EndRelay() const;

 private:
  SessionPipe(int session_fd, int relay_fd) : session_fd_(session_fd), relay_fd_(relay_fd) {}
  int session_fd_;
  int relay_fd_;
  std::atomic<uint64_t> received_{0};
};

// What a relay carries a session's bytes over.
class RelayLink {
 public:
  virtual ~RelayLink() = default;
  // A descriptor that turns readable when Read may have something.
  virtual int fd() const = 0;
  // Whether bytes already read from fd() wait inside a library.
  virtual bool Buffered() = 0;
  // At most buf.size() bytes; 0 when nothing is there now. Fails when the link ended.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
  // Writes a prefix of data (possibly empty when the link is busy); fails when the link ended.
  virtual Result<size_t> Write(std::string_view data) = 0;
  // Called at least every 100 ms; an error ends the relay with it.
  virtual Status Tick(KeepAlive::Clock::time_point /*now*/) { return Ok(); }
};

// A TCP connection to host (a name or an address) and port, tried address by address
// within timeout.
Result<std::unique_ptr<RelayLink>> DialTcpLink(const std::string& host, int port, std::chrono::milliseconds timeout);

// A direct-tcpip channel of a jump host's session. The relay using it also sends that
// session's keep-alives (it is the session's only user); a dead jump host fails Tick
// with "jump host %s: " and DeadLinkText.
std::unique_ptr<RelayLink> ChannelLink(ssh_session session, ssh_channel channel, std::string name,
                                       std::unique_ptr<KeepAlive> keepalive);

// Moves bytes between pipe and link until stop is set, either side ends or the link's
// Tick fails. Returns the link's error (a dead jump host, a closed connection); nullopt
// when the session closed its end or stop was set. The caller then calls pipe.EndRelay()
// (after recording why, so whoever the session's end wakes can read the reason).
std::optional<Error> RunRelay(RelayLink& link, SessionPipe& pipe, const std::atomic<bool>& stop);

}  // namespace velmarine::services
