#include "services/config/config_dir.h"

#include <initializer_list>

#include "base/env.h"
#include "platform/current_user.h"
#include "services/config/release_build.h"

namespace velmarine::config {
namespace {

// Joins components with sep, leaving out a separator the previous part already ends with.
std::string Join(char sep, std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty() && out.back() != sep) out.push_back(sep);
    out.append(part);
  }
  return out;
}

}  // namespace

std::string DataDirFor(const DataDirInputs& in) {
  const char sep = in.platform == Platform::kWindows ? '\\' : '/';
  if (in.home.empty() || in.release_flag != "true") return Join(sep, {in.home, ".velmarine"});
  switch (in.platform) {
    case Platform::kWindows:
      if (!in.local_app_data.empty()) return Join(sep, {in.local_app_data, "Velmarine"});
      return Join(sep, {in.home, "AppData", "Local", "Velmarine"});
    case Platform::kMacOS: return Join(sep, {in.home, "Library", "Application Support", "Velmarine"});
    case Platform::kOther: break;
  }
  if (!in.xdg_data_home.empty()) return Join(sep, {in.xdg_data_home, "velmarine"});
  return Join(sep, {in.home, ".local", "share", "velmarine"});
}

std::string ConfigDir() {
#if defined(_WIN32)
  constexpr Platform kPlatform = Platform::kWindows;
#elif defined(__APPLE__)
  constexpr Platform kPlatform = Platform::kMacOS;
#else
  constexpr Platform kPlatform = Platform::kOther;
#endif
  const std::string home = platform::HomeDirectory();
  const std::string local_app_data = GetEnv("LOCALAPPDATA");
  const std::string xdg_data_home = GetEnv("XDG_DATA_HOME");
  DataDirInputs inputs{
      .release_flag = kReleaseBuild,
      .platform = kPlatform,
      .home = home,
      .local_app_data = local_app_data,
      .xdg_data_home = xdg_data_home,
  };
  return DataDirFor(inputs);
}

}  // namespace velmarine::config
