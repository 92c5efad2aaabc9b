// testing.Probe, a bound object only the test and benchmark build (velmarine_probe)
// registers: it lets a test make the backend emit events and record terminal-shaped
// input, and gives benchmarks a call that does nothing and a flood of output events.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "main/extra_binding.h"

namespace velmarine::main {

class ProbeService final : public ExtraBinding {
 public:
  Status Bind(platform::BridgeRegistry& registry) override;
  void SetContext(const platform::WindowContextPtr& ctx) override;

  // Emits one event.
  void Emit(const std::string& name, const platform::Json& payload);
  // Emits count pty:output events for tab, each with size bytes of text, as fast as
  // the page takes them.
  void Flood(const std::string& tab, int64_t count, int64_t size);
  void Noop() {}
  // Input of one tab in the order it took effect, ordered as terminal input is.
  void Write(const std::string& tab, const std::string& text);
  std::string Written(const std::string& tab);

 private:
  std::mutex mu_;
  platform::WindowContextPtr ctx_;              // guarded by mu_
  std::map<std::string, std::string> written_;  // guarded by mu_
};

}  // namespace velmarine::main
