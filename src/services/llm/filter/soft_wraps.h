// The line feeds of row-joined screen text that may be soft wraps rather than line ends.
// A reader that joins a screen's rows with "\n" (a console screen buffer, for one) cannot
// tell where the terminal wrapped a long line, so a credential longer than a row reaches
// the filter in pieces. SoftWraps takes those line feeds out, so that a pattern sees the
// credential whole, and puts them back after the text has been rewritten.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmarine::llm::filter {

// One span of a text that a rewrite replaced: [begin, end) of its input became `length`
// bytes of its output.
struct ReplacedSpan {
  size_t begin;
  size_t end;
  size_t length;
};

// Thread safety: not thread-safe; one instance serves one text.
class SoftWraps {
 public:
  // Finds the possible wraps in text, whose rows are joined with "\n". With width > 0 a
  // line feed after a row of exactly `width` characters (code points) is one; with width
  // 0 (unknown) a line feed with a token character ([A-Za-z0-9_-]) on both sides is one.
  SoftWraps(std::string_view text, int width);

  // True when the text has no possible wrap, so joined() is the text itself.
  bool empty() const { return breaks_.empty(); }

  // The text without the line feeds that may be wraps.
  const std::string& joined() const { return joined_; }

  // The width the wraps were found with (0: unknown).
  int width() const { return width_; }

  // The offset in the current text of the first taken-out line feed after `at` (not at
  // it), or npos. A match [begin, end) continues from one row onto the next when
  // NextBreak(begin) < end.
  size_t NextBreak(size_t at) const;

  // Moves the taken-out line feeds along with one rewrite of the current text (joined()
  // at first, then each rewrite's output). `spans` are sorted and do not overlap. A line
  // feed that fell inside a replaced span goes right after its replacement, so the lines
  // of a redacted credential stay as blank lines and the line count is kept.
  void Follow(std::span<const ReplacedSpan> spans);

  // text (the output of the last rewrite followed) with the line feeds put back.
  std::string Restore(std::string_view text) const;

 private:
  int width_;
  std::string joined_;
  // Offsets into the current text before which a line feed goes back, ascending.
  std::vector<size_t> breaks_;
};

}  // namespace velmarine::llm::filter
