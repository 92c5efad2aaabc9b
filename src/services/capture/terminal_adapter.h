// The contract of a capture adapter: the panes it can see, their visible text (already
// through the adapter redaction) and typing into them.
//
// Thread safety: every implementation guards its own state, and every member may run
// beside every other. The capture manager calls IsAvailable once, from Startup; Discover
// from a pass's thread, where the poll loop's pass and a ForceCapture pass may run at
// once; Capture from the capture pool's workers, for up to four panes at once across all
// passes; WriteInput, OnboardingRequired and the console members from the bridge's
// threads at any time. ctx is the manager's context (Background before Startup): a
// member that blocks returns once it ends, with the context's error or its own.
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

  // The pane's visible text, through the adapter redaction. Fails when the pane cannot be
  // read (gone, not allowed, the tool failed); the manager then skips it this pass. May
  // block (tmux runs a command) until it finishes or ctx ends.
  virtual Result<std::string> Capture(const ContextPtr& ctx, const PaneInfo& pane) = 0;
  // Releases resources; the manager does not call it. Returns Ok when nothing is held.
  virtual Status Close() = 0;
  // The panes the adapter sees now, adapter_type set to Name(). Nothing to see (no tmux
  // server) is an empty list, not an error; a failure is logged by the manager and the
  // adapter's panes count as missing that pass. May block until it finishes or ctx ends.
  virtual Result<std::vector<PaneInfo>> Discover(const ContextPtr& ctx) = 0;
  // Whether the adapter can work on this machine; false leaves it unavailable for the
  // manager's life. Called on the window's thread with a five-second deadline in ctx, so
  // it may block only until ctx ends.
  virtual bool IsAvailable(const ContextPtr& ctx) = 0;
  // The adapter's fixed name ("tmux", "windows", "atspi"): the prefix of its pane ids and
  // their adapter_type. Never blocks.
  virtual std::string Name() const = 0;
  // Types text into the pane as keys, character by character (a line feed is Enter).
  // pane carries only id and adapter_type, as the manager builds it from a tab id. Fails
  // when the pane cannot be reached; what the program in it then does with the keys is
  // not reported. May block until it finishes or ctx ends.
  virtual Status WriteInput(const ContextPtr& ctx, const PaneInfo& pane, std::string_view text) = 0;
};

// The console capability: an adapter that reads the consoles of console fallback tabs,
// and only those whose process ids it has been given. None of these members takes a
// context: none blocks beyond the adapter's own short lock.
class ConsoleCapability {
 public:
  virtual ~ConsoleCapability() = default;
  // Allows the console of pid to be listed, read and typed into. The manager forwards
  // every pid it is given, whether or not the adapter is active.
  virtual void AddAllowedPid(uint32_t pid) = 0;
  // The visible rows of the console of tab_id ("windows:<pid>"), trailing spaces
  // removed, each ended by "\n", redacted; empty for a screen of implausible size.
  // Fails for another form of id, a pid not allowed, or a console that is gone.
  virtual Result<std::string> GetCapturedContent(const std::string& tab_id) = 0;
  // Withdraws pid: its console leaves the next Discover and its reads fail. Unknown pids
  // are ignored.
  virtual void RemoveAllowedPid(uint32_t pid) = 0;
};

// An adapter that needs the user to enable something before it works.
class OnboardingChecker {
 public:
  virtual ~OnboardingChecker() = default;
  // True while the user still has to enable it; the manager then reports the adapter as
  // "onboarding" with the instructions. Asked only of active adapters, from
  // GetAdapterStatus on the caller's thread; may block until it finishes or ctx ends.
  virtual bool OnboardingRequired(const ContextPtr& ctx) = 0;
};

}  // namespace velmarine::capture
