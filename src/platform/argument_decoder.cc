#include "platform/argument_decoder.h"

namespace velmarine::platform {

Json WithoutNullMembers(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) {
      if (!member.is_null()) out[key] = WithoutNullMembers(member);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(WithoutNullMembers(element));
    return out;
  }
  return value;
}

std::string_view JsonErrorText(const Json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return text;
}

}  // namespace velmarine::platform
