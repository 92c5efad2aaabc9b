#include "main/startup.h"

#include <cstdlib>

#include "main/ui_assets.h"
#include "platform/interrupt_catcher.h"
#include "platform/locked_memory.h"

namespace velmarine::main {

void SetWebViewEnvironment() {
  for (const char* name :
       {"LIBGL_ALWAYS_SOFTWARE", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"}) {
    setenv(name, "1", 1);
  }
}

Status RunApplication(platform::Shell& shell, const ApplicationOptions& options) {
  SetWebViewEnvironment();
  RETURN_IF_ERROR(platform::ArmInterruptCatcher(platform::LockedMemory::Process()));
  ASSIGN_OR_RETURN(auto application, Application::Create(options));
  platform::AssetBundle assets(EmbeddedUiAssets());
  return shell.Run(application->ShellOptions(assets));
}

}  // namespace velmarine::main
