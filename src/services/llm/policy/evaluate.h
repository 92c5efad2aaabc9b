// Evaluation of a policy bundle: which effect applies to an action on a resource.
//
// Pure functions; safe from any thread.
#pragma once

#include <string_view>

#include "services/llm/policy/policy_bundle.h"

namespace velmarine::llm::policy {

enum class Effect { kAllow, kDeny };

// "allow" or "deny".
std::string_view EffectName(Effect effect);

// Deny only for "deny" (white space trimmed, letter case ignored); allow for anything
// else, the empty text included, so an unreadable effect never blocks.
Effect ParseEffect(std::string_view text);

struct Evaluation {
  Effect effect = Effect::kAllow;
  bool matched = false;  // whether any statement matched, as opposed to the default
};

// The effect of the last statement whose action and resource patterns both match; the
// bundle's default when none does; allow (unmatched) when there is no bundle.
Evaluation Evaluate(const PolicyBundle* bundle, std::string_view action, std::string_view resource);

// Whole-text match where '*' in the pattern stands for any run of bytes (none included)
// and every other byte matches only itself. A '*' in the pattern is always a wildcard,
// also where the text holds a '*'.
bool MatchWildcard(std::string_view pattern, std::string_view text);

}  // namespace velmarine::llm::policy
