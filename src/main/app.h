// main.App, the application's own bound object: it holds the window context and tells
// the page which build it talks to.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <mutex>
#include <string>

#include "platform/window_context.h"

namespace velmarine::main {

class App {
 public:
  void SetContext(platform::WindowContextPtr ctx);
  platform::WindowContextPtr context() const;

  // The build's version text ("dev" unless the build names one).
  std::string GetVersion() const;

 private:
  mutable std::mutex mu_;
  platform::WindowContextPtr ctx_;  // guarded by mu_
};

}  // namespace velmarine::main
