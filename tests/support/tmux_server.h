// A private tmux server for a test: TMUX_TMPDIR points into a temporary directory for
// the test's lifetime, so the test never sees or touches the user's own server.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.h"

namespace velmarine::testing {

class TmuxServer {
 public:
  TmuxServer() {
    char tmpl[] = "/tmp/velmarine-tmux-XXXXXX";
    dir_ = mkdtemp(tmpl);
    if (const char* old = std::getenv("TMUX_TMPDIR")) old_ = old;
    setenv("TMUX_TMPDIR", dir_.c_str(), 1);
    unsetenv("TMUX");
  }
  ~TmuxServer() {
    (void)Tmux({"kill-server"});
    if (old_.empty()) {
      unsetenv("TMUX_TMPDIR");
    } else {
      setenv("TMUX_TMPDIR", old_.c_str(), 1);
    }
    std::filesystem::remove_all(dir_);
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // A temporary directory of the test's own, removed with the server.
  const std::string& dir() const { return dir_; }

  // Runs tmux with args against this server; its standard output, or "" on failure.
  static std::string Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), "tmux");
    auto ran = RunProcess(Context::Background(), args);
    if (!ran.has_value() || ran->exit_code != 0) return "";
    return ran->stdout_text;
  }

 private:
  std::string dir_;
  std::string old_;
};

}  // namespace velmarine::testing
