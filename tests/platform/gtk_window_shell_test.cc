/*
 * Runs the GTK web view shell for real under an Xvfb display and checks it from the page's side.
 * The fixture serves a page from an in-memory asset bundle and binds test methods in a bridge
 * registry. It also starts a local HTTP server that stands in for a foreign site. The page calls
 * the bound methods through its message handler and reports what it saw, and the test checks that
 * report. Other tests kill the page process to see the page loaded again, reload during a call to
 * see stale replies dropped, and run without a display; a Deadline in each run lets Run return
 * even if the page stalls.
 */
#include "platform/gtk_window_shell.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bind_method.h"
#include "platform/web_view_environment.h"
#include "tests/support/x11/xvfb_display.h"

namespace velmarine::platform {
namespace {

// A page that speaks the window protocol by hand, runs its checks and reports them.
constexpr const char kPageTemplate[] = R"(<!doctype html><html><body style="margin:0">
<a id="link" href="FOREIGN/clicked" style="position:fixed;inset:0;display:block;background:#345">link</a>
<script>
const post = (m) => window.webkit.messageHandlers.velmarine.postMessage(JSON.stringify(m));
let nextId = 0;
const pending = new Map();
let events = [];
window.__velmarineReceive = (batch) => {
  for (const m of batch) {
    if ('id' in m) { pending.get(m.id)(m); pending.delete(m.id); } else { events.push(m); }
  }
};
const call = (method, ...args) => new Promise((resolve) => { const id = ++nextId; pending.set(id, resolve); post({id, method, args}); });
(async () => {
  const results = {};
  results.ready = await call('runtime.Window.Ready');
  results.echo = await call('test.Probe.Echo', 'h\u00e9 <\/script>');
  results.fail = await call('test.Probe.FailEmpty');
  results.unknown = await call('test.Probe.Nope');
  const writes = [];
  for (let i = 0; i < 200; i++) writes.push(call('test.Probe.Write', 'tab', String(i)));
  await Promise.all(writes);
  events = [];
  await call('test.Probe.Emit', 'pty:output', {tabId: 't', data: 'x'});
  results.events = events;
  await call('runtime.Clipboard.SetText', 'copied');
  results.clipboard = await call('runtime.Clipboard.GetText');
  window.location.href = 'FOREIGN/scripted';
  window.open('FOREIGN/popup');
  setTimeout(async () => {
    results.location = window.location.href;
    await call('test.Probe.Report', results);
  }, 700);
})();
</script></body></html>)";

// Ends a run however far it got, even when the page never became ready (its process did
// not start or died): it closes every window after 90 s, as a user would.
class Deadline {
 public:
  // Registers Fire on the default main context to run 90 s from now with this as its data, so the
  // object must stay alive until Fire runs or the destructor removes the source.
  Deadline() : source_(g_timeout_add_seconds(90, &Deadline::Fire, this)) {}
  ~Deadline() {
    // A zero id means Fire already ran and GLib dropped the source, so it is not removed a second
    // time.
    if (source_ != 0) g_source_remove(source_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  static gboolean Fire(gpointer data) {
    // The id is cleared because returning G_SOURCE_REMOVE makes GLib discard the source, and the
    // destructor must not remove it again.
    static_cast<Deadline*>(data)->source_ = 0;
    GList* toplevels = gtk_window_list_toplevels();
    // Closing each toplevel takes the shell through its normal close path, which lets Run return.
    for (GList* item = toplevels; item != nullptr; item = item->next) gtk_window_close(GTK_WINDOW(item->data));
    g_list_free(toplevels);
    return G_SOURCE_REMOVE;
  }
  guint source_;
};

class GtkWindowShellTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
    // The view renders as it does in the application.
    SetWebViewEnvironment();
    // Records every path requested from the foreign origin. The test expects none, because leaving
    // the app must be refused and a clicked link handed to open_external instead.
    foreign_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      foreign_hits_.push_back(req.path);
      res.set_content("foreign", "text/html");
    });
    // Binding first picks a free port, so the origin is known before the page text is built.
    // listen_after_bind then serves on its own thread until TearDown stops it.
    foreign_port_ = foreign_.bind_to_any_port("127.0.0.1");
    foreign_thread_ = std::thread([this] { foreign_.listen_after_bind(); });
    std::string origin = "http://127.0.0.1:" + std::to_string(foreign_port_);
    page_ = kPageTemplate;
    for (size_t at; (at = page_.find("FOREIGN")) != std::string::npos;) page_.replace(at, 7, origin);
    assets_list_ = {{"index.html", page_}};
    assets_ = std::make_unique<AssetBundle>(assets_list_);

    auto echo = std::function<std::string(std::string)>([](const std::string& s) { return s; });
    // Fails with an empty message, which the page is expected to receive as an error field holding
    // "".
    auto fail = std::function<Status()>([] { return Fail(""); });
    // Only records the text, under mu_, which the report handler and the click timer also take. It
    // is bound in order group "input", and the page fires 200 of these calls at once; the test
    // expects them to arrive in issue order, "0" to "199".
    auto write = std::function<void(std::string, std::string)>([this](const std::string&, const std::string& text) {
      std::lock_guard lock(mu_);
      written_.push_back(text);
    });
    // Sends an event to the page through the context saved in on_ready, so it only works once the
    // window is ready.
    auto emit = std::function<void(std::string, Json)>(
        [this](const std::string& name, const Json& payload) { EmitEvent(ctx_, name, payload); });
    // Stores the page's results and sets reported_, which the click timer polls under the same
    // mutex.
    auto report = std::function<void(Json)>([this](const Json& results) {
      std::lock_guard lock(mu_);
      results_ = results;
      reported_ = true;
    });
    ASSERT_TRUE(BindFunction(registry_, "test.Probe.Echo", echo).has_value());
    ASSERT_TRUE(BindFunction(registry_, "test.Probe.FailEmpty", fail).has_value());
    ASSERT_TRUE(BindFunction(registry_, "test.Probe.Write", write, {.order_group = "input"}).has_value());
    ASSERT_TRUE(BindFunction(registry_, "test.Probe.Emit", emit).has_value());
    ASSERT_TRUE(BindFunction(registry_, "test.Probe.Report", report).has_value());
  }

  // Stops the foreign server and joins its thread so its handler cannot run after the fixture is
  // gone.
  void TearDown() override {
    foreign_.stop();
    if (foreign_thread_.joinable()) foreign_thread_.join();
  }

  // Constructing it starts the virtual display; SetUp fails the test when it did not come up.
  testing::XvfbDisplay display_;
  httplib::Server foreign_;
  std::thread foreign_thread_;
  int foreign_port_ = 0;
  std::vector<std::string> foreign_hits_;
  std::string page_;
  std::vector<Asset> assets_list_;
  std::unique_ptr<AssetBundle> assets_;
  BridgeRegistry registry_;
  // Set in on_ready, then used by the Emit handler and by open_external to quit.
  WindowContextPtr ctx_;
  std::mutex mu_;
  std::vector<std::string> written_;
  Json results_;
  bool reported_ = false;
};

// One run covers the page's calls and errors, ordered writes, events, the clipboard, and the
// refusal of scripted navigation and popups, then ends with a real click on the link.
TEST_F(GtkWindowShellTest, PageCallsEventsOrderClipboardAndNavigationRefusal) {
  std::vector<std::string> opened;
  int ready = 0;
  int closed = 0;
  ShellOptions options;
  options.title = "Velmarine test";
  options.width = 800;
  options.height = 600;
  options.background = {18, 18, 18, 255};
  options.assets = assets_.get();
  options.registry = &registry_;
  // Counts ready calls and keeps the context for Emit and for quitting from open_external.
  options.on_ready = [&](const WindowContextPtr& ctx) {
    ++ready;
    ctx_ = ctx;
    // Once the page has reported, click the link that covers it, as a user would.
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          // The click ends the run through open_external, which quits, so the timer keeps firing
          // every 100 ms until the page has reported.
          auto* self = static_cast<GtkWindowShellTest*>(data);
          std::lock_guard lock(self->mu_);
          if (!self->reported_) return G_SOURCE_CONTINUE;
          GList* toplevels = gtk_window_list_toplevels();
          // The web view is taken as the only child of the first toplevel window.
          GtkWidget* view = gtk_bin_get_child(GTK_BIN(toplevels->data));
          g_list_free(toplevels);
          GdkWindow* target = gtk_widget_get_window(view);
          GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
          // A synthetic press and release of button 1 at (200, 200), which lands inside the link
          // covering the whole page. The release carries BUTTON1_MASK, as a real release does.
          for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            // The event takes its own reference to the window, and gdk_event_free drops that
            // reference.
            event->button.window = GDK_WINDOW(g_object_ref(target));
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = 200;
            event->button.y = 200;
            event->button.button = 1;
            event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
            gdk_event_set_device(event, pointer);
            gtk_widget_event(view, event);
            gdk_event_free(event);
          }
          return G_SOURCE_REMOVE;
        },
        this);
  };
  // Counts closes; the run must go through it once.
  options.before_close = [&](const WindowContextPtr&) { ++closed; };
  // Records the address the shell hands out instead of navigating to it, then quits so Run
  // returns.
  GtkWindowShell shell({.open_external = [&](const std::string& uri) {
    opened.push_back(uri);
    ctx_->Quit();
  }});
  // Created before Run so its timeout is armed during the loop and removed afterwards.
  Deadline deadline;
  ASSERT_TRUE(shell.Run(options).has_value());

  EXPECT_EQ(ready, 1);
  EXPECT_EQ(closed, 1);
  ASSERT_TRUE(reported_) << "the page did not report; writes " << written_.size() << ", opened "
                         << (opened.empty() ? "" : opened.front());
  // Ids count from 1 in call order: Ready is 1 with a null result, Echo is 2, and FailEmpty is 3
  // with an empty error.
  EXPECT_EQ(results_["ready"], Json::parse(R"({"id":1,"result":null})"));
  // The non-ASCII character and the "</script>" text must come back unchanged.
  EXPECT_EQ(results_["echo"]["result"], "hé </script>");
  EXPECT_EQ(results_["fail"], Json::parse(R"({"id":3,"error":""})"));
  EXPECT_EQ(results_["unknown"]["error"], "unknown method: test.Probe.Nope");
  // All 200 writes arrived, and each position holds its own index, so none were reordered.
  ASSERT_EQ(written_.size(), 200u);
  for (size_t i = 0; i < written_.size(); ++i) EXPECT_EQ(written_[i], std::to_string(i));
  // The page cleared its events before calling Emit, so only this one event may be present.
  EXPECT_EQ(results_["events"], Json::parse(R"([{"name":"pty:output","payload":{"tabId":"t","data":"x"}}])"));
  EXPECT_EQ(results_["clipboard"]["result"], "copied");
  // The page learns from its address that the view's WebGL is drawn in software.
  ASSERT_TRUE(WebViewDrawsInSoftware());
  EXPECT_EQ(results_["location"], "velmarine://app/index.html?web-view-gl=software");
  std::string origin = "http://127.0.0.1:" + std::to_string(foreign_port_);
  // Only the user's click reached open_external. The scripted location change and window.open did
  // not.
  EXPECT_EQ(opened, std::vector<std::string>{origin + "/clicked"});
  // Nothing was ever loaded from the foreign origin, whether by navigation, popup or click.
  EXPECT_TRUE(foreign_hits_.empty()) << foreign_hits_.front();
}

// The processes below this one whose name starts with prefix (the web view's page
// process runs a few levels down, under bubblewrap).
std::vector<pid_t> Descendants(const std::string& prefix) {
  // Builds a parent map and a name map from /proc/PID/stat for every entry that can be read.
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> name;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // The name sits between the first "(" and the last ")", because a name may itself contain
    // parentheses or spaces. After ") " come the state and then the parent pid.
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // atoi reads the leading pid and stops at the space before the name.
    pid_t pid = std::atoi(text.c_str());
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
    name[pid] = text.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  for (const auto& [pid, comm] : name) {
    // Matched by prefix because the kernel cuts process names to 15 characters, which is the
    // length of "WebKitWebProces".
    if (!comm.starts_with(prefix)) continue;
    // Walks up the parents until pid 1 or an unknown pid, which the map reads as 0. The process
    // counts only if this test process is one of its ancestors.
    for (pid_t up = parent[pid]; up > 1; up = parent[up]) {
      if (up == getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// on_ready kills the page process. The shell must load the page again and call on_page_replaced
// once, and that callback quits the run.
TEST(GtkWindowShellPageProcess, ACrashedPageIsLoadedAgainAndReplacesThePageBefore) {
  testing::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  SetWebViewEnvironment();
  // A minimal page that installs a no-op receiver and posts Ready as id 1 itself.
  std::string page = R"(<!doctype html><script>
window.__velmarineReceive = () => {};
window.webkit.messageHandlers.velmarine.postMessage(JSON.stringify({id: 1, method: 'runtime.Window.Ready', args: []}));
</script>)";
  std::vector<Asset> list{{"index.html", page}};
  AssetBundle assets(list);
  BridgeRegistry registry;
  int ready = 0;
  int replaced = 0;
  std::vector<pid_t> killed;
  ShellOptions options;
  options.title = "Velmarine test";
  options.assets = &assets;
  options.registry = &registry;
  options.on_ready = [&](const WindowContextPtr&) {
    ++ready;
    killed = Descendants("WebKitWebProces");
    // SIGKILL gives the page process no chance to shut down in an orderly way.
    for (pid_t pid : killed) kill(pid, SIGKILL);
  };
  options.on_page_replaced = [&](const WindowContextPtr& ctx) {
    ++replaced;
    ctx->Quit();
  };
  Deadline deadline;
  GtkWindowShell shell;
  ASSERT_TRUE(shell.Run(options).has_value());
  EXPECT_EQ(ready, 1);
  // An empty list means nothing was killed, so the replacement count would prove nothing.
  ASSERT_FALSE(killed.empty()) << "no page process found";
  EXPECT_EQ(replaced, 1);
}

// The first load asks for a slow answer and reloads at once; the second load's ids start
// again at 1, so the late answer must not reach it.
TEST(GtkWindowShellPageLoads, ARepliesToTheLoadBeforeNeverReachTheNextOne) {
  testing::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  SetWebViewEnvironment();
  std::string page = R"(<!doctype html><script>
const post = (m) => window.webkit.messageHandlers.velmarine.postMessage(JSON.stringify(m));
const replies = [];
window.__velmarineReceive = (batch) => { for (const m of batch) if ('id' in m) replies.push(m); };
if (location.search !== '?again') {
  post({id: 1, method: 'test.Probe.Slow', args: []});
  location.replace('velmarine://app/index.html?again');
} else {
  post({id: 1, method: 'runtime.Window.Ready', args: []});
  setTimeout(() => post({id: 2, method: 'test.Probe.Report', args: [replies]}), 1500);
}
</script>)";
  std::vector<Asset> list{{"index.html", page}};
  AssetBundle assets(list);
  BridgeRegistry registry;
  std::atomic<int> slow_calls{0};
  // Sleeps 500 ms so its answer is ready only after the first load has already been replaced.
  auto slow = std::function<std::string()>([&] {
    ++slow_calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return std::string("late");
  });
  Json replies;
  WindowContextPtr ctx;
  // Saves what the second load received and quits once on_ready has supplied the context.
  auto report = std::function<void(Json)>([&](const Json& seen) {
    replies = seen;
    if (ctx) ctx->Quit();
  });
  ASSERT_TRUE(BindFunction(registry, "test.Probe.Slow", slow).has_value());
  ASSERT_TRUE(BindFunction(registry, "test.Probe.Report", report).has_value());
  ShellOptions options;
  options.title = "Velmarine test";
  options.assets = &assets;
  options.registry = &registry;
  options.on_ready = [&](const WindowContextPtr& window) { ctx = window; };
  Deadline deadline;
  GtkWindowShell shell;
  ASSERT_TRUE(shell.Run(options).has_value());
  // Called once, so only the first load asked for the slow answer.
  EXPECT_EQ(slow_calls.load(), 1);
  ASSERT_TRUE(replies.is_array()) << "the second load never reported";
  ASSERT_EQ(replies.size(), 1u) << replies.dump();
  // The page waits 1500 ms, longer than the 500 ms sleep, so a leaked "late" reply would already
  // be in the list.
  EXPECT_TRUE(replies[0]["result"].is_null()) << replies.dump();  // Ready's answer, not "late"
}

TEST(GtkWindowShellNoDisplay, FailsWithoutADisplay) {
  // GDK keeps its default display once opened, so the failure can only be seen in a process where
  // no earlier test opened one.
  if (gdk_display_get_default() != nullptr) GTEST_SKIP() << "GTK already has a display in this process";
  // Both the X11 and the Wayland variables are cleared, so GTK has no display to connect to.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  AssetBundle assets({});
  BridgeRegistry registry;
  ShellOptions options;
  options.assets = &assets;
  options.registry = &registry;
  GtkWindowShell shell;
  auto status = shell.Run(options);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "cannot open display");
}

}  // namespace
}  // namespace velmarine::platform
