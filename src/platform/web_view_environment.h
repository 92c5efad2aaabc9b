// The environment the web view reads when it starts: software rendering, no
// compositing and no DMA-BUF renderer, so the view draws the same on every display,
// remote X and Xvfb included. WebKit's sandbox switch is not among them: the window
// shell turns the sandbox off only where it cannot start (see web_sandbox.h).
#pragma once

namespace velmarine::platform {

// Sets the variables (each to "1"). Call before GTK or WebKit start.
void SetWebViewEnvironment();

}  // namespace velmarine::platform
