// Decoding of call arguments into the types a bound operation declares, with the
// bridge's rules: keys the type does not have are ignored, missing keys and nulls leave
// the zero value, and a value of the wrong kind fails with a text naming the argument.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "base/format.h"
#include "platform/bridge_json.h"

namespace velmarine::platform {

// A copy of value without the object members that are null, at every depth. Decoding
// then treats null exactly like a missing key.
Json WithoutNullMembers(const Json& value);

// The text of a JSON library exception without its "[json.exception...] " tag.
std::string_view JsonErrorText(const Json::exception& error);

// Decodes argument number index (0-based) of method into T.
template <typename T>
Result<T> DecodeArgument(std::string_view method, size_t index, const Json& value) {
  if (value.is_null()) return T{};
  try {
    if constexpr (std::is_same_v<T, Json>) {
      return value;
    } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
      return value.get<T>();
    } else {
      return WithoutNullMembers(value).get<T>();
    }
  } catch (const Json::exception& e) {
    return Fail(Sprintf("%s: argument %d: %s", method, index + 1, JsonErrorText(e)));
  }
}

}  // namespace velmarine::platform
