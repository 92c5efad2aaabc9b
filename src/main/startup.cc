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
  return shell.Run(application->ShellOptions(assets));
}

}  // namespace velmarine::main
