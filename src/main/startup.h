// Start-up as the window and browser mode share it: the web view's environment, the
// interrupt catcher, the object table, then the shell until the application ends.
#pragma once

#include "base/error.h"
#include "main/application.h"
#include "platform/shell.h"

namespace velmarine::main {

// Sets the environment variables the web view reads before it starts. WebKit's sandbox
// switch is not among them: the window shell turns it off only where it cannot start.
void SetWebViewEnvironment();

// Runs the application in shell. Fails when the shell cannot run at all.
Status RunApplication(platform::Shell& shell, const ApplicationOptions& options);

}  // namespace velmarine::main
