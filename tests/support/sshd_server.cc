#include "tests/support/sshd_server.h"

#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "base/context.h"
#include "base/process.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/process_tree.h"

namespace velmarine::testing {

namespace {

std::string Run(const std::vector<std::string>& argv, int* exit_code = nullptr) {
  auto result = RunProcess(Context::Background(), argv);
  if (!result.has_value()) {
    if (exit_code != nullptr) *exit_code = -1;
    return result.error().message();
  }
  if (exit_code != nullptr) *exit_code = result->exit_code;
  return result->stdout_text + result->stderr_text;
}

}  // namespace

int SshdServer::FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

SshdServer::SshdServer(SshdOptions options) : options_(std::move(options)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmarine-sshd-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  port_ = FreePort();
  std::filesystem::create_directories(tmux_dir());
  ok_ = GenerateKeys() && WriteShadow() && StartServer();
}

std::string SshdServer::User() {
  const passwd* pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

void SshdServer::AuthorizeKey(const std::string& pub_path) {
  std::ifstream in(pub_path);
  std::ofstream out(dir_ + "/authorized_keys", std::ios::app);
  out << in.rdbuf() << "\n";
}

bool SshdServer::WriteShadow() {
  if (options_.root_password.empty() || geteuid() != 0) return true;
  int code = 0;
  std::string hash = Run({"openssl", "passwd", "-6", options_.root_password}, &code);
  if (code != 0) {
    error_ = "openssl passwd: " + hash;
    return false;
  }
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  std::ifstream in("/etc/shadow");
  std::ofstream out(dir_ + "/shadow");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("root:", 0) == 0) {
      const size_t second = line.find(':', 5);
      line = "root:" + hash + (second == std::string::npos ? "" : line.substr(second));
    }
    out << line << "\n";
  }
  return true;
}

SshdServer::~SshdServer() {
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

bool SshdServer::GenerateKeys() {
  for (const std::string& type : options_.host_key_types) {
    const std::string path = dir_ + "/host_" + type;
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".pub");
    int code = 0;
    const std::string out = Run({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "", "-f", path}, &code);
    if (code != 0) {
      error_ = "ssh-keygen: " + out;
      return false;
    }
  }
  return true;
}

bool SshdServer::StartServer() {
  const std::string config = dir_ + "/sshd_config";
  std::filesystem::create_directories(session_home());
  {
    std::ofstream out(config);
    out << "Port " << port_ << "\nListenAddress 127.0.0.1\n";
    for (const std::string& type : options_.host_key_types) out << "HostKey " << dir_ << "/host_" << type << "\n";
    out << "PidFile none\nUsePAM no\nStrictModes no\nLogLevel " << options_.log_level << "\n"
        << "AuthorizedKeysFile " << dir_ << "/authorized_keys\n"
        << "PermitRootLogin yes\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
        // A private HOME for the sessions' shells: the running user's own profile may do
        // slow or stateful work at login (a version manager's rehash takes a lock that a
        // session closed mid-login leaves behind), which tests must neither wait for nor
        // disturb.
        << "SetEnv TMUX_TMPDIR=" << tmux_dir() << " HOME=" << session_home() << "\n";
    for (const std::string& line : options_.extra_config) out << line << "\n";
  }
  const std::string sshd = "/usr/sbin/sshd";
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    std::string shadow;
    if (!options_.root_password.empty()) shadow = "mount --bind " + dir_ + "/shadow /etc/shadow && ";
    argv = {"unshare",
            "-m",
            "--propagation",
            "private",
            "sh",
            "-c",
            shadow + "mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec " + sshd + " -D -E " + log_path() +
                " -f " + config};
  } else {
    argv = {sshd, "-D", "-E", log_path(), "-f", config};
  }
  if (options_.net_namespace != nullptr) {
    argv.insert(argv.begin(), {"nsenter", "--net=" + options_.net_namespace->path()});
  }
  process_ = std::make_unique<ChildProcess>(argv);
  if (!process_->ok()) {
    error_ = "cannot start sshd";
    return false;
  }
  for (int i = 0; i < 200; ++i) {
    if (Listening()) return true;
    if (process_->Wait(std::chrono::milliseconds(25)).has_value()) {
      error_ = "sshd exited: " + process_->Stderr() + Log();
      return false;
    }
  }
  error_ = "sshd did not start listening";
  return false;
}

bool SshdServer::Listening() const {
  if (options_.net_namespace == nullptr) return LoopbackAcceptsTcp(port_);
  const int fd = options_.net_namespace->Connect(port_);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

void SshdServer::SignalConnections(int sig) const {
  if (!process_) return;
  for (pid_t child : ChildrenOf(process_->pid())) {
    const pid_t group = ProcessGroupOf(child);
    if (group > 0 && group != getpgrp()) kill(-group, sig);
  }
}

size_t SshdServer::ConnectionCount() const {
  return process_ ? ChildrenOf(process_->pid()).size() : 0;
}

std::string SshdServer::HostKeyFingerprint() const {
  const std::string out =
      Run({"ssh-keygen", "-l", "-E", "sha256", "-f", dir_ + "/host_" + options_.host_key_types.front() + ".pub"});
  // "256 SHA256:... comment (ED25519)"
  const size_t start = out.find("SHA256:");
  if (start == std::string::npos) return "";
  return out.substr(start, out.find(' ', start) - start);
}

std::string SshdServer::Log() const {
  std::ifstream in(log_path());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SshdServer::SwapHostKeys() {
  process_.reset();
  ok_ = GenerateKeys() && StartServer();
  return ok_;
}

}  // namespace velmarine::testing
