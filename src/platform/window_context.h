// What the window shell hands to the services when the window is ready: the way to
// push events to the page, the user's clipboard, and quitting.
//
// Thread safety: every member may be called from any thread; the shell marshals work
// onto its UI thread where it must.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/bridge_json.h"

namespace velmarine::platform {

class WindowContext {
 public:
  virtual ~WindowContext() = default;

  // Delivers one event to the page, after every event emitted before it. An event with
  // no page listening is dropped. May wait while the page is far behind, so a fast
  // producer (terminal output) runs at the speed the page can show.
  virtual void Emit(std::string_view name, Json payload) = 0;

  // The clipboard text of the user's desktop.
  virtual Result<std::string> ClipboardText() = 0;
  virtual Status SetClipboardText(std::string_view text) = 0;
  // Whether copies made in the page reach a clipboard without the desktop's clipboard
  // tools: the window's own clipboard, or in browser mode the browser's.
  virtual bool PageHasClipboard() const { return false; }

  // Ends the application: the close hook runs, then the shell's Run returns.
  virtual void Quit() = 0;
};

using WindowContextPtr = std::shared_ptr<WindowContext>;

// The event-emit operation every service holds: emits through ctx, and does nothing
// while ctx is null (before the window is ready).
using EmitFn = std::function<void(const WindowContextPtr& ctx, std::string_view name, Json payload)>;

inline void EmitEvent(const WindowContextPtr& ctx, std::string_view name, Json payload) {
  if (ctx) ctx->Emit(name, std::move(payload));
}

}  // namespace velmarine::platform
