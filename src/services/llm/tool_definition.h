// Tools offered to a model, and the resources a tool can reach.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmarine::llm {

struct ToolDefinition {
  std::string name;
  std::string description;
  // A JSON-schema object.
  nlohmann::json parameters = nlohmann::json::object();
};

struct ToolResource {
  std::string name;
  std::string description;
  std::string kind;
};

}  // namespace velmarine::llm
