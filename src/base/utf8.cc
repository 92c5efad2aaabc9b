#include "base/utf8.h"

namespace velmarine {
namespace {

// Length of the sequence a lead byte starts and the allowed range of its second byte;
// false for a byte that cannot start a sequence.
bool LeadByte(unsigned char b0, size_t* len, unsigned char* lo, unsigned char* hi) {
  *lo = 0x80;
  *hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    *len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    *len = 3;
    if (b0 == 0xE0) *lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) *hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    *len = 4;
    if (b0 == 0xF0) *lo = 0x90;
    if (b0 == 0xF4) *hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return false;
  }
  return true;
}

// True when s[1..n) are acceptable continuation bytes for lead s[0].
bool ContinuationsValid(const unsigned char* s, size_t n, unsigned char lo, unsigned char hi) {
  for (size_t i = 1; i < n; ++i) {
    unsigned char b = s[i];
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return false;
  }
  return true;
}

}  // namespace

DecodedRune DecodeUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const DecodedRune bad{U'\uFFFD', 1, false};
  if (text.empty()) return bad;
  if (s[0] < 0x80) return {s[0], 1, true};
  size_t len;
  unsigned char lo, hi;
  if (!LeadByte(s[0], &len, &lo, &hi) || text.size() < len || !ContinuationsValid(s, len, lo, hi)) return bad;
  char32_t cp = s[0] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (s[i] & 0x3F);
  return {cp, len, true};
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    DecodedRune rune = DecodeUtf8(text.substr(i));
    if (!rune.valid) return false;
    i += rune.length;
  }
  return true;
}

std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(text[i++]);
      continue;
    }
    DecodedRune rune = DecodeUtf8(text.substr(i));
    if (rune.valid) {
      out.append(text.substr(i, rune.length));
    } else {
      AppendUtf8(out, U'\uFFFD');
    }
    i += rune.length;
  }
  return out;
}

size_t CompleteUtf8Prefix(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // An incomplete sequence is at most three bytes long: find its lead byte.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char* tail = s + (n - back);
    if ((tail[0] & 0xC0) == 0x80) continue;
    size_t len;
    unsigned char lo, hi;
    if (LeadByte(tail[0], &len, &lo, &hi) && len > back && ContinuationsValid(tail, back, lo, hi)) {
      return n - back;
    }
    return n;
  }
  return n;
}

}  // namespace velmarine
