#include "platform/gtk_window_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "platform/bridge_protocol.h"
#include "platform/call_dispatcher.h"
#include "platform/outbox.h"
#include "platform/signal_watcher.h"
#include "platform/web_sandbox.h"
#include "platform/web_view_environment.h"

namespace velmarine::platform {

namespace {

using namespace std::chrono_literals;

constexpr char kScheme[] = "velmarine";
constexpr char kAppOrigin[] = "velmarine://app/";
constexpr char kEntry[] = "velmarine://app/index.html";

// The page's address, with what the page cannot learn by itself as query parameters:
// web-view-gl=software when the view's WebGL is drawn on the CPU (the terminals then use
// their default renderer without probing WebGL), and for developers and benchmarks
// VELMARINE_TERMINAL_RENDERER (gpu or default) as terminal-renderer, which forces the
// terminals' renderer; the page ignores any other value.
std::string EntryUri() {
  std::string query;
  if (WebViewDrawsInSoftware()) query += "web-view-gl=software";
  if (const char* renderer = std::getenv("VELMARINE_TERMINAL_RENDERER"); renderer != nullptr && *renderer != '\0') {
    char* escaped = g_uri_escape_string(renderer, nullptr, FALSE);
    query += std::string(query.empty() ? "" : "&") + "terminal-renderer=" + escaped;
    g_free(escaped);
  }
  return query.empty() ? std::string(kEntry) : std::string(kEntry) + "?" + query;
}

// Runs fn on the GTK main thread (at once when already there).
void OnMainThread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// What the window context, GTK's callbacks and Run share. Widget pointers are used on
// the main thread only.
class WindowState : public std::enable_shared_from_this<WindowState> {
 public:
  WindowState(const ShellOptions& options, const GtkWindowShellConfig& config)
      : options(options), config(config), main_thread(std::this_thread::get_id()) {}

  // Queues a message for the page and makes sure the main thread delivers it.
  void Send(std::string message) {
    bool on_main = std::this_thread::get_id() == main_thread;
    if (!outbox.Push(std::move(message), /*may_wait=*/!on_main)) return;
    if (flush_scheduled.exchange(true)) return;
    OnMainThread([self = shared_from_this()] {
      self->flush_scheduled = false;
      self->Flush();
    });
  }

  // Hands everything queued to the page in one script; the next batch goes once that
  // script has run, so the page is never flooded with evaluations.
  void Flush() {
    if (evaluating || view == nullptr) return;
    // Batches of about a megabyte keep the page busy while the next one is prepared, where
    // one huge script would stall both sides.
    constexpr size_t kBatchBytes = 1u << 20;
    std::vector<std::string> messages = outbox.TakeAll(0ms, kBatchBytes);
    if (messages.empty()) return;
    // Exactly "name.name([...])": JavaScriptCore reads a script of that shape with its
    // JSON parser instead of compiling it, several times faster for a large batch. A
    // page without the receiver fails the script, which is ignored like any failure.
    std::string script = "window.__velmarineReceive([";
    for (size_t i = 0; i < messages.size(); ++i) {
      if (i > 0) script += ',';
      script += messages[i];
    }
    script += "])";
    evaluating = true;
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<WindowState>> self(static_cast<std::shared_ptr<WindowState>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) g_object_unref(value);
          g_clear_error(&error);  // a page that is navigating away cannot take it; nothing to do
          (*self)->evaluating = false;
          (*self)->Flush();
        },
        new std::shared_ptr<WindowState>(shared_from_this()));
  }

  void Reply(const Json& id, const Result<Json>& outcome) { Send(DumpJson(ReplyMessage(id, outcome))); }

  // Replies to a call made by an earlier load of the page: the page that made it is gone
  // and the one showing now counts its own ids from the start, so delivering it could
  // settle one of the new page's calls with a stranger's result.
  void ReplyIfSamePage(uint64_t page_load, const Json& id, const Result<Json>& outcome) {
    if (page_load != this->page_load.load()) return;
    Reply(id, outcome);
  }

  // A new document replaces the page: what is still queued was meant for the page before.
  void OnPageLoadCommitted() {
    ++page_load;
    (void)outbox.TakeAll(std::chrono::milliseconds(0));
  }

  void RequestClose() {
    OnMainThread([self = shared_from_this()] {
      if (self->window != nullptr) gtk_window_close(GTK_WINDOW(self->window));
    });
  }

  const ShellOptions& options;
  const GtkWindowShellConfig& config;
  const std::thread::id main_thread;
  Outbox outbox;
  std::atomic<bool> flush_scheduled{false};
  std::atomic<uint64_t> page_load{0};                // counts committed loads of the page
  std::shared_ptr<WindowContext> ctx;                // set by Run
  CallDispatcher* dispatcher = nullptr;              // main thread; null once closed
  GtkWidget* window = nullptr;                       // main thread
  WebKitWebView* view = nullptr;                     // main thread
  bool evaluating = false;                           // main thread
  bool ready = false;                                // main thread
  bool closed = false;                               // main thread
  int recent_crashes = 0;                            // main thread
  std::chrono::steady_clock::time_point last_crash;  // main thread
};

class GtkContext final : public WindowContext {
 public:
  explicit GtkContext(std::weak_ptr<WindowState> state) : state_(std::move(state)) {}

  void Emit(std::string_view name, Json payload) override {
    if (auto state = state_.lock()) state->Send(DumpJson(EventMessage(name, std::move(payload))));
  }

  Result<std::string> ClipboardText() override {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    OnMainThread([promise] {
      gtk_clipboard_request_text(
          gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::promise<std::string>>> p(
                static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
            (*p)->set_value(text != nullptr ? text : "");
          },
          new std::shared_ptr<std::promise<std::string>>(promise));
    });
    if (std::this_thread::get_id() == MainThread()) {
      // Called on the main thread itself: spin the loop until the answer arrives.
      while (future.wait_for(0ms) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
    } else if (future.wait_for(5s) != std::future_status::ready) {
      return Fail("the clipboard did not answer");
    }
    return future.get();
  }

  Status SetClipboardText(std::string_view text) override {
    OnMainThread([copy = std::string(text)] {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.data(), static_cast<gint>(copy.size()));
    });
    return Ok();
  }

  bool PageHasClipboard() const override { return true; }

  void Quit() override {
    if (auto state = state_.lock()) state->RequestClose();
  }

 private:
  std::thread::id MainThread() const {
    auto state = state_.lock();
    return state ? state->main_thread : std::thread::id();
  }
  std::weak_ptr<WindowState> state_;
};

void HandleShellCall(WindowState& state, const BridgeCall& call) {
  if (call.method == "runtime.Window.Ready") {
    // The page has installed its receiver: events emitted from here on reach it.
    bool first = !state.ready;
    state.ready = true;
    if (first && state.options.on_ready) state.options.on_ready(state.ctx);
    if (!first && state.options.on_page_replaced) state.options.on_page_replaced(state.ctx);
    state.Reply(call.id, Json(nullptr));
  } else if (call.method == "runtime.Window.Quit") {
    state.Reply(call.id, Json(nullptr));
    state.RequestClose();
  } else if (call.method == "runtime.Clipboard.SetText") {
    std::string text = !call.args.empty() && call.args[0].is_string() ? call.args[0].get<std::string>() : "";
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
    state.Reply(call.id, Json(nullptr));
  } else if (call.method == "runtime.Clipboard.GetText") {
    struct Pending {
      std::shared_ptr<WindowState> state;
      Json id;
    };
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          pending->state->Reply(pending->id, Json(text != nullptr ? text : ""));
        },
        new Pending{state.shared_from_this(), call.id});
  } else {
    state.Reply(call.id, Fail(UnknownMethodError(call.method)));
  }
}

void OnScriptMessage(WebKitUserContentManager* /*manager*/, WebKitJavascriptResult* result, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value) || state.closed) return;
  gchar* text = jsc_value_to_string(value);
  auto call = ParseCall(text);
  g_free(text);
  if (!call.has_value()) {
    LogWarn("bridge message ignored", {{"error", call.error().message()}});
    return;
  }
  if (call->method.starts_with("runtime.")) {
    HandleShellCall(state, *call);
    return;
  }
  state.dispatcher->Dispatch(call->method, std::move(call->args),
                             [self = state.shared_from_this(), page_load = state.page_load.load(), id = call->id](
                                 const Result<Json>& outcome) { self->ReplyIfSamePage(page_load, id, outcome); });
}

void OnLoadChanged(WebKitWebView* /*view*/, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowState*>(data)->OnPageLoadCommitted();
}

void OnAssetRequest(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const AssetBundle*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const Asset* asset = uri.starts_with(kAppOrigin) ? assets.Find(webkit_uri_scheme_request_get_path(request)) : nullptr;
  if (asset == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string_view mime = AssetBundle::MimeType(asset->path);
  std::string type(mime.substr(0, mime.find(';')));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->content.data(), static_cast<gssize>(asset->content.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->content.size()), type.c_str());
  g_object_unref(stream);
}

gboolean OnDecidePolicy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto& state = *static_cast<WindowState*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(kAppOrigin)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A foreign page inside the view would reach the bound operations: refuse it. Only a
  // followed link goes to the browser, so assigning location or window.open opens
  // nothing (WebKit counts script run by evaluate_javascript as a user gesture, so the
  // gesture flag alone cannot tell).
  webkit_policy_decision_ignore(decision);
  bool web_link = uri.starts_with("http://") || uri.starts_with("https://");
  bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                  webkit_navigation_action_is_user_gesture(action);
  if (web_link && followed && state.config.open_external) {
    state.config.open_external(uri);
  }
  return TRUE;
}

gboolean OnDelete(GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  if (!state.closed) {
    state.closed = true;
    if (state.options.before_close) state.options.before_close(state.ctx);
  }
  return FALSE;  // always let the window close
}

void OnDestroy(GtkWidget* /*window*/, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  state.view = nullptr;
  state.window = nullptr;
  state.outbox.Close();
  gtk_main_quit();
}

// A page process that crashed leaves a blank window that answers nothing: load the
// page again (its Ready replaces the page before). A page that keeps crashing is left
// alone rather than restarted in a loop.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || state.closed) return;
  constexpr int kMaxRestarts = 3;
  auto now = std::chrono::steady_clock::now();
  state.recent_crashes = now - state.last_crash < 60s ? state.recent_crashes + 1 : 1;
  state.last_crash = now;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used too much memory" : "it crashed";
  if (state.recent_crashes > kMaxRestarts) {
    LogWarn("the window's page process keeps ending; not loading the page again", {{"reason", why}});
    return;
  }
  LogWarn("the window's page process ended; loading the page again", {{"reason", why}});
  // The evaluation in flight died with the process.
  state.evaluating = false;
  webkit_web_view_load_uri(view, EntryUri().c_str());
}

void OpenInDesktopBrowser(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    LogWarn("cannot open the link in a browser", {{"error", error != nullptr ? error->message : "unknown"}});
  }
  g_clear_error(&error);
}

}  // namespace

GtkWindowShell::GtkWindowShell(GtkWindowShellConfig config) : config_(std::move(config)) {
  if (!config_.open_external) config_.open_external = OpenInDesktopBrowser;
}

GtkWindowShell::~GtkWindowShell() = default;

Status GtkWindowShell::Run(const ShellOptions& options) {
  if (options.assets == nullptr || options.registry == nullptr) return Fail("the window needs assets and a registry");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return Fail(display != nullptr && *display != '\0' ? Sprintf("cannot open display %s", display)
                                                       : std::string("cannot open display"));
  }
  std::string why;
  bool sandbox = WebSandboxCanStart(&why);
  if (!sandbox) {
    LogWarn("the web view's sandbox cannot start here; running the view without it", {{"reason", why}});
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  }

  auto state = std::make_shared<WindowState>(options, config_);
  state->ctx = std::make_shared<GtkContext>(state);
  CallDispatcher dispatcher(*options.registry);
  state->dispatcher = &dispatcher;

  WebKitWebsiteDataManager* data_manager =
      config_.data_directory.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", config_.data_directory.c_str(),
                                            "base-cache-directory", (config_.data_directory + "/cache").c_str(),
                                            nullptr);
  WebKitWebContext* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, nullptr));
  g_object_unref(data_manager);
  // The view renders text from model services: its web process runs confined.
  webkit_web_context_set_sandbox_enabled(context, sandbox ? TRUE : FALSE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, OnAssetRequest, const_cast<AssetBundle*>(options.assets),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::velmarine", G_CALLBACK(OnScriptMessage), state.get());
  webkit_user_content_manager_register_script_message_handler(content, "velmarine");

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // For developers: the page's console on standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              std::getenv("VELMARINE_WEB_CONSOLE") != nullptr);
  GdkRGBA background{options.background.red / 255.0, options.background.green / 255.0, options.background.blue / 255.0,
                     options.background.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), state.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), state.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), state.get());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), state.get());
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), state.get());
  state->window = window;
  state->view = view;

  ASSIGN_OR_RETURN(auto sigterm, SignalWatcher::Create(SIGTERM, [weak = std::weak_ptr(state)] {
                     if (auto s = weak.lock()) s->RequestClose();
                   }));
  webkit_web_view_load_uri(view, EntryUri().c_str());
  gtk_widget_show_all(window);
  gtk_main();

  sigterm.reset();
  state->dispatcher = nullptr;
  state->closed = true;
  if (!dispatcher.Stop(3s)) {
    // A call is stuck in its operation; the close hook has run, so end here rather
    // than wait for it.
    std::fflush(nullptr);
    _exit(0);
  }
  return Ok();
}

}  // namespace velmarine::platform
