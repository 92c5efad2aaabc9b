// CommandService is the bound service that puts a command on the desktop clipboard for
// the user, records the copy in the audit log ("command_copied") and empties the
// clipboard again after clipboard_clear_secs (60 seconds when that is 0 or less, or when
// the settings cannot be read), so copied commands do not linger. Each copy restarts the
// delay: only the last copy's clear happens, and it empties the clipboard whatever it
// holds by then. A clear still pending when the service is destroyed is dropped.
//
// At start-up it warns the page ("app:warning") when the program runs under Wayland and
// no clipboard path works: the page has no clipboard of its own (the window's, or the
// browser's in browser mode) and no clipboard tool (wl-copy, or xclip or xsel through
// the X display) is installed.
//
// Thread safety: every member may be called from any thread. copy_mu_ makes each copy
// (clipboard write, audit record, new deadline) and each clear one step, so a clear
// never empties a copy that has not set its own deadline yet; clear_mu_ guards the
// pending deadline, so concurrent copies leave exactly one; wiring_mu_ guards the window
// context, the audit logger and the session id. Lock order: copy_mu_, clear_mu_. One
// clearing task runs for the service's lifetime; no lock but copy_mu_ is held while the
// clipboard or the audit log is written, and none while an event is emitted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "platform/window_context.h"
#include "services/audit/audit_logger.h"

namespace velmarine::services {

// Payload of the "app:warning" event.
struct WaylandWarning {
  std::string code;
  std::string message;

  bool operator==(const WaylandWarning&) const = default;
};

void to_json(platform::Json& json, const WaylandWarning& warning);  // NOLINT(readability-identifier-naming)

inline constexpr const char* kWaylandClipboardCode = "WAYLAND_CLIPBOARD";
inline constexpr const char* kWaylandClipboardMessage =
    "Wayland detected but wl-clipboard not found. Clipboard copy will not work. Install with: sudo apt install "
    "wl-clipboard";

// The delay used when clipboard_clear_secs is 0 or less or the settings cannot be read.
inline constexpr std::chrono::seconds kDefaultClipboardClearDelay{60};
// Longer settings are cut to this, which a clock can still add to now without
// overflowing (about a century).
inline constexpr std::chrono::seconds kMaxClipboardClearDelay{3'153'600'000};

class CommandService {
 public:
  // Writes text to the clipboard of the given window (null before the window is ready).
  using ClipboardSetFn = std::function<Status(const platform::WindowContextPtr& window, std::string_view text)>;

  CommandService(ClipboardSetFn clipboard_set, platform::EmitFn emit);
  ~CommandService();
  CommandService(const CommandService&) = delete;
  CommandService& operator=(const CommandService&) = delete;

  // Keeps the window context; emits "app:warning" when CheckWayland has a warning.
  void Startup(const platform::WindowContextPtr& ctx);
  void SetAuditLogger(std::shared_ptr<audit::AuditLogger> logger, std::string session_id);

  // A warning when WAYLAND_DISPLAY is set and no clipboard path works: the window given
  // to Startup has no clipboard for the page (or there is none yet) and no program of
  // platform::ClipboardTools() is on PATH. None otherwise.
  std::optional<WaylandWarning> CheckWayland() const;

  // Copies text to the clipboard and (re)starts the clearing delay. A failed copy is
  // returned; then nothing is recorded and no clear is scheduled.
  Status CopyToClipboard(const std::string& text);

  // The delay the next copy would get, from the current settings.
  static std::chrono::seconds ClearDelay();

 private:
  void ClearLoop();
  platform::WindowContextPtr window() const;

  const ClipboardSetFn clipboard_set_;
  const platform::EmitFn emit_;

  mutable std::mutex wiring_mu_;
  platform::WindowContextPtr ctx_;             // guarded by wiring_mu_
  std::shared_ptr<audit::AuditLogger> audit_;  // guarded by wiring_mu_
  std::string session_id_;                     // guarded by wiring_mu_

  std::mutex copy_mu_;
  std::mutex clear_mu_;
  std::condition_variable clear_cv_;
  // The pending clear: when it is due; none while nothing is pending.
  std::optional<std::chrono::steady_clock::time_point> clear_at_;  // guarded by clear_mu_
  bool stopping_ = false;                                          // guarded by clear_mu_
  std::thread clearer_;
};

}  // namespace velmarine::services
