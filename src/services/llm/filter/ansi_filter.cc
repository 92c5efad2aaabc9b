#include "services/llm/filter/ansi_filter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/llm/filter/replace_all.h"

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

}  // namespace

const RE2& AnsiPattern() {
  return CompileAnsiPattern();
}

FilterResult ANSIFilter::Apply(std::string_view text) {
  std::string out;
  if (ReplaceAllLiteral(AnsiPattern(), text, "", out) == 0) out.assign(text);
  return {std::move(out), Ok()};
}

}  // namespace velmarine::llm::filter
