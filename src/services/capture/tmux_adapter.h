// The panes of the user's local tmux server, listed, read and typed into by running the
// tmux command (from an argument list, never a shell). No server running is not an
// error: there are simply no panes.
//
// Thread safety: stateless; any number of calls may run at once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/process.h"
#include "services/capture/terminal_adapter.h"

namespace velmarine::capture {

class TmuxAdapter : public TerminalAdapter {
 public:
  // Runs a program from an argument list; by default RunProcess, which ends the program
  // when the context ends.
  using ExecFn = std::function<Result<ProcessResult>(const ContextPtr& ctx, const std::vector<std::string>& argv)>;

  TmuxAdapter();
  explicit TmuxAdapter(ExecFn exec) : exec_(std::move(exec)) {}

  Result<std::string> Capture(const ContextPtr& ctx, const PaneInfo& pane) override;
  Status Close() override { return Ok(); }
  Result<std::vector<PaneInfo>> Discover(const ContextPtr& ctx) override;
  bool IsAvailable(const ContextPtr& ctx) override;
  std::string Name() const override { return "tmux"; }
  Status WriteInput(const ContextPtr& ctx, const PaneInfo& pane, std::string_view text) override;

 private:
  // Runs tmux with args; a start failure or an unsuccessful exit is an error (its text
  // "exit status N: <tmux's message>"). stderr_text receives what tmux wrote there.
  Result<std::string> Run(const ContextPtr& ctx, std::vector<std::string> args, std::string* stderr_text = nullptr);

  ExecFn exec_;
};

}  // namespace velmarine::capture
