#include "main/startup.h"

#include "main/ui_assets.h"
#include "platform/interrupt_catcher.h"
#include "platform/locked_memory.h"
#include "platform/web_view_environment.h"

namespace velmarine::main {

Status RunApplication(platform::Shell& shell, const ApplicationOptions& options) {
  platform::SetWebViewEnvironment();
  RETURN_IF_ERROR(platform::ArmInterruptCatcher(platform::LockedMemory::Process()));
  ASSIGN_OR_RETURN(auto application, Application::Create(options));
  platform::AssetBundle assets(EmbeddedUiAssets());
  // The order of shutdown (startup.h): Run returns once no call runs, the services end,
  // then the wipe.
  Status ran = shell.Run(application->ShellOptions(assets));
  application.reset();
  platform::LockedMemory::Process().WipeAll();
  return ran;
}

}  // namespace velmarine::main
