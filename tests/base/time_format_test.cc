#include "base/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velmarine {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Sets TZ for the test and restores the previous zone afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

SystemTime At(int64_t unix_seconds, int64_t nanos = 0) {
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(seconds(unix_seconds) + nanoseconds(nanos)));
}

constexpr int64_t kWinter = 1797321600;  // 2026-12-15T08:00:00Z
constexpr int64_t kSummer = 1782909005;  // 2026-07-01T12:30:05Z

TEST(TimeFormat, LocalOffsetsByZone) {
  struct Case {
    const char* zone;
    int64_t unix_seconds;
    const char* want;
  };
  const Case cases[] = {
      {"UTC", kWinter, "2026-12-15T08:00:00Z"},
      {"Asia/Kolkata", kWinter, "2026-12-15T13:30:00+05:30"},
      {"America/New_York", kWinter, "2026-12-15T03:00:00-05:00"},
      {"America/New_York", kSummer, "2026-07-01T08:30:05-04:00"},
      {"Asia/Kolkata", kSummer, "2026-07-01T18:00:05+05:30"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.zone);
    EXPECT_EQ(FormatRFC3339(At(c.unix_seconds, 999999999)), c.want) << c.zone;
  }
}

TEST(TimeFormat, NanoDropsTrailingZeros) {
  ScopedTimeZone tz("Asia/Kolkata");
  struct Case {
    int64_t nanos;
    const char* want;
  };
  const Case cases[] = {
      {0, "2026-12-15T13:30:00+05:30"},
      {123000000, "2026-12-15T13:30:00.123+05:30"},
      {123456789, "2026-12-15T13:30:00.123456789+05:30"},
      {100, "2026-12-15T13:30:00.0000001+05:30"},
      {1, "2026-12-15T13:30:00.000000001+05:30"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatRFC3339Nano(At(kWinter, c.nanos)), c.want) << c.nanos;
  EXPECT_EQ(FormatRFC3339Milli(At(kWinter)), "2026-12-15T13:30:00.000+05:30");
  EXPECT_EQ(FormatRFC3339Milli(At(kWinter, 45999999)), "2026-12-15T13:30:00.045+05:30");
}

TEST(TimeFormat, UtcFormsIgnoreTheLocalZone) {
  ScopedTimeZone tz("America/New_York");
  EXPECT_EQ(FormatRFC3339UTC(At(kWinter, 5)), "2026-12-15T08:00:00Z");
  EXPECT_EQ(FormatRFC3339NanoUTC(At(kWinter, 5)), "2026-12-15T08:00:00.000000005Z");
  EXPECT_EQ(FormatRFC3339NanoUTC(At(kWinter)), "2026-12-15T08:00:00Z");
}

TEST(TimeFormat, TimesBeforeTheEpochRoundDown) {
  ScopedTimeZone tz("UTC");
  // Half a second before 1970: the second is 23:59:59 and the fraction counts up from it.
  EXPECT_EQ(FormatRFC3339Nano(At(0, -500000000)), "1969-12-31T23:59:59.5Z");
  EXPECT_EQ(FormatRFC3339(At(0, -500000000)), "1969-12-31T23:59:59Z");
}

TEST(TimeFormat, StrftimeHelpers) {
  ScopedTimeZone tz("Asia/Kolkata");
  EXPECT_EQ(FormatLocal(At(kWinter), "%Y%m%d-%H%M%S"), "20261215-133000");
  EXPECT_EQ(FormatUTC(At(kWinter), "%Y%m%d-%H%M%S"), "20261215-080000");
  EXPECT_EQ(FormatLocal(At(kWinter), ""), "");
  std::string long_format(600, 'x');
  long_format += "%Y";
  EXPECT_EQ(FormatUTC(At(kWinter), long_format.c_str()), std::string(600, 'x') + "2026");
}

}  // namespace
}  // namespace velmarine
