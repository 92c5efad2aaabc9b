#include "tests/support/probe/probe_service.h"

#include "platform/bind_method.h"

namespace velmarine::main {

using platform::BindMethod;

Status ProbeService::Bind(platform::BridgeRegistry& registry) {
  RETURN_IF_ERROR(BindMethod(registry, "testing.Probe.Emit", this, &ProbeService::Emit));
  RETURN_IF_ERROR(BindMethod(registry, "testing.Probe.Flood", this, &ProbeService::Flood));
  RETURN_IF_ERROR(BindMethod(registry, "testing.Probe.Noop", this, &ProbeService::Noop));
  RETURN_IF_ERROR(BindMethod(registry, "testing.Probe.Write", this, &ProbeService::Write, {.order_group = "input"}));
  RETURN_IF_ERROR(BindMethod(registry, "testing.Probe.Written", this, &ProbeService::Written));
  return Ok();
}

void ProbeService::SetContext(const platform::WindowContextPtr& ctx) {
  std::lock_guard lock(mu_);
  ctx_ = ctx;
}

void ProbeService::Emit(const std::string& name, const platform::Json& payload) {
  platform::WindowContextPtr ctx;
  {
    std::lock_guard lock(mu_);
    ctx = ctx_;
  }
  platform::EmitEvent(ctx, name, payload);
}

void ProbeService::Flood(const std::string& tab, int64_t count, int64_t size) {
  platform::WindowContextPtr ctx;
  {
    std::lock_guard lock(mu_);
    ctx = ctx_;
  }
  std::string data(static_cast<size_t>(size > 0 ? size : 0), 'x');
  for (int64_t i = 0; i < count; ++i) {
    platform::Json payload = platform::Json::object();
    payload["tabId"] = tab;
    payload["data"] = data;
    platform::EmitEvent(ctx, "pty:output", std::move(payload));
  }
}

void ProbeService::Write(const std::string& tab, const std::string& text) {
  std::lock_guard lock(mu_);
  written_[tab] += text;
}

std::string ProbeService::Written(const std::string& tab) {
  std::lock_guard lock(mu_);
  return written_[tab];
}

}  // namespace velmarine::main
