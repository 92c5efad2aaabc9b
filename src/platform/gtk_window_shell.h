// The desktop window: a GTK 3 window holding a WebKitGTK view.
//
// The UI's files are served from the embedded bundle under velmarine://app/ (entry
// index.html). The page posts calls as JSON text to the script message handler
// "velmarine"; replies and events go back, in order and in batches, through
// evaluate_javascript calling window.__velmarineReceive, always on the GTK main thread
// whatever thread produced them. The page's own facilities travel as calls too:
//
//   runtime.Window.Ready       the page is listening: the first one is window-ready, a
//                              later one (a reload) replaces the page before
//   runtime.Window.Quit        close the window (the close hook runs)
//   runtime.Clipboard.GetText  / runtime.Clipboard.SetText (text)
//
// The view shows only our own pages: every other navigation is refused, and http(s)
// links are handed to the user's browser.
//
// Thread safety: Run on the thread that owns GTK (the process's main thread); the
// hooks run there. The window context may be used from any thread.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "platform/shell.h"

namespace velmarine::platform {

struct GtkWindowShellConfig {
  // Opens a refused http(s) link outside the view; by default the desktop's browser.
  std::function<void(const std::string& uri)> open_external;
  // Where the view keeps the page's local storage; empty keeps nothing on disk.
  std::string data_directory;
};

class GtkWindowShell final : public Shell {
 public:
  explicit GtkWindowShell(GtkWindowShellConfig config = {});
  ~GtkWindowShell() override;

  // Fails (and shows nothing) when there is no display to open.
  Status Run(const ShellOptions& options) override;

 private:
  GtkWindowShellConfig config_;
};

}  // namespace velmarine::platform
