#include "base/hex.h"

#include "base/format.h"

namespace velmarine {

std::string HexEncode(std::string_view bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

std::string HexEncode(std::span<const uint8_t> bytes) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string> HexDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigitValue(text[i]);
    if (hi < 0) return Fail(Sprintf("invalid hexadecimal digit %q", text.substr(i, 1)));
    if (i + 1 >= text.size()) return Fail("odd length hexadecimal text");
    int lo = HexDigitValue(text[i + 1]);
    if (lo < 0) return Fail(Sprintf("invalid hexadecimal digit %q", text.substr(i + 1, 1)));
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

}  // namespace velmarine
