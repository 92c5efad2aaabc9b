// The console adapter (name "windows"): reads the screens of console fallback tabs and
// types into them. It only ever sees consoles whose process ids it has been given.
// Here the consoles are the program's own headless consoles (platform/headless_console.h),
// found by process id as a desktop console is.
//
// Thread safety: mu_ serialises every operation on consoles and the allowed set.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "services/capture/terminal_adapter.h"

namespace velmarine::capture {

// The process id of a console tab id "windows:<pid>". Fails with "input does not match
// format" or "expected integer" for other forms.
Result<int64_t> ParseConsoleTabId(std::string_view tab_id);

class WindowsAdapter : public TerminalAdapter, public ConsoleCapability {
 public:
  // Screens wider or taller than this are taken as implausible and read as empty.
  static constexpr int kMaxScreenCells = 500;

  Result<std::string> Capture(const ContextPtr& ctx, const PaneInfo& pane) override;
  Status Close() override { return Ok(); }
  Result<std::vector<PaneInfo>> Discover(const ContextPtr& ctx) override;
  bool IsAvailable(const ContextPtr& /*ctx*/) override { return true; }
  std::string Name() const override { return "windows"; }
  Status WriteInput(const ContextPtr& ctx, const PaneInfo& pane, std::string_view text) override;

  void AddAllowedPid(uint32_t pid) override;
  // Lines of the visible window, each ended by "\n", trailing spaces removed, redacted. A
  // line is a row together with the rows that continue it (where the text wrapped).
  Result<std::string> GetCapturedContent(const std::string& tab_id) override;
  void RemoveAllowedPid(uint32_t pid) override;

 private:
  std::mutex mu_;
  std::set<uint32_t> allowed_pids_;  // guarded by mu_
};

}  // namespace velmarine::capture
