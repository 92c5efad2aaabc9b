#include "services/capture/tmux_adapter.h"

#include "base/format.h"
#include "services/capture/adapter_redaction.h"

namespace velmarine::capture {
namespace {

bool NoServer(std::string_view text) {
  return text.find("no server running") != std::string_view::npos ||
         text.find("error connecting to") != std::string_view::npos;
}

std::string TrimTrailingNewlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A pane's target: its id without one leading "tmux:".
std::string Target(const PaneInfo& pane) {
  std::string_view id = pane.id;
  if (id.starts_with("tmux:")) id.remove_prefix(5);
  return std::string(id);
}

std::vector<std::string> SplitOn(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// text with the blanks at the end of each line removed, as a capture without -J gives them:
// -J keeps the blanks a program printed at a line's end (a prompt's trailing space).
std::string TrimLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for (std::string& line : SplitOn(text, '\n')) {
    if (!first) out += '\n';
    first = false;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
  }
  return out;
}

}  // namespace

TmuxAdapter::TmuxAdapter()
    : exec_([](const ContextPtr& ctx, const std::vector<std::string>& argv) { return RunProcess(ctx, argv); }) {}

Result<std::string> TmuxAdapter::Run(const ContextPtr& ctx, std::vector<std::string> args, std::string* stderr_text) {
  args.insert(args.begin(), "tmux");
  auto ran = exec_(ctx, args);
  if (!ran.has_value()) return Fail(ran.error());
  if (stderr_text != nullptr) *stderr_text = ran->stderr_text;
  if (ran->exit_code != 0) {
    std::string message = TrimTrailingNewlines(ran->stderr_text);
    if (message.empty()) return Fail(Sprintf("exit status %d", ran->exit_code));
    return Fail(Sprintf("exit status %d: %s", ran->exit_code, message));
  }
  return std::move(ran->stdout_text);
}

bool TmuxAdapter::IsAvailable(const ContextPtr& ctx) {
  return Run(ctx, {"list-panes", "-a", "-F", "#{pane_id}"}).has_value();
}

Result<std::vector<PaneInfo>> TmuxAdapter::Discover(const ContextPtr& ctx) {
  std::string stderr_text;
  auto out =
      Run(ctx, {"list-panes", "-a", "-F", "#{pane_id}\t#{session_name}\t#{window_index}\t#{pane_index}"}, &stderr_text);
  if (!out.has_value()) {
    if (NoServer(out.error().message()) || NoServer(stderr_text)) return std::vector<PaneInfo>{};
    return Fail(out.error());
  }
  std::vector<PaneInfo> panes;
  for (const std::string& line : SplitOn(TrimTrailingNewlines(std::move(*out)), '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> fields = SplitOn(line, '\t');
    if (fields.size() < 4) continue;
    panes.push_back(PaneInfo{.id = "tmux:" + fields[0],
                             .adapter_type = "tmux",
                             .display_name = fields[1] + ":" + fields[2] + "." + fields[3],
                             .degraded = false,
                             .degraded_msg = {}});
  }
  return panes;
}

Result<std::string> TmuxAdapter::Capture(const ContextPtr& ctx, const PaneInfo& pane) {
  // -J joins the rows that tmux wrapped into the lines the program printed, so that a token
  // longer than the pane's width is redacted whole rather than cut at every row end.
  ASSIGN_OR_RETURN(std::string text, Run(ctx, {"capture-pane", "-p", "-J", "-t", Target(pane)}));
  return RedactCaptured(TrimTrailingNewlines(TrimLineEnds(text)));
}

Status TmuxAdapter::WriteInput(const ContextPtr& ctx, const PaneInfo& pane, std::string_view text) {
  auto sent = Run(ctx, {"send-keys", "-l", "-t", Target(pane), "--", std::string(text)});
  if (!sent.has_value()) return Fail(Errorf("send-keys failed for pane %s: %w", pane.id, sent.error()));
  return Ok();
}

}  // namespace velmarine::capture
