#include "base/base64.h"

#include <array>
#include <cstdint>

#include "base/format.h"

namespace velmarine {
namespace {

constexpr std::string_view kStandardDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr uint8_t kNotDigit = 0xFF;

using DecodeTable = std::array<uint8_t, 256>;

constexpr DecodeTable MakeDecodeTable(std::string_view digits) {
  DecodeTable table{};
  table.fill(kNotDigit);
  for (size_t i = 0; i < digits.size(); ++i) table[static_cast<uint8_t>(digits[i])] = static_cast<uint8_t>(i);
  return table;
}
constexpr DecodeTable kStandardTable = MakeDecodeTable(kStandardDigits);
constexpr DecodeTable kUrlSafeTable = MakeDecodeTable(kUrlSafeDigits);

std::string_view Digits(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kUrlSafe ? kUrlSafeDigits : kStandardDigits;
}
const DecodeTable& Table(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::kUrlSafe ? kUrlSafeTable : kStandardTable;
}

bool IsSkippedWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

Unexpected Illegal(Base64Error::Problem problem, size_t offset) {
  return Fail(Error::Typed(std::make_shared<Base64Error>(problem, offset)));
}

// Decodes text, which holds no white space to skip; offsets are into text.
Result<std::string> DecodeClean(std::string_view text, const Base64DecodeOptions& options) {
  const DecodeTable& table = Table(options.alphabet);
  const bool padded = options.padding == Base64Padding::kPadded;
  std::string_view data = text;
  if (padded) {
    for (int i = 0; i < 2 && !data.empty() && data.back() == '='; ++i) data.remove_suffix(1);
  }
  // Padded, the groups of four are complete; unpadded, a last group of two or three
  // characters still carries one or two bytes, but a single character carries none.
  const size_t rest = text.size() % 4;
  const bool bad_length = padded ? rest != 0 : rest == 1;
  const bool length_first = options.error_order == Base64ErrorOrder::kLengthFirst;
  if (bad_length && length_first) return Illegal(Base64Error::Problem::kLength, text.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (table[static_cast<uint8_t>(data[i])] == kNotDigit) return Illegal(Base64Error::Problem::kCharacter, i);
  }
  if (bad_length) return Illegal(Base64Error::Problem::kLength, text.size() - rest);

  std::string out;
  out.resize(data.size() / 4 * 3 + (data.size() % 4 == 0 ? 0 : data.size() % 4 - 1));
  auto digit = [&](size_t i) { return static_cast<uint32_t>(table[static_cast<uint8_t>(data[i])]); };
  size_t in = 0;
  size_t at = 0;
  for (; in + 4 <= data.size(); in += 4) {
    const uint32_t v = digit(in) << 18 | digit(in + 1) << 12 | digit(in + 2) << 6 | digit(in + 3);
    out[at++] = static_cast<char>(v >> 16);
    out[at++] = static_cast<char>(v >> 8);
    out[at++] = static_cast<char>(v);
  }
  const size_t tail = data.size() - in;  // 0, 2 or 3
  if (tail > 0) {
    uint32_t v = digit(in) << 18 | digit(in + 1) << 12;
    if (tail == 3) v |= digit(in + 2) << 6;
    out[at++] = static_cast<char>(v >> 16);
    if (tail == 3) out[at++] = static_cast<char>(v >> 8);
    const uint32_t unused = tail == 3 ? v & 0xFF : v & 0xFFFF;
    if (unused != 0 && !options.ignore_trailing_bits) {
      return Illegal(Base64Error::Problem::kTrailingBits, data.size() - 1);
    }
  }
  return out;
}

// The offset in text of the byte that is at `clean_offset` once white space is dropped.
size_t OffsetWithWhitespace(std::string_view text, size_t clean_offset) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsSkippedWhitespace(text[i])) continue;
    if (seen == clean_offset) return i;
    ++seen;
  }
  return text.size();
}

}  // namespace

std::string Base64Error::Message() const {
  return Sprintf("illegal base64 data at input byte %d", offset_);
}

void Base64EncodeAppend(std::string& out, std::string_view bytes, const Base64EncodeOptions& options) {
  const char* digits = Digits(options.alphabet).data();
  const bool padded = options.padding == Base64Padding::kPadded;
  const size_t rest = bytes.size() % 3;
  const size_t whole = bytes.size() - rest;
  const size_t at = out.size();
  out.resize(at + whole / 3 * 4 + (rest == 0 ? 0 : padded ? 4 : rest + 1));
  char* dst = out.data() + at;
  const auto* src = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t i = 0; i < whole; i += 3) {
    const uint32_t v = uint32_t{src[i]} << 16 | uint32_t{src[i + 1]} << 8 | src[i + 2];
    *dst++ = digits[v >> 18];
    *dst++ = digits[(v >> 12) & 63];
    *dst++ = digits[(v >> 6) & 63];
    *dst++ = digits[v & 63];
  }
  if (rest > 0) {
    uint32_t v = uint32_t{src[whole]} << 16;
    if (rest == 2) v |= uint32_t{src[whole + 1]} << 8;
    *dst++ = digits[v >> 18];
    *dst++ = digits[(v >> 12) & 63];
    if (rest == 2) *dst++ = digits[(v >> 6) & 63];
    if (padded) {
      *dst++ = '=';
      if (rest == 1) *dst++ = '=';
    }
  }
}

std::string Base64Encode(std::string_view bytes, const Base64EncodeOptions& options) {
  std::string out;
  Base64EncodeAppend(out, bytes, options);
  return out;
}

Result<std::string> Base64Decode(std::string_view text, const Base64DecodeOptions& options) {
  if (!options.skip_whitespace) return DecodeClean(text, options);
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (!IsSkippedWhitespace(c)) clean += c;
  }
  if (clean.size() == text.size()) return DecodeClean(text, options);
  auto decoded = DecodeClean(clean, options);
  if (decoded.has_value()) return decoded;
  const auto* error = decoded.error().As<Base64Error>();
  return Illegal(error->problem(), OffsetWithWhitespace(text, error->offset()));
}

}  // namespace velmarine
