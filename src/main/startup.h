// Start-up as the window and browser mode share it: the web view's environment, the
// interrupt catcher, the object table, then the shell until the application ends.
#pragma once

#include "base/error.h"
#include "main/application.h"
#include "platform/shell.h"

namespace velmarine::main {

// Runs the application in shell. Fails when the shell cannot run at all.
Status RunApplication(platform::Shell& shell, const ApplicationOptions& options);

}  // namespace velmarine::main
