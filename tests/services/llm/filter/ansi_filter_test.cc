#include "services/llm/filter/ansi_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine::llm::filter {
namespace {

struct AnsiCase {
  const char* what;
  std::string text;
  std::string want;
};

TEST(ANSIFilter, RemovesEachKindOfSequence) {
  const AnsiCase cases[] = {
      {"empty", "", ""},
      {"colour select and reset", "\x1b[31mred\x1b[0m", "red"},
      {"private and long CSI", "\x1b[?25l\x1b[38;5;196mx\x1b[2J", "x"},
      {"OSC title ended by BEL", "\x1b]0;user@host: ~\x07$ ls", "$ ls"},
      {"OSC title without BEL runs to the end", "before\x1b]0;title and more", "before"},
      {"OSC title without BEL stops at the next ESC", "\x1b]0;title\x1b[1mbold", "bold"},
      {"OSC hyperlink ended by ESC backslash", "\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"BEL after an ESC backslash ends nothing", "\x1b]0;a\x1b\\b\x07", "b\x07"},
      {"DCS", "\x1bP1$r0m\x1b\\ok", "ok"},
      {"APC", "\x1b_app\x07x", "x"},
      {"PM unterminated", "\x1b^pm", ""},
      {"SOS", "\x1bXsos\x1b\\y", "y"},
      {"two-character escapes",
       "\x1b"
       "7saved\x1b"
       "8\x1b=x",
       "savedx"},
      {"ESC newline", "a\x1b\nb", "ab"},
      {"charset designation leaves its final", "\x1b(Bx", "Bx"},
      {"C1 introducer with C1 controls",
       "\x1b"
       "D\xc2\x80\xc2\x9fx",
       "x"},
      {"string terminator alone", "a\x1b\\b", "ab"},
      {"lone C1 control code points",
       "a\xc2\x9b"
       "b\xc2\x85"
       "c",
       "abc"},
      {"two ESCs", "x\x1b\x1b", "x"},
      {"lone ESC at the end survives", "prompt$ \x1b", "prompt$ \x1b"},
      {"unfinished CSI at the end survives", "x\x1b[31", "x\x1b[31"},
      {"plain and non-ASCII text stays", "caf\xc3\xa9 \xe2\x82\xac \xc2\xa0", "caf\xc3\xa9 \xe2\x82\xac \xc2\xa0"},
      {"invalid UTF-8 stays",
       "a\xff\x9b"
       "b",
       "a\xff\x9b"
       "b"},
  };
  ANSIFilter filter;
  for (const auto& c : cases) {
    FilterResult result = filter.Apply(c.text);
    EXPECT_TRUE(result.status.has_value()) << c.what;
    EXPECT_EQ(result.text, c.want) << c.what;
  }
}

}  // namespace
}  // namespace velmarine::llm::filter
