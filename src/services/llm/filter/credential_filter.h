// Replaces well-known credential formats with "[REDACTED:<pattern name>]" and counts the
// matches of each pattern.
#pragma once

#include <re2/re2.h>

#include <map>
#include <memory>
#include <optional>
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

// How the text handed to a CredentialFilter was made from a screen: its rows joined with
// "\n" (not "\r\n") by a reader that cannot tell where the terminal soft-wrapped a long
// line. In a chain the filter goes after the ANSIFilter, so that control sequences do not
// count as columns.
struct ScreenRows {
  // The terminal's width in columns, or 0 when unknown. With a width, the line feed after
  // a row of exactly that many characters (code points) is taken for a wrap. Without one,
  // a line feed with a token character ([A-Za-z0-9_-]) directly on both sides is, but only
  // where the part of a credential before it is no whole credential by itself: a value
  // that ends a line of an `env` listing is not joined to the name starting the next.
  int width = 0;
};

// Thread safety: not thread-safe. Apply rewrites the counts, so every task uses its own
// filter (and its own pipeline holding it).
class CredentialFilter : public Filter {
 public:
  // Line feeds in the text are line ends.
  CredentialFilter() = default;

  // For row-joined screen text: Apply also finds credentials that continue across a line
  // feed that may be a soft wrap (see ScreenRows). Such a credential becomes one marker
  // where it starts; its other pieces are removed and every line feed inside it stays, so
  // the text keeps its line count and each row stays where it was.
  explicit CredentialFilter(ScreenRows rows) : rows_(rows) {}

  // Applies each table entry in order to the output of the previous one, replacing every
  // match (for the assignment kinds, its value) with the entry's marker (inserted
  // literally). Starts a fresh count map. Never
  // fails. With ScreenRows, the entries first run over the text with its possible wraps
  // taken out (all but the two that match across lines by themselves), replacing only the
  // matches that continue across one; then, as without ScreenRows, over the result with
  // its line feeds back. A credential that ends with a row that is not full width comes
  // out as without ScreenRows. A word that starts the row after a cut credential (or,
  // with a width, after a full row) can be taken for part of it and is redacted with it.
  FilterResult Apply(std::string_view text) override;

  // The counts of the most recent Apply: pattern name to number of matches. Names
  // without matches have no key; a filter that never ran returns an empty map. The
  // returned map is a copy, so it keeps its counts when the filter runs again.
  std::map<std::string, int> MatchCounts() const { return match_counts_; }

 private:
  std::optional<ScreenRows> rows_;
  std::map<std::string, int> match_counts_;
};

// A credential filter with an empty count map.
std::shared_ptr<CredentialFilter> NewCredentialFilter();

// The same for row-joined screen text (see ScreenRows); for a capture adapter that reads
// a screen buffer, to place in its chain instead of the plain filter.
std::shared_ptr<CredentialFilter> NewCredentialFilter(ScreenRows rows);

}  // namespace velmarine::llm::filter
