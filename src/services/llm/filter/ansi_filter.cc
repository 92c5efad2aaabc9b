#include "services/llm/filter/ansi_filter.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace velmarine::llm::filter {
namespace {

// The six kinds of sequence, as alternatives of one pattern. RE2 takes the first
// alternative that matches at a position, so the two control-string forms come first:
// an ESC followed by ] P _ ^ or X must start a control string removed with its body,
// not the two-character escape that the C1-introducer form would otherwise take.
constexpr const char* kAnsiPattern =
    // A control string ended by BEL or by ESC backslash.
    R"((?:\x1b[\]P_^X][^\x07\x1b]*(?:\x07|\x1b\\)))"
    // An unterminated control string: up to the next ESC or the end of the text.
    R"(|(?:\x1b[\]P_^X][^\x1b]*))"
    // ESC and one character of @..Z \.._ (a 7-bit C1 introducer), then any C1 controls.
    R"(|(?:\x1b[@-Z\\-_][\x80-\x9f]*))"
    // A single C1 control code point.
    R"(|(?:[\x80-\x9f]))"
    // A control sequence: ESC [, parameters, intermediates, final character.
    R"(|(?:\x1b\[[\x30-\x3f]*[\x20-\x2f]*[@-~]))"
    // ESC and any one character outside U+0040..U+005F (ESC 7, ESC =, ESC newline, ...).
    R"(|(?:\x1b[^[\]P_^X@-Z\\-_]))";

const RE2& CompileAnsiPattern() {
  static const RE2* const pattern = [] {
    auto* re = new RE2(kAnsiPattern);
    if (!re->ok()) {
      std::fprintf(stderr, "ANSI control-sequence pattern does not compile: %s\n", re->error().c_str());
      std::abort();
    }
    return re;
  }();
  return *pattern;
}

// Compiled while the program starts, before any filter is used.
[[maybe_unused]] const RE2& kCompiledAtStart = CompileAnsiPattern();

// Every alternative of the pattern starts with ESC or a C1 control (U+0080..U+009F,
// encoded as C2 80..C2 9F), so a match can start only at such a byte. Trying the pattern
// anchored at each of those positions finds exactly the matches an unanchored scan finds,
// without paying for a regex search over the plain text in between, which is most of a
// terminal's text.
size_t NextCandidate(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b) return i;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

const RE2& AnsiPattern() {
  return CompileAnsiPattern();
}

FilterResult ANSIFilter::Apply(std::string_view text) {
  const RE2& pattern = AnsiPattern();
  const re2::StringPiece subject(text.data(), text.size());
  std::string out;
  size_t copied = 0;  // text[0, copied) is already in out, or removed
  size_t at = NextCandidate(text, 0);
  if (at != std::string_view::npos) out.reserve(text.size());
  while (at != std::string_view::npos) {
    re2::StringPiece match;
    if (pattern.Match(subject, at, text.size(), RE2::ANCHOR_START, &match, 1) && !match.empty()) {
      out.append(text.substr(copied, at - copied));
      at += match.size();
      copied = at;
    } else {
      ++at;
    }
    at = NextCandidate(text, at);
  }
  out.append(text.substr(copied));
  return {std::move(out), Ok()};
}

}  // namespace velmarine::llm::filter
