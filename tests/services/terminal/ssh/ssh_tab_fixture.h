// What every SSH tab test starts from: its own HOME and data directory, the terminal
// service with the real SSH opener, the events it emits, and ssh-keygen for key files.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "services/config/config_file.h"
#include "services/terminal/pty_service.h"
#include "services/terminal/ssh/ssh_terminal.h"
#include "tests/support/event_recorder.h"
#include "tests/support/sshd_server.h"
#include "tests/support/temp_home.h"

namespace velmarine::services {

class SshTabTest : public ::testing::Test {
 protected:
  SshTabTest() { service_.SetRemoteOpener("ssh", opener_); }

  // ssh-keygen into dir/name (created); extra arguments choose type, format and passphrase.
  static std::string MakeKeyIn(const std::string& dir, const std::string& name, std::vector<std::string> args) {
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/" + name;
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-C", "", "-f", path};
    argv.insert(argv.end(), args.begin(), args.end());
    auto made = RunProcess(Context::Background(), argv);
    EXPECT_TRUE(made.has_value() && made->exit_code == 0);
    return path;
  }

  bool OutputHas(const std::string& tab, const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return events_.WaitFor([&] { return events_.Output(tab).find(text) != std::string::npos; }, timeout);
  }

  // Types a command and waits for what it prints: the tab reached a working shell.
  bool ShellAnswers(const std::string& tab) {
    return service_.WriteInput(tab, "echo ok-$((6*7))\r").has_value() && OutputHas(tab, "ok-42");
  }

  // Polls pred until it holds or timeout passes (for state no event announces).
  static bool Eventually(const std::function<bool()>& pred,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    for (const auto end = std::chrono::steady_clock::now() + timeout; !pred();) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Freezes server's side of its open connections and waits for tab to close (the
  // keep-alives of the test's ~/.ssh/config, 1 s × 2, with room to spare); lets the server
  // go on afterwards. True when the tab closed.
  bool ClosesWhenFrozen(const testing::SshdServer& server, const std::string& tab) {
    server.SignalConnections(SIGSTOP);
    const bool closed =
        events_.WaitFor([&] { return !events_.For("pty:closed", tab).empty(); }, std::chrono::seconds(15));
    server.SignalConnections(SIGCONT);
    return closed;
  }

  // Keep-alives every second, two unanswered ones end a tab.
  void WriteFastKeepAliveConfig() {
    std::filesystem::create_directories(home_.path() + "/.ssh");
    std::ofstream(home_.path() + "/.ssh/config") << "Host *\n  ServerAliveInterval 1\n  ServerAliveCountMax 2\n";
  }

  testing::TempHome home_;
  testing::EventRecorder events_;
  std::shared_ptr<SSHOpener> opener_ = std::make_shared<SSHOpener>(config::LoadAppConfig);
  PTYService service_{events_.Fn()};
};

}  // namespace velmarine::services
