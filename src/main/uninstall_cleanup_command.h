// velmarine --uninstall-cleanup: removes every credential the keychain stores and exits
// with status 0 whatever happened. No window opens.
#pragma once

#include <span>

namespace velmarine::main {

int RunUninstallCleanup(std::span<char*> args);

}  // namespace velmarine::main
