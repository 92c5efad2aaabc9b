/*
 * Drives PTYService end to end with real processes: local shells on a pty, closing tabs and
 * shutting down under the hang-up grace period, routing for unknown tabs and kinds, a tmux-backed
 * local kind, a console fallback read through a capture manager, credential resolution from saved
 * hosts and a keychain, and remote kinds plugged in through RemoteOpener. The service reports to
 * an EventRecorder, and the tests wait on its "pty:output" and "pty:closed" payloads per tab.
 * Waits poll with deadlines, and short fixed sleeps after a closed event check that no second one
 * follows.
 */
#include "services/terminal/pty_service.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/pty_child.h"
#include "services/capture/windows_adapter.h"
#include "services/terminal/output_pump.h"
#include "tests/support/event_recorder.h"
#include "tests/support/process_tree.h"
#include "tests/support/tmux_server.h"
#include "tests/support/wait_for_file.h"

namespace velmarine::services {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::WaitForFile;

// Tests use this count to check that each tab is announced closed exactly once.
size_t ClosedCount(EventRecorder& events, const std::string& tab) {
  return events.For("pty:closed", tab).size();
}

// Looks through all output recorded for the tab so far, so a needle split across events is still
// found.
bool OutputHas(EventRecorder& events, const std::string& tab, std::string_view needle) {
  return events.Output(tab).find(needle) != std::string::npos;
}

TEST(PTYService, LocalShellEchoesResizesAndClosesWithOneClosedEvent) {
  EventRecorder events;
  PTYService service(events.Fn());
  service.set_shell({"sh"});
  auto tab = service.OpenNewTerminal("tab-1");
  ASSERT_TRUE(tab.has_value()) << tab.error().message();
  EXPECT_EQ(*tab, "tab-1");
  // The echoed command line shows "hi-$((1+2))", so only the shell's own output contains "hi-3".
  ASSERT_TRUE(service.WriteInput("tab-1", "echo \"hi-$((1+2))\"; stty size\r").has_value());
  // stty size prints rows then columns, so "40 120" means the shell started with 120 columns and
  // 40 rows.
  EXPECT_TRUE(events.WaitFor([&] { return OutputHas(events, "tab-1", "40 120"); })) << events.Output("tab-1");
  EXPECT_TRUE(OutputHas(events, "tab-1", "hi-3"));

  // The arguments are columns then rows, so 90 by 25 reads back from stty as "25 90".
  ASSERT_TRUE(service.ResizeTerminal("tab-1", 90, 25).has_value());
  ASSERT_TRUE(service.WriteInput("tab-1", "stty size\r").has_value());
  EXPECT_TRUE(events.WaitFor([&] { return OutputHas(events, "tab-1", "25 90"); })) << events.Output("tab-1");

  for (const auto& payload : events.For("pty:output", "tab-1")) {
    // A read of up to 4096 bytes plus at most three held bytes of an unfinished character gives
    // 4099.
    EXPECT_LE(payload["data"].get<std::string>().size(), 4099u);
  }
  ASSERT_TRUE(service.CloseTerminal("tab-1").has_value());
  EXPECT_TRUE(events.WaitFor([&] { return ClosedCount(events, "tab-1") == 1; }, 2s));
  // The pause gives a duplicate closed event time to arrive before the count is checked again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ClosedCount(events, "tab-1"), 1u);
  EXPECT_TRUE(service.CloseTerminal("tab-1").has_value()) << "closing an unknown tab is no error";
}

TEST(PTYService, ShellThatExitsSendsExactlyOneClosedEventWithinASecond) {
  EventRecorder events;
  PTYService service(events.Fn());
  service.set_shell({"sh"});
  ASSERT_TRUE(service.OpenNewTerminal("t").has_value());
  // The shell exits on its own here, without CloseTerminal.
  ASSERT_TRUE(service.WriteInput("t", "exit\r").has_value());
  EXPECT_TRUE(events.WaitFor([&] { return ClosedCount(events, "t") == 1; }, 1s));
  // The pause catches any second closed event after the first.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ClosedCount(events, "t"), 1u);
  EXPECT_TRUE(service.WriteInput("t", "echo gone\r").has_value()) << "a tab that is gone takes input silently";
  EXPECT_TRUE(service.ResizeTerminal("t", 80, 24).has_value()) << "a tab that is gone resizes without error";
}

TEST(PTYService, MultiByteOutputCrossesEventsIntact) {
  EventRecorder events;
  PTYService service(events.Fn());
  // 6000 euro signs (three bytes each) in one go: reads end inside characters.
  service.set_shell({"sh", "-c",
                     "s=€€€€€€€€€€; i=0; while [ $i -lt 600 ]; do printf %s $s; i=$((i+1)); done; printf '|end|'; "
                     "sleep 0.2"});
  // 600 rounds of ten three-byte signs make 6000 signs, or 18000 bytes, so reads end inside
  // characters.
  ASSERT_TRUE(service.OpenNewTerminal("u").has_value());
  // The output is read only after the closed event, and the test relies on every output event
  // having been recorded before it.
  ASSERT_TRUE(events.WaitFor([&] { return ClosedCount(events, "u") == 1; }));
  std::string all;
  for (const auto& payload : events.For("pty:output", "u")) {
    std::string data = payload["data"].get<std::string>();
    EXPECT_TRUE(IsValidUtf8(data));
    all += data;
  }
  std::string want;
  for (int i = 0; i < 6000; ++i) want += "€";
  EXPECT_EQ(all, want + "|end|");
}

// A real interactive bash with job control, as a user's shell.
const std::vector<std::string> kInteractiveBash = {"bash", "--norc", "--noprofile", "-i"};

// Types typed into tab, which must end by printing "ready", and returns the shell's
// process id (which is also its session's id).
pid_t TypeIntoShell(PTYService& service, EventRecorder& events, const std::string& tab, const std::string& typed) {
  // The printf format splits the word, so the echoed command shows "p%sd" while the output shows
  // "pid=<n>". The regex then matches only the shell's output, and $$ is the shell's own process
  // id.
  EXPECT_TRUE(service.WriteInput(tab, "printf 'p%sd=%s\\n' i $$; " + typed + "\r").has_value());
  EXPECT_TRUE(events.WaitFor([&] { return OutputHas(events, tab, "ready"); }, 10s)) << events.Output(tab);
  std::smatch pid;
  std::string out = events.Output(tab);
  // Without a pid the helper returns 0, which the callers reject with ASSERT_GT.
  if (!std::regex_search(out, pid, std::regex("pid=([0-9]+)"))) {
    ADD_FAILURE() << "no pid in " << out;
    return 0;
  }
  return std::stoi(pid[1]);
}

// True once no process of session sid is left (within timeout).
bool NothingLeftOf(pid_t sid, std::chrono::milliseconds timeout = 10s) {
  // Polls every 20 ms until the session has no members or the deadline passes.
  for (auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;) {
    if (testing::SessionMembers(sid).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Closing a tab answers at once and announces the tab closed; the shell's hang-up, its
// grace period and the kill of what ignores it run on a task of the service.
TEST(PTYService, CloseTerminalAnswersAtOnceAndHangsTheShellUpOnATask) {
  struct Case {
    const char* name;
    std::string typed;   // DIR stands for the test's directory; ends by printing "ready"
    std::string marker;  // a file in DIR that must then hold "hup", or empty
    bool ignores_hangup;
  };
  // As with the pid, the echoed command holds "r%sady" and only the printed output holds "ready".
  const std::string ready = "printf 'r%sady\\n' e";
  const Case cases[] = {
      // Line editing off: bash 5.2 does not run a hang-up trap while its line editor reads.
      {"a shell with a hang-up trap", "set +o emacs +o vi; trap 'echo hup > DIR/hup; exit 0' HUP; " + ready, "hup",
       false},
      {"a background job in a group of its own", "set -m; sleep 1000 & " + ready, "", false},
      {"a shell that ignores the hang-up", "trap '' HUP; " + ready + "; while :; do sleep 1; done", "", true},
  };
  // n numbers both the tab and the case's directory, so the cases do not share state.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = std::filesystem::current_path() / ("close-" + std::to_string(n));
    const std::string tab = "tab-" + std::to_string(n++);
    // Output left from an earlier run is removed, so a stale "hup" file cannot pass the marker
    // check.
    std::filesystem::remove_all(dir);  // nothing left from an earlier run
    std::filesystem::create_directories(dir);
    EventRecorder events;
    PTYService service(events.Fn());
    service.set_shell(kInteractiveBash);
    ASSERT_TRUE(service.OpenNewTerminal(tab).has_value());
    // DIR is replaced with the real path before typing, so the trap writes into this case's
    // directory.
    const pid_t shell =
        TypeIntoShell(service, events, tab, std::regex_replace(c.typed, std::regex("DIR"), dir.string()));
    ASSERT_GT(shell, 0);
    // The session must have live members before the close, or the later "nothing left" check
    // proves nothing.
    ASSERT_FALSE(testing::SessionMembers(shell).empty());

    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(service.CloseTerminal(tab).has_value());
    // The whole hang-up sequence runs on a task, so the call itself must return well under a
    // second.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 1s) << "CloseTerminal waits for no grace period";
    if (c.ignores_hangup) {
      // A shell that ignores the hang-up survives until the grace period ends and the kill
      // follows.
      EXPECT_FALSE(testing::SessionMembers(shell).empty()) << "the shell is not killed at once";
    }
    EXPECT_TRUE(events.WaitFor([&] { return ClosedCount(events, tab) == 1; }, 10s));
    // Success needs the grace period plus slack for the kill and for process teardown.
    EXPECT_TRUE(NothingLeftOf(shell, platform::kHangUpGrace + 10s))
        << "left: " << testing::SessionMembers(shell).size();
    if (c.ignores_hangup) {
      EXPECT_GE(std::chrono::steady_clock::now() - begun, platform::kHangUpGrace) << "killed after the grace period";
    }
    if (!c.marker.empty()) {
      // The trap's echo writes "hup" and a newline, and the file shows that the shell really
      // received the hang-up.
      EXPECT_EQ(WaitForFile(dir / c.marker), "hup\n");
    }
    EXPECT_EQ(ClosedCount(events, tab), 1u);
  }
}

// Shutting the service down closes every tab the same way, the grace periods side by
// side: four shells that ignore the hang-up take one grace period, not four.
TEST(PTYService, ShutdownHangsUpEveryTabAtOnce) {
  EventRecorder events;
  PTYService service(events.Fn());
  service.set_shell(kInteractiveBash);
  std::vector<pid_t> shells;
  for (int i = 0; i < 4; ++i) {
    const std::string tab = "t" + std::to_string(i);
    ASSERT_TRUE(service.OpenNewTerminal(tab).has_value());
    // Each of the four shells ignores the hang-up, so only the kill after the grace period ends
    // it.
    shells.push_back(
        TypeIntoShell(service, events, tab, "trap '' HUP; printf 'r%sady\\n' e; while :; do sleep 1; done"));
    ASSERT_GT(shells.back(), 0);
  }

  auto begun = std::chrono::steady_clock::now();
  service.Shutdown();
  auto took = std::chrono::steady_clock::now() - begun;
  // At least one grace period must pass, because no shell quits on the hang-up alone.
  EXPECT_GE(took, platform::kHangUpGrace);
  // Less than three grace periods shows the four waits overlapped instead of adding up to four.
  EXPECT_LT(took, 3 * platform::kHangUpGrace) << "one after another would take four grace periods";
  for (pid_t shell : shells) EXPECT_TRUE(NothingLeftOf(shell)) << shell;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ClosedCount(events, "t" + std::to_string(i)), 1u);

  // Once shut down, the service refuses new tabs with a fixed message.
  auto late = service.OpenNewTerminal("late");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "the terminal service has shut down");
  // Closing a tab that shutdown already ended still succeeds.
  EXPECT_TRUE(service.CloseTerminal("t0").has_value());
  service.Shutdown();  // a second time does nothing
}

TEST(PTYService, RoutingWithoutSessionsAndUnknownKinds) {
  EventRecorder events;
  PTYService service(events.Fn());
  // Input and resizes for a tab no one has opened are dropped without an error.
  EXPECT_TRUE(service.WriteInput("nobody", "x").has_value());
  EXPECT_TRUE(service.ResizeTerminal("nobody", 80, 24).has_value());
  // With no capture manager set, a "windows:" id yields empty content rather than an error.
  auto content = service.GetWindowsContent("windows:1");
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(*content, "");
  RemoteConnectParams params;
  params.kind = "telnet";
  EXPECT_EQ(service.OpenRemoteTerminal("r", params).error().message(), "unknown remote kind: \"telnet\"");
  params.kind = "ssh";
  // Without an opener registered for them, ssh and winrm fail with this message; kinds the service
  // does not know get a different one.
  EXPECT_EQ(service.OpenRemoteTerminal("r", params).error().message(), "ssh terminals are not built into this version");
  params.kind = "winrm";
  EXPECT_EQ(service.OpenRemoteTerminal("r", params).error().message(),
            "winrm terminals are not built into this version");
  EXPECT_EQ(service.CheckHostKeyTrust("127.0.0.1", 22).error().message(),
            "ssh terminals are not built into this version");
}

TEST(PTYService, LocalKindAttachesANamedTmuxSession) {
  testing::TmuxServer server;
  EventRecorder events;
  PTYService service(events.Fn());
  RemoteConnectParams params;
  params.kind = "local";
  // The name is filtered first, so tmux is asked for "mysession".
  params.tmux_session_name = "my session!";
  auto tab = service.OpenRemoteTerminal("local:1", params);
  ASSERT_TRUE(tab.has_value()) << tab.error().message();
  bool found = false;
  // Waits up to 100 × 50 ms, or 5 s, for the tmux server to list the session.
  for (int i = 0; i < 100 && !found; ++i) {
    found = testing::TmuxServer::Tmux({"list-sessions", "-F", "#{session_name}"}) == "mysession\n";
    if (!found) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(found);
  // As with the local shell, "in-42" appears only in output, never in the echoed command.
  ASSERT_TRUE(service.WriteInput("local:1", "echo \"in-$((2*21))\"\r").has_value());
  EXPECT_TRUE(events.WaitFor([&] { return OutputHas(events, "local:1", "in-42"); })) << events.Output("local:1");
  ASSERT_TRUE(service.CloseTerminal("local:1").has_value());
  EXPECT_TRUE(events.WaitFor([&] { return ClosedCount(events, "local:1") == 1; }));
}

TEST(PTYService, ConsoleFallbackRunsTypedCommandsReadThroughTheCaptureManager) {
  EventRecorder events;
  auto console_adapter = std::make_shared<capture::WindowsAdapter>();
  capture::CaptureManager manager({console_adapter}, nullptr);
  manager.set_load_config([]() -> Result<config::AppConfig> { return config::AppConfig{}; });
  manager.Startup(nullptr, Context::Background());
  PTYService service(events.Fn());
  service.SetCaptureManager(&manager);
  service.set_shell({"sh"});
  // With no pty available, OpenNewTerminal falls back to a console tab. Its id starts with
  // "windows:" instead of the requested id.
  service.set_pty_available(false);

  auto tab = service.OpenNewTerminal("requested");
  ASSERT_TRUE(tab.has_value()) << tab.error().message();
  ASSERT_TRUE(tab->starts_with("windows:")) << *tab;
  // The shell's first prompt, so that the command's output does not land behind it.
  std::string text;
  // Waits up to 250 × 20 ms, or 5 s, for a line ending in "#" or "$", the shell's first prompt.
  for (int i = 0; i < 250 && text.find("#\n") == std::string::npos && text.find("$\n") == std::string::npos; ++i) {
    text = service.GetWindowsContent(*tab).value_or("");
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(service.WriteInput(*tab, "echo hi\r").has_value());
  // The same 5 s poll, now for the command's output on a line of its own.
  for (int i = 0; i < 250 && text.find("\nhi\n") == std::string::npos; ++i) {
    text = service.GetWindowsContent(*tab).value_or("");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(text.find("echo hi\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhi\n"), std::string::npos) << text;
  // Console output is read only through GetWindowsContent and is never sent as pty:output events.
  EXPECT_TRUE(events.For("pty:output", *tab).empty());

  // A console tab cannot be resized and reports that as an error, unlike a tab that is gone.
  Status resized = service.ResizeTerminal(*tab, 80, 24);
  ASSERT_FALSE(resized.has_value());
  EXPECT_EQ(resized.error().message(), "unsupported");

  ASSERT_TRUE(service.CloseTerminal(*tab).has_value());
  EXPECT_TRUE(events.WaitFor([&] { return ClosedCount(events, *tab) == 1; }));
  // After the close, the capture side no longer serves this tab's content.
  EXPECT_FALSE(service.GetWindowsContent(*tab).has_value()) << "its process id is no longer allowed";
  // The manager is shut down after the tab is closed.
  manager.Shutdown();
}

TEST(PTYService, SavedHostFillsPasswordPortAndTls) {
  EventRecorder events;
  PTYService service(events.Fn());
  config::AppConfig cfg;
  config::RemoteHost host;
  host.id = "h1";
  host.port = 5986;
  host.use_tls = true;
  host.insecure_skip_verify = true;
  cfg.remote_hosts = std::vector<config::RemoteHost>{host};
  service.set_load_config([&]() -> Result<config::AppConfig> { return cfg; });
  // Saved secrets are looked up under keys built from the host id, here "remote_h1_password".
  std::map<std::string, std::string> keychain = {{"remote_h1_password", "s3cret"}};
  bool keychain_broken = false;
  // keychain_broken turns every later lookup into a failure without replacing the client.
  service.SetKeychainClient([&](const std::string& key) -> Result<std::string> {
    if (keychain_broken) return Fail("keychain locked");
    auto it = keychain.find(key);
    return it == keychain.end() ? std::string() : it->second;
  });

  RemoteConnectParams params;
  params.kind = "winrm";
  params.auth_type = "password";
  params.saved_host_id = "h1";
  auto resolved = service.ResolveRemoteCredentials(params);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->password, "s3cret");
  EXPECT_EQ(resolved->port, 5986);
  EXPECT_TRUE(resolved->use_tls);
  EXPECT_TRUE(resolved->insecure_skip_verify);

  // A port the caller gives overrides the saved one, and this case expects use_tls to be false for
  // ssh.
  params.kind = "ssh";
  params.port = 2222;
  keychain.clear();
  resolved = service.ResolveRemoteCredentials(params);
  ASSERT_TRUE(resolved.has_value());
  // With the keychain entry cleared, the lookup returns an empty string and resolution still
  // succeeds.
  EXPECT_EQ(resolved->password, "") << "a missing entry proceeds with an empty password";
  EXPECT_EQ(resolved->port, 2222);
  EXPECT_FALSE(resolved->use_tls);

  keychain_broken = true;
  // With password authentication, a failing keychain stops the open and the error is wrapped.
  EXPECT_EQ(service.OpenRemoteTerminal("ssh:1", params).error().message(),
            "failed to load saved password: keychain locked");
  params.auth_type = "privatekey";
  // With private key authentication, the same failure is skipped.
  EXPECT_TRUE(service.ResolveRemoteCredentials(params).has_value()) << "a passphrase read error is ignored";
}

// A saved host's stored secret is used only for the account it was saved with: the same
// user, host and port (0 standing for the kind's default port).
// Keeps the parameters it is asked to open with and opens nothing.
class RecordingOpener : public RemoteOpener {
 public:
  // Records the parameters it receives and always fails, so the test can see what the service
  // passed without connecting anywhere.
  Result<std::string> Open(const std::string& /*tab_id*/, const RemoteConnectParams& params,
                           SessionHost& /*host*/) override {
    opened.push_back(params);
    return Fail("not opened");
  }
  std::vector<RemoteConnectParams> opened;
};

TEST(PTYService, WinRMSettingsComeFromTheCallerElseTheSavedHostAndAreCheckedFirst) {
  EventRecorder events;
  PTYService service(events.Fn());
  config::RemoteHost saved{.id = "h1", .kind = "winrm", .host = "web01", .username = "ann"};
  saved.winrm_auth = "kerberos";
  saved.winrm_realm = "CORP.EXAMPLE.COM";
  saved.winrm_spn = "HTTP/web01.corp.example.com";
  saved.ca_bundle_path = "/etc/corp/ca.pem";
  // The lambda captures saved by reference, so each case's change to winrm_auth is seen by the
  // next load.
  service.set_load_config([&]() -> Result<config::AppConfig> {
    config::AppConfig cfg;
    cfg.remote_hosts = std::vector<config::RemoteHost>{saved};
    return cfg;
  });
  service.SetKeychainClient([](const std::string&) -> Result<std::string> { return std::string("pw"); });
  auto opener = std::make_shared<RecordingOpener>();
  service.SetRemoteOpener("winrm", opener);

  struct Case {
    const char* name;
    std::string saved_auth;
    std::string caller_auth;
    std::string caller_realm;
    std::string want_auth;  // what the opener gets
    std::string want_realm;
    std::string want_error;  // empty: the opener is reached
  };
  // A caller naming no method gets the saved method together with its realm, SPN and CA bundle. A
  // caller naming one keeps its own realm and gets no SPN or bundle. Method names are checked case
  // by case before any open, so "Kerberos" is refused.
  const Case cases[] = {
      {"names nothing", "kerberos", "", "", "kerberos", "CORP.EXAMPLE.COM", ""},
      {"chose automatic", "kerberos", "auto", "", "auto", "", ""},
      {"chose NTLM in a domain", "kerberos", "ntlm", "CORP", "ntlm", "CORP", ""},
      {"saved unknown method", "negotiate", "", "", "", "",
       R"(unknown WinRM authentication "negotiate": use auto, kerberos, ntlm or basic)"},
      {"sent unknown method", "kerberos", "Kerberos", "", "", "",
       R"(unknown WinRM authentication "Kerberos": use auto, kerberos, ntlm or basic)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saved.winrm_auth = c.saved_auth;
    opener->opened.clear();
    RemoteConnectParams params{.kind = "winrm", .host = "web01", .username = "ann", .auth_type = "password"};
    params.saved_host_id = "h1";
    params.winrm_auth = c.caller_auth;
    params.winrm_realm = c.caller_realm;
    auto opened = service.OpenRemoteTerminal("winrm:1", params);
    // The opener always fails, so every open fails; what tells the cases apart is whether the
    // opener was reached.
    ASSERT_FALSE(opened.has_value());
    if (!c.want_error.empty()) {
      EXPECT_EQ(opened.error().message(), c.want_error);
      EXPECT_TRUE(opener->opened.empty()) << "nothing is tried with a setting that cannot work";
      continue;
    }
    // A reached opener sees the parameters once, already merged with the saved host and its
    // keychain password.
    ASSERT_EQ(opener->opened.size(), 1u);
    const RemoteConnectParams& got = opener->opened.front();
    EXPECT_EQ(got.winrm_auth, c.want_auth);
    EXPECT_EQ(got.winrm_realm, c.want_realm);
    const bool from_saved = c.caller_auth.empty();
    EXPECT_EQ(got.winrm_spn, from_saved ? saved.winrm_spn : "");
    EXPECT_EQ(got.ca_bundle_path, from_saved ? saved.ca_bundle_path : "");
    EXPECT_EQ(got.password, "pw");
  }
}

TEST(PTYService, SshSettingsComeFromTheSavedHostWhenTheCallerNamesNoAuthentication) {
  EventRecorder events;
  PTYService service(events.Fn());
  config::RemoteHost saved{.id = "h1", .kind = "ssh", .host = "web.internal", .port = 2222, .username = "deploy"};
  saved.auth_type = "agent";
  saved.private_key_path = "~/.ssh/web_key";
  saved.jump_hosts = "ops@bastion:22,jump2";
  saved.ssh_config_alias = "web";
  service.set_load_config([&]() -> Result<config::AppConfig> {
    config::AppConfig cfg;
    cfg.remote_hosts = std::vector<config::RemoteHost>{saved};
    return cfg;
  });
  bool keychain_broken = false;
  service.SetKeychainClient([&](const std::string& key) -> Result<std::string> {
    if (keychain_broken) return Fail("keychain locked");
    return key == "remote_h1_password" ? std::string("pw") : std::string();
  });
  // The caller gives the same host, port and user as the saved record, so the stored secret may be
  // used.
  const RemoteConnectParams base{.kind = "ssh", .host = "web.internal", .port = 2222, .username = "deploy"};
  RemoteConnectParams params = base;
  params.saved_host_id = "h1";

  // A caller naming nothing (the saved host's id alone) connects as the host was saved.
  auto resolved = service.ResolveRemoteCredentials(params);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  // With no authentication named, the saved method, key path, jump hosts and alias all carry over.
  EXPECT_EQ(resolved->auth_type, "agent");
  EXPECT_EQ(resolved->private_key_path, "~/.ssh/web_key");
  EXPECT_EQ(resolved->jump_hosts, "ops@bastion:22,jump2");
  EXPECT_EQ(resolved->ssh_config_alias, "web");
  EXPECT_EQ(resolved->password, "") << "agent authentication takes no password";

  // The dialog always names the authentication: its jump hosts and alias stand, even
  // when the user cleared them, and automatic authentication gets the stored password
  // as its last resort.
  params.auth_type = "auto";
  // With "auto" named, the caller's empty jump hosts, alias and key path are kept as they are.
  resolved = service.ResolveRemoteCredentials(params);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_EQ(resolved->jump_hosts, "");
  EXPECT_EQ(resolved->ssh_config_alias, "");
  EXPECT_EQ(resolved->private_key_path, "");
  EXPECT_EQ(resolved->password, "pw");

  // That password is optional: a keychain that cannot be read leaves it out.
  keychain_broken = true;
  resolved = service.ResolveRemoteCredentials(params);
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_EQ(resolved->password, "");
  // An old record's "password" authentication still needs it.
  params.auth_type = "password";
  // The same keychain failure that "auto" tolerates is an error for "password".
  EXPECT_EQ(service.ResolveRemoteCredentials(params).error().message(),
            "failed to load saved password: keychain locked");
}

TEST(PTYService, StoredCredentialGoesOnlyToTheSavedAccount) {
  EventRecorder events;
  PTYService service(events.Fn());
  config::AppConfig cfg;
  // The records cover a password login on a custom port, an IPv6 host on port 0, a TLS WinRM host
  // on port 0, and a host with nothing stored.
  cfg.remote_hosts = std::vector<config::RemoteHost>{
      {.id = "db", .kind = "ssh", .host = "10.0.0.5", .port = 2222, .username = "admin", .auth_type = "password"},
      {.id = "v6", .kind = "ssh", .host = "::1", .port = 0, .username = "u", .auth_type = "privatekey"},
      {.id = "win", .kind = "winrm", .host = "w", .port = 0, .username = "a", .use_tls = true},
      {.id = "none", .kind = "ssh", .host = "10.0.0.9", .port = 22, .username = "x"},
  };
  service.set_load_config([&]() -> Result<config::AppConfig> { return cfg; });
  // "gone" has a stored password but no saved host entry.
  const std::map<std::string, std::string> keychain = {{"remote_db_password", "db-secret"},
                                                       {"remote_db_passphrase", "db-pp"},
                                                       {"remote_v6_passphrase", "v6-pp"},
                                                       {"remote_win_password", "win-secret"},
                                                       {"remote_gone_password", "left-over"}};
  service.SetKeychainClient([&](const std::string& key) -> Result<std::string> {
    auto it = keychain.find(key);
    return it == keychain.end() ? std::string() : it->second;
  });

  struct Case {
    RemoteConnectParams params;
    std::string want_secret;  // the password or passphrase after resolving
    std::string want_error;   // or the refusal
  };
  const std::string belongs = "the stored credential belongs to ";
  // A stored secret is used only when user, host and port match the saved record, with user names
  // compared case by case. Refusals spell out both accounts as user@host:port. Port 0 on either
  // side resolves to the kind's default: 22 for ssh here, 5986 for this TLS WinRM host.
  const Case cases[] = {
      // The saved account, with the port given or left to the saved host.
      {{.kind = "ssh", .host = "10.0.0.5", .port = 2222, .username = "admin", .auth_type = "password"},
       "db-secret",
       ""},
      {{.kind = "ssh", .host = "10.0.0.5", .port = 0, .username = "admin", .auth_type = "password"}, "db-secret", ""},
      {{.kind = "ssh", .host = "10.0.0.5", .port = 2222, .username = "admin", .auth_type = "privatekey"}, "db-pp", ""},
      // Another port, host or user.
      {{.kind = "ssh", .host = "10.0.0.5", .port = 22, .username = "admin", .auth_type = "password"},
       "",
       belongs + "admin@10.0.0.5:2222, not admin@10.0.0.5:22"},
      {{.kind = "ssh", .host = "10.0.0.6", .port = 2222, .username = "admin", .auth_type = "password"},
       "",
       belongs + "admin@10.0.0.5:2222, not admin@10.0.0.6:2222"},
      {{.kind = "ssh", .host = "10.0.0.5", .port = 2222, .username = "root", .auth_type = "password"},
       "",
       belongs + "admin@10.0.0.5:2222, not root@10.0.0.5:2222"},
      {{.kind = "ssh", .host = "10.0.0.5", .port = 2222, .username = "Admin", .auth_type = "privatekey"},
       "",
       belongs + "admin@10.0.0.5:2222, not Admin@10.0.0.5:2222"},
      // A secret typed for this connection is the user's to send anywhere.
      {{.kind = "ssh",
        .host = "10.0.0.6",
        .port = 22,
        .username = "root",
        .auth_type = "password",
        .password = "typed"},
       "typed",
       ""},
      // Port 0 is the kind's default on both sides; IPv6 literals are bracketed.
      {{.kind = "ssh", .host = "::1", .port = 22, .username = "u", .auth_type = "privatekey"}, "v6-pp", ""},
      {{.kind = "ssh", .host = "::1", .port = 2200, .username = "u", .auth_type = "privatekey"},
       "",
       belongs + "u@[::1]:22, not u@[::1]:2200"},
      {{.kind = "winrm", .host = "w", .port = 5986, .username = "a", .auth_type = "password"}, "win-secret", ""},
      {{.kind = "winrm", .host = "w", .port = 0, .username = "a", .auth_type = "password"}, "win-secret", ""},
      {{.kind = "winrm", .host = "w", .port = 5985, .username = "a", .auth_type = "password"},
       "",
       belongs + "a@w:5986, not a@w:5985"},
      // Nothing stored: nothing to withhold, the login goes on without a secret.
      {{.kind = "ssh", .host = "10.0.0.1", .port = 22, .username = "x", .auth_type = "password"}, "", ""},
      // A secret whose host is no longer saved has no destination to check against.
      {{.kind = "ssh", .host = "10.0.0.5", .port = 2222, .username = "admin", .auth_type = "password"}, "", ""},
  };
  // Each entry gives the saved host id for the case at the same index.
  const char* ids[] = {"db", "db", "db", "db", "db", "db", "db", "db", "v6", "v6", "win", "win", "win", "none", "gone"};
  // This keeps the ids and the cases from drifting apart in length.
  static_assert(std::size(ids) == std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    RemoteConnectParams params = cases[i].params;
    params.saved_host_id = ids[i];
    // The label names each case in failure messages.
    const std::string label = params.saved_host_id + " " + params.username + "@" + params.host + ":" +
                              std::to_string(params.port) + " " + params.auth_type;
    auto resolved = service.ResolveRemoteCredentials(params);
    if (!cases[i].want_error.empty()) {
      ASSERT_FALSE(resolved.has_value()) << label;
      EXPECT_EQ(resolved.error().message(), cases[i].want_error) << label;
      // The open stops there, before any connection is attempted (no SSH opener is set
      // here, which would be the next error).
      auto opened = service.OpenRemoteTerminal("ssh:c", params);
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().message(), cases[i].want_error) << label;
      continue;
    }
    ASSERT_TRUE(resolved.has_value()) << label << ": " << resolved.error().message();
    // The secret to check depends on the authentication type: a passphrase for private keys, a
    // password otherwise.
    const std::string& secret = params.auth_type == "privatekey" ? resolved->passphrase : resolved->password;
    EXPECT_EQ(secret, cases[i].want_secret) << label;
    // The secret of the other kind is never filled in.
    EXPECT_TRUE((params.auth_type == "privatekey" ? resolved->password : resolved->passphrase).empty()) << label;
  }
}

// A remote kind plugged in through RemoteOpener: its "connection" is a socket pair whose
// far end the test holds.
class SocketSession : public TerminalSession {
 public:
  // The session owns fd and closes it when destroyed.
  explicit SocketSession(int fd) : fd_(fd) {}
  ~SocketSession() override { close(fd_); }
  Status WriteInput(std::string_view data) override {
    // MSG_NOSIGNAL makes a send to a closed far end fail with an error instead of raising SIGPIPE.
    if (send(fd_, data.data(), data.size(), MSG_NOSIGNAL) < 0) return Fail("write failed");
    return Ok();
  }
  Status Resize(int /*cols*/, int /*rows*/) override { return Ok(); }
  // Shutting down both directions makes the pump's blocked read return, so its thread can end.
  void Close() override { shutdown(fd_, SHUT_RDWR); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

class SocketOpener : public RemoteOpener {
 public:
  Result<std::string> Open(const std::string& tab_id, const RemoteConnectParams& /*params*/,
                           SessionHost& host) override {
    int fds[2];
    // One end becomes the session and the test keeps the other as the remote side.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return Fail("socketpair failed");
    far_end = fds[1];
    auto session = std::make_shared<SocketSession>(fds[0]);
    // The tab is registered before the pump starts, so its first output already has a tab to go
    // to.
    host.Register(tab_id, session);
    // The thread keeps host by reference, so the test joins it while the service is still alive.
    pump = std::thread([tab_id, session, &host] {
      (void)RunOutputPump(
          tab_id,
          [&](std::span<char> buf) -> Result<size_t> {
            ssize_t n = read(session->fd(), buf.data(), buf.size());
            if (n < 0) return Fail("read failed");
            return static_cast<size_t>(n);
          },
          host);
      // A true result here leads to the closed event. The test expects none when the page closed
      // the tab, so for such a tab Unregister is expected to return false.
      if (host.Unregister(tab_id, session.get())) {
        session->Close();
        host.EmitClosed(tab_id);
      }
    });
    return tab_id;
  }
  int far_end = -1;
  std::thread pump;
};

TEST(PTYService, RemoteSessionsPlugInAndAnnounceOnlyTheirOwnEnd) {
  EventRecorder events;
  PTYService service(events.Fn());
  auto opener = std::make_shared<SocketOpener>();
  service.SetRemoteOpener("ssh", opener);
  RemoteConnectParams params;
  params.kind = "ssh";

  ASSERT_TRUE(service.OpenRemoteTerminal("ssh:a", params).has_value());
  ASSERT_TRUE(service.WriteInput("ssh:a", "ls\r").has_value());
  char typed[3] = {};
  // Input typed into the tab comes out unchanged at the far end.
  ASSERT_EQ(read(opener->far_end, typed, 3), 3);
  EXPECT_EQ(std::string(typed, 3), "ls\r");
  // These are the first two bytes of a euro sign. The pause lets them arrive as a read of their
  // own before the third byte.
  ASSERT_EQ(write(opener->far_end, "\xE2\x82", 2), 2);
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(write(opener->far_end, "\xAC ok", 4), 4);
  // The pump holds the partial character, so the recorded output is exactly "€ ok", with no
  // replacement.
  EXPECT_TRUE(events.WaitFor([&] { return events.Output("ssh:a") == "€ ok"; }));
  // Closing the far end makes the pump's read return zero, which ends the pump and announces the
  // close.
  close(opener->far_end);  // the remote side ends
  EXPECT_TRUE(events.WaitFor([&] { return ClosedCount(events, "ssh:a") == 1; }));
  opener->pump.join();

  ASSERT_TRUE(service.OpenRemoteTerminal("ssh:b", params).has_value());
  ASSERT_TRUE(service.CloseTerminal("ssh:b").has_value());
  // This join relies on the service's close reaching the session, whose shutdown ends the pump's
  // read.
  opener->pump.join();
  close(opener->far_end);
  EXPECT_EQ(ClosedCount(events, "ssh:b"), 0u) << "a remote tab closed from the page sends none";
}

}  // namespace
}  // namespace velmarine::services
