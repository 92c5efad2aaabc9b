#include "base/time_format.h"

#include <ctime>
#include <vector>

namespace velmarine {
namespace {

// How many fraction digits to write: all nine with trailing zeros dropped, or a fixed count.
enum class Fraction { kNone, kTrimmed, kMilli };

struct Broken {
  std::tm tm{};
  long nanos = 0;  // within the second, never negative
};

Broken Split(SystemTime t, bool utc) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  Broken b;
  b.nanos = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count());
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  if (utc) {
    gmtime_r(&tt, &b.tm);
  } else {
    localtime_r(&tt, &b.tm);
  }
  return b;
}

void AppendDigits(std::string& out, long value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < static_cast<int>(sizeof buf));
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

std::string Rfc3339(SystemTime t, bool utc, Fraction fraction) {
  Broken b = Split(t, utc);
  std::string out;
  out.reserve(35);
  long year = static_cast<long>(b.tm.tm_year) + 1900;
  if (year < 0) {
    out += '-';
    year = -year;
  }
  AppendDigits(out, year, 4);
  out += '-';
  AppendDigits(out, b.tm.tm_mon + 1, 2);
  out += '-';
  AppendDigits(out, b.tm.tm_mday, 2);
  out += 'T';
  AppendDigits(out, b.tm.tm_hour, 2);
  out += ':';
  AppendDigits(out, b.tm.tm_min, 2);
  out += ':';
  AppendDigits(out, b.tm.tm_sec, 2);
  if (fraction == Fraction::kMilli) {
    out += '.';
    AppendDigits(out, b.nanos / 1000000, 3);
  } else if (fraction == Fraction::kTrimmed && b.nanos != 0) {
    long nanos = b.nanos;
    int digits = 9;
    while (nanos % 10 == 0) {
      nanos /= 10;
      --digits;
    }
    out += '.';
    AppendDigits(out, nanos, digits);
  }
  long offset = utc ? 0 : b.tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
    return out;
  }
  out += offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  // Seconds of a historical offset are dropped, as the form has no field for them.
  AppendDigits(out, offset / 3600, 2);
  out += ':';
  AppendDigits(out, offset / 60 % 60, 2);
  return out;
}

std::string Strftime(SystemTime t, const char* format, bool utc) {
  if (format == nullptr || *format == '\0') return "";
  Broken b = Split(t, utc);
  // strftime reports 0 both for "too small" and for an empty result, so grow a few times
  // and then accept the empty text.
  std::vector<char> buf(128);
  for (int attempt = 0; attempt < 6; ++attempt) {
    size_t n = std::strftime(buf.data(), buf.size(), format, &b.tm);
    if (n > 0) return {buf.data(), n};
    buf.resize(buf.size() * 4);
  }
  return "";
}

}  // namespace

std::string FormatRFC3339(SystemTime t) {
  return Rfc3339(t, false, Fraction::kNone);
}

std::string FormatRFC3339Nano(SystemTime t) {
  return Rfc3339(t, false, Fraction::kTrimmed);
}

std::string FormatRFC3339Milli(SystemTime t) {
  return Rfc3339(t, false, Fraction::kMilli);
}

std::string FormatRFC3339UTC(SystemTime t) {
  return Rfc3339(t, true, Fraction::kNone);
}

std::string FormatRFC3339NanoUTC(SystemTime t) {
  return Rfc3339(t, true, Fraction::kTrimmed);
}

std::string FormatLocal(SystemTime t, const char* strftime_format) {
  return Strftime(t, strftime_format, false);
}

std::string FormatUTC(SystemTime t, const char* strftime_format) {
  return Strftime(t, strftime_format, true);
}

}  // namespace velmarine
