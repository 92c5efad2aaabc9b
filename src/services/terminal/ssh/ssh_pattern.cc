#include "services/terminal/ssh/ssh_pattern.h"

#include "base/split.h"

namespace velmarine::services {

// Matches with one backtrack point, the last '*' seen: on a mismatch that star takes one
// more character. That bounds the work by text length times pattern length, so a hostile
// pattern of many stars cannot make matching explode as naive recursion would.
bool MatchesSshPattern(std::string_view text, std::string_view pattern) {
  size_t t = 0;
  size_t p = 0;
  size_t star = std::string_view::npos;
  size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool MatchesSshPatternList(std::string_view text, std::string_view list) {
  bool matched = false;
  for (std::string_view pattern : SplitString(list, ',')) {
    const bool negated = pattern.starts_with('!');
    if (negated) pattern.remove_prefix(1);
    if (!MatchesSshPattern(text, pattern)) continue;
    if (negated) return false;
    matched = true;
  }
  return matched;
}

}  // namespace velmarine::services
