#include "services/capture/tmux_adapter.h"

#include <map>

#include "base/format.h"
#include "services/capture/adapter_redaction.h"
#include "services/capture/tmux_control_client.h"
#include "services/capture/tmux_pane_changes.h"

namespace velmarine::capture {
namespace {

bool NoServer(std::string_view text) {
  return text.find("no server running") != std::string_view::npos ||
         text.find("error connecting to") != std::string_view::npos;
}

// A server without sessions, or with none left by the time the client attached: nothing
// to attach to, and nothing to list either.
constexpr char kNoSessions[] = "no sessions";

// How long commands run as processes before another control client is tried: briefly
// while there is no server (it may start any moment), longer when tmux refused.
constexpr auto kRetryWithoutServer = std::chrono::seconds(1);
constexpr auto kRetryAfterRefusal = std::chrono::seconds(30);
constexpr auto kStartTimeout = std::chrono::seconds(5);

bool NothingToAttach(std::string_view text) {
  return NoServer(text) || text.find(kNoSessions) != std::string_view::npos ||
         text.find("can't find session") != std::string_view::npos;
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

TmuxAdapter::TmuxAdapter(Transport transport, CaptureLog log)
    : exec_([](const ContextPtr& ctx, const std::vector<std::string>& argv) { return RunProcess(ctx, argv); }),
      log_(std::move(log)),
      control_enabled_(transport == Transport::kControlClient) {}

TmuxAdapter::TmuxAdapter(ExecFn exec) : exec_(std::move(exec)), control_enabled_(false) {}

TmuxAdapter::~TmuxAdapter() {
  (void)Close();
}

Status TmuxAdapter::Close() {
  std::lock_guard lock(mu_);
  control_enabled_ = false;
  connection_.reset();
  return Ok();
}

Result<TmuxAdapter::Reply> TmuxAdapter::Run(const ContextPtr& ctx, const std::vector<std::string>& args,
                                            std::string* stderr_text) {
  if (std::optional<Connection> connection = Connect(ctx)) {
    auto answer = connection->client->Run(ctx, args);
    if (answer.has_value()) {
      if (!answer->ok) {
        // What tmux would have printed on standard error before exiting with status 1.
        if (stderr_text != nullptr) *stderr_text = answer->output;
        std::string message = TrimTrailingNewlines(std::move(answer->output));
        if (message.empty()) return Fail("exit status 1");
        return Fail(Sprintf("exit status 1: %s", message));
      }
      return Reply{.output = std::move(answer->output),
                   .changes = connection->changes,
                   .notifications_before = answer->notifications_before};
    }
    if (ctx->Done()) return Fail(answer.error());
    // The client stopped under this command (tmux exited, the server went away): the
    // command runs as a process, and the next one starts a new client.
  }
  return RunProcessCommand(ctx, args, stderr_text);
}

Result<TmuxAdapter::Reply> TmuxAdapter::RunProcessCommand(const ContextPtr& ctx, const std::vector<std::string>& args,
                                                          std::string* stderr_text) {
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), "tmux");
  auto ran = exec_(ctx, argv);
  if (!ran.has_value()) return Fail(ran.error());
  if (stderr_text != nullptr) *stderr_text = ran->stderr_text;
  if (ran->exit_code != 0) {
    std::string message = TrimTrailingNewlines(ran->stderr_text);
    if (message.empty()) return Fail(Sprintf("exit status %d", ran->exit_code));
    return Fail(Sprintf("exit status %d: %s", ran->exit_code, message));
  }
  return Reply{.output = std::move(ran->stdout_text), .changes = nullptr, .notifications_before = 0};
}

std::optional<TmuxAdapter::Connection> TmuxAdapter::Connect(const ContextPtr& ctx) {
  std::lock_guard lock(mu_);
  if (!control_enabled_) return std::nullopt;
  if (connection_.has_value() && connection_->client->Alive()) return connection_;
  connection_.reset();
  auto now = std::chrono::steady_clock::now();
  if (now < next_start_) return std::nullopt;
  auto started = StartConnection(ctx);
  if (started.has_value()) {
    connection_ = std::move(*started);
    return connection_;
  }
  if (ctx->Done()) return std::nullopt;  // the caller gave up; tmux did not refuse
  const std::string& why = started.error().message();
  bool refused = !NothingToAttach(why);
  next_start_ = now + (refused ? kRetryAfterRefusal : kRetryWithoutServer);
  if (refused && !fallback_logged_) {
    fallback_logged_ = true;
    log_.Error("tmux control mode unavailable, running a tmux process per command", {{"err", why}});
  }
  return std::nullopt;
}

// Attaches to the session with the most panes among those a client is attached to
// already, or among all when none is: attaching to a session nobody uses would make
// tmux count it as in use (`tmux attach` prefers sessions without clients). The client's
// output notifications cover that session's panes.
Result<TmuxAdapter::Connection> TmuxAdapter::StartConnection(const ContextPtr& ctx) {
  std::string stderr_text;
  auto listed = RunProcessCommand(ctx, {"list-panes", "-a", "-F", "#{session_id}\t#{session_attached}"}, &stderr_text);
  if (!listed.has_value()) return Fail(listed.error());
  std::map<std::string, std::pair<bool, int>> sessions;  // id -> (attached, panes)
  for (const std::string& line : SplitOn(listed->output, '\n')) {
    std::vector<std::string> fields = SplitOn(line, '\t');
    if (fields.size() < 2) continue;
    auto& [attached, panes] = sessions[fields[0]];
    attached = fields[1] != "0";
    ++panes;
  }
  std::string best;
  std::pair<bool, int> best_rank{false, 0};
  for (const auto& [id, rank] : sessions) {
    if (best.empty() || rank > best_rank) {
      best = id;
      best_rank = rank;
    }
  }
  if (best.empty()) return Fail(kNoSessions);
  auto changes = std::make_shared<TmuxPaneChanges>();
  ASSIGN_OR_RETURN(auto client, TmuxControlClient::Start(Context::WithTimeout(ctx, kStartTimeout), best,
                                                         [changes](std::string_view line, uint64_t number) {
                                                           changes->OnNotification(line, number);
                                                         }));
  return Connection{.client = std::move(client), .changes = std::move(changes)};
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
  std::vector<std::pair<std::string, std::string>> pane_sessions;
  for (const std::string& line : SplitOn(TrimTrailingNewlines(std::move(out->output)), '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> fields = SplitOn(line, '\t');
    if (fields.size() < 4) continue;
    pane_sessions.emplace_back(fields[0], fields[1]);
    panes.push_back(PaneInfo{.id = "tmux:" + fields[0],
                             .adapter_type = "tmux",
                             .display_name = fields[1] + ":" + fields[2] + "." + fields[3],
                             .degraded = false,
                             .degraded_msg = {}});
  }
  if (out->changes) out->changes->RecordListing(pane_sessions, out->notifications_before);
  return panes;
}

Result<std::string> TmuxAdapter::Capture(const ContextPtr& ctx, const PaneInfo& pane) {
  const std::string target = Target(pane);
  if (std::optional<Connection> connection = Connect(ctx)) {
    if (auto same = connection->changes->Unchanged(target, std::chrono::steady_clock::now())) return *same;
  }
  // -J joins the rows that tmux wrapped into the lines the program printed, so that a token
  // longer than the pane's width is redacted whole rather than cut at every row end.
  ASSIGN_OR_RETURN(Reply reply, Run(ctx, {"capture-pane", "-p", "-J", "-t", target}));
  std::string text = RedactCaptured(TrimTrailingNewlines(TrimLineEnds(reply.output)));
  if (reply.changes) {
    reply.changes->RecordCapture(target, text, reply.notifications_before, std::chrono::steady_clock::now());
  }
  return text;
}

Status TmuxAdapter::WriteInput(const ContextPtr& ctx, const PaneInfo& pane, std::string_view text) {
  auto sent = Run(ctx, {"send-keys", "-l", "-t", Target(pane), "--", std::string(text)});
  if (!sent.has_value()) return Fail(Errorf("send-keys failed for pane %s: %w", pane.id, sent.error()));
  return Ok();
}

}  // namespace velmarine::capture
