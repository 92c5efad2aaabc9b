#include "services/llm/filter/credential_filter.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "services/llm/filter/replace_all.h"

namespace velmarine::llm::filter {
namespace {

struct PatternSource {
  const char* name;
  const char* pattern;
};

// Vendor prefixes are the ones each vendor documents for its tokens: AWS's unique-ID
// prefixes for access keys and IAM identifiers (and the older A3T form), GitHub's ghp_ and
// github_pat_, OpenAI's sk- with the T3BlbkFJ legacy infix and sk-proj-, Anthropic's
// sk-ant-, GitLab's glpat-, Slack's xox[baprs]- and Google's AIza.
constexpr std::array<PatternSource, 15> kSources = {{
    {"aws-access-key-id", R"((?:A3T[A-Z0-9]|AKIA|AGPA|AIDA|AROA|AIPA|ANPA|ANVA|ASIA)[A-Z0-9]{16})"},
    {"github-token", R"((?:ghp_[A-Za-z0-9]{36}|github_pat_[A-Za-z0-9_]{82}))"},
    {"openai-api-key", R"((?:sk-[A-Za-z0-9]{20}T3BlbkFJ[A-Za-z0-9]{20}|sk-proj-[A-Za-z0-9\-_]{100,}))"},
    {"anthropic-api-key", R"(sk-ant-[A-Za-z0-9\-_]{95,})"},
    {"bearer-token", R"((?i)Bearer\s+[A-Za-z0-9\-\._~\+\/]{20,}=*)"},
    {"generic-api-key", R"((?i)(api[_-]?key|apikey|api[_-]?secret)\s*[:=]\s*['"]?[A-Za-z0-9\-_]{16,}['"]?)"},
    {"gitlab-personal-access-token", R"(\bglpat-[A-Za-z0-9_\-]{20,})"},
    {"slack-token", R"(\bxox[baprs]-[A-Za-z0-9\-]{10,})"},
    {"google-api-key", R"(\bAIza[A-Za-z0-9_\-]{35}\b)"},
    {"google-service-account", R"("type"\s*:\s*"service_account"[\s\S]*?"private_key"\s*:\s*"[^"]*")"},
    {"azure-account-key", R"(\b(?:AccountKey|SharedAccessKey)\s*=\s*[A-Za-z0-9+/]{40,}={0,2})"},
    {"jwt", R"(\beyJ[A-Za-z0-9_\-]{5,}\.[A-Za-z0-9_\-]{5,}\.[A-Za-z0-9_\-]{5,}={0,2}\b)"},
    {"pem-private-key", R"(-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----)"},
    {"password-assignment", R"((?i)(?:^|[^A-Za-z0-9])(?:password|passwd)\s*[:=]\s*[^[:space:]'";]{6,})"},
    {"connection-string-credentials", R"(\b[a-z][a-z0-9+.-]*://[^/\s:@]+:[^@\s/]+@)"},
}};

struct CompiledTable {
  std::array<CredentialPattern, kSources.size()> entries;
  std::array<std::string, kSources.size()> markers;
};

const CompiledTable& Table() {
  // Never destroyed: capture tasks may still be filtering while the process exits.
  static const CompiledTable* const table = [] {
    auto* compiled = new CompiledTable;
    for (size_t i = 0; i < kSources.size(); ++i) {
      auto* re = new RE2(kSources[i].pattern);
      if (!re->ok()) {
        std::fprintf(stderr, "credential pattern %s does not compile: %s\n", kSources[i].name, re->error().c_str());
        std::abort();
      }
      compiled->entries[i] = CredentialPattern{kSources[i].name, re};
      compiled->markers[i] = RedactionMarker(kSources[i].name);
    }
    return compiled;
  }();
  return *table;
}

// Compiled while the program starts, before any filter is used.
[[maybe_unused]] const CompiledTable& kCompiledAtStart = Table();

}  // namespace

std::span<const CredentialPattern> CredentialPatterns() {
  return Table().entries;
}

FilterResult CredentialFilter::Apply(std::string_view text) {
  const CompiledTable& table = Table();
  std::map<std::string, int> counts;
  // Two buffers take turns as input and output; the input is copied only if nothing
  // matches.
  std::string_view view = text;
  std::string current;
  std::string next;
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const size_t found = ReplaceAllLiteral(*table.entries[i].re, view, table.markers[i], next);
    if (found == 0) continue;
    counts[table.entries[i].name] += static_cast<int>(found);
    current.swap(next);
    view = current;
  }
  match_counts_ = std::move(counts);
  if (view.data() == text.data()) current.assign(text);
  return {std::move(current), Ok()};
}

std::shared_ptr<CredentialFilter> NewCredentialFilter() {
  return std::make_shared<CredentialFilter>();
}

}  // namespace velmarine::llm::filter
