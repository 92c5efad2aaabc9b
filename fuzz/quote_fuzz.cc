// Quote must accept any bytes and produce a pure-ASCII-escaped or printable text that
// starts and ends with a double quote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/format.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string quoted = velmarine::Quote(input);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  // The quoted form is always valid UTF-8.
  for (size_t i = 0; i < quoted.size();) {
    auto rune = velmarine::DecodeUtf8(std::string_view(quoted).substr(i));
    if (!rune.valid) std::abort();
    i += rune.length;
  }
  size_t prefix = velmarine::CompleteUtf8Prefix(input);
  if (prefix > input.size() || input.size() - prefix > 3) std::abort();
  return 0;
}
