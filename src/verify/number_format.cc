// ECMAScript Number::toString over the shortest round-trip digits of std::to_chars.
#include <charconv>
#include <cmath>
#include <iterator>
#include <string>

#include "verify/canonical_json.h"

namespace velmarine::verify {

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (value == 0) return "0";  // both zeros

  // Scientific form gives the shortest digits d1[.d2...dk] and the exponent n-1; when
  // several shortest strings read back the same, to_chars takes the one nearest the value.
  char sci[32];
  auto res = std::to_chars(std::begin(sci), std::end(sci), std::fabs(value), std::chars_format::scientific);
  const char* end = res.ptr;
  char digits[24];
  int k = 0;
  const char* p = sci;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);  // skip "e+" (from_chars takes '-')
  const int n = exponent + 1;

  std::string out;
  out.reserve(32);
  if (value < 0) out += '-';
  if (n >= 1 && n <= 21) {
    if (k <= n) {
      out.append(digits, static_cast<size_t>(k));
      out.append(static_cast<size_t>(n - k), '0');
    } else {
      out.append(digits, static_cast<size_t>(n));
      out += '.';
      out.append(digits + n, static_cast<size_t>(k - n));
    }
  } else if (n >= -5 && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out.append(digits, static_cast<size_t>(k));
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(k - 1));
    }
    out += 'e';
    out += n - 1 < 0 ? '-' : '+';
    char exp_text[8];
    auto exp_res = std::to_chars(std::begin(exp_text), std::end(exp_text), n - 1 < 0 ? 1 - n : n - 1);
    out.append(exp_text, exp_res.ptr);
  }
  return out;
}

}  // namespace velmarine::verify
