/*
 * Gives exception-free access to nlohmann::json: parsing and encoding catch the library's
 * exceptions and return their message as a failure, and the lookups return null or empty instead
 * of throwing on a missing key or a wrong type.
 */
#include "services/llm/providers/json_util.h"

namespace velmarine::llm {
namespace {

std::string WithoutTag(std::string_view what) {
  // Everything up to and including the first "] " is cut from the message; a tag without that
  // separator is kept whole.
  if (what.starts_with("[json.exception.")) {
    if (size_t end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

Result<nlohmann::json> ParseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(WithoutTag(e.what()));
  }
}

const nlohmann::json* Member(const nlohmann::json& json, std::string_view key) {
  if (!json.is_object()) return nullptr;
  auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

std::string_view TextMember(const nlohmann::json& json, std::string_view key) {
  const nlohmann::json* member = Member(json, key);
  if (member == nullptr || !member->is_string()) return {};
  return member->get_ref<const std::string&>();
}

Result<std::string> EncodeJson(const nlohmann::ordered_json& json) {
  try {
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const nlohmann::json::exception& e) {
    return Fail(WithoutTag(e.what()));
  }
}

}  // namespace velmarine::llm
