#include "services/llm/credential.h"

#include <nlohmann/json.hpp>

namespace velmarine::llm {
namespace {

void PutIfNotEmpty(nlohmann::json& json, const char* key, const std::string& value) {
  if (!value.empty()) json[key] = value;
}

std::string TextOr(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void to_json(nlohmann::json& json, const ResolverConfig& config) {
  json = nlohmann::json::object();
  json["type"] = config.type;
  PutIfNotEmpty(json, "command", config.command);
  if (!config.args.empty()) json["args"] = config.args;
  PutIfNotEmpty(json, "url", config.url);
  PutIfNotEmpty(json, "method", config.method);
  PutIfNotEmpty(json, "body", config.body);
}

void from_json(const nlohmann::json& json, ResolverConfig& config) {
  config = ResolverConfig{};
  config.type = TextOr(json, "type");
  config.command = TextOr(json, "command");
  if (auto it = json.find("args"); it != json.end() && it->is_array()) {
    for (const auto& arg : *it) {
      if (arg.is_string()) config.args.push_back(arg.get<std::string>());
    }
  }
  config.url = TextOr(json, "url");
  config.method = TextOr(json, "method");
  config.body = TextOr(json, "body");
}

void to_json(nlohmann::json& json, const Credential& credential) {
  json = nlohmann::json::object();
  json["type"] = credential.type;
  PutIfNotEmpty(json, "key", credential.api_key);
  PutIfNotEmpty(json, "ref", credential.ref);
  if (credential.resolver.has_value()) json["resolver"] = *credential.resolver;
}

void from_json(const nlohmann::json& json, Credential& credential) {
  credential = Credential{};
  credential.type = TextOr(json, "type");
  credential.api_key = TextOr(json, "key");
  credential.ref = TextOr(json, "ref");
  if (auto it = json.find("resolver"); it != json.end() && it->is_object()) {
    credential.resolver = it->get<ResolverConfig>();
  }
}

}  // namespace velmarine::llm
