// The application's shutdown in its real order, driven through browser mode in this
// process: a bridge call still holding an opened secret while the window closes, and
// terminal tabs whose shells must be hung up before the process ends.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "main/startup.h"
#include "platform/bind_method.h"
#include "platform/browser_shell.h"
#include "platform/locked_memory.h"
#include "platform/pty_child.h"
#include "tests/support/event_stream_client.h"
#include "tests/support/process_tree.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace velmarine::main {
namespace {

using namespace std::chrono_literals;

constexpr const char kSecret[] = "correct horse battery staple";

// testing.Secret.Hold, bound for this test only: opens a sealed secret into protected
// memory as an operation that uses one does, keeps it open until the test lets go, then
// reads it.
class SecretHolder final : public ExtraBinding {
 public:
  explicit SecretHolder(platform::SealedSecret sealed) : sealed_(std::move(sealed)) {}

  Status Bind(platform::BridgeRegistry& registry) override {
    return platform::BindFunction(registry, "testing.Secret.Hold",
                                  std::function<std::string()>([this] { return Hold(); }));
  }
  void SetContext(const platform::WindowContextPtr& /*ctx*/) override {}

  // True once a call holds the secret open.
  bool WaitHolding() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return holding_; });
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // What the call read after it was let go.
  std::string read() {
    std::lock_guard lock(mu_);
    return read_;
  }

 private:
  std::string Hold() {
    auto opened = platform::LockedMemory::Process().Open(sealed_);
    if (!opened.has_value()) return opened.error().message();
    std::unique_lock lock(mu_);
    holding_ = true;
    cv_.notify_all();
    // The test lets go as soon as the close hook has run, before the shell starts waiting
    // for running calls; the bound only keeps a failed test from hanging.
    cv_.wait_for(lock, 20s, [&] { return released_; });
    read_ = std::string((*opened)->view());
    return read_;
  }

  const platform::SealedSecret sealed_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false;   // guarded by mu_
  bool released_ = false;  // guarded by mu_
  std::string read_;       // guarded by mu_
};

// Browser mode's address, split into port and token.
struct Address {
  int port = 0;
  std::string token;
};

// The reply to one call, {"id", "result"} or {"id", "error"}; null when none came.
nlohmann::json Call(const Address& at, const std::string& method, const nlohmann::json& args) {
  httplib::Client client("127.0.0.1", at.port);
  client.set_read_timeout(30, 0);
  nlohmann::json body = {{"id", 1}, {"method", method}, {"args", args}};
  auto res = client.Post("/bridge/call", {{"X-Velmarine-Token", at.token}}, body.dump(), "application/json");
  return res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
}

// True once no process of session sid is left (within ten seconds).
bool NothingLeftOf(pid_t sid) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (testing::SessionMembers(sid).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The pty:output text of each tab the page has received so far.
std::map<std::string, std::string> TerminalOutput(testing::EventStreamClient& page) {
  std::map<std::string, std::string> out;
  std::istringstream in(page.received());
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("data: ")) continue;
    auto event = nlohmann::json::parse(line.substr(6), nullptr, false);
    if (event.is_discarded() || event.value("name", "") != "pty:output") continue;
    out[event["payload"]["tabId"].get<std::string>()] += event["payload"]["data"].get<std::string>();
  }
  return out;
}

// The process id a tab's shell printed as "pid=N", once it has (0 after ten seconds).
pid_t ShellPidOf(testing::EventStreamClient& page, const std::string& tab) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    std::smatch pid;
    std::string out = TerminalOutput(page)[tab];
    if (std::regex_search(out, pid, std::regex("pid=([0-9]+)\r"))) return std::stoi(pid[1]);
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

TEST(Shutdown, WipesProtectedMemoryOnlyAfterTheCallsAndTheTerminalTabsHaveEnded) {
  testing::TempHome home;
  llm::ScopedEnv env;
  llm::ClearLLMEnvironment(env);
  env.Set("SHELL", "bash");
  const std::filesystem::path history = std::filesystem::path(home.path()) / "tab-history";

  auto sealed = platform::LockedMemory::Process().Seal(kSecret);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  SecretHolder holder(*sealed);
  std::promise<std::string> url;
  platform::BrowserShell shell({.port = 0, .on_listening = [&](const std::string& u) { url.set_value(u); }});
  Status ran = Ok();
  std::chrono::steady_clock::time_point ended;
  std::thread application([&] {
    ran = RunApplication(shell, {.extras = {&holder}});
    ended = std::chrono::steady_clock::now();
  });

  std::smatch match;
  const std::string address = url.get_future().get();
  ASSERT_TRUE(std::regex_match(address, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))")));
  const Address at{.port = std::stoi(match[1]), .token = match[2]};
  testing::EventStreamClient page(at.port, at.token, "page");
  ASSERT_TRUE(page.WaitFor("200 OK"));

  // One tab whose shell saves its history when hung up, one whose shell ignores the
  // hang-up and must be killed after the grace period.
  for (const auto& [tab, typed] : std::map<std::string, std::string>{
           {"saves", "HISTFILE=" + history.string() + "; echo remembered; printf 'p%sd=%s\\n' i $$\r"},
           {"ignores", "trap '' HUP; printf 'p%sd=%s\\n' i $$; while :; do sleep 1; done\r"}}) {
    nlohmann::json opened = Call(at, "services.PTYService.OpenNewTerminal", {tab});
    ASSERT_EQ(opened.value("result", ""), tab) << opened.dump();
    nlohmann::json wrote = Call(at, "services.PTYService.WriteInput", {tab, typed});
    ASSERT_TRUE(wrote.contains("result")) << wrote.dump();
  }
  const pid_t saves = ShellPidOf(page, "saves");
  const pid_t ignores = ShellPidOf(page, "ignores");
  ASSERT_GT(saves, 0) << TerminalOutput(page)["saves"];
  ASSERT_GT(ignores, 0) << TerminalOutput(page)["ignores"];

  std::thread call([&] { Call(at, "testing.Secret.Hold", nlohmann::json::array()); });
  ASSERT_TRUE(holder.WaitHolding());
  {
    // Its connection goes at once, so that no idle connection holds up the server's stop.
    httplib::Client quit("127.0.0.1", at.port);
    ASSERT_TRUE(quit.Post("/bridge/quit", {{"X-Velmarine-Token", at.token}}, "", "application/json"));
  }
  // The page's stream ends once the close hook has run: the window is closing, and a
  // call is still in flight.
  ASSERT_TRUE(page.WaitEnded(20s));
  auto quitted = std::chrono::steady_clock::now();
  {
    auto still_open = platform::LockedMemory::Process().Open(*sealed);
    EXPECT_TRUE(still_open.has_value()) << "wiped under a running call: " << still_open.error().message();
  }
  holder.Release();
  call.join();
  application.join();

  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(holder.read(), kSecret) << "the call read its secret whole";
  auto after = platform::LockedMemory::Process().Open(*sealed);
  ASSERT_FALSE(after.has_value()) << "protected memory is wiped at the end";
  EXPECT_EQ(after.error().message(), "the sealed secret cannot be opened: its key was wiped");

  // Both tabs ended before the process would: hung up (the history was written), the
  // one that ignored it killed after the grace period, nothing of either left.
  std::ifstream saved(history);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}),
            "HISTFILE=" + history.string() + "; echo remembered; printf 'p%sd=%s\\n' i $$\n");
  EXPECT_TRUE(NothingLeftOf(saves));
  EXPECT_TRUE(NothingLeftOf(ignores));
  EXPECT_GE(ended - quitted, platform::kHangUpGrace) << "the grace period was given";
}

}  // namespace
}  // namespace velmarine::main
