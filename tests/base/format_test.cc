#include "base/format.h"

#include <gtest/gtest.h>

namespace velmarine {
namespace {

struct QuoteCase {
  std::string input;
  std::string quoted;  // as Go's strconv.Quote writes it
};

TEST(Quote, MatchesGoEscapes) {
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable non-ASCII kept
      {"\xc2\xa0", R"("\u00a0")"},                                   // no-break space is not printable
      {"\xe2\x80\x8b", R"("\u200b")"},                               // zero-width space (format char)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                       // language tag (format char)
      {"\xf0\x9d\x84\x9e", "\"\xf0\x9d\x84\x9e\""},                  // U+1D11E musical symbol
      {"a\xffz", R"("a\xffz")"},                                     // invalid byte
      {"\xe2\x82", R"("\xe2\x82")"},                                 // truncated sequence: per byte
      {"\xc0\xaf", R"("\xc0\xaf")"},                                 // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                         // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.input), c.quoted) << c.quoted;
}

TEST(Sprintf, FormatsEachVerb) {
  Error cause("boom");
  EXPECT_EQ(Sprintf("%s=%d (%v) %x %q %w %%", "n", 42, true, 255, "a\"b", cause), "n=42 (true) ff \"a\\\"b\" boom %");
  EXPECT_EQ(Sprintf("%d %d", int64_t{-7}, uint64_t{18446744073709551615u}), "-7 18446744073709551615");
  EXPECT_EQ(Sprintf("0x%x", -255), "0x-ff");
  EXPECT_EQ(Sprintf("%x", "AZ"), "415a");
  EXPECT_EQ(Sprintf("%v", 1.5), "1.5");
}

TEST(Sprintf, ShowsMissingAndExtraArguments) {
  EXPECT_EQ(Sprintf("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(Sprintf("only", 1, "two"), "only%!(EXTRA 1, two)");
}

TEST(Errorf, KeepsWrappedCause) {
  const Sentinel missing("missing");
  Error e = Errorf("grid_mirror_tabs[%q]: %w", "Tab 1", missing());
  EXPECT_EQ(e.message(), "grid_mirror_tabs[\"Tab 1\"]: missing");
  EXPECT_TRUE(e.Is(missing));
  EXPECT_FALSE(Errorf("no cause %v", missing()).Is(missing));  // %v formats without wrapping
}

}  // namespace
}  // namespace velmarine
