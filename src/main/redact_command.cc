#include "main/redact_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/format.h"
#include "services/llm/filter/credential_filter.h"
#include "services/llm/filter/custom_filter_pipeline.h"
#include "services/llm/filter/redaction.h"

namespace velmarine::cli {
namespace {

namespace filter = velmarine::llm::filter;

constexpr const char kRedactUsage[] =
    "Usage: velmarine redact [--counts] [FILE]\n"
    "\n"
    "Writes FILE (or standard input when FILE is absent or -) to standard output as the\n"
    "assistant would receive it: terminal control sequences removed, well-known credential\n"
    "formats replaced by [REDACTED:<kind>] and the custom patterns of config.yaml applied.\n"
    "\n"
    "Options:\n"
    "  --counts    also write the number of credentials redacted, per kind, to standard error\n"
    "  --help      show this help and exit\n";

Result<std::string> ReadStandardInput() {
  std::string data;
  char buffer[65536];
  while (true) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
    data.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  if (std::ferror(stdin)) return Fail(Sprintf("read standard input: %s", std::strerror(errno)));
  return data;
}

// The user's custom patterns as the third step of the chain. When they cannot be applied
// (config.yaml unreadable, a pattern that does not compile) the tool says so on standard
// error and goes on with the built-in filters: whoever runs it sees the warning beside
// the output.
std::shared_ptr<filter::Pipeline> CustomPipelineOrWarn() {
  auto custom = filter::CustomFilterPipeline();
  if (!custom.has_value()) {
    std::fprintf(stderr, "velmarine redact: warning: %s\n", custom.error().message().c_str());
    return nullptr;
  }
  return std::move(custom).value();
}

void PrintCounts(const filter::CredentialFilter& credentials) {
  const auto counts = credentials.MatchCounts();
  int total = 0;
  for (const auto& entry : filter::CredentialPatterns()) {
    auto it = counts.find(entry.name);
    if (it == counts.end()) continue;
    std::fprintf(stderr, "%s: %d\n", entry.name.c_str(), it->second);
    total += it->second;
  }
  std::fprintf(stderr, "total: %d\n", total);
}

}  // namespace

int RunRedact(std::span<char*> args) {
  bool counts = false;
  bool options_done = false;
  std::string path;
  bool have_path = false;
  for (char* raw : args) {
    const std::string_view arg(raw);
    if (!options_done && (arg == "--help" || arg == "-h")) {
      std::fputs(kRedactUsage, stdout);
      return 0;
    }
    if (!options_done && arg == "--counts") {
      counts = true;
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg.front() == '-') {
      std::fprintf(stderr, "velmarine redact: unknown option %s\n\n%s", Quote(arg).c_str(), kRedactUsage);
      return 2;
    } else if (have_path) {
      std::fprintf(stderr, "velmarine redact: more than one FILE given\n\n%s", kRedactUsage);
      return 2;
    } else {
      path.assign(arg);
      have_path = true;
    }
  }

  auto input = (!have_path || path == "-") ? ReadStandardInput() : ReadFile(path);
  if (!input.has_value()) {
    std::fprintf(stderr, "velmarine redact: %s\n", input.error().message().c_str());
    return 1;
  }

  filter::Redaction chain = filter::NewChatRedaction(CustomPipelineOrWarn());
  filter::FilterResult result = chain.pipeline->Apply(*input);
  if (!result.status.has_value()) {
    // Never print text that may not have been redacted in full.
    std::fprintf(stderr, "velmarine redact: %s\n", result.status.error().message().c_str());
    return 1;
  }
  if (std::fwrite(result.text.data(), 1, result.text.size(), stdout) != result.text.size() ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "velmarine redact: write standard output: %s\n", std::strerror(errno));
    return 1;
  }
  if (counts) PrintCounts(*chain.credentials);
  return 0;
}

}  // namespace velmarine::cli
