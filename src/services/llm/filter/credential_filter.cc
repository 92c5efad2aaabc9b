#include "services/llm/filter/credential_filter.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "services/llm/filter/replace_all.h"
#include "services/llm/filter/soft_wraps.h"

namespace velmarine::llm::filter {
namespace {

// What of a match an entry replaces with its marker.
enum class Secret {
  kMatch,     // the whole match
  kGroups,    // each capturing group that took part; the rest of the match stays
  kPemBlock,  // whole PEM blocks, and a block cut off by the start or end of the text
};

struct PatternSource {
  std::string name;
  std::string pattern;
  Secret secret = Secret::kMatch;
  // Finds its matches across line ends by itself, so the pass over row-joined text
  // leaves it to the pass over the text as it is.
  bool multiline = false;
};

// The value of a shell-style assignment after its name: right after `=`, an unquoted word
// up to white space or a quote; or, with any blanks around `=`, a single- or double-quoted
// text up to its closing quote or the end of the line. A value that starts with `$` is a
// reference to another variable or a command's output (`$TOKEN`, `"${X}"`, `$(cat f)`),
// and one that starts with `[` is most likely the marker of a kind that ran earlier, which
// keeps its own name; neither is redacted. The single capturing group of each form is the
// value.
constexpr const char* kAssignedValue =
    R"re((?:=([^\s'"$=\[][^\s'"]*)|[ \t]*=[ \t]*(?:'([^'\n\[][^'\n]*)'?|"([^"\n$\[][^"\n]*)"?)))re";

// The character before a variable name: none, or one that cannot be part of a name, and
// not `$`, so that `$DB_PASSWORD=` (never an assignment) is left alone.
constexpr const char* kNameStart = R"((?:^|[^A-Za-z0-9_$]))";

// Vendor prefixes are the ones each vendor documents for its tokens: AWS's unique-ID
// prefixes for access keys and IAM identifiers (and the older A3T form), GitHub's ghp_ and
// github_pat_, OpenAI's sk- with the T3BlbkFJ legacy infix and sk-proj-, Anthropic's
// sk-ant-, GitLab's glpat-, Slack's xox[baprs]- and Google's AIza.
std::vector<PatternSource> Sources() {
  const std::string value = kAssignedValue;
  const std::string name_start = kNameStart;
  return {
      {"aws-access-key-id", R"((?:A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Z0-9]{16})"},
      {"github-token", R"((?:ghp_[A-Za-z0-9]{36}|github_pat_[A-Za-z0-9_]{82}))"},
      {"openai-api-key", R"((?:sk-[A-Za-z0-9]{20}T3BlbkFJ[A-Za-z0-9]{20}|sk-proj-[A-Za-z0-9\-_]{100,}))"},
      {"anthropic-api-key", R"(sk-ant-[A-Za-z0-9\-_]{95,})"},
      {"bearer-token", R"((?i)Bearer\s+[A-Za-z0-9\-\._~\+\/]{20,}=*)"},
      {"generic-api-key", R"((?i)(api[_-]?key|apikey|api[_-]?secret)\s*[:=]\s*['"]?[A-Za-z0-9\-_]{16,}['"]?)"},
      {"gitlab-personal-access-token", R"(\bglpat-[A-Za-z0-9_\-]{20,})"},
      {"slack-token", R"(\bxox[baprs]-[A-Za-z0-9\-]{10,})"},
      {"google-api-key", R"(\bAIza[A-Za-z0-9_\-]{35}\b)"},
      {"google-service-account", R"("type"\s*:\s*"service_account"[\s\S]*?"private_key"\s*:\s*"[^"]*")", Secret::kMatch,
       true},
      {"azure-account-key", R"(\b(?:AccountKey|SharedAccessKey)\s*=\s*[A-Za-z0-9+/]{40,}={0,2})"},
      {"jwt", R"(\beyJ[A-Za-z0-9_\-]{5,}\.[A-Za-z0-9_\-]{5,}\.[A-Za-z0-9_\-]{5,}={0,2}\b)"},
      {"pem-private-key", R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----)",
       Secret::kPemBlock, true},
      {"password-assignment", R"((?i)(?:^|[^A-Za-z0-9])(?:password|passwd)\s*[:=]\s*[^[:space:]'";]{6,})"},
      {"connection-string-credentials", R"(\b[a-z][a-z0-9+.-]*://[^/\s:@]+:[^@\s/]+@)"},
      // The 40-character secret in the forms the AWS tools write and ask for: the
      // credentials file and shell variables (aws_secret_access_key = ..., any case), the
      // SecretAccessKey field of the JSON the CLI prints, and the prompt of `aws
      // configure`, which echoes what is typed.
      {"aws-secret-access-key",
       R"((?i)(?:aws_secret_access_key["']?[ \t]*[:=]|"SecretAccessKey"[ \t]*:|AWS Secret Access Key \[[^\]\n]*\]:))"
       R"([ \t]*["']?([A-Za-z0-9/+=]{40})(?:[^A-Za-z0-9/+=]|$))",
       Secret::kGroups},
      // Variables named like secrets: a name ending in _TOKEN, _SECRET, _PASSWORD, _PASSWD or
      // _API_KEY, in any case (github_token in a .env file is as secret as GITHUB_TOKEN).
      {"env-secret", "(?i)" + name_start + "[A-Za-z0-9_]*_(?:TOKEN|SECRET|PASSWORD|PASSWD|API_KEY)" + value,
       Secret::kGroups},
      // Variables that run PASSWORD or PASSWD onto a prefix without a separator, the way
      // tools name them (PGPASSWORD, REDISPASSWORD). Upper case only: a lower-case word run
      // into "password" is prose or a program's identifier far more often than a setting.
      {"env-password", name_start + "[A-Z][A-Z0-9]*(?:PASSWORD|PASSWD)" + value, Secret::kGroups},
      // An HTTP Authorization header with a Bearer or Basic credential, as curl -v prints
      // it, in a -H argument or in JSON; the header name and scheme stay.
      {"authorization-header",
       R"((?i)\bAuthorization["']?[ \t]*:[ \t]*["']?(?:Bearer|Basic)[ \t]+([^\s'"$\[][^\s'"]*))", Secret::kGroups},
      // The password of a URL's user-info where connection-string-credentials did not
      // match: an upper-case scheme, an empty user (redis://:password@host) or a scheme
      // run onto a word. Only the password goes; scheme, user and host stay.
      {"url-password", R"((?i)[a-z][a-z0-9+.-]*://[^/\s:@]*:([^@\s/\[][^@\s/]*)@)", Secret::kGroups},
  };
}

constexpr size_t kEntries = 20;

// How an entry replaces what its pattern finds.
struct EntryRule {
  std::string marker;
  Secret secret;
  bool multiline;
};

struct CompiledTable {
  std::array<CredentialPattern, kEntries> entries;
  std::array<EntryRule, kEntries> rules;
  // The two markers of a PEM private-key block, each alone.
  const RE2* pem_begin;
  const RE2* pem_end;
};

const RE2* Compile(const std::string& name, const std::string& pattern) {
  auto* re = new RE2(pattern);
  if (!re->ok()) {
    std::fprintf(stderr, "credential pattern %s does not compile: %s\n", name.c_str(), re->error().c_str());
    std::abort();
  }
  return re;
}

const CompiledTable& Table() {
  // Never destroyed: capture tasks may still be filtering while the process exits.
  static const CompiledTable* const table = [] {
    const std::vector<PatternSource> sources = Sources();
    if (sources.size() != kEntries) {
      std::fprintf(stderr, "credential table has %zu entries, not %zu\n", sources.size(), kEntries);
      std::abort();
    }
    auto* compiled = new CompiledTable;
    for (size_t i = 0; i < kEntries; ++i) {
      compiled->entries[i] = CredentialPattern{sources[i].name, Compile(sources[i].name, sources[i].pattern)};
      compiled->rules[i] = EntryRule{RedactionMarker(sources[i].name), sources[i].secret, sources[i].multiline};
    }
    compiled->pem_begin = Compile("pem-private-key", "-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----");
    compiled->pem_end = Compile("pem-private-key", "-----END [A-Z0-9 ]*PRIVATE KEY-----");
    return compiled;
  }();
  return *table;
}

// Compiled while the program starts, before any filter is used.
[[maybe_unused]] const CompiledTable& kCompiledAtStart = Table();

// The span of the first match of re in text at or after `from`, or nullopt.
std::optional<std::pair<size_t, size_t>> Find(const RE2& re, std::string_view text, size_t from) {
  re2::StringPiece match;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), from, text.size(), RE2::UNANCHORED, &match, 1)) {
    return std::nullopt;
  }
  const auto start = static_cast<size_t>(match.data() - text.data());
  return std::pair{start, start + match.size()};
}

// The parts of text that belong to a PEM block whose other marker lies outside the text:
// [0, head_end) runs from the start through the last END marker that has no BEGIN marker
// before it; [tail_begin, size) from the first BEGIN marker that has no END marker after
// it to the end. Either is empty when there is no such marker.
struct CutBlocks {
  size_t head_end = 0;
  size_t tail_begin = 0;
};

CutBlocks FindCutBlocks(const CompiledTable& table, std::string_view text) {
  CutBlocks cut{0, text.size()};
  if (text.find("PRIVATE KEY-----") == std::string_view::npos) return cut;
  const auto first_begin = Find(*table.pem_begin, text, 0);
  size_t after_last_end = 0;
  for (auto end = Find(*table.pem_end, text, 0); end.has_value(); end = Find(*table.pem_end, text, end->second)) {
    if (!first_begin.has_value() || end->second <= first_begin->first) cut.head_end = end->second;
    after_last_end = end->second;
  }
  if (const auto lone_begin = Find(*table.pem_begin, text, after_last_end); lone_begin.has_value()) {
    cut.tail_begin = lone_begin->first;
  }
  return cut;
}

// Every PEM private-key block in text, and a block cut off by the start or the end of the
// text (the assistant sees a window of the terminal, which can begin or end inside a key),
// becomes the marker. Returns the number of blocks; out holds the new text when that is
// not zero.
size_t ReplacePemBlocks(const CompiledTable& table, size_t entry, std::string_view text, std::string& out) {
  const RE2& block = *table.entries[entry].re;
  const std::string& marker = table.rules[entry].marker;
  const CutBlocks cut = FindCutBlocks(table, text);
  const bool head = cut.head_end > 0;
  const bool tail = cut.tail_begin < text.size();
  if (!head && !tail) return ReplaceAllLiteral(block, text, marker, out);
  // Complete blocks lie between the two cut-off parts.
  const std::string_view middle = text.substr(cut.head_end, cut.tail_begin - cut.head_end);
  std::string replaced;
  const size_t whole = ReplaceAllLiteral(block, middle, marker, replaced);
  out.clear();
  if (head) out.append(marker);
  out.append(whole > 0 ? std::string_view(replaced) : middle);
  if (tail) out.append(marker);
  return whole + (head ? 1 : 0) + (tail ? 1 : 0);
}

// Whether a match of re that starts at `begin` of the joined text and continues across the
// possible wrap at `wrap` is a wrapped credential rather than a whole one followed by the
// next row. With a width a full row always continues. Without one that is only assumed when
// the part before the line feed is no whole match by itself: a variable's value at the end
// of one line of an `env` listing is not joined to the name at the start of the next.
bool ContinuesAcross(const RE2& re, const SoftWraps& wraps, std::string_view text, size_t begin, size_t wrap) {
  if (wraps.width() > 0) return true;
  // The text ends at the line feed, so `$` and `\b` see a line end there.
  const re2::StringPiece before(text.data(), wrap);
  return !re.Match(before, begin, wrap, RE2::ANCHOR_START, nullptr, 0);
}

// Replaces the matches of table entry `entry` in text. Returns the number replaced; out
// holds the new text when that is not zero. With wraps (whose joined text this is), only a
// match that continues across a taken-out line feed is replaced, and `spans` receives the
// replaced spans for SoftWraps::Follow; the others are left to the pass over the text as
// it is, where they are the same credential without the risk of running into the next row.
size_t ReplaceEntry(const CompiledTable& table, size_t entry, std::string_view text, std::string& out,
                    const SoftWraps* wraps, std::vector<ReplacedSpan>& spans) {
  const EntryRule& rule = table.rules[entry];
  if (rule.secret == Secret::kPemBlock) return ReplacePemBlocks(table, entry, text, out);
  const RE2& re = *table.entries[entry].re;
  const std::string& marker = rule.marker;
  const bool groups = rule.secret == Secret::kGroups;
  auto offset = [&text](const re2::StringPiece& piece) { return static_cast<size_t>(piece.data() - text.data()); };
  auto redact = [&](const re2::StringPiece& piece, std::string& dst) {
    dst.append(marker);
    if (wraps != nullptr) spans.push_back({offset(piece), offset(piece) + piece.size(), marker.size()});
  };
  size_t replaced = 0;
  const size_t found =
      ReplaceAll(re, text, groups ? 1 + re.NumberOfCapturingGroups() : 1, out,
                 [&](std::span<const re2::StringPiece> match, std::string& dst) {
                   if (wraps != nullptr) {
                     const size_t begin = offset(match[0]);
                     const size_t wrap = wraps->NextBreak(begin);
                     if (wrap >= begin + match[0].size() || !ContinuesAcross(re, *wraps, text, begin, wrap)) {
                       dst.append(match[0].data(), match[0].size());
                       return;
                     }
                   }
                   ++replaced;
                   if (!groups) return redact(match[0], dst);
                   const char* copied = match[0].data();
                   for (const re2::StringPiece& group : match.subspan(1)) {
                     if (group.data() == nullptr) continue;
                     dst.append(copied, static_cast<size_t>(group.data() - copied));
                     redact(group, dst);
                     copied = group.data() + group.size();
                   }
                   dst.append(copied, static_cast<size_t>(match[0].data() + match[0].size() - copied));
                 });
  return wraps != nullptr ? replaced : found;
}

// Runs the table over text, each entry on the output of the one before, and adds each
// entry's replacements to counts. With wraps, text is wraps->joined(): only matches that
// continue across a possible wrap are replaced, the two entries that match across lines by
// themselves are left out, and the taken-out line feeds follow every replacement.
std::string RunTable(std::string_view text, std::map<std::string, int>& counts, SoftWraps* wraps) {
  const CompiledTable& table = Table();
  // Two buffers take turns as input and output; the input is copied only if nothing
  // matches.
  std::string_view view = text;
  std::string current;
  std::string next;
  std::vector<ReplacedSpan> spans;
  for (size_t i = 0; i < kEntries; ++i) {
    if (wraps != nullptr && table.rules[i].multiline) continue;
    spans.clear();
    const size_t found = ReplaceEntry(table, i, view, next, wraps, spans);
    if (found == 0) continue;
    counts[table.entries[i].name] += static_cast<int>(found);
    if (wraps != nullptr) wraps->Follow(spans);
    current.swap(next);
    view = current;
  }
  if (view.data() == text.data()) current.assign(text);
  return current;
}

}  // namespace

std::span<const CredentialPattern> CredentialPatterns() {
  return Table().entries;
}

FilterResult CredentialFilter::Apply(std::string_view text) {
  std::map<std::string, int> counts;
  std::string unwrapped;
  std::string_view input = text;
  if (rows_.has_value()) {
    SoftWraps wraps(text, rows_->width);
    if (!wraps.empty()) {
      unwrapped = wraps.Restore(RunTable(wraps.joined(), counts, &wraps));
      input = unwrapped;
    }
  }
  std::string result = RunTable(input, counts, nullptr);
  match_counts_ = std::move(counts);
  return {std::move(result), Ok()};
}

std::shared_ptr<CredentialFilter> NewCredentialFilter() {
  return std::make_shared<CredentialFilter>();
}

std::shared_ptr<CredentialFilter> NewCredentialFilter(ScreenRows rows) {
  return std::make_shared<CredentialFilter>(rows);
}

}  // namespace velmarine::llm::filter
