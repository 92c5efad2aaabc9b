#include "services/terminal/ssh/ssh_keepalive.h"

#include "base/format.h"

namespace velmarine::services {

KeepAlive::KeepAlive(std::chrono::milliseconds interval, int count_max, const std::atomic<uint64_t>& received,
                     Clock::time_point now)
    : interval_(interval), count_max_(count_max), received_(received), seen_(received.load()), next_(now + interval) {}

KeepAlive::Action KeepAlive::Tick(Clock::time_point now) {
  if (interval_.count() <= 0) return Action::kNone;
  const uint64_t received = received_.load();
  if (received != seen_) {
    seen_ = received;
    unanswered_ = 0;
    next_ = now + interval_;
    return Action::kNone;
  }
  if (now < next_) return Action::kNone;
  next_ = now + interval_;
  if (unanswered_ >= count_max_) return Action::kDead;
  ++unanswered_;
  return Action::kSend;
}

std::string DeadLinkText(int keepalives) {
  return Sprintf("the server stopped answering (no reply to %d keep-alives)", keepalives);
}

void SendKeepAlive(ssh_session s) {
  const bool blocking = ssh_is_blocking(s) != 0;
  ssh_set_blocking(s, 0);
  // The first call collects the answer of an earlier keep-alive, if one came, and only
  // then does the second send; when none was pending the first sends and the second
  // just polls.
  (void)ssh_send_keepalive(s);
  (void)ssh_send_keepalive(s);
  ssh_set_blocking(s, blocking ? 1 : 0);
}

}  // namespace velmarine::services
