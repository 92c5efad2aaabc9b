// Whatever bytes the arguments hold, the control-mode command line is one line of
// printable ASCII: nothing typed can end the line or add a command after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/capture/tmux_control_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Byte 0x01 separates the arguments.
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0x01) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  const std::string line = velmarine::capture::ControlCommandLine(args);
  for (char c : line) {
    if (c < 0x20 || c > 0x7e) std::abort();
  }
  return 0;
}
