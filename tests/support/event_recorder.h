// Records the events a service emits and lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_context.h"

namespace velmarine::testing {

class EventRecorder {
 public:
  platform::EmitFn Fn() {
    return [this](const platform::WindowContextPtr& /*ctx*/, std::string_view name, platform::Json payload) {
      {
        std::lock_guard lock(mu_);
        events_.emplace_back(std::string(name), std::move(payload));
      }
      cv_.notify_all();
    };
  }

  // Payloads of the events named name whose tabId is tab_id.
  std::vector<platform::Json> For(const std::string& name, const std::string& tab_id) {
    std::lock_guard lock(mu_);
    std::vector<platform::Json> out;
    for (const auto& [n, payload] : events_) {
      if (n == name && payload.value("tabId", "") == tab_id) out.push_back(payload);
    }
    return out;
  }

  // The concatenated pty:output data of tab_id.
  std::string Output(const std::string& tab_id) {
    std::string out;
    for (const auto& payload : For("pty:output", tab_id)) out += payload["data"].get<std::string>();
    return out;
  }

  // Waits until pred holds (checked after every event) or timeout passes.
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      lock.unlock();
      bool ok = pred();
      lock.lock();
      return ok;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, platform::Json>> events_;
};

}  // namespace velmarine::testing
