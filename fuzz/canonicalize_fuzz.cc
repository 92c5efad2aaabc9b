// Canonicalize must accept or reject any bytes without crashing or hanging, and its
// output must be valid UTF-8 without raw control characters that canonicalises to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "verify/canonical_json.h"

namespace {

void CheckCanonical(const std::string& text) {
  auto again = velmarine::verify::Canonicalize(text);
  if (!again || *again != text) std::abort();
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x20) std::abort();
    auto rune = velmarine::DecodeUtf8(std::string_view(text).substr(i));
    if (!rune.valid) std::abort();
    i += rune.length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto canonical = velmarine::verify::Canonicalize(input);
  if (canonical) {
    CheckCanonical(*canonical);
  } else if (canonical.error().message().empty()) {
    std::abort();
  }
  // Any bytes written as a string give a canonical string.
  std::string quoted;
  velmarine::verify::AppendCanonicalString(quoted, input);
  CheckCanonical(quoted);
  return 0;
}
