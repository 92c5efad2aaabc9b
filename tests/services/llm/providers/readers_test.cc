// The line and event readers, fed through bodies that hand out every possible split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/llm/http/string_body.h"
#include "services/llm/providers/line_reader.h"
#include "services/llm/providers/sse_reader.h"

namespace velmarine::llm {
namespace {

// Reads every line, with StringBody handing out at most max_read bytes per read. Next returns an
// expected of an optional: a failure becomes a final "ERROR: " entry, an empty optional means end
// of input.
std::vector<std::string> AllLines(const std::string& input, size_t max_read, size_t max_line = kMaxLineLength) {
  StringBody body(input, max_read);
  LineReader reader(&body, max_line);
  std::vector<std::string> lines;
  while (true) {
    auto line = reader.Next();
    if (!line.has_value()) {
      lines.push_back("ERROR: " + line.error().message());
      break;
    }
    // End of input; reached only when no error occurred.
    if (!line->has_value()) break;
    lines.emplace_back(**line);
  }
  return lines;
}

// Input and expected output, shared by the SseReader cases with their rendered events as lines.
struct LineCase {
  std::string input;
  std::vector<std::string> lines;
};

TEST(LineReader, SplitsAtLineFeedsWhateverTheReads) {
  // Only a line feed ends a line; a CR right before it or at end of input is stripped, a CR inside
  // a line is kept, and bytes are not checked for validity.
  const std::vector<LineCase> cases = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\rb\n", {"a\rb"}},
      {"last\r", {"last"}},
      {"x\xff\xfey\n", {"x\xff\xfey"}},
  };
  for (const auto& c : cases) {
    // Every read size from 1 byte to one past the input's length, so each possible split point is
    // tried.
    for (size_t max_read = 1; max_read <= c.input.size() + 1; ++max_read) {
      EXPECT_EQ(AllLines(c.input, max_read), c.lines)
          << "input " << testing::PrintToString(c.input) << " read " << max_read;
    }
  }
}

TEST(LineReader, GrowsPastItsFirstBufferUpToTheLimit) {
  std::string big(kMaxLineLength, 'x');
  // A line of exactly kMaxLineLength bytes followed by CRLF is accepted in full, and reading
  // carries on to "b".
  auto lines = AllLines("a\n" + big + "\r\nb\n", 70000);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].size(), kMaxLineLength);
  EXPECT_EQ(lines[2], "b");

  // One byte more is an error, which ends the list right after "a".
  auto over = AllLines("a\n" + big + "y\nb\n", 70000);
  ASSERT_EQ(over.size(), 2u);
  EXPECT_EQ(over[1], "ERROR: stream line longer than 1048576 bytes");

  // The same limit holds for a last line without a line feed.
  auto tail = AllLines(big + "y", 1 << 20);
  EXPECT_EQ(tail.back(), "ERROR: stream line longer than 1048576 bytes");
}

TEST(LineReader, SmallLimitsAreHonoured) {
  // Limit 4 with 3-byte reads: "abcd" passes and "abcde" fails.
  EXPECT_EQ(AllLines("abcd\nabcde\n", 3, 4),
            (std::vector<std::string>{"abcd", "ERROR: stream line longer than 4 bytes"}));
}

// Renders each event as "type|data"; a null event pointer marks the end of the stream.
std::vector<std::string> AllEvents(const std::string& input, size_t max_read) {
  StringBody body(input, max_read);
  SseReader reader(&body);
  std::vector<std::string> events;
  while (true) {
    auto event = reader.Next();
    if (!event.has_value()) {
      events.push_back("ERROR: " + event.error().message());
      break;
    }
    if (*event == nullptr) break;
    events.push_back((*event)->type + "|" + (*event)->data);
  }
  return events;
}

TEST(SseReader, DecodesEventsAsBrowsersDo) {
  // The type defaults to message and one leading space after the colon is stripped; comment lines
  // are skipped; data lines join with a newline; "data :x" names a different field and is ignored;
  // an event with no data dispatches nothing; unknown fields are ignored; a leading three-byte
  // prefix is skipped; lone CRs end lines; an unterminated event is dropped.
  const std::vector<LineCase> cases = {
      {"data: a\n\n", {"message|a"}},
      {"data:a\r\n\r\n", {"message|a"}},
      {"data:  two spaces\n\n", {"message| two spaces"}},
      {"event: delta\ndata: {\"x\":1}\n\n", {"delta|{\"x\":1}"}},
      {": keep-alive\n\ndata: a\n\n", {"message|a"}},
      {"data: a\ndata: b\n\n", {"message|a\nb"}},
      {"data\n\n", {"message|"}},
      {"data :x\n\n", {}},
      {"event: x\n\ndata: y\n\n", {"message|y"}},
      {"id: 1\nretry: 10\nfoo: bar\ndata: z\n\n", {"message|z"}},
      {"\xEF\xBB\xBF"
       "data: bom\n\n",
       {"message|bom"}},
      {"data: a\r\rdata: b\r\r", {"message|a", "message|b"}},
      {"data: a\r\n\rdata: b\n\n", {"message|a", "message|b"}},
      {"data: open\n", {}},
  };
  for (const auto& c : cases) {
    // As for lines, every split of the input is tried, so event decoding must not depend on how
    // reads fall.
    for (size_t max_read = 1; max_read <= c.input.size() + 1; ++max_read) {
      EXPECT_EQ(AllEvents(c.input, max_read), c.lines)
          << "input " << testing::PrintToString(c.input) << " read " << max_read;
    }
  }
}

}  // namespace
}  // namespace velmarine::llm
