#include "platform/user_name.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace velmarine::platform {

std::string CurrentUserName() {
#ifdef _WIN32
  const char* name = std::getenv("USERNAME");
  return name == nullptr ? "" : name;
#else
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  if (found == nullptr || found->pw_name == nullptr) return "";
  return found->pw_name;
#endif
}

}  // namespace velmarine::platform
