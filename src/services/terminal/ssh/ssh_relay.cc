/*
 * Carries a libssh session's bytes between one end of a socket pair and a link: a non-blocking TCP
 * socket, or a direct-tcpip channel of a jump host's session. RunRelay is one loop that polls both
 * sides and holds at most one pending buffer per direction. It reads from a side only once that
 * direction's buffer has drained. It adds every byte read from the link to pipe.received(), which
 * a KeepAlive compares between ticks. Each pass it also calls the link's Tick, so a channel link
 * can send its session's keep-alives or end the relay when the jump host stops answering.
 */
#include "services/terminal/ssh/ssh_relay.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/context.h"
#include "base/format.h"
#include "base/system_error.h"
#include "services/scanner/tcp_conn.h"
#include "services/terminal/ssh/ssh_handles.h"

namespace velmarine::services {

namespace {

// The longest poll wait, so Tick runs at least this often, as RelayLink::Tick promises.
constexpr int kTickMs = 100;

class TcpLink final : public RelayLink {
 public:
  explicit TcpLink(scanner::Socket socket) : socket_(std::move(socket)) {}
  int fd() const override { return socket_.get(); }
  bool Buffered() override { return false; }
  Result<size_t> Read(std::span<char> buf) override {
    // MSG_DONTWAIT keeps the read non-blocking whatever the socket's mode. 0 from recv is the
    // peer's orderly close, reported as an error; a transient errno means nothing is there now.
    const ssize_t n = recv(socket_.get(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return Fail(n == 0 ? "the server closed the connection" : ErrnoText(errno));
  }
  Result<size_t> Write(std::string_view data) override {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t n = send(socket_.get(), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return Fail(ErrnoText(errno));
  }

 private:
  scanner::Socket socket_;
};

class SshChannelLink final : public RelayLink {
 public:
  SshChannelLink(ssh_session session, ssh_channel channel, std::string name, std::unique_ptr<KeepAlive> keepalive)
      : session_(session), channel_(channel), name_(std::move(name)), keepalive_(std::move(keepalive)) {}
  int fd() const override { return ssh_get_fd(session_); }
  // libssh may already have read and decrypted channel data off the socket, so fd() would not turn
  // readable for it; RunRelay then polls without waiting.
  bool Buffered() override { return ssh_channel_poll(channel_, 0) > 0; }
  Result<size_t> Read(std::span<char> buf) override {
    // A 0 result means either nothing yet or the end of the stream; the eof and closed checks
    // below tell them apart.
    const int n = ssh_channel_read_nonblocking(channel_, buf.data(), static_cast<uint32_t>(buf.size()), 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == SSH_ERROR) return Fail(Errorf("jump host %s: %w", name_, LibError(session_)));
    if (ssh_channel_is_eof(channel_) != 0 || ssh_channel_is_closed(channel_) != 0) {
      return Fail(Sprintf("jump host %s closed the forwarded connection", name_));
    }
    return 0;
  }
  Result<size_t> Write(std::string_view data) override {
    const int n = ssh_channel_write(channel_, data.data(), static_cast<uint32_t>(data.size()));
    if (n == SSH_ERROR) return Fail(Errorf("jump host %s: %w", name_, LibError(session_)));
    // A short count leaves the rest in RunRelay's to_link for a later pass.
    return static_cast<size_t>(n);
  }
  Status Tick(KeepAlive::Clock::time_point now) override {
    if (!keepalive_) return Ok();
    switch (keepalive_->Tick(now)) {
      case KeepAlive::Action::kNone: return Ok();
      case KeepAlive::Action::kSend: SendKeepAlive(session_); return Ok();
      case KeepAlive::Action::kDead:
        // unanswered() is the number of keep-alives sent without any byte arriving, e.g. 3 with
        // the default count of 3.
        return Fail(Sprintf("jump host %s: %s", name_, DeadLinkText(keepalive_->unanswered())));
    }
    return Ok();
  }

 private:
  ssh_session session_;
  ssh_channel channel_;
  const std::string name_;
  std::unique_ptr<KeepAlive> keepalive_;
};

bool WouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

}  // namespace

Result<std::unique_ptr<SessionPipe>> SessionPipe::Create() {
  int fds[2];
  // fds[0] becomes the session's end and fds[1] the relay's; SOCK_CLOEXEC keeps both out of
  // spawned processes.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return Fail(Sprintf("cannot create a socket pair: %s", ErrnoText(errno)));
  }
  return std::unique_ptr<SessionPipe>(new SessionPipe(fds[0], fds[1]));
}

void SessionPipe::EndRelay() const {
  // Shutting down, not closing, gives the session end-of-file while the descriptor stays open
  // until the destructor closes it.
  shutdown(relay_fd_, SHUT_RDWR);
}

SessionPipe::~SessionPipe() {
  // -1 after HandOver, when libssh owns and closes the session's end.
  if (session_fd_ >= 0) close(session_fd_);
  close(relay_fd_);
}

Result<std::unique_ptr<RelayLink>> DialTcpLink(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    return Fail(Sprintf("cannot resolve %s: %s", host, gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
  std::optional<Error> last;
  // Addresses are tried in getaddrinfo's order; the first that connects wins.
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    std::array<char, NI_MAXHOST> numeric{};
    // Each address goes to ConnectTCP in numeric form, not as the name; one that cannot be
    // formatted is skipped.
    if (getnameinfo(ai->ai_addr, ai->ai_addrlen, numeric.data(), numeric.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
      continue;
    }
    auto socket = scanner::ConnectTCP(numeric.data(), port, timeout, Context::Background());
    if (socket.has_value()) return std::unique_ptr<RelayLink>(std::make_unique<TcpLink>(std::move(*socket)));
    // Only the latest failure is kept, and reported when no address connects.
    last = socket.error();
  }
  if (last) return Fail(*last);
  return Fail(Sprintf("cannot resolve %s: no address", host));
}

std::unique_ptr<RelayLink> ChannelLink(ssh_session session, ssh_channel channel, std::string name,
                                       std::unique_ptr<KeepAlive> keepalive) {
  return std::make_unique<SshChannelLink>(session, channel, std::move(name), std::move(keepalive));
}

std::optional<Error> RunRelay(RelayLink& link, SessionPipe& pipe, const std::atomic<bool>& stop) {
  const int pair = pipe.relay_fd();
  std::array<char, 16384> buf{};
  std::string to_session;  // read from the link, not yet taken by the session
  std::string to_link;     // written by the session, not yet sent on
  std::optional<Error> why;
  while (!stop.load() && !why) {
    // Poll waits up to kTickMs unless the link already holds bytes this pass would read; then the
    // timeout is 0 and the loop does not stall on data libssh has buffered.
    const bool wait = !(to_session.empty() && link.Buffered());
    // Each side is polled for reading only while the opposite direction's buffer is empty, and for
    // writing only while data waits for it.
    std::array<pollfd, 2> fds{
        pollfd{.fd = pair,
               .events = static_cast<short>((to_link.empty() ? POLLIN : 0) | (to_session.empty() ? 0 : POLLOUT)),
               .revents = 0},
        pollfd{.fd = link.fd(),
               .events = static_cast<short>((to_session.empty() ? POLLIN : 0) | (to_link.empty() ? 0 : POLLOUT)),
               .revents = 0}};
    // Read and write are tried below whatever poll reports, since each returns 0 when nothing can
    // move. A poll error other than EINTR ends the relay with nullopt.
    if (poll(fds.data(), fds.size(), wait ? kTickMs : 0) < 0 && errno != EINTR) break;
    if (to_session.empty()) {
      auto n = link.Read(buf);
      if (!n.has_value()) {
        why = n.error();
        break;
      }
      to_session.append(buf.data(), *n);
      // Counted when read from the link, before the session takes the bytes, so a keep-alive reply
      // counts even while the session is slow to read.
      pipe.received().fetch_add(*n);
    }
    if (!to_session.empty()) {
      const ssize_t w = send(pair, to_session.data(), to_session.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      // A send error other than a transient one means the session's end is gone; the relay ends
      // with no error.
      if (w < 0 && !WouldBlock()) break;  // the session is gone
      if (w > 0) to_session.erase(0, static_cast<size_t>(w));
    }
    if (to_link.empty()) {
      const ssize_t r = recv(pair, buf.data(), buf.size(), MSG_DONTWAIT);
      if (r == 0 || (r < 0 && !WouldBlock())) break;  // the session closed its end
      // assign is enough: to_link was empty.
      if (r > 0) to_link.assign(buf.data(), static_cast<size_t>(r));
    }
    if (!to_link.empty()) {
      auto w = link.Write(to_link);
      if (!w.has_value()) {
        why = w.error();
        break;
      }
      to_link.erase(0, *w);
    }
    // A failed Tick sets why; the loop condition then ends the relay with that error.
    if (Status ticked = link.Tick(KeepAlive::Clock::now()); !ticked.has_value()) why = ticked.error();
  }
  return why;
}

}  // namespace velmarine::services
