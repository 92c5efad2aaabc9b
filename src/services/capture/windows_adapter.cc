#include "services/capture/windows_adapter.h"

#include "base/format.h"
#include "base/utf8.h"
#include "platform/headless_console.h"
#include "services/capture/adapter_redaction.h"

namespace velmarine::capture {
namespace {

// The console of tab_id when its process id is allowed; called with the adapter's mutex
// held.
Result<std::shared_ptr<platform::HeadlessConsole>> Attach(const std::set<uint32_t>& allowed, std::string_view tab_id) {
  ASSIGN_OR_RETURN(int64_t pid, ParseConsoleTabId(tab_id));
  if (pid < 0 || pid > UINT32_MAX || !allowed.contains(static_cast<uint32_t>(pid))) {
    return Fail(Sprintf("process %d is not a console of this program", pid));
  }
  auto console = platform::HeadlessConsole::Find(static_cast<pid_t>(pid));
  if (!console) return Fail(Sprintf("AttachConsole failed for PID %d", pid));
  return console;
}

}  // namespace

Result<int64_t> ParseConsoleTabId(std::string_view tab_id) {
  constexpr std::string_view kPrefix = "windows:";
  if (!tab_id.starts_with(kPrefix)) return Fail("input does not match format");
  std::string_view rest = tab_id.substr(kPrefix.size());
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest[0] < '0' || rest[0] > '9') return Fail("expected integer");
  int64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    if (value > (INT64_MAX - (c - '0')) / 10) return Fail("value out of range");
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

void WindowsAdapter::AddAllowedPid(uint32_t pid) {
  std::lock_guard lock(mu_);
  allowed_pids_.insert(pid);
}

void WindowsAdapter::RemoveAllowedPid(uint32_t pid) {
  std::lock_guard lock(mu_);
  allowed_pids_.erase(pid);
}

Result<std::vector<PaneInfo>> WindowsAdapter::Discover(const ContextPtr& /*ctx*/) {
  std::lock_guard lock(mu_);
  std::vector<PaneInfo> panes;
  panes.reserve(allowed_pids_.size());
  for (uint32_t pid : allowed_pids_) {
    panes.push_back(PaneInfo{.id = Sprintf("windows:%d", pid),
                             .adapter_type = "windows",
                             .display_name = Sprintf("Terminal %d", pid),
                             .degraded = false,
                             .degraded_msg = {}});
  }
  return panes;
}

Result<std::string> WindowsAdapter::Capture(const ContextPtr& /*ctx*/, const PaneInfo& pane) {
  return GetCapturedContent(pane.id);
}

Result<std::string> WindowsAdapter::GetCapturedContent(const std::string& tab_id) {
  std::lock_guard lock(mu_);
  ASSIGN_OR_RETURN(auto console, Attach(allowed_pids_, tab_id));
  platform::ConsoleScreen screen = console->Screen();
  if (screen.cols < 1 || screen.rows < 1 || screen.cols > kMaxScreenCells || screen.rows > kMaxScreenCells) {
    return std::string();
  }
  // Rows the text wrapped over are joined into the line they continue, blanks before the
  // wrap included, so that a token longer than the screen's width is redacted whole rather
  // than cut at every row end. A program that drew a long line row by row leaves no mark;
  // the redaction of row-joined text catches a credential it split.
  std::string text;
  std::string line;
  for (size_t row = 0; row < screen.lines.size(); ++row) {
    line += screen.lines[row];
    bool next_continues = row + 1 < screen.lines.size() && screen.continued[row + 1];
    if (next_continues) continue;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
    line.clear();
  }
  return RedactCapturedRows(text);
}

Status WindowsAdapter::WriteInput(const ContextPtr& /*ctx*/, const PaneInfo& pane, std::string_view text) {
  if (text.empty()) return Ok();
  std::lock_guard lock(mu_);
  ASSIGN_OR_RETURN(auto console, Attach(allowed_pids_, pane.id));
  // Each character as a key press; Enter is a carriage return.
  std::string keys;
  keys.reserve(text.size());
  while (!text.empty()) {
    DecodedRune rune = DecodeUtf8(text);
    text.remove_prefix(rune.length);
    AppendUtf8(keys, rune.code_point == '\n' ? U'\r' : rune.code_point);
  }
  // As with key presses sent to a window, the outcome of typing is not reported.
  (void)console->Type(keys);
  return Ok();
}

}  // namespace velmarine::capture
