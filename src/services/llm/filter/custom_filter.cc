#include "services/llm/filter/custom_filter.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "base/format.h"
#include "services/llm/filter/replace_all.h"

namespace velmarine::llm::filter {
namespace {

// The name of a $-reference: a run of letters, digits and underscores.
const RE2& ReferenceName() {
  static const RE2* const re = new RE2(R"([\p{L}\p{Nd}_]+)");
  return *re;
}

struct Reference {
  std::string_view name;
  std::string_view rest;  // the template after the reference
};

// Reads the reference after a '$': a name, or a name in braces. Empty when malformed
// (no name, or a brace left open), in which case the '$' is plain text.
std::optional<Reference> ReadReference(std::string_view text) {
  const bool brace = !text.empty() && text.front() == '{';
  if (brace) text.remove_prefix(1);
  re2::StringPiece name;
  if (!ReferenceName().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::ANCHOR_START, &name, 1)) {
    return std::nullopt;
  }
  size_t used = name.size();
  if (brace) {
    if (used >= text.size() || text[used] != '}') return std::nullopt;
    ++used;
  }
  return Reference{text.substr(0, name.size()), text.substr(used)};
}

// The group a reference names: an all-digit name without leading zeros is an index,
// anything else a group name. -1 when the pattern has no such group.
int ResolveGroup(std::string_view name, const RE2& re) {
  int number = 0;
  for (char c : name) {
    if (c < '0' || c > '9' || number >= 100000000) {
      number = -1;
      break;
    }
    number = number * 10 + (c - '0');
  }
  if (name.size() > 1 && name.front() == '0') number = -1;
  if (number >= 0) return number <= re.NumberOfCapturingGroups() ? number : -1;
  const auto& named = re.NamedCapturingGroups();
  auto it = named.find(std::string(name));
  return it == named.end() ? -1 : it->second;
}

std::vector<CustomFilter::TemplatePiece> ParseTemplate(std::string_view text, const RE2& re) {
  std::vector<CustomFilter::TemplatePiece> pieces;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) pieces.push_back({std::move(literal), -1});
    literal.clear();
  };
  while (!text.empty()) {
    const size_t dollar = text.find('$');
    if (dollar == std::string_view::npos) break;
    literal.append(text.substr(0, dollar));
    text.remove_prefix(dollar + 1);
    if (!text.empty() && text.front() == '$') {
      literal.push_back('$');
      text.remove_prefix(1);
      continue;
    }
    std::optional<Reference> ref = ReadReference(text);
    if (!ref) {
      literal.push_back('$');
      continue;
    }
    text = ref->rest;
    if (int group = ResolveGroup(ref->name, re); group >= 0) {
      flush();
      pieces.push_back({"", group});
    }
  }
  literal.append(text);
  flush();
  return pieces;
}

std::string RedactMatches(const CustomFilter::Pattern& pattern, std::string_view text) {
  std::string out;
  auto append = [&pattern](std::span<const re2::StringPiece> match, std::string& dst) {
    for (const auto& piece : pattern.marker) {
      if (piece.group < 0) {
        dst.append(piece.literal);
      } else if (match[static_cast<size_t>(piece.group)].data() != nullptr) {
        dst.append(match[static_cast<size_t>(piece.group)].data(), match[static_cast<size_t>(piece.group)].size());
      }
    }
  };
  if (ReplaceAll(*pattern.re, text, pattern.groups_needed, out, append) == 0) out.assign(text);
  return out;
}

std::string RemoveMatchingLines(const RE2& re, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  size_t start = 0;
  while (true) {
    const size_t newline = text.find('\n', start);
    const std::string_view line =
        text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    const re2::StringPiece subject(line.data(), line.size());
    if (!re.Match(subject, 0, line.size(), RE2::UNANCHORED, nullptr, 0)) {
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
    }
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return out;
}

}  // namespace

FilterResult CustomFilter::Apply(std::string_view text) {
  std::string current(text);
  for (const Pattern& pattern : patterns_) {
    if (pattern.action == "redact") {
      current = RedactMatches(pattern, current);
    } else if (pattern.action == "remove") {
      current = RemoveMatchingLines(*pattern.re, current);
    }
  }
  return {std::move(current), Ok()};
}

Result<std::shared_ptr<CustomFilter>> NewCustomFilter(const std::vector<CustomPatternInput>& inputs) {
  std::vector<CustomFilter::Pattern> patterns;
  patterns.reserve(inputs.size());
  RE2::Options options;
  options.set_log_errors(false);
  for (const CustomPatternInput& input : inputs) {
    auto re = std::make_shared<const RE2>(input.regex, options);
    if (!re->ok()) {
      return Fail(Errorf("custom filter %q: invalid regex: %w", input.name, Error(re->error())));
    }
    CustomFilter::Pattern pattern{input.name, re, input.action, ParseTemplate(RedactionMarker(input.name), *re), 1};
    for (const auto& piece : pattern.marker) pattern.groups_needed = std::max(pattern.groups_needed, piece.group + 1);
    patterns.push_back(std::move(pattern));
  }
  return std::make_shared<CustomFilter>(std::move(patterns));
}

Result<std::shared_ptr<Pipeline>> BuildPipelineFromPatterns(const std::vector<CustomPatternInput>& inputs) {
  if (inputs.empty()) return std::shared_ptr<Pipeline>();
  ASSIGN_OR_RETURN(std::shared_ptr<CustomFilter> custom, NewCustomFilter(inputs));
  return NewPipeline(std::move(custom));
}

}  // namespace velmarine::llm::filter
