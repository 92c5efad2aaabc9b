// OpenSSH's patterns, as Host and Match lines use them (ssh_config(5), PATTERNS): '*'
// matches any run of characters, '?' exactly one, everything else itself, byte for byte.
//
// Thread safety: pure functions.
#pragma once

#include <string_view>

namespace velmarine::services {

// Whether pattern matches the whole of text. Case matters; fold both sides first where
// OpenSSH folds (host names).
bool MatchesSshPattern(std::string_view text, std::string_view pattern);

// Whether a comma-separated pattern list accepts text: some pattern matches and no
// "!pattern" does (a negated match rejects whatever else matched).
bool MatchesSshPatternList(std::string_view text, std::string_view list);

}  // namespace velmarine::services
