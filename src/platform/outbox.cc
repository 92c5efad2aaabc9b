#include "platform/outbox.h"

#include <utility>

namespace velmarine::platform {

Outbox::Outbox(size_t byte_budget) : byte_budget_(byte_budget) {}

bool Outbox::Push(std::string message, bool may_wait) {
  std::unique_lock lock(mu_);
  if (may_wait) writable_.wait(lock, [this] { return closed_ || bytes_ < byte_budget_; });
  if (closed_) return false;
  bytes_ += message.size();
  messages_.push_back(std::move(message));
  readable_.notify_one();
  return true;
}

std::vector<std::string> Outbox::TakeAll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  readable_.wait_for(lock, timeout, [this] { return closed_ || !messages_.empty(); });
  std::vector<std::string> taken(std::make_move_iterator(messages_.begin()), std::make_move_iterator(messages_.end()));
  messages_.clear();
  bytes_ = 0;
  writable_.notify_all();
  return taken;
}

void Outbox::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  readable_.notify_all();
  writable_.notify_all();
}

bool Outbox::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace velmarine::platform
