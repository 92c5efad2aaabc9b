// The application shell: shows the embedded UI and connects it with the bound
// operations. Two implementations: the desktop window (GtkWindowShell) and browser mode
// over HTTP (BrowserShell).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "platform/asset_bundle.h"
#include "platform/bridge_registry.h"
#include "platform/window_context.h"

namespace velmarine::platform {

struct Rgba {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t alpha = 255;
};

using ShellHook = std::function<void(const WindowContextPtr& ctx)>;

struct ShellOptions {
  std::string title;
  int width = 1400;
  int height = 900;
  Rgba background;
  const AssetBundle* assets = nullptr;       // must outlive Run
  const BridgeRegistry* registry = nullptr;  // must outlive Run
  // Runs once, on the shell's UI thread, when the first page is listening for events.
  ShellHook on_ready;
  // Runs once, before the shell ends (window closed, quit, SIGTERM); always lets it end.
  ShellHook before_close;
  // Runs when a page replaces the one before (a reload, or browser mode's address opened
  // again after the last page went away): the old page's terminals cannot be shown.
  ShellHook on_page_replaced;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Shows the UI and returns when the application ends. Fails when the shell cannot run
  // at all (no display, no port). By the time it returns the shell takes no more calls
  // and every call it started has finished; when one is stuck past a bound, the shell
  // ends the process instead of returning.
  virtual Status Run(const ShellOptions& options) = 0;
};

}  // namespace velmarine::platform
