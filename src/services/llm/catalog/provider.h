// The records of the provider catalogue: which model services Velmarine can talk to,
// through which adapter, at which base URL, with which key variable and models.
//
// Plain values; safe to copy and read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmarine::llm::catalog {

struct Model {
  std::string id;
  std::string name;
  int64_t context = 0;  // context window; 0 when unknown
  bool reasoning = false;
  bool tool_call = false;
  double input_cost = 0;
  double output_cost = 0;
};

struct Provider {
  std::string id;
  std::string name;     // display name
  std::string adapter;  // "openai", "anthropic", "gemini" or "ollama"
  std::string base_url;
  std::string env_key;  // environment variable that may hold the API key; empty when none
  bool needs_key = false;
  std::string auth_method;
  std::vector<Model> models;  // empty for services whose model ids the user chooses freely
};

}  // namespace velmarine::llm::catalog
