// The environment the web view reads when it starts: software rendering, no
// compositing and no DMA-BUF renderer, so the view draws the same on every display,
// remote X and Xvfb included. WebKit's sandbox switch is not among them: the window
// shell turns the sandbox off only where it cannot start (see web_sandbox.h).
#pragma once

namespace velmarine::platform {

// Sets the variables (each to "1"). Call before GTK or WebKit start.
void SetWebViewEnvironment();

// Whether the view's WebGL is drawn on the CPU (LIBGL_ALWAYS_SOFTWARE is set, as
// SetWebViewEnvironment sets it): then the page need not probe WebGL to know that its
// terminals draw best without the GPU renderer.
bool WebViewDrawsInSoftware();

}  // namespace velmarine::platform
