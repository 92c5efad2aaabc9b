#include <charconv>
#include <cstdio>
#include <string_view>

#include "main/commands.h"
#include "main/startup.h"
#include "platform/browser_shell.h"

namespace velmarine::main {

namespace {

constexpr const char kServeUsage[] =
    "Usage: velmarine --serve [--port N]\n"
    "\n"
    "Serves the Velmarine UI to a browser on this machine, on 127.0.0.1 only. Prints the\n"
    "address to open, with this run's token; reach it from another machine through an\n"
    "SSH tunnel (ssh -L PORT:127.0.0.1:PORT host). Without --port a free port is chosen.\n";

}  // namespace

int ServeCommand(std::span<char*> args, const ApplicationOptions& options) {
  int port = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kServeUsage, stdout);
      return 0;
    }
    if (arg == "--port" && i + 1 < args.size()) {
      std::string_view value = args[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (ec == std::errc() && end == value.data() + value.size() && port > 0 && port < 65536) continue;
      std::fprintf(stderr, "Error: --port needs a number from 1 to 65535, not %.*s\n", static_cast<int>(value.size()),
                   value.data());
      return 2;
    }
    std::fprintf(stderr, "Error: unknown argument %.*s\n\n%s", static_cast<int>(arg.size()), arg.data(), kServeUsage);
    return 2;
  }
  platform::BrowserShell shell({.port = port, .on_listening = [](const std::string& url) {
                                  std::printf("Velmarine is serving on %s\n", url.c_str());
                                  std::fflush(stdout);
                                }});
  Status status = RunApplication(shell, options);
  if (!status.has_value()) {
    std::fprintf(stderr, "Error: %s\n", status.error().message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace velmarine::main
