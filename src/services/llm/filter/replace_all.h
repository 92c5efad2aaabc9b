// Replace-every-match over RE2 with the redaction chain's rule: scan left to right,
// replace each non-overlapping leftmost-first match, and ignore an empty match that
// directly follows the previous match. After an empty match the scan moves on by one
// whole UTF-8 character (one byte when the byte is not valid UTF-8), so an empty match
// never splits a character.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace velmarine::llm::filter {

// Replaces every match of re in text. `groups` is how many submatches `append` needs
// (1 for the whole match only, at least 1); `append(std::span<const re2::StringPiece>,
// std::string&)` writes one replacement to the output. Returns the number of matches
// replaced; `out` holds the new text only when that number is not zero (it is left
// untouched otherwise, so a text without matches is never copied). `out` keeps its
// capacity, so a caller alternating two buffers allocates only once; text must not point
// into out.
template <typename Append>
size_t ReplaceAll(const RE2& re, std::string_view text, int groups, std::string& out, Append&& append) {
  static constexpr char kEmpty[] = "";
  if (text.data() == nullptr) text = std::string_view(kEmpty);
  std::vector<re2::StringPiece> match(static_cast<size_t>(groups < 1 ? 1 : groups));
  const int wanted = static_cast<int>(match.size());
  const re2::StringPiece subject(text.data(), text.size());
  size_t replaced = 0;
  size_t search = 0;
  size_t last_end = 0;
  while (search <= text.size()) {
    if (!re.Match(subject, search, text.size(), RE2::UNANCHORED, match.data(), wanted)) break;
    const size_t start = static_cast<size_t>(match[0].data() - text.data());
    const size_t end = start + match[0].size();
    if (replaced == 0) {
      out.clear();
      out.reserve(text.size() + text.size() / 8);
    }
    out.append(text.substr(last_end, start - last_end));
    if (end > last_end || start == 0) {
      append(std::span<const re2::StringPiece>(match), out);
      ++replaced;
    }
    last_end = end;
    const size_t width = search < text.size() ? DecodeUtf8(text.substr(search)).length : 0;
    if (search + width > end) {
      search += width;
    } else if (search + 1 > end) {
      search += 1;  // only at the very end of the text, where there is no character
    } else {
      search = end;
    }
  }
  if (replaced == 0) return 0;
  out.append(text.substr(last_end));
  return replaced;
}

// Replaces every match with a fixed text.
inline size_t ReplaceAllLiteral(const RE2& re, std::string_view text, std::string_view replacement, std::string& out) {
  return ReplaceAll(re, text, 1, out,
                    [replacement](std::span<const re2::StringPiece>, std::string& dst) { dst.append(replacement); });
}

}  // namespace velmarine::llm::filter
