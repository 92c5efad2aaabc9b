// The desktop clipboard as the services write it: the window's own clipboard when the
// shell has one, otherwise the clipboard tool of the display server the process runs
// under — wl-copy under Wayland, xclip or xsel under X. Browser mode has no window
// clipboard of its own, so there the tools do the work.
//
// The tools get the text on standard input only (never through a shell or on the
// command line, where other users could read it). xclip, xsel and wl-copy stay in the
// background to serve the copied text; the caller waits for the program it started,
// not for that helper.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/window_context.h"

namespace velmarine::platform {

// The clipboard-setting programs for the current environment, in the order they are
// tried: wl-copy when WAYLAND_DISPLAY is set, then xclip and xsel when DISPLAY is set.
// Empty when neither is set.
std::vector<std::vector<std::string>> ClipboardTools();

// Runs each tool with text on its standard input until one succeeds. Fails with the
// last tool's error ("xsel: exit status 1: <its message>", "exec: "xsel": no such file
// or directory") when none does, or "no clipboard: neither WAYLAND_DISPLAY nor DISPLAY
// is set" when there is no tool to try.
Status WriteClipboardWithTools(std::string_view text, const std::vector<std::vector<std::string>>& tools);

// Puts text on the desktop clipboard: through window when it is set and has a clipboard
// of its own, else with ClipboardTools(). Writing the empty text clears the clipboard.
Status SetClipboardText(const WindowContextPtr& window, std::string_view text);

// The full path of program found on PATH, or empty when it is not there.
std::string FindOnPath(std::string_view program);

}  // namespace velmarine::platform
