// The velmarine executable: reads its first argument and runs the matching command.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "main/version.h"

namespace {

constexpr const char kUsage[] =
    "Usage: velmarine [COMMAND]\n"
    "\n"
    "A terminal workspace with an assistant that sees your terminal.\n"
    "\n"
    "Commands (as the first argument):\n"
    "  --version              print the version and exit\n"
    "  --help                 show this help and exit\n";

}  // namespace

int main(int argc, char** argv) {
  std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--version") {
    std::printf("velmarine %s\n", velmarine::kVersion);
    return 0;
  }
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::fputs(kUsage, stdout);
  return 0;
}
