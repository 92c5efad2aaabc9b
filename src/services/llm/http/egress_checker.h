// The process-wide egress checker: asked about every adapter request's target URL
// before anything is sent. None is installed by default, and then every request passes.
//
// Thread safety: the slot is guarded by a reader-writer lock; readers take the shared
// side. The checker itself may be called from any thread.
#pragma once

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace velmarine::llm {

using EgressChecker = std::function<Status(const ContextPtr& ctx, std::string_view url)>;

// Installs checker (an empty function removes it).
void SetEgressChecker(EgressChecker checker);
// The installed checker, or an empty function.
EgressChecker CurrentEgressChecker();

}  // namespace velmarine::llm
