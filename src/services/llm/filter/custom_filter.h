// The user's own patterns: each either redacts its matches or removes the lines it
// matches.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "services/llm/filter/filter.h"
#include "services/llm/filter/pipeline.h"

namespace velmarine::llm::filter {

// One user pattern as configured: a name, an RE2 pattern and an action ("redact" or
// "remove"; any other action makes the pattern do nothing).
struct CustomPatternInput {
  std::string name;
  std::string regex;
  std::string action;
};

// Thread safety: immutable after construction; Apply may run on any number of threads.
class CustomFilter : public Filter {
 public:
  // A piece of a redaction marker used as a replacement template: literal text, or the
  // text of one capture group of the match.
  struct TemplatePiece {
    std::string literal;
    int group = -1;  // >= 0: the group's text replaces the piece
  };

  // One compiled user pattern.
  struct Pattern {
    std::string name;
    std::shared_ptr<const RE2> re;
    std::string action;
    std::vector<TemplatePiece> marker;  // "[REDACTED:<name>]" with $-references resolved
    int groups_needed = 1;              // submatches the marker reads, the whole match included
  };

  explicit CustomFilter(std::vector<Pattern> patterns) : patterns_(std::move(patterns)) {}

  // For each pattern in order, on the current text: "redact" replaces every match with
  // the pattern's marker, in which $name, ${name}, $1 and ${1} stand for the text of that
  // capture group (empty when there is none) and $$ for one $; "remove" drops every line
  // (text between "\n") in which the pattern matches. Never fails.
  FilterResult Apply(std::string_view text) override;

  const std::vector<Pattern>& patterns() const { return patterns_; }

 private:
  std::vector<Pattern> patterns_;
};

// Compiles each input in order. The first pattern that does not compile fails with
// "custom filter %q: invalid regex: %w" (its name, then the compiler's message). Actions
// are kept as given, unchecked.
Result<std::shared_ptr<CustomFilter>> NewCustomFilter(const std::vector<CustomPatternInput>& inputs);

// A pipeline whose only filter is the custom filter of the inputs; none (null) when the
// list is empty. A pattern that does not compile fails the whole list with
// NewCustomFilter's error: applying only the others would pass on what the bad one was
// meant to hide, so the caller has to decide what to do without them.
Result<std::shared_ptr<Pipeline>> BuildPipelineFromPatterns(const std::vector<CustomPatternInput>& inputs);

}  // namespace velmarine::llm::filter
