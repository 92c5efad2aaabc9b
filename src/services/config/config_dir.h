// The per-user data directory: config.yaml, known_hosts.yaml, credential files, logs.
//
// Thread safety: reads the environment on every call (never cached); safe from any
// thread as long as nothing changes the environment concurrently.
#pragma once

#include <string>
#include <string_view>

namespace velmarine::config {

enum class Platform { kWindows, kMacOS, kOther };

// Everything the directory rule depends on, so the rule can be checked for every platform.
struct DataDirInputs {
  std::string_view release_flag;  // the link-time flag; only "true" selects the platform rule
  Platform platform = Platform::kOther;
  std::string_view home;            // empty when the home directory is unknown
  std::string_view local_app_data;  // LOCALAPPDATA (Windows)
  std::string_view xdg_data_home;   // XDG_DATA_HOME (other systems)
};

// The data directory for the given inputs. Outside release builds, or with an unknown
// home, it is home/.velmarine (".velmarine" in the working directory when home is
// unknown). Release builds use LOCALAPPDATA\Velmarine (else home\AppData\Local\Velmarine)
// on Windows, ~/Library/Application Support/Velmarine on macOS, and
// $XDG_DATA_HOME/velmarine (else ~/.local/share/velmarine) elsewhere.
std::string DataDirFor(const DataDirInputs& inputs);

// The data directory of this process (its platform, environment and release flag).
// Never fails; creates nothing.
std::string ConfigDir();

}  // namespace velmarine::config
