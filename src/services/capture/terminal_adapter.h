// The contract of a capture adapter: the panes it can see, their visible text (already
// through the adapter redaction) and typing into them.
//
// Thread safety: every implementation guards its own state; the capture manager calls
// Capture for up to four panes at once and Discover beside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velmarine::capture {

struct PaneInfo {
  std::string id;  // "<adapter name>:<adapter's own id>", unique across adapters
  std::string adapter_type;
  std::string display_name;
  bool degraded = false;  // listed but not captured
  std::string degraded_msg;
};

class TerminalAdapter {
 public:
  virtual ~TerminalAdapter() = default;
  virtual Result<std::string> Capture(const ContextPtr& ctx, const PaneInfo& pane) = 0;
  // Releases resources; the manager does not call it.
  virtual Status Close() = 0;
  virtual Result<std::vector<PaneInfo>> Discover(const ContextPtr& ctx) = 0;
  virtual bool IsAvailable(const ContextPtr& ctx) = 0;
  virtual std::string Name() const = 0;
  virtual Status WriteInput(const ContextPtr& ctx, const PaneInfo& pane, std::string_view text) = 0;
};

// The console capability: an adapter that reads the consoles of console fallback tabs,
// and only those whose process ids it has been given.
class ConsoleCapability {
 public:
  virtual ~ConsoleCapability() = default;
  virtual void AddAllowedPid(uint32_t pid) = 0;
  virtual Result<std::string> GetCapturedContent(const std::string& tab_id) = 0;
  virtual void RemoveAllowedPid(uint32_t pid) = 0;
};

// An adapter that needs the user to enable something before it works.
class OnboardingChecker {
 public:
  virtual ~OnboardingChecker() = default;
  virtual bool OnboardingRequired(const ContextPtr& ctx) = 0;
};

}  // namespace velmarine::capture
