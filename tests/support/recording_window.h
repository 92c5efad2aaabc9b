// A window context that keeps every event emitted on it, for tests that watch what a
// service tells the UI.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_context.h"

namespace velmarine::services::testing {

struct RecordedEvent {
  std::string name;
  platform::Json payload;
};

class RecordingWindow final : public platform::WindowContext {
 public:
  // page_has_clipboard: what PageHasClipboard answers (a window shell's own clipboard).
  explicit RecordingWindow(bool page_has_clipboard = false) : page_has_clipboard_(page_has_clipboard) {}

  void Emit(std::string_view name, platform::Json payload) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), std::move(payload)});
    }
    changed_.notify_all();
  }
  Result<std::string> ClipboardText() override { return Fail("no clipboard in tests"); }
  Status SetClipboardText(std::string_view /*text*/) override { return Fail("no clipboard in tests"); }
  bool PageHasClipboard() const override { return page_has_clipboard_; }
  void Quit() override {}

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Waits until done(events) holds; false on timeout.
  bool WaitUntil(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }

  // Waits for the final event ("llm:done" or "llm:error") of the tab's turn and returns
  // that tab's events; empty on timeout.
  std::vector<RecordedEvent> WaitForTurnEnd(const std::string& tab_id,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::vector<RecordedEvent> mine;
    WaitUntil(
        [&](const std::vector<RecordedEvent>& all) {
          mine.clear();
          for (const RecordedEvent& e : all) {
            if (e.payload.value("tabId", "") == tab_id) mine.push_back(e);
          }
          return !mine.empty() && (mine.back().name == "llm:done" || mine.back().name == "llm:error");
        },
        timeout);
    if (mine.empty() || mine.back().name == "llm:chunk") return {};
    return mine;
  }

 private:
  const bool page_has_clipboard_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace velmarine::services::testing
