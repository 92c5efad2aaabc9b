#include "platform/browser_shell.h"

#include <httplib.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/format.h"
#include "platform/bounded_http_server.h"
#include "platform/bridge_protocol.h"
#include "platform/call_dispatcher.h"
#include "platform/outbox.h"
#include "platform/request_guard.h"
#include "platform/signal_watcher.h"

namespace velmarine::platform {

namespace {

using namespace std::chrono_literals;

constexpr auto kKeepAliveInterval = 15s;
constexpr auto kPumpWait = 250ms;

// What a connection may take before it has sent a request (see BoundedHttpServer).
constexpr auto kHeaderDeadline = 10s;
constexpr size_t kMaxHeaderBytes = 64u << 10;
constexpr size_t kMaxWaitingConnections = 32;
constexpr size_t kServerThreads = 64;

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string NewToken() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 65> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return {hex.data(), 64};
}

// One page's event stream.
struct Stream {
  explicit Stream(std::string page_id) : page(std::move(page_id)) {}

  const std::string page;
  Outbox outbox;
  std::atomic<bool> probe_requested{false};
  std::mutex probe_mu;
  std::condition_variable probe_cv;
  std::optional<bool> probe_alive;  // guarded by probe_mu
  std::atomic<bool> gone{false};
};

enum class HookEvent { kReady, kPageReplaced, kQuit };

// What the HTTP handlers, the window context and Run share. Outlives Run while a
// service still holds the window context.
class State {
 public:
  explicit State(std::string token) : token_(std::move(token)) {}

  const std::string& token() const { return token_; }

  // Registers the event stream of page, or returns null when another page's stream is
  // still connected. A stream without a page id is a page of its own, never the same
  // as another. A page reads one stream at a time, so its new stream ends its older
  // ones (left over from a connection that broke): streams never pile up.
  std::shared_ptr<Stream> Connect(const std::string& page) {
    std::lock_guard connect_lock(connect_mu_);
    for (const auto& other : LiveStreams()) {
      if (page.empty() || other->page != page) {
        if (IsAlive(*other)) return nullptr;
      } else {
        Disconnect(other);
      }
    }
    auto stream = std::make_shared<Stream>(page);
    std::optional<HookEvent> hook;
    {
      std::lock_guard lock(mu_);
      if (closed_) return nullptr;
      if (!ever_connected_) {
        hook = HookEvent::kReady;
        starting_ = true;
      } else if (!page.empty() && page != last_page_) {
        // A page without an id may be anything that reads the stream: it replaces no
        // page and closes no terminals.
        hook = HookEvent::kPageReplaced;
      }
      ever_connected_ = true;
      if (!page.empty()) last_page_ = page;
      streams_.push_back(stream);
    }
    if (hook) Post(*hook);
    return stream;
  }

  void Disconnect(const std::shared_ptr<Stream>& stream) {
    stream->gone = true;
    stream->outbox.Close();
    std::lock_guard lock(mu_);
    std::erase(streams_, stream);
  }

  void Publish(std::string_view name, Json payload) {
    std::string record = "data: " + DumpJson(EventMessage(name, std::move(payload))) + "\n\n";
    for (const auto& stream : LiveStreams()) stream->outbox.Push(record);
  }

  void Post(HookEvent event) {
    std::lock_guard lock(mu_);
    hooks_.push_back(event);
    hooks_cv_.notify_all();
  }

  // The start hook has handed the window to the services: events they emit from now on
  // reach the page.
  void StartFinished() {
    {
      std::lock_guard lock(mu_);
      starting_ = false;
    }
    started_cv_.notify_all();
  }

  // Holds a call while the start hook runs, as the window does: a service that has not
  // received the window yet would answer but could not report its events. A call made
  // before any page connected is not held.
  void WaitWhileStarting() {
    std::unique_lock lock(mu_);
    started_cv_.wait(lock, [this] { return !starting_ || closed_; });
  }

  HookEvent NextHook() {
    std::unique_lock lock(mu_);
    hooks_cv_.wait(lock, [this] { return !hooks_.empty(); });
    HookEvent event = hooks_.front();
    hooks_.pop_front();
    return event;
  }

  // Ends every stream; later emits and connections do nothing.
  void Close() {
    std::vector<std::shared_ptr<Stream>> streams;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      streams.swap(streams_);
    }
    started_cv_.notify_all();
    for (const auto& stream : streams) stream->outbox.Close();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::vector<std::shared_ptr<Stream>> LiveStreams() const {
    std::lock_guard lock(mu_);
    return streams_;
  }

  // Asks the stream's pump to write to the socket: a peer that went away (a reload
  // closes the old page's stream) answers the first write with a reset, so the second
  // fails. Without this a dead stream would only be noticed at the next event.
  static bool IsAlive(Stream& stream) {
    {
      std::lock_guard lock(stream.probe_mu);
      stream.probe_alive.reset();
    }
    stream.probe_requested = true;
    stream.outbox.Push(std::string(), false);  // wakes the pump
    std::unique_lock lock(stream.probe_mu);
    stream.probe_cv.wait_for(lock, 2s, [&] { return stream.probe_alive.has_value() || stream.gone.load(); });
    if (stream.gone) return false;
    return stream.probe_alive.value_or(true);
  }

  const std::string token_;
  std::mutex connect_mu_;  // serialises Connect
  mutable std::mutex mu_;
  std::condition_variable hooks_cv_;
  std::condition_variable started_cv_;
  std::vector<std::shared_ptr<Stream>> streams_;  // guarded by mu_
  std::deque<HookEvent> hooks_;                   // guarded by mu_
  std::string last_page_;                         // guarded by mu_
  bool ever_connected_ = false;                   // guarded by mu_
  bool starting_ = false;                         // guarded by mu_: the start hook runs
  bool closed_ = false;                           // guarded by mu_
};

class BrowserContext final : public WindowContext {
 public:
  explicit BrowserContext(std::shared_ptr<State> state) : state_(std::move(state)) {}

  void Emit(std::string_view name, Json payload) override { state_->Publish(name, std::move(payload)); }

  Result<std::string> ClipboardText() override { return Fail(kNoClipboard); }
  Status SetClipboardText(std::string_view /*text*/) override { return Fail(kNoClipboard); }
  // The page copies into the browser's clipboard itself.
  bool PageHasClipboard() const override { return true; }

  void Quit() override { state_->Post(HookEvent::kQuit); }

 private:
  static constexpr const char kNoClipboard[] =
      "in browser mode the clipboard is the browser's: the server cannot reach it";
  std::shared_ptr<State> state_;
};

// Writes the stream's queued records to the socket; false ends the response.
bool PumpStream(Stream& stream, httplib::DataSink& sink, std::chrono::steady_clock::time_point& last_write) {
  std::vector<std::string> records =
      stream.outbox.TakeAll(std::chrono::duration_cast<std::chrono::milliseconds>(kPumpWait));
  if (stream.outbox.closed() && records.empty()) {
    sink.done();
    return true;
  }
  std::string data;
  for (const std::string& record : records) data += record;
  if (!data.empty()) {
    if (!sink.write(data.data(), data.size())) return false;
    last_write = std::chrono::steady_clock::now();
  }
  if (stream.probe_requested.exchange(false)) {
    constexpr std::string_view kProbe = ":\n";
    bool alive = sink.write(kProbe.data(), kProbe.size());
    if (alive) {
      std::this_thread::sleep_for(20ms);
      alive = sink.write(kProbe.data(), kProbe.size());
    }
    {
      std::lock_guard lock(stream.probe_mu);
      stream.probe_alive = alive;
    }
    stream.probe_cv.notify_all();
    if (!alive) return false;
    last_write = std::chrono::steady_clock::now();
  }
  if (std::chrono::steady_clock::now() - last_write >= kKeepAliveInterval) {
    constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
    if (!sink.write(kKeepAlive.data(), kKeepAlive.size())) return false;
    last_write = std::chrono::steady_clock::now();
  }
  return true;
}

// Answers with status and text, and ends the connection after the answer: a refused
// request's body is never read, so the connection cannot carry another request.
void Refuse(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(std::string(text), "text/plain; charset=utf-8");
  BoundedHttpServer::CloseConnectionAfterResponse();
}

// Views into the request's own headers and parameters, which outlive the handler.
std::optional<std::string_view> OptionalHeader(const httplib::Request& req, const char* name) {
  auto it = req.headers.find(name);
  if (it == req.headers.end()) return std::nullopt;
  return it->second;
}

std::string_view Header(const httplib::Request& req, const char* name) {
  return OptionalHeader(req, name).value_or(std::string_view());
}

std::string_view Param(const httplib::Request& req, const char* name) {
  auto it = req.params.find(name);
  return it == req.params.end() ? std::string_view() : std::string_view(it->second);
}

// The headers of every response. The policy allows what the built page uses and
// nothing else: its module scripts and style sheets from this server, the inline style
// attributes and elements that React, the dialogs and the terminal set, WebAssembly
// for the code highlighter (its regular-expression engine), fetch to this server, and
// data: images (the page's empty icon; an image in a model's answer loads from
// nowhere). No page may frame it: a frame could trick the user into clicks on a page
// that holds the session cookie.
httplib::Headers CommonHeaders() {
  return {
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      // The page's address carries the token: never send it on to another site.
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
}

void InstallRoutes(httplib::Server& server, const std::shared_ptr<State>& state, CallDispatcher& dispatcher,
                   const AssetBundle& assets) {
  server.set_pre_routing_handler([state](const httplib::Request& req, httplib::Response& res) {
    GuardedRequest facts{
        .method = req.method,
        .path = req.path,
        .host = Header(req, "Host"),
        .origin = OptionalHeader(req, "Origin"),
        .fetch_site = OptionalHeader(req, "Sec-Fetch-Site"),
        .token_header = Header(req, kTokenHeader),
        .cookie_header = Header(req, "Cookie"),
        .query_token = Param(req, "token"),
        .content_type = Header(req, "Content-Type"),
        .content_length = Header(req, "Content-Length"),
        .content_length_count = req.get_header_value_count("Content-Length"),
        .has_transfer_encoding = req.has_header("Transfer-Encoding"),
    };
    auto verdict = CheckRequest(facts, state->token());
    if (!verdict.has_value()) {
      Refuse(res, verdict.error().status, verdict.error().text);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (verdict->set_session_cookie) {
      res.set_header("Set-Cookie",
                     std::string(kSessionCookie) + "=" + state->token() + "; HttpOnly; SameSite=Strict; Path=/");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Post("/bridge/call", [state, &dispatcher](const httplib::Request& req, httplib::Response& res) {
    auto call = ParseCall(req.body);
    if (!call.has_value()) {
      Refuse(res, 400, call.error().message());
      return;
    }
    state->WaitWhileStarting();
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    std::future<Result<Json>> future = promise->get_future();
    dispatcher.Dispatch(call->method, std::move(call->args),
                        [promise](const Result<Json>& outcome) { promise->set_value(outcome); });
    // A call dropped because the application is closing never settles.
    while (future.wait_for(100ms) != std::future_status::ready) {
      if (state->closed()) {
        res.set_content(DumpJson(ReplyMessage(call->id, Fail("the application is closing"))), "application/json");
        return;
      }
    }
    res.set_content(DumpJson(ReplyMessage(call->id, future.get())), "application/json");
  });

  server.Get("/bridge/events", [state](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<Stream> stream = state->Connect(req.get_param_value("page"));
    if (!stream) {
      Refuse(res, 409, "another page is connected to this Velmarine");
      return;
    }
    auto last_write = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // A stream ends when its page is replaced or the application closes; its
    // connection then ends too rather than wait for another request.
    res.set_header("Connection", "close");
    BoundedHttpServer::CloseConnectionAfterResponse();
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, last_write](size_t /*offset*/, httplib::DataSink& sink) {
          return PumpStream(*stream, sink, *last_write);
        },
        [state, stream](bool /*success*/) { state->Disconnect(stream); });
  });

  server.Post("/bridge/quit", [state](const httplib::Request& /*req*/, httplib::Response& res) {
    res.set_content("{}", "application/json");
    state->Post(HookEvent::kQuit);
  });

  server.Get(R"(/.*)", [&assets](const httplib::Request& req, httplib::Response& res) {
    const Asset* asset = assets.Find(req.path);
    if (asset == nullptr) {
      Refuse(res, 404, "not found");
      return;
    }
    res.set_content(asset->content.data(), asset->content.size(), std::string(AssetBundle::MimeType(asset->path)));
  });
}

}  // namespace

BrowserShell::BrowserShell(BrowserShellConfig config) : config_(std::move(config)) {}

BrowserShell::~BrowserShell() = default;

Status BrowserShell::Run(const ShellOptions& options) {
  if (options.assets == nullptr || options.registry == nullptr) return Fail("browser mode needs assets and a registry");
  if (sodium_init() < 0) return Fail("libsodium failed to initialise");
  auto state = std::make_shared<State>(NewToken());
  auto ctx = std::make_shared<BrowserContext>(state);
  CallDispatcher dispatcher(*options.registry);

  // A connection holds one of the server's threads from its first byte to its close:
  // an event stream for as long as its page is open, a call for as long as its
  // operation runs. Connections that have not yet sent a request may hold at most
  // max_waiting_connections of them, and the page holds one stream, so calls always
  // find threads however many sockets other local processes open.
  BoundedHttpServer server(BoundedHttpServer::Limits{
      .header_deadline = kHeaderDeadline,
      .max_header_bytes = kMaxHeaderBytes,
      .max_waiting_connections = kMaxWaitingConnections,
      .threads = kServerThreads,
  });
  server.SetCommonHeaders(CommonHeaders());
  // The guard refuses larger bodies before reading them; this is httplib's own limit
  // behind it.
  server.set_payload_max_length(kMaxBodyBytes);
  // A reply is small and written apart from its headers: without this, Nagle's algorithm
  // and the browser's delayed acknowledgement hold each one back for tens of
  // milliseconds. A page makes many calls, so its connections stay open between them.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  InstallRoutes(server, state, dispatcher, *options.assets);

  int port = config_.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) return Fail(Sprintf("cannot listen on 127.0.0.1:%d", config_.port));

  ASSIGN_OR_RETURN(auto sigterm, SignalWatcher::Create(SIGTERM, [state] { state->Post(HookEvent::kQuit); }));
  std::thread listener([&server] { server.listen_after_bind(); });
  if (config_.on_listening) config_.on_listening(Sprintf("http://127.0.0.1:%d/?token=%s", port, state->token()));

  for (bool running = true; running;) {
    switch (state->NextHook()) {
      case HookEvent::kReady:
        if (options.on_ready) options.on_ready(ctx);
        state->StartFinished();
        break;
      case HookEvent::kPageReplaced:
        if (options.on_page_replaced) options.on_page_replaced(ctx);
        break;
      case HookEvent::kQuit: running = false; break;
    }
  }
  if (options.before_close) options.before_close(ctx);
  state->Close();
  server.Shutdown();
  listener.join();
  sigterm.reset();
  if (!dispatcher.Stop(3s)) {
    // A call is stuck in its operation; the close hook has run, so end here rather
    // than wait for it.
    std::fflush(nullptr);
    _exit(0);
  }
  return Ok();
}

}  // namespace velmarine::platform
