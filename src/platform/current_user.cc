#include "platform/current_user.h"

#include <cerrno>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "base/env.h"

namespace velmarine::platform {
namespace {

struct PasswordEntry {
  std::string name;
  std::string home;
  std::string shell;
};

// The password database's entry for the real user id (read with getpwuid_r, so safe
// from any thread), or nullopt when it has none (always, on Windows).
std::optional<PasswordEntry> RealUserEntry() {
#ifdef _WIN32
  return std::nullopt;
#else
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  if (found == nullptr) return std::nullopt;
  auto text = [](const char* s) { return s == nullptr ? std::string() : std::string(s); };
  return PasswordEntry{.name = text(found->pw_name), .home = text(found->pw_dir), .shell = text(found->pw_shell)};
#endif
}

}  // namespace

std::string CurrentUserName() {
#ifdef _WIN32
  return GetEnv("USERNAME");
#else
  if (std::string user = GetEnv("USER"); !user.empty()) return user;
  const std::optional<PasswordEntry> entry = RealUserEntry();
  return entry ? entry->name : "";
#endif
}

Result<std::string> HomeFromEnvironment() {
  std::string home = GetEnv("HOME");
  if (home.empty()) return Fail("$HOME is not defined");
  return home;
}

std::string HomeDirectory() {
  if (auto home = HomeFromEnvironment(); home.has_value()) return *home;
  const std::optional<PasswordEntry> entry = RealUserEntry();
  return entry ? entry->home : "";
}

std::string LoginShell() {
  const std::optional<PasswordEntry> entry = RealUserEntry();
  return entry ? entry->shell : "";
}

}  // namespace velmarine::platform
