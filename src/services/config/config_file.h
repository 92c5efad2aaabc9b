// config.yaml in the data directory: loading with defaults and validation, saving by
// merging the record over the file, and the one load-edit-save operation every change
// goes through.
//
// Thread safety: every function may be called from any thread. The file is always
// replaced atomically (temporary file, flush, rename), so a load sees the old or the new
// settings, never a partly written file. SaveAppConfig and UpdateAppConfig share one
// process-wide lock; changes made through UpdateAppConfig never lose one another.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "services/config/app_config.h"

namespace velmarine::config {

// The path of config.yaml in ConfigDir().
std::string ConfigFilePath();

// The settings in config.yaml. A missing, unreadable or broken file gives the defaults
// (not an error); a value of the wrong type fails with the decoder's message; then the
// grid-mirror checks.
Result<AppConfig> LoadAppConfig();

// Why the auth section of config.yaml cannot be read, or none. Loading leaves such a
// section absent and loads the rest; saving keeps its text as the file holds it.
std::optional<Error> LoadAuthSectionError();

// The settings for the decisions that must not fall back to the defaults silently (the
// LLM policy, the user's redaction patterns): as LoadAppConfig, except that a config.yaml
// that exists but cannot be read (not a regular file, too large, no permission) or is not
// a YAML mapping of settings fails, naming the path and the reason. A missing file still
// gives the defaults: nothing was configured.
Result<AppConfig> LoadAppConfigStrict();

// Validates the grid-mirror settings of cfg and merges cfg into config.yaml (creating
// the data directory 0700 and the file 0644 as needed). The file's auth section and keys
// this system does not know are kept. A file that could not be read as settings is kept
// beside as config.yaml.broken-YYYYMMDD-HHMMSS (local time) before it is replaced, with
// a warning in the log. A failed save leaves the file as it was.
Status SaveAppConfig(const AppConfig* cfg);
inline Status SaveAppConfig(const AppConfig& cfg) {
  return SaveAppConfig(&cfg);
}

// Loads the settings, lets edit change them and saves them, all under the save lock, so
// concurrent updates apply one after another. An error from the load or from edit is
// returned and nothing is written. edit must not call back into this file's functions
// that save.
Status UpdateAppConfig(const std::function<Status(AppConfig&)>& edit);

}  // namespace velmarine::config
