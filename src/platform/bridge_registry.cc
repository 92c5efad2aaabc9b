#include "platform/bridge_registry.h"

#include <algorithm>

#include "base/format.h"

namespace velmarine::platform {

namespace {

bool IsThreePartName(std::string_view name) {
  if (std::count(name.begin(), name.end(), '.') != 2) return false;
  size_t first = name.find('.');
  size_t second = name.find('.', first + 1);
  return first > 0 && second > first + 1 && second + 1 < name.size();
}

}  // namespace

Status BridgeRegistry::Add(BoundMethod method) {
  if (!IsThreePartName(method.name))
    return Fail(Sprintf("bound method name %q is not package.Type.Method", method.name));
  if (!method.invoke) return Fail(Sprintf("bound method %s has no implementation", method.name));
  std::string name = method.name;
  if (!methods_.emplace(name, std::move(method)).second) return Fail(Sprintf("bound method %s is bound twice", name));
  return Ok();
}

const BoundMethod* BridgeRegistry::Find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

std::vector<std::string> BridgeRegistry::Names() const {
  std::vector<std::string> names;
  names.reserve(methods_.size());
  for (const auto& [name, method] : methods_) names.push_back(name);
  return names;
}

}  // namespace velmarine::platform
