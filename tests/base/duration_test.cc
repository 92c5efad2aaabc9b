#include "base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velmarine {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr nanoseconds kMax(std::numeric_limits<int64_t>::max());
constexpr nanoseconds kMin(std::numeric_limits<int64_t>::min());

TEST(ParseDuration, AcceptsGoSyntax) {
  struct Case {
    const char* text;
    nanoseconds want;
  };
  const Case cases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"+0", nanoseconds(0)},
      {"0s", nanoseconds(0)},
      {"5s", seconds(5)},
      {"1478s", seconds(1478)},
      {"-5s", seconds(-5)},
      {"+5s", seconds(5)},
      {"5.0s", seconds(5)},
      {"5.6s", milliseconds(5600)},
      {"5.s", seconds(5)},
      {".5s", milliseconds(500)},
      {"1.004s", milliseconds(1004)},
      {"100.00100s", milliseconds(100001)},
      {"10ns", nanoseconds(10)},
      {"11us", microseconds(11)},
      {"12\u00b5s", microseconds(12)},
      {"12\u03bcs", microseconds(12)},
      {"13ms", milliseconds(13)},
      {"15m", minutes(15)},
      {"16h", hours(16)},
      {"3h30m", minutes(210)},
      {"1m30s", seconds(90)},
      {"10.5s4m", minutes(4) + milliseconds(10500)},
      {"-2m3.4s", -(minutes(2) + milliseconds(3400))},
      {"1h2m3s4ms5us6ns", hours(1) + minutes(2) + seconds(3) + milliseconds(4) + microseconds(5) + nanoseconds(6)},
      {"39h9m14.425s", hours(39) + minutes(9) + milliseconds(14425)},
      {"0.3333333333333333333h", minutes(20)},
      {"9007199254740993ns", nanoseconds((int64_t{1} << 53) + 1)},
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"-9223372036s854ms775us808ns", kMin},
      {"-9223372036854775808ns", kMin},
      {"-9223372036854775.808us", kMin},
      {"-2562047h47m16.854775808s", kMin},
      {"0.100000000000000000000h", minutes(6)},
      {"0.830103483285477580700h", minutes(49) + seconds(48) + nanoseconds(372539827)},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(got->count(), c.want.count()) << c.text;
  }
}

TEST(ParseDuration, RejectsWithGoMessages) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {" 5s", R"(time: invalid duration " 5s")"},
      {"5s ", R"(time: unknown unit "s " in duration "5s ")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1m30", R"(time: missing unit in duration "1m30")"},
      {"2\u00b5x", R"(time: unknown unit "\xc2\xb5x" in duration "2\xc2\xb5x")"},
      {"3\"q\\", R"(time: unknown unit "\"q\\" in duration "3\"q\\")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"hello \xff"
       "ff world",
       R"(time: invalid duration "hello \xffff world")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      // Two halves that each fit but whose sum wraps 64 bits.
      {"-9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "-9223372036854775808ns9223372036854775808ns")"},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " parsed as " << got->count();
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(FormatDuration, MatchesGoString) {
  struct Case {
    nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1100), "1.1\u00b5s"},
      {microseconds(2200), "2.2ms"},
      {milliseconds(300), "300ms"},
      {milliseconds(3300), "3.3s"},
      {milliseconds(1500), "1.5s"},
      {seconds(1), "1s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + milliseconds(5001), "4m5.001s"},
      {hours(5) + minutes(6) + milliseconds(7001), "5h6m7.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {hours(1), "1h0m0s"},
      {-milliseconds(1500), "-1.5s"},
      {-nanoseconds(5), "-5ns"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
    auto back = ParseDuration(c.want);
    ASSERT_TRUE(back.has_value()) << c.want;
    EXPECT_EQ(back->count(), c.d.count()) << c.want;
  }
}

}  // namespace
}  // namespace velmarine
