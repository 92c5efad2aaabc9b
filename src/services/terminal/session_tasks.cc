#include "services/terminal/session_tasks.h"

namespace velmarine::services {

SessionTasks::~SessionTasks() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (std::thread& t : tasks) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
}

void SessionTasks::Spawn(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  tasks_.emplace_back(std::move(fn));
}

void SessionTasks::JoinOthers() {
  std::vector<std::thread> others;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->get_id() != std::this_thread::get_id()) {
        others.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (std::thread& t : others) t.join();
}

}  // namespace velmarine::services
