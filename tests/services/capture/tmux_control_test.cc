// The tmux adapter's control-mode client against a real tmux server: the same answers
// as a process per command, typed bytes delivered exactly, answers paired with their
// commands while notifications stream in between, a server that goes and comes back,
// and the fallback when control mode is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "services/capture/tmux_adapter.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tmux_server.h"

namespace velmarine::capture {
namespace {

using namespace std::chrono_literals;
using testing::TmuxServer;
using Transport = TmuxAdapter::Transport;

bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::string Text(const Result<std::string>& r) {
  return r.has_value() ? "ok: " + *r : "error: " + r.error().message();
}

std::string Text(const Status& s) {
  return s.has_value() ? "ok" : "error: " + s.error().message();
}

std::string Text(const Result<std::vector<PaneInfo>>& r) {
  if (!r.has_value()) return "error: " + r.error().message();
  std::string out;
  for (const PaneInfo& p : *r) out += p.id + " " + p.adapter_type + " " + p.display_name + "\n";
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

// Error lines of the adapter's log.
class LogLines {
 public:
  CaptureLog Log() {
    return CaptureLog([this](LogLevel level, std::string_view message, const LogAttrs& attrs) {
      if (level != LogLevel::kError) return;
      std::string line(message);
      for (const auto& [key, value] : attrs) line += " " + key + "=" + value;
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// A session of two panes running the two commands, as a tmux process lists them.
std::vector<PaneInfo> TwoPanes(const std::string& session, const std::string& first, const std::string& second) {
  TmuxServer::Tmux({"new-session", "-d", "-s", session, "-x", "80", "-y", "24", first});
  TmuxServer::Tmux({"split-window", "-d", "-t", session, second});
  return TmuxAdapter(Transport::kProcessPerCommand).Discover(Context::Background()).value_or(std::vector<PaneInfo>{});
}

// Two sessions: "alpha" (two windows, one split) and "beta" (one pane), with text of
// several kinds on screen. The control client attaches to alpha, the session with more
// panes, so beta's panes send it no output notifications.
void StartPanes() {
  TmuxServer::Tmux({"new-session", "-d", "-s", "alpha", "-x", "60", "-y", "20",
                    "printf 'caf\\303\\251\\ttab \\342\\202\\254 $HOME %s\\n' '#{pane_id}'; exec sleep 600"});
  TmuxServer::Tmux({"split-window", "-d", "-t", "alpha", "echo second pane; exec sleep 600"});
  TmuxServer::Tmux({"new-window", "-d", "-t", "alpha:5", "sh"});
  TmuxServer::Tmux({"new-session", "-d", "-s", "beta", "-x", "50", "-y", "10", "sh"});
}

// Each operation's result through the control client and through tmux processes, in
// turn on the same panes, is the same.
TEST(TmuxControl, SameResultsAsAProcessPerCommand) {
  TmuxServer server;
  StartPanes();
  const std::vector<std::string> list_windows = {"list-windows", "-a", "-F",
                                                 "#{session_name}:#{window_index} #{window_width}x#{window_height}"};
  const std::string windows = TmuxServer::Tmux(list_windows);
  TmuxAdapter control(Transport::kControlClient);
  TmuxAdapter process(Transport::kProcessPerCommand);
  auto panes = process.Discover(Context::Background());
  ASSERT_TRUE(panes.has_value() && panes->size() == 4u) << Text(panes);
  const PaneInfo beta = panes->back();
  ASSERT_EQ(beta.display_name, "beta:0.0");
  ASSERT_TRUE(Eventually(
      [&] { return Text(process.Capture(Context::Background(), (*panes)[1])).find("second") != std::string::npos; }));

  struct Row {
    std::string what;
    std::function<std::string(TmuxAdapter&)> run;
  };
  std::vector<Row> rows = {
      {"available", [](TmuxAdapter& t) { return std::to_string(t.IsAvailable(Context::Background())); }},
      {"discover", [](TmuxAdapter& t) { return Text(t.Discover(Context::Background())); }},
      {"gone pane", [](TmuxAdapter& t) { return Text(t.Capture(Context::Background(), PaneInfo{.id = "tmux:%99"})); }},
      {"send to gone pane",
       [](TmuxAdapter& t) { return Text(t.WriteInput(Context::Background(), PaneInfo{.id = "tmux:%99"}, "x")); }},
      {"target without prefix",
       [](TmuxAdapter& t) { return Text(t.Capture(Context::Background(), PaneInfo{.id = "alpha:0.1"})); }},
  };
  for (const PaneInfo& pane : *panes) {
    rows.push_back({"capture " + pane.display_name,
                    [pane](TmuxAdapter& t) { return Text(t.Capture(Context::Background(), pane)); }});
  }
  for (const Row& row : rows) {
    std::string by_process = row.run(process);
    EXPECT_EQ(row.run(control), by_process) << row.what;
    EXPECT_EQ(row.run(control), by_process) << row.what << ", asked again";
  }
  EXPECT_EQ(TmuxServer::Tmux(list_windows), windows) << "no session added, no window resized";
  EXPECT_EQ(TmuxServer::Tmux({"list-clients", "-F", "#{client_control_mode} #{session_name}"}), "1 alpha\n");
  std::string first = Text(control.Capture(Context::Background(), panes->front()));
  EXPECT_NE(first.find("caf\xc3\xa9"), std::string::npos) << first;
  EXPECT_NE(first.find("\xe2\x82\xac $HOME #{pane_id}"), std::string::npos) << first;

  // Typed through either, a pane outside the client's session shows the change at once.
  int marks = 0;
  for (TmuxAdapter* typist : {&control, &process}) {
    for (TmuxAdapter* reader : {&control, &process}) {
      std::string mark = "mark-" + std::to_string(++marks);
      ASSERT_TRUE(typist->WriteInput(Context::Background(), beta, "echo " + mark + "\n").has_value());
      ASSERT_TRUE(Eventually(
          [&] { return Text(process.Capture(Context::Background(), beta)).find(mark + "\n") != std::string::npos; }));
      EXPECT_EQ(Text(reader->Capture(Context::Background(), beta)), Text(process.Capture(Context::Background(), beta)));
    }
  }
}

// Changes to a quiet pane that it prints nothing for (its window resized, the pane
// killed) reach the next capture: they void what the adapter could otherwise reuse.
TEST(TmuxControl, QuietPaneChangedByTmuxIsCapturedAnew) {
  struct Case {
    std::string what;
    std::vector<std::string> change;
  };
  const std::vector<Case> cases = {
      {"window resized", {"resize-window", "-t", "quiet", "-y", "8"}},
      {"pane killed", {"kill-pane", "-t", "quiet.0"}},
  };
  for (const Case& c : cases) {
    TmuxServer server;
    std::vector<PaneInfo> panes =
        TwoPanes("quiet", "i=0; while [ $i -lt 30 ]; do i=$((i+1)); echo row $i; done; exec sleep 600", "sh");
    ASSERT_EQ(panes.size(), 2u);
    const PaneInfo pane = panes[0];
    TmuxAdapter control(Transport::kControlClient);
    TmuxAdapter process(Transport::kProcessPerCommand);
    ASSERT_TRUE(control.Discover(Context::Background()).has_value());
    ASSERT_TRUE(Eventually([&] { return Text(control.Capture(Context::Background(), pane)).ends_with("row 30"); }));
    std::string before = Text(control.Capture(Context::Background(), pane));
    ASSERT_EQ(Text(control.Capture(Context::Background(), pane)), before) << c.what;

    TmuxServer::Tmux(c.change);
    std::string now = Text(process.Capture(Context::Background(), pane));
    ASSERT_NE(now, before) << c.what;
    (void)control.Discover(Context::Background());  // as the next pass begins
    EXPECT_EQ(Text(control.Capture(Context::Background(), pane)), now) << c.what;
  }
}

// The bytes typed reach the program in the pane exactly, whatever tmux's command parser
// would make of them: quotes, $ and ~, ; and #, braces, control characters, non-ASCII.
TEST(TmuxControl, TypedBytesReachThePaneExactly) {
  const std::string text =
      "quote ' dq \" back \\ $HOME ~ ; # {x} #{pane_id} %1 \t tab \x01\x07 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82 "
      "-- -t";
  std::map<Transport, std::string> received;
  for (Transport transport : {Transport::kControlClient, Transport::kProcessPerCommand}) {
    TmuxServer server;
    std::string file = server.dir() + "/received";
    // A raw terminal without echo passes every byte to cat unchanged.
    TmuxServer::Tmux({"new-session", "-d", "-s", "raw", "stty raw -echo; echo ready; exec cat > " + file});
    TmuxAdapter tmux(transport);
    auto panes = tmux.Discover(Context::Background());
    ASSERT_TRUE(panes.has_value() && panes->size() == 1u) << Text(panes);
    ASSERT_TRUE(Eventually(
        [&] { return Text(tmux.Capture(Context::Background(), (*panes)[0])).find("ready") != std::string::npos; }));
    ASSERT_TRUE(tmux.WriteInput(Context::Background(), (*panes)[0], text).has_value());
    Eventually([&] { return ReadFile(file).size() >= text.size(); });
    received[transport] = ReadFile(file);
  }
  EXPECT_EQ(received[Transport::kControlClient], text);
  EXPECT_EQ(received[Transport::kProcessPerCommand], text);
}

// While a pane of the client's session prints without pause, its output notifications
// arrive between every command and its answer; each answer still belongs to its command,
// from several threads at once, and the printing pane is captured anew each time.
TEST(TmuxControl, AnswersStayPairedWhileOutputStreamsIn) {
  TmuxServer server;
  std::vector<PaneInfo> panes = TwoPanes("busy", "i=0; while :; do i=$((i+1)); echo tick $i; sleep 0.002; done",
                                         "echo quiet pane; exec sleep 600");
  ASSERT_EQ(panes.size(), 2u);
  const PaneInfo busy = panes[0];
  const PaneInfo quiet = panes[1];
  TmuxAdapter control(Transport::kControlClient);
  TmuxAdapter process(Transport::kProcessPerCommand);
  ASSERT_TRUE(Eventually([&] { return Text(process.Capture(Context::Background(), quiet)) == "ok: quiet pane"; }));
  const std::string listing = Text(process.Discover(Context::Background()));

  std::vector<std::thread> workers;
  std::mutex mu;
  std::vector<std::string> wrong;
  std::set<std::string> busy_screens;
  std::set<long> last_ticks;
  const auto end = std::chrono::steady_clock::now() + 500ms;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (std::chrono::steady_clock::now() < end) {
        std::string q = Text(control.Capture(Context::Background(), quiet));
        std::string l = Text(control.Discover(Context::Background()));
        std::string b = Text(control.Capture(Context::Background(), busy));
        std::lock_guard lock(mu);
        if (q != "ok: quiet pane") wrong.push_back(q);
        if (l != listing) wrong.push_back(l);
        size_t tick = b.rfind("tick ");
        if (tick == std::string::npos) {
          wrong.push_back(b);
          continue;
        }
        busy_screens.insert(b);
        last_ticks.insert(std::stol(b.substr(tick + 5)));
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " answers for another command, first:\n" << wrong.front();
  // A screen served from an earlier capture would stay the same for seconds: the
  // printing pane must show many different screens over the half second.
  ASSERT_FALSE(last_ticks.empty());
  EXPECT_GT(*last_ticks.rbegin() - *last_ticks.begin(), 10);
  EXPECT_GE(busy_screens.size(), 5u) << "the printing pane is captured anew";
}

// The server is killed while the adapter holds a client: with no server there are no
// panes and no error, and once a new server runs its panes are listed and read, never
// confused with the old server's panes of the same id.
TEST(TmuxControl, ServerKilledAndStartedAgain) {
  TmuxServer server;
  TmuxServer::Tmux({"new-session", "-d", "-s", "before", "echo old server; exec sleep 600"});
  LogLines log;
  TmuxAdapter tmux(Transport::kControlClient, log.Log());
  auto panes = tmux.Discover(Context::Background());
  ASSERT_TRUE(panes.has_value() && panes->size() == 1u) << Text(panes);
  const PaneInfo pane = (*panes)[0];
  ASSERT_TRUE(Eventually([&] { return Text(tmux.Capture(Context::Background(), pane)) == "ok: old server"; }));

  const pid_t server_pid = std::stoi(TmuxServer::Tmux({"display-message", "-p", "#{pid}"}));
  TmuxServer::Tmux({"kill-server"});
  // kill-server returns before the server has gone; until then a command may meet it on
  // its way out ("server exited unexpectedly"), through a process as much as here.
  ASSERT_TRUE(Eventually([&] { return kill(server_pid, 0) != 0; }));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Text(tmux.Discover(Context::Background())), "") << "pass " << i;
    EXPECT_TRUE(Text(tmux.Capture(Context::Background(), pane)).starts_with("error: ")) << "pass " << i;
  }

  TmuxServer::Tmux({"new-session", "-d", "-s", "after", "echo new server; exec sleep 600"});
  // A new client starts within a few passes.
  ASSERT_TRUE(Eventually([&] {
    (void)tmux.Discover(Context::Background());
    return !TmuxServer::Tmux({"list-clients"}).empty();
  }));
  ASSERT_TRUE(Eventually([&] { return Text(tmux.Discover(Context::Background())) == pane.id + " tmux after:0.0\n"; }))
      << Text(tmux.Discover(Context::Background()));
  EXPECT_TRUE(Eventually([&] { return Text(tmux.Capture(Context::Background(), pane)) == "ok: new server"; }))
      << Text(tmux.Capture(Context::Background(), pane));
  EXPECT_TRUE(tmux.WriteInput(Context::Background(), pane, "").has_value());
  EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();

  // Closing the adapter detaches its client and leaves nothing behind.
  ASSERT_TRUE(tmux.Close().has_value());
  EXPECT_TRUE(Eventually([] { return TmuxServer::Tmux({"list-clients"}).empty(); }));
  EXPECT_EQ(TmuxServer::Tmux({"list-sessions", "-F", "#{session_name}"}), "after\n");
}

// A tmux that refuses control mode: every command runs as a process with the same
// results, and the log says so once.
TEST(TmuxControl, RefusedControlModeFallsBackToProcesses) {
  TmuxServer server;
  TmuxServer::Tmux({"new-session", "-d", "-s", "old", "echo plain tmux; exec sleep 600"});
  std::string bin = server.dir() + "/bin";
  mkdir(bin.c_str(), 0700);
  {
    std::ofstream fake(bin + "/tmux");
    fake << "#!/bin/sh\n"
            "for a in \"$@\"; do [ \"$a\" = -C ] && { echo 'unknown option -- C' >&2; exit 1; }; done\n"
            "exec /usr/bin/tmux \"$@\"\n";
  }
  chmod((bin + "/tmux").c_str(), 0700);
  llm::ScopedEnv env;
  env.Set("PATH", bin + ":" + std::getenv("PATH"));

  LogLines log;
  TmuxAdapter tmux(Transport::kControlClient, log.Log());
  ASSERT_TRUE(tmux.IsAvailable(Context::Background()));
  for (int i = 0; i < 3; ++i) {
    auto panes = tmux.Discover(Context::Background());
    ASSERT_TRUE(panes.has_value() && panes->size() == 1u) << Text(panes);
    EXPECT_TRUE(Eventually([&] { return Text(tmux.Capture(Context::Background(), (*panes)[0])) == "ok: plain tmux"; }));
  }
  std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "tmux control mode unavailable, running a tmux process per command component=capture "
            "err=tmux control client exited: unknown option -- C");
}

}  // namespace
}  // namespace velmarine::capture
