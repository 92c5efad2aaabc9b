#include "services/audit/json_text.h"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cstring>

#include "base/utf8.h"
#include "verify/canonical_json.h"

namespace velmarine::audit {
namespace {

// kPlain marks bytes copied as they are; the others need an escape (below 0x20, '"',
// '\\') or a UTF-8 check (0x80 and above).
constexpr std::array<bool, 256> MakePlainTable() {
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[static_cast<size_t>(c)] = true;
  table['"'] = false;
  table['\\'] = false;
  return table;
}
constexpr std::array<bool, 256> kPlain = MakePlainTable();

constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr char kHex[] = "0123456789abcdef";

// Appends the UTF-16 code units of text (invalid bytes as U+FFFD).
std::u16string ToUtf16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      units.push_back(byte);
      ++i;
      continue;
    }
    DecodedRune rune = DecodeUtf8(text.substr(i));
    char32_t cp = rune.valid ? rune.code_point : U'\uFFFD';
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
    i += rune.length;
  }
  return units;
}

void AppendEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\b': out.append("\\b"); break;
    case '\t': out.append("\\t"); break;
    case '\n': out.append("\\n"); break;
    case '\f': out.append("\\f"); break;
    case '\r': out.append("\\r"); break;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

// Byte by byte, repairing invalid UTF-8 on the way.
void AppendRepairing(std::string& out, std::string_view text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    size_t run = i;
    while (run < size && kPlain[data[run]]) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == size) break;
    unsigned char byte = data[i];
    if (byte >= 0x80) {
      DecodedRune rune = DecodeUtf8(text.substr(i));
      if (rune.valid) {
        out.append(text.data() + i, rune.length);
        i += rune.length;
      } else {
        out.append(kReplacement, 3);
        ++i;
      }
      continue;
    }
    AppendEscape(out, byte);
    ++i;
  }
}

bool NeedsEscape(unsigned char byte) {
  return byte < 0x20 || byte == '"' || byte == '\\';
}

// True when one of the eight bytes of word is below 0x20, '"' or '\\' (exact for the
// word as a whole; bytes from 0x80 never count).
bool WordNeedsEscape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHigh = 0x8080808080808080;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

// Valid UTF-8: only the ASCII escapes matter, found eight bytes at a time.
void AppendValid(std::string& out, std::string_view text) {
  const char* data = text.data();
  size_t size = text.size();
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  auto escape_at = [&](size_t at) {
    out.append(data + run, at - run);
    AppendEscape(out, static_cast<unsigned char>(data[at]));
    run = at + 1;
  };
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    if (!WordNeedsEscape(word)) continue;
    for (size_t j = i; j < i + 8; ++j) {
      if (NeedsEscape(static_cast<unsigned char>(data[j]))) escape_at(j);
    }
  }
  for (; i < size; ++i) {
    if (NeedsEscape(static_cast<unsigned char>(data[i]))) escape_at(i);
  }
  out.append(data + run, size - run);
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  if (simdjson::validate_utf8(text.data(), text.size())) {
    AppendValid(out, text);
  } else {
    AppendRepairing(out, text);
  }
  out.push_back('"');
}

void AppendInteger(std::string& out, int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

void AppendCanonicalInteger(std::string& out, int64_t value) {
  constexpr int64_t kExact = int64_t{1} << 53;
  if (value >= -kExact && value <= kExact) {
    AppendInteger(out, value);
  } else {
    // The integer's decimal text reads as the nearest double; the conversion rounds the same way.
    out.append(verify::FormatNumber(static_cast<double>(value)));
  }
}

bool Utf16Less(std::string_view a, std::string_view b) {
  // For ASCII, byte order is UTF-16 order; the conversion is only needed beyond it.
  auto ascii = [](std::string_view s) {
    for (char c : s) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  };
  if (ascii(a) && ascii(b)) return a < b;
  return ToUtf16(a) < ToUtf16(b);
}

}  // namespace velmarine::audit
