// The one list of every operation the UI can call, under its three-part name.
//
// Thread safety: filled during start-up, before any shell runs; afterwards only read,
// from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/bound_method.h"

namespace velmarine::platform {

class BridgeRegistry {
 public:
  // Adds method. Fails when the name is not "package.Type.Method" or is taken.
  Status Add(BoundMethod method);

  // The method of that name, or null.
  const BoundMethod* Find(std::string_view name) const;

  // Every name, sorted.
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, BoundMethod, std::less<>> methods_;
};

}  // namespace velmarine::platform
