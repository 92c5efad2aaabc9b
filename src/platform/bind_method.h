// Binding of C++ operations to bridge names: arguments are decoded into the declared
// parameter types (see DecodeArgument) and the return value becomes the call's outcome:
//
//   void, Status        → settles with no value, or fails with the error's text
//   Result<T>           → settles with T encoded as JSON, or fails
//   any other T         → always settles with T encoded as JSON
//
// A record type crosses with to_json/from_json for platform::Json (found by ADL).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/format.h"
#include "platform/argument_decoder.h"
#include "platform/bound_method.h"
#include "platform/bridge_registry.h"

namespace velmarine::platform {

struct BindOptions {
  // See BoundMethod::order_group.
  std::string order_group;
};

namespace internal {

template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<Result<T>> : std::true_type {};

template <typename R>
Result<Json> EncodeOutcome(R&& outcome) {
  using Type = std::decay_t<R>;
  if constexpr (std::is_same_v<Type, Status>) {
    if (!outcome.has_value()) return Fail(std::move(outcome).error());
    return Json(nullptr);
  } else if constexpr (IsResult<Type>::value) {
    if (!outcome.has_value()) return Fail(std::move(outcome).error());
    return Json(std::move(outcome).value());
  } else {
    return Json(std::forward<R>(outcome));
  }
}

template <typename R, typename... Args, size_t... I>
Result<Json> InvokeDecoded(const std::string& name, const std::function<R(Args...)>& fn, const Json& args,
                           std::index_sequence<I...> /*indices*/) {
  std::tuple<Result<std::decay_t<Args>>...> decoded{DecodeArgument<std::decay_t<Args>>(name, I, args[I])...};
  Error first_error("");
  bool failed = false;
  [[maybe_unused]] auto check = [&](auto& result) {
    if (!failed && !result.has_value()) {
      failed = true;
      first_error = result.error();
    }
  };
  (check(std::get<I>(decoded)), ...);
  if (failed) return Fail(first_error);
  if constexpr (std::is_void_v<R>) {
    fn(std::move(*std::get<I>(decoded))...);
    return Json(nullptr);
  } else {
    return EncodeOutcome(fn(std::move(*std::get<I>(decoded))...));
  }
}

}  // namespace internal

// Binds fn under name ("package.Type.Method").
template <typename R, typename... Args>
Status BindFunction(BridgeRegistry& registry, std::string name, std::function<R(Args...)> fn,
                    BindOptions options = {}) {
  BoundMethod method;
  method.name = name;
  method.order_group = std::move(options.order_group);
  method.invoke = [name, fn = std::move(fn)](const Json& args) -> Result<Json> {
    constexpr size_t kCount = sizeof...(Args);
    if (!args.is_array()) return Fail(Sprintf("%s: arguments are not a list", name));
    if (args.size() < kCount) {
      return Fail(Sprintf("%s: argument %d is missing (expects %d)", name, args.size() + 1, kCount));
    }
    if (args.size() > kCount) {
      return Fail(Sprintf("%s: argument %d is one too many (expects %d)", name, kCount + 1, kCount));
    }
    return internal::InvokeDecoded(name, fn, args, std::index_sequence_for<Args...>{});
  };
  return registry.Add(std::move(method));
}

// Binds a member function of object, which must outlive the registry's use.
template <typename Obj, typename R, typename... Args>
Status BindMethod(BridgeRegistry& registry, std::string name, Obj* object, R (Obj::*member)(Args...),
                  BindOptions options = {}) {
  return BindFunction(registry, std::move(name), std::function<R(Args...)>([object, member](Args... args) -> R {
                        return (object->*member)(std::forward<Args>(args)...);
                      }),
                      std::move(options));
}

template <typename Obj, typename R, typename... Args>
Status BindMethod(BridgeRegistry& registry, std::string name, const Obj* object, R (Obj::*member)(Args...) const,
                  BindOptions options = {}) {
  return BindFunction(registry, std::move(name), std::function<R(Args...)>([object, member](Args... args) -> R {
                        return (object->*member)(std::forward<Args>(args)...);
                      }),
                      std::move(options));
}

}  // namespace velmarine::platform
