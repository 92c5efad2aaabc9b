// Start-up as the window and browser mode share it: the web view's environment, the
// interrupt catcher, the object table, then the shell until the application ends.
//
// Shutdown runs one way, each step after the one before has finished:
//   1. the shell stops taking calls and waits for those in flight (its Run returns only
//      then; see platform/shell.h), having run the close hook (session_end);
//   2. the services end: every terminal tab is hung up, given its grace period and
//      killed if need be, all tabs at once; every service task is joined;
//   3. protected memory is wiped — no call and no task is left to read a wiped buffer.
#pragma once

#include "base/error.h"
#include "main/application.h"
#include "platform/shell.h"

namespace velmarine::main {

// Runs the application in shell. Fails when the shell cannot run at all.
Status RunApplication(platform::Shell& shell, const ApplicationOptions& options);

}  // namespace velmarine::main
