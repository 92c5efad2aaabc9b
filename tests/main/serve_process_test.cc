// The executable in browser mode, as a user runs it: a real process, real HTTP.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "base/process.h"
#include "tests/platform/raw_http_client.h"
#include "tests/support/audit_rows.h"
#include "tests/support/child_process.h"
#include "tests/support/event_stream_client.h"
#include "tests/support/sshd_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/x11/xvfb_display.h"

namespace velmarine::testing {
namespace {

using namespace std::chrono_literals;

// Asks a server to quit as its page does, and waits for its exit status (-1 when it
// does not end within 20 s).
int Quit(int port, const std::string& token, ChildProcess& child) {
  httplib::Client client("127.0.0.1", port);
  client.Post("/bridge/quit", {{"X-Velmarine-Token", token}}, "", "application/json");
  return child.Wait(20s).value_or(-1);
}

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
  auto quit = client.Post("/bridge/quit", {{"X-Velmarine-Token", token_}}, "", "application/json");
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

// Secrets live in the process's memory: it writes no core file and, for processes of
// the same user, cannot be attached to or read through /proc.
TEST_F(ServeProcess, WritesNoCoreFileAndIsOutOfReachOfOtherProcesses) {
  Start();
  const std::string proc = "/proc/" + std::to_string(child_->pid());
  std::ifstream limits(proc + "/limits");
  std::string core;
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with("Max core file size")) core = line;
  }
  EXPECT_TRUE(std::regex_match(core, std::regex(R"(Max core file size\s+0\s+0\s+bytes\s*)"))) << core;
  // Not dumpable: the kernel hands the process's /proc files to root and refuses
  // ptrace to anyone without CAP_SYS_PTRACE. Seen only by a test that is not root; a
  // root test would be let in either way.
  if (::geteuid() != 0) {
    struct stat info {};
    ASSERT_EQ(::stat((proc + "/status").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    std::ifstream environ(proc + "/environ");
    std::string text;
    EXPECT_FALSE(std::getline(environ, text)) << "the environment of the process is readable";
  }
  EXPECT_EQ(Quit(port_, token_, *child_), 0) << child_->Stderr();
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
  ASSERT_EQ(Quit(port_, token_, *child_), 0);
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
                 key + R"(","approvedHostKeyFingerprint":")" + sshd.HostKeyFingerprint() + R"("}]})"),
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

// In browser mode the page copies into the browser's clipboard, so a Wayland session
// without any clipboard tool is no reason to warn that copying will not work.
TEST_F(ServeServices, BrowserModeGivesNoWaylandClipboardWarning) {
  StartSession({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}, {"PATH", "/nonexistent"}});
  EXPECT_EQ(Call(R"({"id":1,"method":"services.CommandService.CheckWayland","args":[]})"), R"({"id":1,"result":null})");
  EXPECT_EQ(stream_->received().find("WAYLAND_CLIPBOARD"), std::string::npos) << stream_->received();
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

namespace velmarine::testing {
namespace {

// Browser mode against pages of other local servers and against clients that try to
// hold it up, with the real executable and a real shell behind the bridge.
class ServeGuard : public ServeProcess {
 protected:
  void SetUp() override {
    Start({{"SHELL", "/bin/sh"}});
    stream_ = std::make_unique<EventStreamClient>(port_, token_, "page");
    ASSERT_TRUE(stream_->WaitFor("200 OK"));
    for (int i = 0; i < 100 && Events("session_start").empty(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(Events("session_start").size(), 1u);
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }

  // The call the page makes, timed.
  std::string TimedCall(const std::string& body, std::chrono::milliseconds& took) {
    const auto start = std::chrono::steady_clock::now();
    std::string reply = Call(body);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return reply;
  }

  // Opens tab and has its shell create file; the file's appearance proves both calls
  // ran.
  void OpenAndTouch(const std::string& tab, const std::string& file) {
    ASSERT_EQ(Call(R"({"id":1,"method":"services.PTYService.OpenNewTerminal","args":[")" + tab + R"("]})"),
              R"({"id":1,"result":")" + tab + R"("})");
    ASSERT_EQ(Call(R"({"id":2,"method":"services.PTYService.WriteInput","args":[")" + tab + R"(","touch )" + file +
                   R"(\r"]})"),
              R"({"id":2,"result":null})");
  }

  static bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(path)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::unique_ptr<EventStreamClient> stream_;
};

TEST_F(ServeGuard, APageOfAnotherLocalPortCannotOpenATerminal) {
  const std::string marker = home_.path() + "/pwned";
  const std::string cookie = "velmarine_session=" + token_;  // the browser sends it to every loopback port
  const std::string foreign = "http://127.0.0.1:" + std::to_string(port_ + 1);
  const std::string open = R"({"id":1,"method":"services.PTYService.OpenNewTerminal","args":["evil"]})";
  const std::string write =
      R"({"id":2,"method":"services.PTYService.WriteInput","args":["evil","touch )" + marker + R"(\r"]})";
  struct Case {
    std::string what;
    std::string content_type;
    std::map<std::string, std::string> headers;
    int status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a form",
       "application/x-www-form-urlencoded",
       {{"Origin", foreign}, {"Sec-Fetch-Site", "same-site"}},
       403,
       "forbidden: requests from other sites are refused"},
      {"a text form or a simple fetch",
       "text/plain",
       {{"Origin", foreign}, {"Sec-Fetch-Site", "same-site"}},
       403,
       "forbidden: requests from other sites are refused"},
      {"JSON after a preflight",
       "application/json",
       {{"Origin", foreign}},
       403,
       "forbidden: requests from other sites are refused"},
      {"another loopback name",
       "application/json",
       {{"Origin", "http://localhost:" + std::to_string(port_)}},
       403,
       "forbidden: requests from other sites are refused"},
      {"a browser that sends no Origin, as text",
       "text/plain",
       {},
       415,
       "unsupported media type: send calls as application/json"},
      {"a browser that sends no Origin, as a form",
       "application/x-www-form-urlencoded",
       {},
       415,
       "unsupported media type: send calls as application/json"},
      {"a browser that marks another site",
       "application/json",
       {{"Sec-Fetch-Site", "same-site"}},
       403,
       "forbidden: requests from other sites are refused"},
  };
  for (const Case& c : cases) {
    for (const std::string& body : {open, write}) {
      httplib::Client client("127.0.0.1", port_);
      httplib::Headers headers = {{"Cookie", cookie}};
      for (const auto& [name, value] : c.headers) headers.emplace(name, value);
      auto res = client.Post("/bridge/call", headers, body, c.content_type.c_str());
      ASSERT_TRUE(res) << c.what;
      EXPECT_EQ(res->status, c.status) << c.what;
      EXPECT_EQ(res->body, c.text) << c.what;
      for (const auto& [name, value] : res->headers) {
        EXPECT_FALSE(std::string_view(name).starts_with("Access-Control-")) << c.what << ": " << name;
      }
    }
  }
  httplib::Client client("127.0.0.1", port_);
  auto preflight = client.Options("/bridge/call", {{"Origin", foreign},
                                                   {"Access-Control-Request-Method", "POST"},
                                                   {"Access-Control-Request-Headers", "content-type"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 403);
  for (const auto& [name, value] : preflight->headers) {
    EXPECT_FALSE(std::string_view(name).starts_with("Access-Control-")) << name;
  }

  // The same two calls from the page itself do what the forged ones would have done.
  const std::string legit = home_.path() + "/legit";
  OpenAndTouch("tab-ok", legit);
  ASSERT_TRUE(WaitForFile(legit)) << stream_->received();
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_NE(stream_->received().find(R"("tabId":"tab-ok")"), std::string::npos);
  EXPECT_EQ(stream_->received().find(R"("tabId":"evil")"), std::string::npos) << stream_->received();
}

TEST_F(ServeGuard, QuitNeedsJsonAndTheRightOrigin) {
  httplib::Client client("127.0.0.1", port_);
  const httplib::Headers token = {{"X-Velmarine-Token", token_}};
  EXPECT_EQ(client.Post("/bridge/quit", token, "", "text/plain")->status, 415);
  EXPECT_EQ(client.Post("/bridge/quit", token, "", "application/x-www-form-urlencoded")->status, 415);
  EXPECT_EQ(client
                .Post("/bridge/quit", {{"Cookie", "velmarine_session=" + token_}, {"Origin", "http://127.0.0.1:1"}}, "",
                      "application/json")
                ->status,
            403);
  EXPECT_FALSE(child_->Wait(500ms).has_value());  // still running
  EXPECT_EQ(Call(R"({"id":1,"method":"main.App.GetVersion","args":[]})"), R"({"id":1,"result":"dev"})");
  EXPECT_TRUE(Events("session_end").empty());
}

TEST_F(ServeGuard, ThePageCarriesItsPolicyAndMayNotBeFramed) {
  httplib::Client client("127.0.0.1", port_);
  auto page = client.Get("/?token=" + token_);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find(R"(<script type="module" crossorigin src="/assets/)"), std::string::npos) << page->body;
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
            "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  auto refused = client.Get("/");
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->get_header_value("X-Frame-Options"), "DENY");
}

TEST_F(ServeGuard, AStreamWithoutAPageIdIsRefusedAndClosesNoTerminal) {
  ASSERT_EQ(Call(R"({"id":1,"method":"services.PTYService.OpenNewTerminal","args":["tab-1"]})"),
            R"({"id":1,"result":"tab-1"})");
  const std::string pageless =
      "GET /bridge/events HTTP/1.1\r\nHost: " + Host() + "\r\nX-Velmarine-Token: " + token_ + "\r\n\r\n";
  RawHttpClient other(port_);
  ASSERT_TRUE(other.Send(pageless));
  std::string refused = other.ReadUntilClosed(10s);
  EXPECT_EQ(StatusOf(refused), 409) << refused;
  EXPECT_TRUE(refused.ends_with("another page is connected to this Velmarine")) << refused;

  // With the page away, a stream without an id may listen, and the page comes back to
  // its terminal.
  stream_->Close();
  {
    RawHttpClient observer(port_);
    ASSERT_TRUE(observer.Send(pageless));
    std::string accepted = observer.ReadUntil("\r\n\r\n", 10s);
    EXPECT_EQ(StatusOf(accepted), 200) << accepted;
  }
  stream_ = std::make_unique<EventStreamClient>(port_, token_, "page");
  for (int i = 0; i < 40 && !stream_->WaitFor("200 OK", 250ms); ++i) {
    // The observer's stream may take a moment to notice it is gone.
    stream_ = std::make_unique<EventStreamClient>(port_, token_, "page");
  }
  ASSERT_TRUE(stream_->WaitFor("200 OK")) << stream_->received();
  EXPECT_EQ(Call(R"({"id":2,"method":"services.PTYService.WriteInput","args":["tab-1","echo \"still-$((6*7))\"\r"]})"),
            R"({"id":2,"result":null})");
  EXPECT_TRUE(stream_->WaitFor("still-42")) << stream_->received();
  EXPECT_EQ(stream_->received().find(R"("pty:closed")"), std::string::npos);
}

TEST_F(ServeGuard, SizeDepthAndSlowHeaderLimitsHoldWhileThePageKeepsWorking) {
  // The attack: connections that trickle their headers, connections that send
  // nothing, oversized bodies and deeply nested arguments.
  struct Attacker {
    std::unique_ptr<RawHttpClient> client;
    std::chrono::steady_clock::time_point started;
    std::optional<std::chrono::steady_clock::duration> lasted;
  };
  std::vector<Attacker> attackers;
  const auto attack_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    Attacker attacker{std::make_unique<RawHttpClient>(port_), std::chrono::steady_clock::now(), std::nullopt};
    ASSERT_TRUE(attacker.client->connected());
    if (i % 5 != 0) attacker.client->Send("POST /bridge/call HTTP/1.1\r\nHost: " + Host() + "\r\n");
    attackers.push_back(std::move(attacker));
  }
  const std::string oversized = "POST /bridge/call HTTP/1.1\r\nHost: " + Host() + "\r\nX-Velmarine-Token: " + token_ +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(9u << 20) +
                                "\r\n\r\n";
  const std::string deep =
      R"({"id":3,"method":"main.App.GetVersion","args":[)" + std::string(100000, '[') + std::string(100000, ']') + "]}";
  ASSERT_TRUE(Call(R"({"id":1,"method":"services.PTYService.OpenNewTerminal","args":["tab-1"]})").find("tab-1") !=
              std::string::npos);

  int round = 0;
  while (std::chrono::steady_clock::now() - attack_start < 13s) {
    ++round;
    for (Attacker& attacker : attackers) {
      if (attacker.lasted) continue;
      attacker.client->Send("X");  // one more byte of a header that never ends
      attacker.client->ReadUntilClosed(1ms);
      if (attacker.client->closed()) attacker.lasted = std::chrono::steady_clock::now() - attacker.started;
    }
    RawHttpClient big(port_);
    ASSERT_TRUE(big.Send(oversized));
    std::string too_large = big.ReadUntilClosed(5s);
    EXPECT_EQ(StatusOf(too_large), 413) << too_large;
    EXPECT_TRUE(too_large.ends_with("payload too large: a request body may hold at most 8 MiB")) << too_large;
    {
      httplib::Client client("127.0.0.1", port_);
      auto nested = client.Post("/bridge/call", {{"X-Velmarine-Token", token_}}, deep, "application/json");
      ASSERT_TRUE(nested);
      EXPECT_EQ(nested->status, 400);
      EXPECT_EQ(nested->body, "the call's arguments nest deeper than 64 levels");
    }
    // The page's calls answer promptly and its terminal keeps talking.
    std::chrono::milliseconds took{};
    EXPECT_EQ(TimedCall(R"({"id":4,"method":"main.App.GetVersion","args":[]})", took), R"({"id":4,"result":"dev"})");
    EXPECT_LT(took, 2s) << "round " << round;
    const std::string mark = "round-" + std::to_string(round) + "-$((6*7))";
    EXPECT_EQ(
        TimedCall(R"({"id":5,"method":"services.PTYService.WriteInput","args":["tab-1","echo )" + mark + R"(\r"]})",
                  took),
        R"({"id":5,"result":null})");
    EXPECT_LT(took, 2s) << "round " << round;
    EXPECT_TRUE(stream_->WaitFor("round-" + std::to_string(round) + "-42", 5s)) << "round " << round;
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_FALSE(stream_->WaitEnded(0ms));

  // Every attacking connection has been closed: the longest-waiting ones as newer
  // connections came (a 503 for those that had begun a request, nothing for the silent
  // ones), the rest when their headers were 10 s overdue (nothing said).
  size_t busy = 0;
  size_t overdue = 0;
  for (size_t i = 0; i < attackers.size(); ++i) {
    Attacker& attacker = attackers[i];
    if (!attacker.lasted) {
      attacker.client->ReadUntilClosed(3s);
      if (attacker.client->closed()) attacker.lasted = std::chrono::steady_clock::now() - attacker.started;
    }
    ASSERT_TRUE(attacker.lasted.has_value()) << i;
    EXPECT_LT(*attacker.lasted, 10s + 3s) << i;
    const std::string& said = attacker.client->received();
    if (!said.empty()) {
      ++busy;
      EXPECT_EQ(StatusOf(said), 503) << said;
      EXPECT_TRUE(said.ends_with("busy: too many connections are waiting to send a request")) << said;
    } else if (i % 5 != 0) {
      ++overdue;
      EXPECT_GE(*attacker.lasted, 9s) << i;
    }
  }
  EXPECT_GE(busy, 10u);
  EXPECT_GT(overdue, 0u);
}

}  // namespace
}  // namespace velmarine::testing
