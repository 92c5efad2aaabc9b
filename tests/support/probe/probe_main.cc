// velmarine_probe: the application with testing.Probe bound, for tests and benchmarks.
//
//   velmarine_probe --serve [--port N]   browser mode
//   velmarine_probe --list-bindings      every bound name, one a line
//   velmarine_probe                      the window
#include <cstdio>
#include <span>
#include <string_view>

#include "main/application.h"
#include "main/commands.h"
#include "tests/support/probe/probe_service.h"

int main(int argc, char** argv) {
  using namespace velmarine::main;
  std::span<char*> args(argv, static_cast<size_t>(argc));
  std::string_view first = args.size() > 1 ? args[1] : "";
  ProbeService probe;
  ApplicationOptions options{.extras = {&probe}};
  if (first == "--list-bindings") {
    auto application = Application::Create(options);
    if (!application.has_value()) return 1;
    for (const std::string& name : (*application)->registry().Names()) std::printf("%s\n", name.c_str());
    return 0;
  }
  if (first == "--serve") return ServeCommand(args.subspan(2), options);
  return WindowCommand(args.subspan(args.size() > 1 ? 2 : 1), options);
}
