// What `tmux list-panes` prints is parsed into the tab list: any output must give panes
// whose ids carry the adapter's prefix, never a failure or a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "services/capture/tmux_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmarine;
  std::string output(reinterpret_cast<const char*>(data), size);
  capture::TmuxAdapter adapter([&](const ContextPtr&, const std::vector<std::string>&) -> Result<ProcessResult> {
    ProcessResult result;
    result.stdout_text = output;
    return result;
  });
  auto panes = adapter.Discover(Context::Background());
  if (!panes.has_value()) std::abort();
  for (const capture::PaneInfo& pane : *panes) {
    if (pane.id.rfind("tmux:", 0) != 0 || pane.adapter_type != "tmux") std::abort();
  }
  return 0;
}
