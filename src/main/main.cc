// The velmarine executable: reads its first argument and runs the matching command.
// Any other first argument, or none, opens the window.
#include <cstdio>
#include <span>
#include <string_view>

#include "main/audit_command.h"
#include "main/commands.h"
#include "main/redact_command.h"
#include "main/uninstall_cleanup_command.h"
#include "main/version.h"
#include "platform/process_hardening.h"

namespace {

constexpr const char kUsage[] =
    "Usage: velmarine [COMMAND]\n"
    "\n"
    "A terminal workspace with an assistant that sees your terminal. Without a command it\n"
    "opens the window.\n"
    "\n"
    "Commands (as the first argument):\n"
    "  --serve [--port N]     serve the UI to a browser on 127.0.0.1 (browser mode)\n"
    "  --version              print the version and exit\n"
    "  --help                 show this help and exit\n"
    "  audit verify [DIR]     check the hash chain of the audit log\n"
    "  redact [FILE]          print FILE or standard input as the assistant would see it\n"
    "  --uninstall-cleanup    remove every stored credential and exit\n";

// A command chosen by the first argument. Run receives the arguments after it.
struct Command {
  std::string_view name;
  int (*run)(std::span<char*> args);
};

int PrintVersion(std::span<char*>) {
  std::printf("velmarine %s\n", velmarine::kVersion);
  return 0;
}

int PrintUsage(std::span<char*>) {
  std::fputs(kUsage, stdout);
  return 0;
}

int Serve(std::span<char*> args) {
  return velmarine::main::ServeCommand(args, {});
}

int OpenWindow(std::span<char*> args) {
  return velmarine::main::WindowCommand(args, {});
}

constexpr Command kCommands[] = {
    {"--serve", Serve},
    {"--version", PrintVersion},
    {"--help", PrintUsage},
    {"-h", PrintUsage},
    {"audit", velmarine::main::RunAuditCommand},
    {"redact", velmarine::cli::RunRedact},
    {"--uninstall-cleanup", velmarine::main::RunUninstallCleanup},
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything can hold a secret, and for every command: no core file, no debugger.
  // Without it the program still works, so a failure is a warning.
  if (velmarine::Status hardened = velmarine::platform::HardenProcess(); !hardened.has_value()) {
    std::fprintf(stderr, "velmarine: warning: %s\n", hardened.error().message().c_str());
  }
  std::span<char*> args(argv, static_cast<size_t>(argc));
  std::string_view first = args.size() > 1 ? args[1] : "";
  for (const Command& command : kCommands) {
    if (command.name == first) return command.run(args.subspan(2));
  }
  return OpenWindow(args.subspan(args.size() > 1 ? 2 : 1));
}
