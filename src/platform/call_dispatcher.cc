#include "platform/call_dispatcher.h"

#include <exception>
#include <utility>

#include "base/format.h"
#include "platform/bridge_protocol.h"

namespace velmarine::platform {

namespace {

Result<Json> Invoke(const BoundMethod& method, const Json& args) {
  try {
    return method.invoke(args);
  } catch (const std::exception& e) {
    // Operations report failure as values; an exception here is a fault in the
    // operation, reported to the page rather than taking the process down.
    return Fail(Sprintf("%s failed: %s", method.name, e.what()));
  }
}

std::string OrderKey(const BoundMethod& method, const Json& args) {
  std::string key = method.order_group;
  key += '\n';
  if (args.is_array() && !args.empty()) key += args[0].is_string() ? args[0].get<std::string>() : DumpJson(args[0]);
  return key;
}

}  // namespace

CallDispatcher::CallDispatcher(const BridgeRegistry& registry, size_t max_workers)
    : registry_(registry), max_workers_(max_workers == 0 ? 1 : max_workers) {}

CallDispatcher::~CallDispatcher() {
  Stop(std::chrono::milliseconds::max());
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

void CallDispatcher::Dispatch(const std::string& method_name, Json args, ReplyFn reply) {
  const BoundMethod* method = registry_.Find(method_name);
  if (method == nullptr) {
    reply(Fail(UnknownMethodError(method_name)));
    return;
  }
  std::string key = method->order_group.empty() ? std::string() : OrderKey(*method, args);
  Task task = [method, args = std::move(args), reply = std::move(reply)] { reply(Invoke(*method, args)); };
  std::lock_guard lock(mu_);
  if (stopped_) return;
  if (key.empty()) {
    Submit(std::move(task));
    return;
  }
  Strand& strand = strands_[key];
  strand.tasks.push_back(std::move(task));
  if (!strand.running) {
    strand.running = true;
    Submit([this, key] { DrainStrand(key); });
  }
}

bool CallDispatcher::Stop(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  stopped_ = true;
  queue_.clear();
  strands_.clear();
  work_cv_.notify_all();
  auto done = [this] { return running_ == 0; };
  if (timeout == std::chrono::milliseconds::max()) {
    idle_cv_.wait(lock, done);
    return true;
  }
  return idle_cv_.wait_for(lock, timeout, done);
}

void CallDispatcher::Submit(Task task) {
  queue_.push_back(std::move(task));
  if (queue_.size() > idle_workers_ && workers_.size() < max_workers_) {
    workers_.emplace_back([this] { WorkerLoop(); });
  } else {
    work_cv_.notify_one();
  }
}

void CallDispatcher::WorkerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_workers_;
    work_cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    --idle_workers_;
    if (stopped_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --running_;
    idle_cv_.notify_all();
  }
}

void CallDispatcher::DrainStrand(const std::string& key) {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mu_);
      auto it = strands_.find(key);
      if (it == strands_.end()) return;
      if (it->second.tasks.empty()) {
        strands_.erase(it);
        return;
      }
      task = std::move(it->second.tasks.front());
      it->second.tasks.pop_front();
    }
    task();
  }
}

}  // namespace velmarine::platform
