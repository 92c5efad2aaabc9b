#include "main/uninstall_cleanup_command.h"

#include "services/keychain/store_opener.h"

namespace velmarine::main {

int RunUninstallCleanup(std::span<char*> /*args*/) {
  // Failures to remove single items are deliberately not reported: an uninstaller has
  // nobody to show them to, and the rest of the items are still removed.
  (void)keychain::NewClient()->RemoveAll();
  return 0;
}

}  // namespace velmarine::main
