#include "tests/support/ssh_agent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/context.h"
#include "base/process.h"

namespace velmarine::testing {

SshAgent::SshAgent() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmarine-agent-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  socket_ = dir_ + "/agent.sock";
  process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"ssh-agent", "-D", "-a", socket_});
  for (int i = 0; i < 200 && process_->ok(); ++i) {
    struct stat st {};
    if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      ok_ = true;
      return;
    }
    if (process_->Wait(std::chrono::milliseconds(25)).has_value()) return;
  }
}

SshAgent::~SshAgent() {
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool SshAgent::Add(const std::string& key_path) const {
  auto added = RunProcess(Context::Background(), {"ssh-add", "-q", key_path}, {.env = {{"SSH_AUTH_SOCK", socket_}}});
  return added.has_value() && added->exit_code == 0;
}

}  // namespace velmarine::testing
