// The WS-Management response parser on any body a server might send: it returns values
// or a "malformed response" error, never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/terminal/winrm/winrm_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  namespace winrm = velmarine::services::winrm;
  auto received = winrm::ParseReceive(body);
  if (received.has_value()) {
    size_t total = 0;
    for (const auto& chunk : received->chunks) total += chunk.data.size();
    if (total > size) std::abort();  // base64 never decodes to more than it holds
  } else if (received.error().message().rfind("malformed response: ", 0) != 0) {
    std::abort();
  }
  (void)winrm::ParseShellId(body);
  (void)winrm::ParseCommandId(body);
  (void)winrm::ParseFault(body);
  return 0;
}
