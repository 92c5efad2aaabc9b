// The executable in browser mode, as a user runs it: a real process, real HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "base/process.h"
#include "tests/support/audit_rows.h"
#include "tests/support/child_process.h"
#include "tests/support/event_stream_client.h"
#include "tests/support/sshd_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/x11/xvfb_display.h"

namespace velmarine::testing {
namespace {

using namespace std::chrono_literals;

class ServeProcess : public ::testing::Test {
 protected:
  void Start(std::map<std::string, std::string> env = {}) {
    env["HOME"] = home_.path();
    // Terminal capture looks for tmux servers: only a private (empty) socket directory.
    env["TMUX_TMPDIR"] = home_.path();
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{VELMARINE_BIN, "--serve"}, env);
    ASSERT_TRUE(child_->ok());
    auto line = child_->ReadLine(30s);
    ASSERT_TRUE(line.has_value()) << child_->Stderr();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        *line, match, std::regex(R"(Velmarine is serving on http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))")))
        << *line;
    port_ = std::stoi(match[1]);
    token_ = match[2];
  }

  std::string Call(const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Post("/bridge/call", {{"X-Velmarine-Token", token_}}, body, "application/json");
    return res ? res->body : "";
  }

  std::vector<nlohmann::json> Events(const std::string& name) {
    std::vector<nlohmann::json> found;
    for (const auto& row : AuditRows(home_.path())) {
      if (row.value("event", "") == name) found.push_back(row);
    }
    return found;
  }

  TempHome home_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
  std::string token_;
};

TEST_F(ServeProcess, PageListeningStartsTheSessionAndQuitEndsItWithTheSameId) {
  Start();
  EXPECT_EQ(Call(R"({"id":1,"method":"main.App.GetVersion","args":[]})"), R"({"id":1,"result":"dev"})");
  EXPECT_TRUE(Events("session_start").empty());  // no page listens yet
  EventStreamClient stream(port_, token_, "page");
  ASSERT_TRUE(stream.WaitFor("200 OK"));
  for (int i = 0; i < 100 && Events("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
  auto starts = Events("session_start");
  ASSERT_EQ(starts.size(), 1u);
  std::string session = starts[0]["session_id"];
  EXPECT_TRUE(
      std::regex_match(session, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  httplib::Client client("127.0.0.1", port_);
  auto quit = client.Post("/bridge/quit", {{"X-Velmarine-Token", token_}}, "", "text/plain");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  EXPECT_EQ(child_->Wait(20s), 0);
  auto ends = Events("session_end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["session_id"], session);
}

TEST_F(ServeProcess, SigtermRunsTheCloseHookAndExitsZero) {
  Start();
  EventStreamClient stream(port_, token_, "page");
  for (int i = 0; i < 100 && Events("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(Events("session_start").size(), 1u);
  child_->Signal(SIGTERM);
  EXPECT_EQ(child_->Wait(20s), 0);
  EXPECT_EQ(Events("session_end").size(), 1u);
}

TEST_F(ServeProcess, InterruptEndsWithStatusOneAndNoSessionEnd) {
  Start();
  EventStreamClient stream(port_, token_, "page");
  for (int i = 0; i < 100 && Events("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(Events("session_start").size(), 1u);
  child_->Signal(SIGINT);
  EXPECT_EQ(child_->Wait(20s), 1);
  EXPECT_TRUE(Events("session_end").empty());
}

TEST_F(ServeProcess, ScanOfLoopbackTargetStreamsItsEventsToTheEnd) {
  const std::string dir = home_.path() + "/.velmarine";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/config.yaml") << "scanner_enabled: true\n";
  // A port nothing listens on: the kernel refuses it at once.
  const int port = SshdServer::FreePort();
  Start();
  EventStreamClient stream(port_, token_, "page");
  ASSERT_TRUE(stream.WaitFor("200 OK"));
  for (int i = 0; i < 100 && Events("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
  const std::string reply = Call(R"({"id":7,"method":"scanner.ScanService.Start","args":[{"targets":["127.0.0.1-3"],)"
                                 R"("maxProbes":16,"ports":[)" +
                                 std::to_string(port) + "]}]}");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(reply, match, std::regex(R"re(\{"id":7,"result":"(scan-[0-9a-f]{16})"\})re"))) << reply;
  const std::string id = match[1];
  ASSERT_TRUE(stream.WaitFor("scan:done")) << stream.received();
  const std::string events = stream.received();
  for (const char* ip : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
    EXPECT_NE(events.find(R"("row":{"ip":")" + std::string(ip) + R"(","port":)" + std::to_string(port) +
                          R"(,"state":"closed"})"),
              std::string::npos)
        << ip << " in " << events;
  }
  EXPECT_NE(events.find(R"("stats":{"total":3,"ssh":0,"filtered":0,"closed":3,"durationMs":)"), std::string::npos);
  EXPECT_EQ(Call(R"({"id":8,"method":"scanner.ScanService.Stop","args":[")" + id + R"("]})"),
            R"({"id":8,"error":"Stop(\")" + id + R"(\"): no running scan with that id"})");
}

// A second browser-mode server on the same data directory, as a user runs one next to
// an open window: its own connection details.
struct SecondServer {
  std::unique_ptr<ChildProcess> child;
  int port = 0;
  std::string token;
};

SecondServer StartServer(const std::string& home) {
  SecondServer server;
  server.child =
      std::make_unique<ChildProcess>(std::vector<std::string>{VELMARINE_BIN, "--serve"},
                                     std::map<std::string, std::string>{{"HOME", home}, {"TMUX_TMPDIR", home}});
  auto line = server.child->ReadLine(30s);
  std::smatch match;
  if (line && std::regex_match(*line, match, std::regex(R"(.* http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) {
    server.port = std::stoi(match[1]);
    server.token = match[2];
  }
  return server;
}

int Quit(int port, const std::string& token, ChildProcess& child) {
  httplib::Client client("127.0.0.1", port);
  client.Post("/bridge/quit", {{"X-Velmarine-Token", token}}, "", "text/plain");
  return child.Wait(20s).value_or(-1);
}

ProcessResult VerifyLogs(const std::string& home) {
  auto run = RunProcess(Context::WithTimeout(Context::Background(), 60s),
                        {VELMARINE_BIN, "audit", "verify", home + "/.velmarine/logs"});
  return run.value_or(ProcessResult{.exit_code = -1});
}

// The app:warning payloads a page received.
std::vector<nlohmann::json> Warnings(EventStreamClient& stream) {
  std::vector<nlohmann::json> found;
  std::istringstream in(stream.received());
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("data: ")) continue;
    auto event = nlohmann::json::parse(line.substr(6), nullptr, false);
    if (event.is_object() && event.value("name", "") == "app:warning") found.push_back(event["payload"]);
  }
  return found;
}

TEST_F(ServeProcess, SecondServerOnTheSameDataAuditsIntoItsOwnSideLogAndWarnsItsPage) {
  Start();
  EventStreamClient first(port_, token_, "page");
  for (int i = 0; i < 100 && Events("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(Events("session_start").size(), 1u);

  SecondServer second = StartServer(home_.path());
  ASSERT_GT(second.port, 0) << second.child->Stderr();
  EventStreamClient page(second.port, second.token, "page");
  ASSERT_TRUE(page.WaitFor("app:warning", 30s)) << page.received();
  auto warnings = Warnings(page);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["code"], "audit_log_in_use");
  const std::string logs = home_.path() + "/.velmarine/logs";
  EXPECT_NE(warnings[0]["message"].get<std::string>().find("Another Velmarine is writing the audit log in " + logs),
            std::string::npos)
      << warnings[0];
  // The first page hears nothing of it.
  EXPECT_TRUE(Warnings(first).empty());

  // The second run's session lives in its side log, named by its session id.
  std::vector<std::filesystem::path> sides;
  for (const auto& item : std::filesystem::directory_iterator(logs + "/sessions")) sides.push_back(item.path());
  ASSERT_EQ(sides.size(), 1u);
  std::vector<nlohmann::json> side_rows;
  for (int i = 0; i < 100 && side_rows.empty(); ++i) {
    side_rows = AuditRowsIn(sides[0]);
    if (side_rows.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(side_rows.size(), 1u);
  EXPECT_EQ(side_rows[0]["event"], "session_start");
  EXPECT_EQ(side_rows[0]["session_id"], sides[0].filename().string());
  EXPECT_EQ(Events("session_start").size(), 1u);  // the main log has only the first run's

  EXPECT_EQ(Quit(second.port, second.token, *second.child), 0);
  EXPECT_EQ(Quit(port_, token_, *child_), 0);
  child_.reset();
  auto verified = VerifyLogs(home_.path());
  EXPECT_EQ(verified.exit_code, 0) << verified.stderr_text;
  EXPECT_NE(verified.stdout_text.find("audit chain valid: 2 entries in 1 file\n"), std::string::npos)
      << verified.stdout_text;
  EXPECT_NE(verified.stdout_text.find("side log sessions/" + sides[0].filename().string() +
                                      ":\naudit chain valid: 2 entries in 1 file\n"),
            std::string::npos)
      << verified.stdout_text;
}

TEST_F(ServeProcess, BrokenLogIsRecordedTheSessionIsAuditedAndThePageIsWarned) {
  Start();
  {
    EventStreamClient stream(port_, token_, "page");
    for (int i = 0; i < 100 && Events("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
  }
  httplib::Client client("127.0.0.1", port_);
  client.Post("/bridge/quit", {{"X-Velmarine-Token", token_}}, "", "text/plain");
  ASSERT_EQ(child_->Wait(20s), 0);
  // Rewrite who started the session: the link to the next row breaks.
  const std::string logs = home_.path() + "/.velmarine/logs";
  std::string file;
  for (const auto& item : std::filesystem::directory_iterator(logs)) {
    if (item.path().extension() == ".jsonl") file = item.path().string();
  }
  ASSERT_FALSE(file.empty());
  std::vector<std::string> lines;
  {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 2u);
  auto row = nlohmann::ordered_json::parse(lines[0]);
  row["session_id"] = "00000000-0000-4000-8000-000000000000";
  std::ofstream(file, std::ios::trunc) << row.dump() << "\n" << lines[1] << "\n";

  Start();
  EventStreamClient stream(port_, token_, "page");
  ASSERT_TRUE(stream.WaitFor("app:warning", 30s)) << stream.received();
  auto warnings = Warnings(stream);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["code"], "audit_chain_broken");
  const std::string message = warnings[0]["message"];
  EXPECT_NE(message.find("entry 1 prev_hash does not match previous hash (in "), std::string::npos) << message;
  // Auditing went on: the break row, then this run's session.
  std::vector<nlohmann::json> rows;
  for (int i = 0; i < 100; ++i) {
    rows = AuditRowsIn(logs);
    if (rows.size() >= 4) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2]["event"], "audit_chain_broken");
  EXPECT_EQ(rows[3]["event"], "session_start");
  EXPECT_EQ(rows[2]["session_id"], rows[3]["session_id"]);
  EXPECT_EQ(Quit(port_, token_, *child_), 0);
  child_.reset();

  auto verified = VerifyLogs(home_.path());
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_NE(verified.stderr_text.find("audit: the chain was restarted after this break"), std::string::npos)
      << verified.stderr_text;
  EXPECT_EQ(verified.stdout_text.rfind("audit chain valid from the last restart on: 3 entries in 1 file\n", 0), 0u)
      << verified.stdout_text;
}

TEST_F(ServeProcess, UnusableLogFolderLeavesTheSessionUnauditedAndSaysSo) {
  std::filesystem::create_directories(home_.path() + "/.velmarine");
  std::ofstream(home_.path() + "/.velmarine/logs") << "not a folder";
  Start();
  EventStreamClient stream(port_, token_, "page");
  ASSERT_TRUE(stream.WaitFor("app:warning", 30s)) << stream.received();
  auto warnings = Warnings(stream);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["code"], "audit_unavailable");
  EXPECT_EQ(
      warnings[0]["message"].get<std::string>().rfind("This session is not audited: audit: create log directory: ", 0),
      0u)
      << warnings[0];
  EXPECT_EQ(Call(R"({"id":1,"method":"main.App.GetVersion","args":[]})"), R"({"id":1,"result":"dev"})");
}

TEST(CommandLine, OnlyTheFirstArgumentIsExamined) {
  TempHome home;
  auto ctx = Context::WithTimeout(Context::Background(), std::chrono::seconds(60));
  auto version = RunProcess(ctx, {VELMARINE_BIN, "--version", "--serve"});
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(version->stdout_text, "velmarine dev\n");
  auto help = RunProcess(ctx, {VELMARINE_BIN, "--help"});
  EXPECT_NE(help->stdout_text.find("--serve [--port N]"), std::string::npos);
  // Anything else starts the window, which cannot open without a display.
  auto window = RunProcess(ctx, {VELMARINE_BIN, "--bogus", "--serve"},
                           {.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"HOME", home.path()}}});
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->exit_code, 0);
  EXPECT_EQ(window->stderr_text, "Error: cannot open display\n");
  auto bad_port = RunProcess(ctx, {VELMARINE_BIN, "--serve", "--port", "99999"});
  EXPECT_EQ(bad_port->exit_code, 2);
}

}  // namespace
}  // namespace velmarine::testing

namespace velmarine::testing {
namespace {

class ServeTerminal : public ServeProcess {};

TEST_F(ServeTerminal, LocalShellTabOpensEchoesResizesAndClosesOverTheBridge) {
  Start({{"SHELL", "/bin/sh"}});
  EventStreamClient stream(port_, token_, "page");
  ASSERT_TRUE(stream.WaitFor("200 OK"));
  for (int i = 0; i < 100 && Events("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Call(R"({"id":1,"method":"services.PTYService.OpenNewTerminal","args":["tab-7"]})"),
            R"({"id":1,"result":"tab-7"})");
  EXPECT_EQ(
      Call(R"({"id":2,"method":"services.PTYService.WriteInput","args":["tab-7","echo \"x-$((6*7))\"; stty size\r"]})"),
      R"({"id":2,"result":null})");
  EXPECT_TRUE(stream.WaitFor("x-42")) << stream.received();
  EXPECT_TRUE(stream.WaitFor("40 120"));
  Call(R"({"id":3,"method":"services.PTYService.ResizeTerminal","args":["tab-7",100,30]})");
  Call(R"({"id":4,"method":"services.PTYService.WriteInput","args":["tab-7","stty size\r"]})");
  EXPECT_TRUE(stream.WaitFor("30 100")) << stream.received();
  EXPECT_EQ(Call(R"({"id":5,"method":"services.PTYService.CloseTerminal","args":["tab-7"]})"),
            R"({"id":5,"result":null})");
  EXPECT_TRUE(stream.WaitFor(R"("pty:closed")")) << stream.received();
  EXPECT_EQ(Call(R"({"id":6,"method":"services.PTYService.ResizeTerminal","args":["tab-7",80,24]})"),
            R"({"id":6,"result":null})");
}

TEST_F(ServeTerminal, SshTabAgainstARealServerOverTheBridge) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = home_.path() + "/id_bridge";
  auto made = RunProcess(Context::Background(), {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key});
  ASSERT_TRUE(made.has_value() && made->exit_code == 0);
  sshd.AuthorizeKey(key + ".pub");
  Start();
  EventStreamClient stream(port_, token_, "page");
  ASSERT_TRUE(stream.WaitFor("200 OK"));
  for (int i = 0; i < 100 && Events("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
  const std::string port = std::to_string(sshd.port());
  EXPECT_EQ(Call(R"({"id":1,"method":"services.PTYService.CheckHostKeyTrust","args":["127.0.0.1",)" + port + "]}"),
            R"({"id":1,"result":{"known":false,"changed":false,"keyType":"ssh-ed25519","fingerprint":")" +
                sshd.HostKeyFingerprint() + R"("}})");
  EXPECT_EQ(Call(R"({"id":2,"method":"services.PTYService.OpenRemoteTerminal","args":["ssh:9",{"kind":"ssh",)"
                 R"("host":"127.0.0.1","port":)" +
                 port + R"(,"username":")" + SshdServer::User() + R"(","authType":"privatekey","privateKeyPath":")" +
                 key + R"("}]})"),
            R"({"id":2,"result":"ssh:9"})");
  Call(R"({"id":3,"method":"services.PTYService.WriteInput","args":["ssh:9","echo \"ssh-$((6*7))\"; exit\r"]})");
  EXPECT_TRUE(stream.WaitFor("ssh-42")) << stream.received();
  EXPECT_TRUE(stream.WaitFor(R"("pty:closed")")) << stream.received();
  EXPECT_EQ(Call(R"({"id":4,"method":"services.PTYService.CheckHostKeyTrust","args":["127.0.0.1",)" + port + "]}"),
            R"({"id":4,"result":{"known":true,"changed":false,"keyType":"ssh-ed25519","fingerprint":")" +
                sshd.HostKeyFingerprint() + R"("}})");
}

}  // namespace
}  // namespace velmarine::testing

namespace velmarine::testing {
namespace {

class ServeServices : public ServeProcess {
 protected:
  // Starts browser mode with env and waits until the page's session has begun.
  void StartSession(std::map<std::string, std::string> env = {}) {
    Start(std::move(env));
    stream_ = std::make_unique<EventStreamClient>(port_, token_, "page");
    ASSERT_TRUE(stream_->WaitFor("200 OK"));
    for (int i = 0; i < 100 && Events("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Events("session_start").size(), 1u);
  }

  std::unique_ptr<EventStreamClient> stream_;
};

TEST_F(ServeServices, CopyToClipboardUsesTheDesktopClipboardAndIsAudited) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  StartSession({{"DISPLAY", display.name()}, {"WAYLAND_DISPLAY", ""}});
  EXPECT_EQ(Call(R"({"id":1,"method":"services.CommandService.CheckWayland","args":[]})"), R"({"id":1,"result":null})");
  EXPECT_EQ(Call(R"({"id":2,"method":"services.CommandService.CopyToClipboard","args":["ip -br addr"]})"),
            R"({"id":2,"result":null})");
  auto read = RunProcess(Context::Background(), {"xclip", "-o", "-selection", "clipboard"},
                         {.env = {{"DISPLAY", display.name()}}});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->stdout_text, "ip -br addr");
  auto copied = Events("command_copied");
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0]["content"], "ip -br addr");
  EXPECT_EQ(copied[0]["session_id"], Events("session_start")[0]["session_id"]);
}

TEST_F(ServeServices, SavedHostsOverTheBridge) {
  StartSession();
  const auto save = nlohmann::json::parse(
      Call(R"({"id":1,"method":"services.RemoteService.SaveRemoteHost","args":[{"Kind":"ssh","Name":"lab",)"
           R"("Host":"127.0.0.1","Port":2222,"Username":"ops","AuthType":"password","Team":"forged"},"",""]})"));
  ASSERT_TRUE(save.contains("result")) << save.dump();
  const nlohmann::json& host = save["result"];
  const std::string id = host.value("ID", "");
  EXPECT_EQ(id.size(), 36u) << host.dump();
  EXPECT_EQ(host["Port"], 2222);
  EXPECT_FALSE(host.contains("Team")) << host.dump();  // metadata never comes from the page
  ASSERT_TRUE(stream_->WaitFor(R"({"name":"remote:hosts-changed","payload":null})")) << stream_->received();

  const auto listed =
      nlohmann::json::parse(Call(R"({"id":2,"method":"services.RemoteService.ListRemoteHostsWithStatus","args":[]})"));
  ASSERT_EQ(listed["result"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["result"][0]["host"], host);
  EXPECT_EQ(listed["result"][0]["hasCredential"], false);

  EXPECT_EQ(Call(R"({"id":3,"method":"services.RemoteService.RenameRemoteHost","args":["nope","x"]})"),
            R"({"id":3,"error":"remote host \"nope\" not found"})");
  EXPECT_EQ(Call(R"({"id":4,"method":"services.RemoteService.TouchRemoteHost","args":[")" + id + R"("]})"),
            R"({"id":4,"result":null})");
  EXPECT_EQ(Call(R"({"id":5,"method":"services.RemoteService.ForgetRemoteHost","args":[")" + id + R"("]})"),
            R"({"id":5,"result":null})");
  EXPECT_EQ(Call(R"({"id":6,"method":"services.RemoteService.ListRemoteHosts","args":[]})"), R"({"id":6,"result":[]})");
  // A record of the wrong shape fails with the decoder's text, naming the key.
  const auto bad = nlohmann::json::parse(
      Call(R"({"id":7,"method":"services.RemoteService.SaveRemoteHost","args":[{"Port":"22"},"",""]})"));
  EXPECT_NE(bad.value("error", "").find("Port"), std::string::npos) << bad.dump();
}

}  // namespace
}  // namespace velmarine::testing
