#include "tests/support/secret_service_session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/process.h"

namespace velmarine::testing {
namespace {

bool OnPath(const std::string& tool) {
  const std::vector<std::string> candidates = ExecCandidates(tool);
  return std::any_of(candidates.begin(), candidates.end(),
                     [](const std::string& path) { return access(path.c_str(), X_OK) == 0; });
}

}  // namespace

std::string SecretServiceSession::MissingTool() {
  for (const char* tool : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
    if (!OnPath(tool)) return tool;
  }
  return "";
}

SecretServiceSession::SecretServiceSession(bool with_keyring) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmarine-secrets-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  std::filesystem::create_directories(dir_ + "/run");
  std::filesystem::create_directories(dir_ + "/data");
  chmod((dir_ + "/run").c_str(), 0700);
  {
    std::ofstream conf(dir_ + "/bus.conf");
    conf << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path="
         << dir_ << "/bus</listen><auth>EXTERNAL</auth>"
         << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork", "--print-address=1"});
  auto line = bus_->ReadLine(std::chrono::seconds(10));
  if (!bus_->ok() || !line || line->empty()) {
    error_ = "dbus-daemon did not start";
    return;
  }
  address_ = *line;
  if (!with_keyring) return;

  std::map<std::string, std::string> env = {
      {"DBUS_SESSION_BUS_ADDRESS", address_},
      {"HOME", dir_},
      {"XDG_DATA_HOME", dir_ + "/data"},
      {"XDG_RUNTIME_DIR", dir_ + "/run"},
      {"KEYRING_UNLOCK_PASSWORD", "keyring-unlock-pw"},
  };
  // --unlock reads the login keyring's password from standard input and creates the
  // keyring with it when none exists yet, so no prompt is ever needed.
  keyring_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"sh", "-c",
                               "printf %s \"$KEYRING_UNLOCK_PASSWORD\" | "
                               "exec gnome-keyring-daemon --foreground --components=secrets --unlock"},
      env);
  auto ctx = Context::Background();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto ping = RunProcess(ctx,
                           {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                            "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer.Ping"},
                           ProcessOptions{.env = {{"DBUS_SESSION_BUS_ADDRESS", address_}}});
    if (ping && ping->exit_code == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "gnome-keyring-daemon did not answer on the bus: " + keyring_->Stderr();
}

SecretServiceSession::~SecretServiceSession() {
  for (auto* child : {keyring_.get(), bus_.get()}) {
    if (child == nullptr || !child->ok()) continue;
    child->Signal(SIGTERM);
    if (!child->Wait(std::chrono::seconds(5))) child->Signal(SIGKILL);
  }
  keyring_.reset();
  bus_.reset();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace velmarine::testing
