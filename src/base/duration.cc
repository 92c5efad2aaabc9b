#include "base/duration.h"

#include <cstdint>
#include <limits>

namespace velmarine {
namespace {

constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative duration

// Quotes as the Go time package does in its messages: every byte that is not printable
// ASCII as \x.., and backslash and double quote escaped.
std::string TimeQuote(std::string_view s) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += ch;
    }
  }
  out += '"';
  return out;
}

Error Invalid(std::string_view orig) {
  return Error("time: invalid duration " + TimeQuote(orig));
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

uint64_t UnitValue(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return 1000 * 1000 * 1000;
  if (unit == "m") return uint64_t{60} * 1000 * 1000 * 1000;
  if (unit == "h") return uint64_t{3600} * 1000 * 1000 * 1000;
  return 0;
}

// Writes the fraction v / 10^prec (".25") before *end, dropping trailing zeros and the
// point when the fraction is zero; returns v / 10^prec.
uint64_t PrependFraction(char*& end, uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) *--end = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) *--end = '.';
  return v;
}

void PrependInt(char*& end, uint64_t v) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Fail(Invalid(orig));

  uint64_t total = 0;
  while (!s.empty()) {
    if (s[0] != '.' && !IsDigit(s[0])) return Fail(Invalid(orig));

    // Whole part: any overflow is an error.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      if (whole > kLimit / 10) return Fail(Invalid(orig));
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) return Fail(Invalid(orig));
    }
    bool had_whole = i > 0;
    s.remove_prefix(i);

    // Fraction: digits beyond what 63 bits hold only stop adding precision.
    uint64_t fraction = 0;
    double scale = 1;
    bool had_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && IsDigit(s[i]); ++i) {
        if (overflow) continue;
        if (fraction > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t next = fraction * 10 + static_cast<uint64_t>(s[i] - '0');
        if (next > kLimit) {
          overflow = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      had_fraction = i > 0;
      s.remove_prefix(i);
    }
    if (!had_whole && !had_fraction) return Fail(Invalid(orig));

    for (i = 0; i < s.size() && s[i] != '.' && !IsDigit(s[i]); ++i) {
    }
    if (i == 0) return Fail(Error("time: missing unit in duration " + TimeQuote(orig)));
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = UnitValue(unit_text);
    if (unit == 0) {
      return Fail(Error("time: unknown unit " + TimeQuote(unit_text) + " in duration " + TimeQuote(orig)));
    }

    if (whole > kLimit / unit) return Fail(Invalid(orig));
    uint64_t value = whole * unit;
    if (fraction > 0) {
      // A double keeps fractions of an hour exact to the nanosecond; the product is
      // below one unit, so it always fits.
      value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (value > kLimit) return Fail(Invalid(orig));
    }
    if (value > kLimit - total) return Fail(Invalid(orig));
    total += value;
  }
  if (neg) {
    if (total == kLimit) return std::chrono::nanoseconds(std::numeric_limits<int64_t>::min());
    return std::chrono::nanoseconds(-static_cast<int64_t>(total));
  }
  if (total > kLimit - 1) return Fail(Invalid(orig));
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  constexpr uint64_t kMicro = 1000;
  constexpr uint64_t kMilli = 1000 * kMicro;
  constexpr uint64_t kSecond = 1000 * kMilli;

  char buf[32];
  char* end = buf + sizeof buf;
  char* const stop = end;
  int64_t count = d.count();
  bool neg = count < 0;
  // Two's complement negation in unsigned arithmetic also handles the minimum.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);

  if (u < kSecond) {
    // Below one second the unit shrinks, as in "1.2ms".
    *--end = 's';
    int prec = 0;
    if (u == 0) {
      *--end = '0';
      return {end, stop};
    }
    if (u < kMicro) {
      *--end = 'n';
    } else if (u < kMilli) {
      prec = 3;
      *--end = '\xb5';  // U+00B5 MICRO SIGN in UTF-8
      *--end = '\xc2';
    } else {
      prec = 6;
      *--end = 'm';
    }
    u = PrependFraction(end, u, prec);
    PrependInt(end, u);
  } else {
    *--end = 's';
    u = PrependFraction(end, u, 9);
    PrependInt(end, u % 60);
    u /= 60;
    if (u > 0) {
      *--end = 'm';
      PrependInt(end, u % 60);
      u /= 60;
      if (u > 0) {
        *--end = 'h';
        PrependInt(end, u);
      }
    }
  }
  if (neg) *--end = '-';
  return {end, stop};
}

}  // namespace velmarine
