// How a brokered secret would be fetched. Serialised as JSON with the keys "type",
// "command", "args", "url", "method" and "body"; empty ones are left out.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace velmarine::llm {

struct ResolverConfig {
  std::string type;
  std::string command;
  std::vector<std::string> args;
  std::string url;
  std::string method;
  std::string body;

  friend bool operator==(const ResolverConfig&, const ResolverConfig&) = default;
};

void to_json(nlohmann::json& json, const ResolverConfig& config);    // NOLINT(readability-identifier-naming)
void from_json(const nlohmann::json& json, ResolverConfig& config);  // NOLINT(readability-identifier-naming)

}  // namespace velmarine::llm
