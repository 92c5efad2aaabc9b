// The JSON type of everything that crosses the UI bridge: call arguments, results and
// event payloads. Objects keep their keys in insertion order, so a record's to_json
// decides the order its keys travel in.
//
// A record that crosses the bridge gets to_json/from_json for this type (found by ADL):
// from_json must leave a field at its zero value when its key is missing; the bridge
// removes null members before decoding (see DecodeArgument), so null counts as missing.
#pragma once

#include <nlohmann/json.hpp>

namespace velmarine::platform {

using Json = nlohmann::ordered_json;

// The JSON text of value. Text that is not valid UTF-8 has its bad bytes replaced with
// U+FFFD rather than failing: terminal output and model text may carry any bytes.
std::string DumpJson(const Json& value);

// Reads key into field when present and not null; leaves field alone otherwise. The
// building block of a record's from_json; throws the JSON library's type_error when
// object is not an object, so a text where a record belongs fails to decode.
template <typename T>
void ReadField(const Json& object, const char* key, T& field) {
  if (!object.is_object()) {
    throw nlohmann::detail::type_error::create(302, std::string("type must be object, but is ") + object.type_name(),
                                               &object);
  }
  auto it = object.find(key);
  if (it != object.end() && !it->is_null()) it->get_to(field);
}

}  // namespace velmarine::platform
