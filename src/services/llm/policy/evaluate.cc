#include "services/llm/policy/evaluate.h"

#include <optional>

#include "base/ascii.h"
#include "base/unicode_whitespace.h"

namespace velmarine::llm::policy {

std::string_view EffectName(Effect effect) {
  return effect == Effect::kDeny ? "deny" : "allow";
}

Effect ParseEffect(std::string_view text) {
  return AsciiLower(TrimUnicodeWhitespace(text)) == "deny" ? Effect::kDeny : Effect::kAllow;
}

Evaluation Evaluate(const PolicyBundle* bundle, std::string_view action, std::string_view resource) {
  if (bundle == nullptr) return Evaluation{Effect::kAllow, false};
  std::optional<Effect> last;
  for (const PolicyStatement& statement : bundle->statements) {
    if (MatchWildcard(statement.action, action) && MatchWildcard(statement.resource, resource)) {
      last = ParseEffect(statement.effect);
    }
  }
  if (last) return Evaluation{*last, true};
  return Evaluation{ParseEffect(bundle->default_allow), false};
}

// Greedy matching with one remembered star: on a mismatch, retry from the last star with
// the text position one further. Linear in practice, quadratic at worst, no recursion.
bool MatchWildcard(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  std::optional<size_t> star;
  size_t mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p;
      mark = t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (!star) {
      return false;
    } else {
      p = *star + 1;
      ++mark;
      t = mark;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace velmarine::llm::policy
