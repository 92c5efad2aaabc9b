// The credential filter must accept any bytes; its counts name table entries only, and a
// run without counts leaves the text unchanged, and a run with counts leaves a marker.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "services/llm/filter/credential_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmarine::llm::filter;
  static const std::set<std::string> names = [] {
    std::set<std::string> all;
    for (const auto& entry : CredentialPatterns()) all.insert(entry.name);
    return all;
  }();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  CredentialFilter filter;
  FilterResult result = filter.Apply(input);
  if (!result.status.has_value()) std::abort();
  const auto counts = filter.MatchCounts();
  for (const auto& [name, count] : counts) {
    if (names.count(name) == 0 || count <= 0) std::abort();
  }
  // Each match leaves a marker (a later entry may swallow an earlier marker into its own).
  if (!counts.empty() && result.text.find("[REDACTED:") == std::string::npos) std::abort();
  if (counts.empty() && result.text != input) std::abort();
  return 0;
}
