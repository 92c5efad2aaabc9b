// A bound object that a test or benchmark build adds to the application's own (the
// shipped executable adds none).
#pragma once

#include "base/error.h"
#include "platform/bridge_registry.h"
#include "platform/window_context.h"

namespace velmarine::main {

class ExtraBinding {
 public:
  virtual ~ExtraBinding() = default;
  // Adds the object's methods to registry, at start-up on the main thread, before any
  // call can arrive; an error (a name already bound) makes Application::Create fail.
  virtual Status Bind(platform::BridgeRegistry& registry) = 0;
  // Receives the window context when the window is ready.
  virtual void SetContext(const platform::WindowContextPtr& ctx) = 0;
};

}  // namespace velmarine::main
