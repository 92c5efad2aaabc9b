// Replaces well-known credential formats with "[REDACTED:<pattern name>]" and counts the
// matches of each pattern.
#pragma once

#include <re2/re2.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "services/llm/filter/filter.h"

namespace velmarine::llm::filter {

// One entry of the credential table: a pattern name and its compiled pattern.
struct CredentialPattern {
  std::string name;
  const RE2* re;
};

// The credential patterns in the order they are applied, compiled once when the program
// starts and shared read-only. The first 15 replace their whole match (pem-private-key
// also removes a block cut off by the start or the end of the text); the assignment
// kinds after them (aws-secret-access-key, env-secret, env-password, authorization-header,
// url-password) replace only the value their capturing group holds and keep the name,
// the `=`, quotes and the rest of the match, so the reader still sees what was set.
std::span<const CredentialPattern> CredentialPatterns();

// Thread safety: not thread-safe. Apply rewrites the counts, so every task uses its own
// filter (and its own pipeline holding it).
class CredentialFilter : public Filter {
 public:
  // Applies each table entry in order to the output of the previous one, replacing every
  // match (for the assignment kinds, its value) with the entry's marker (inserted
  // literally). Starts a fresh count map. Never fails.
  FilterResult Apply(std::string_view text) override;

  // The counts of the most recent Apply: pattern name to number of matches. Names
  // without matches have no key; a filter that never ran returns an empty map. The
  // returned map is a copy, so it keeps its counts when the filter runs again.
  std::map<std::string, int> MatchCounts() const { return match_counts_; }

 private:
  std::map<std::string, int> match_counts_;
};

// A credential filter with an empty count map.
std::shared_ptr<CredentialFilter> NewCredentialFilter();

}  // namespace velmarine::llm::filter
