#include "services/keychain/encoding.h"

#include <cstdint>

#include "base/format.h"

namespace velmarine::keychain {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string EncodeHex(std::string_view bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return out;
}

Result<std::string> DecodeHex(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexValue(text[i]);
    if (hi < 0) return Fail(Sprintf("invalid hexadecimal digit %q", text.substr(i, 1)));
    if (i + 1 >= text.size()) return Fail("odd length hexadecimal text");
    int lo = HexValue(text[i + 1]);
    if (lo < 0) return Fail(Sprintf("invalid hexadecimal digit %q", text.substr(i + 1, 1)));
    out += static_cast<char>((hi << 4) | lo);
  }
  return out;
}

std::string PercentEncode(std::string_view text, std::string_view special) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) {
      static constexpr std::string_view kUpper = "0123456789ABCDEF";
      out += '%';
      out += kUpper[static_cast<uint8_t>(c) >> 4];
      out += kUpper[static_cast<uint8_t>(c) & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>((HexValue(text[i + 1]) << 4) | HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace velmarine::keychain
