// When a session sends keep-alives and when its server counts as gone, as ssh's
// ServerAliveInterval and ServerAliveCountMax decide it: after each interval in which
// nothing arrived from the server a keep-alive (a request that wants a reply) is sent;
// once count_max were sent and still nothing came back, the link is dead. Anything
// arriving, a keep-alive's reply or output, starts the count again.
//
// What arrived is the byte count of the session's relay (SessionPipe::received), so a
// reply is noticed whatever libssh does with it.
//
// Thread safety: one thread calls Tick; the counter may be written concurrently.
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive, which clients may call too

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace velmarine::services {

class KeepAlive {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { kNone, kSend, kDead };

  // interval 0: never send, never dead.
  KeepAlive(std::chrono::milliseconds interval, int count_max, const std::atomic<uint64_t>& received,
            Clock::time_point now);

  Action Tick(Clock::time_point now);
  // The keep-alives sent since the server was last heard.
  int unanswered() const { return unanswered_; }

 private:
  const std::chrono::milliseconds interval_;
  const int count_max_;
  const std::atomic<uint64_t>& received_;
  uint64_t seen_;
  Clock::time_point next_;
  int unanswered_ = 0;
};

// "the server stopped answering (no reply to %d keep-alives)"
std::string DeadLinkText(int keepalives);

// Sends a keep-alive on s without waiting for its reply (libssh's ssh_send_keepalive
// would wait up to the session time-out when s is blocking). libssh tracks one pending
// global request per session, so while one is unanswered no second is put on the wire;
// once it was answered, the next call sends a new one. The caller must be s's only user.
void SendKeepAlive(ssh_session s);

}  // namespace velmarine::services
