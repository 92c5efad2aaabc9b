#include "main/app.h"

#include "main/version.h"

namespace velmarine::main {

void App::SetContext(platform::WindowContextPtr ctx) {
  std::lock_guard lock(mu_);
  ctx_ = std::move(ctx);
}

platform::WindowContextPtr App::context() const {
  std::lock_guard lock(mu_);
  return ctx_;
}

std::string App::GetVersion() const {
  return kVersion;
}

}  // namespace velmarine::main
