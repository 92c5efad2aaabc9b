// Whether WebKit's web-process sandbox (bubblewrap) can start on this machine. The view
// renders text from model services, so the sandbox stays on wherever it can run.
#pragma once

#include <string>

namespace velmarine::platform {

// Runs bubblewrap with namespaces like the ones WebKit asks for and reports whether
// that works; why holds the reason when it does not.
bool WebSandboxCanStart(std::string* why);

}  // namespace velmarine::platform
