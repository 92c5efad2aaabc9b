// ParseDuration must accept any bytes without crashing, and every duration it parses
// must format to a text that parses back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = velmarine::ParseDuration(input);
  if (!parsed.has_value()) {
    if (parsed.error().message().rfind("time: ", 0) != 0) std::abort();
    return 0;
  }
  std::string text = velmarine::FormatDuration(*parsed);
  auto again = velmarine::ParseDuration(text);
  if (!again.has_value() || *again != *parsed) std::abort();
  return 0;
}
