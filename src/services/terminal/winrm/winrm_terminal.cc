#include "services/terminal/winrm/winrm_terminal.h"

#include "base/format.h"
#include "services/terminal/output_pump.h"

namespace velmarine::services {

KeystrokeResult ProcessWinRMKeystrokes(std::string_view line_buffer, std::string_view input) {
  KeystrokeResult out{.lines = {}, .buffer = std::string(line_buffer)};
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    switch (c) {
      case '\x03': break;  // Ctrl+C cannot reach a command without a console
      case '\x08':
      case '\x7f':
        if (!out.buffer.empty()) out.buffer.pop_back();
        break;
      case '\r':
      case '\n':
        out.lines.push_back(std::move(out.buffer));
        out.buffer.clear();
        if (c == '\r' && i + 1 < input.size() && input[i + 1] == '\n') ++i;
        break;
      default: out.buffer.push_back(c);
    }
  }
  return out;
}

int WinRMPort(int64_t port, bool use_tls) {
  if (port != 0) return static_cast<int>(port);
  return use_tls ? 5986 : 5985;
}

WinRMSession::WinRMSession(std::string tab_id, std::unique_ptr<winrm::Client> client, std::string shell_id,
                           std::string command_id, ContextPtr ctx, std::chrono::milliseconds close_timeout,
                           SessionHost& host)
    : tab_id_(std::move(tab_id)),
      client_(std::move(client)),
      shell_id_(std::move(shell_id)),
      command_id_(std::move(command_id)),
      ctx_(std::move(ctx)),
      close_timeout_(close_timeout),
      host_(host) {}

WinRMSession::~WinRMSession() = default;

void WinRMSession::Start() {
  // Each task keeps the session alive until it returns.
  std::shared_ptr<WinRMSession> self = shared_from_this();
  tasks_.Spawn([self] { self->ReceiveLoop(); });
  tasks_.Spawn([self] { self->Pump(self->stdout_); });
  tasks_.Spawn([self] { self->Pump(self->stderr_); });
  tasks_.Spawn([self] { self->WriteLoop(); });
}

void WinRMSession::EndStream(StreamQueue& queue) {
  {
    std::lock_guard lock(queue.mu);
    queue.ended = true;
  }
  queue.cv.notify_all();
}

// Polls for output until the command ends. An idle command makes each Receive wait for
// the operation time-out and come back empty (the client turns WinRM's time-out fault
// into "no output yet"); only a real failure — the connection broke, the server refused,
// the session closed — ends the tab.
void WinRMSession::ReceiveLoop() {
  while (!ctx_->Done()) {
    auto received = client_->Receive(shell_id_, command_id_, ctx_);
    if (!received.has_value()) {
      // The tab ends; say why (the server refused a logon, a response failed its check).
      if (!ctx_->Done()) host_.EmitOutput(tab_id_, Sprintf("\r\n[%v]\r\n", received.error()));
      break;
    }
    for (winrm::StreamChunk& chunk : received->chunks) {
      StreamQueue& queue = chunk.name == "stderr" ? stderr_ : stdout_;
      if (!chunk.data.empty()) {
        std::lock_guard lock(queue.mu);
        queue.chunks.push_back(std::move(chunk.data));
        queue.cv.notify_all();
      }
    }
    if (received->done) break;
  }
  EndStream(stdout_);
  EndStream(stderr_);
}

void WinRMSession::Pump(StreamQueue& queue) {
  std::string pending;
  size_t offset = 0;
  auto read = [&](std::span<char> buf) -> Result<size_t> {
    if (offset == pending.size()) {
      std::unique_lock lock(queue.mu);
      queue.cv.wait(lock, [&] { return !queue.chunks.empty() || queue.ended; });
      if (queue.chunks.empty()) return size_t{0};
      pending = std::move(queue.chunks.front());
      queue.chunks.pop_front();
      offset = 0;
    }
    const size_t n = std::min(buf.size(), pending.size() - offset);
    std::copy_n(pending.data() + offset, n, buf.data());
    offset += n;
    return n;
  };
  (void)RunOutputPump(tab_id_, read, host_);
  if (host_.Unregister(tab_id_, this)) {
    Close();
    host_.EmitClosed(tab_id_);
  }
}

void WinRMSession::WriteLoop() {
  for (;;) {
    std::string line;
    {
      std::unique_lock lock(writer_mu_);
      writer_cv_.wait(lock, [&] { return !pending_lines_.empty() || closing_; });
      if (closing_) return;
      line = std::move(pending_lines_.front());
      pending_lines_.pop_front();
    }
    Status sent = client_->Send(shell_id_, command_id_, line + "\r\n", false, ctx_);
    if (!sent.has_value() && !ctx_->Done()) {
      host_.EmitOutput(tab_id_, Sprintf("\r\n[winrm write error: %v]\r\n", sent.error()));
      // A refused logon or a forged answer ends the tab; a network hiccup does not.
      if (sent.error().Is(winrm::kSecurityFailure)) ctx_->Cancel();
    }
  }
}

Status WinRMSession::WriteInput(std::string_view data) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    KeystrokeResult edited = ProcessWinRMKeystrokes(line_buf_, data);
    line_buf_ = std::move(edited.buffer);
    lines = std::move(edited.lines);
  }
  if (lines.empty()) return Ok();
  {
    std::lock_guard lock(writer_mu_);
    if (closing_) return Ok();
    for (std::string& line : lines) pending_lines_.push_back(std::move(line));
  }
  writer_cv_.notify_all();
  return Ok();
}

void WinRMSession::Close() {
  ctx_->Cancel();
  {
    std::lock_guard lock(writer_mu_);
    closing_ = true;
  }
  writer_cv_.notify_all();
  (void)client_->Signal(shell_id_, command_id_, winrm::kSignalTerminate, close_timeout_);
  (void)client_->DeleteShell(shell_id_, close_timeout_);
  EndStream(stdout_);
  EndStream(stderr_);
  // Wait for the other tasks, so nothing of this session runs once Close returns.
  tasks_.JoinOthers();
}

Result<std::string> WinRMOpener::Open(const std::string& tab_id, const RemoteConnectParams& params, SessionHost& host) {
  if (params.auth_type != "password") return Fail("WinRM only supports password authentication in this version");
  ASSIGN_OR_RETURN(WinRMAuth auth, ParseWinRMAuth(params.winrm_auth));
  winrm::Endpoint endpoint{.host = params.host,
                           .port = WinRMPort(params.port, params.use_tls),
                           .https = params.use_tls,
                           .insecure_skip_verify = params.insecure_skip_verify,
                           .ca_bundle_path = params.ca_bundle_path,
                           .auth = auth,
                           .realm = params.winrm_realm,
                           .spn = params.winrm_spn,
                           .allow_basic_over_http = params.allow_basic_over_http,
                           .timeout = timeouts_.request,
                           .operation_timeout = timeouts_.operation};
  auto client = winrm::Client::Create(endpoint, params.username, params.password);
  if (!client.has_value()) return Fail(Errorf("failed to create WinRM client: %w", client.error()));
  auto shell = (*client)->CreateShell();
  if (!shell.has_value()) return Fail(Errorf("failed to open WinRM shell on %s: %w", params.host, shell.error()));
  ContextPtr ctx = Context::WithCancel(Context::Background());
  auto command = (*client)->StartCommand(*shell, "cmd.exe");
  if (!command.has_value()) {
    ctx->Cancel();
    (void)(*client)->DeleteShell(*shell, timeouts_.close);
    return Fail(Errorf("failed to start remote cmd.exe: %w", command.error()));
  }
  auto session = std::make_shared<WinRMSession>(tab_id, std::move(*client), std::move(*shell), std::move(*command),
                                                std::move(ctx), timeouts_.close, host);
  host.Register(tab_id, session);
  session->Start();
  return tab_id;
}

}  // namespace velmarine::services
