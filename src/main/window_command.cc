#include <cstdio>

#include "base/files.h"
#include "main/commands.h"
#include "main/startup.h"
#include "platform/gtk_window_shell.h"
#include "services/config/config_dir.h"

namespace velmarine::main {

int WindowCommand(std::span<char*> /*args*/, const ApplicationOptions& options) {
  platform::GtkWindowShell shell({.data_directory = JoinPath(config::ConfigDir(), "webview")});
  Status status = RunApplication(shell, options);
  if (!status.has_value()) {
    std::fprintf(stderr, "Error: %s\n", status.error().message().c_str());
  }
  return 0;
}

}  // namespace velmarine::main
