#include "services/config/config_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/system_error.h"
#include "base/time_format.h"
#include "services/config/app_config_yaml.h"
#include "services/config/config_dir.h"
#include "services/config/small_file.h"
#include "services/config/yaml_tree.h"

namespace velmarine::config {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kBrokenCopyMode = 0600;

// Serialises every save, and whole load-edit-save sequences.
std::mutex& SaveMutex() {
  static std::mutex mutex;
  return mutex;
}

// What is at the config path.
struct ExistingFile {
  bool exists = false;
  std::optional<std::string> text;  // absent when missing, unreadable or too large
  std::optional<Error> read_error;
};

ExistingFile ReadExisting(const std::string& path) {
  ExistingFile file;
  auto text = ReadSmallFile(path, YamlLimits{}.max_bytes);
  if (text.has_value()) {
    file.exists = true;
    file.text = std::move(*text);
  } else if (!text.error().Is(kNotFound)) {
    file.exists = true;
    file.read_error = text.error();
  }
  return file;
}

// A name beside path for keeping a broken file, not yet taken.
std::string BrokenCopyPath(const std::string& path) {
  std::string base = path + ".broken-" + FormatLocal(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  std::string candidate = base;
  struct stat info {};
  for (int n = 1; ::lstat(candidate.c_str(), &info) == 0; ++n) candidate = Sprintf("%s-%d", base, n);
  return candidate;
}

// Keeps the file that could not be used beside it: a copy when its bytes were read, else
// the file itself moved aside.
Status KeepBrokenFile(const std::string& path, const ExistingFile& file, const Error& reason) {
  std::string copy = BrokenCopyPath(path);
  if (file.text.has_value()) {
    RETURN_IF_ERROR(WriteFileAtomic(copy, *file.text, kBrokenCopyMode));
  } else {
    // Only a regular file is moved aside; anything else at the path fails the save.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return Fail(PathError("stat", path, errno));
    if (!S_ISREG(info.st_mode)) return Fail(reason);
    if (std::rename(path.c_str(), copy.c_str()) != 0) return Fail(PathError("rename", path, errno));
  }
  LogWarn("config.yaml could not be read as settings; kept a copy before rewriting it",
          {{"path", path}, {"copy", copy}, {"error", reason.message()}});
  return Ok();
}

Status SaveLocked(const AppConfig& cfg) {
  if (!cfg.grid_mirror.IsZero()) RETURN_IF_ERROR(cfg.grid_mirror.Validate());
  RETURN_IF_ERROR(ValidateGridMirrorTabs(cfg.grid_mirror_tabs));
  RETURN_IF_ERROR(MakeDirs(ConfigDir(), kDirMode));

  std::string path = ConfigFilePath();
  ExistingFile file = ReadExisting(path);
  ConfigDocument doc = file.text.has_value() ? ParseConfigDocument(*file.text) : ConfigDocument{};
  ASSIGN_OR_RETURN(std::string merged, EncodeAppConfig(cfg, doc));

  std::optional<Error> broken = file.read_error.has_value() ? file.read_error : doc.broken;
  if (file.exists && broken.has_value()) {
    if (auto kept = KeepBrokenFile(path, file, *broken); !kept.has_value()) {
      return Fail(Error::Wrap("config: cannot keep a copy of the unreadable config.yaml", kept.error()));
    }
  }
  return WriteFileAtomic(path, merged, kFileMode);
}

}  // namespace

std::string ConfigFilePath() {
  return JoinPath(ConfigDir(), "config.yaml");
}

Result<AppConfig> LoadAppConfig() {
  ExistingFile file = ReadExisting(ConfigFilePath());
  if (!file.text.has_value()) return DefaultAppConfig();
  return DecodeAppConfig(*file.text);
}

Result<AppConfig> LoadAppConfigStrict() {
  const std::string path = ConfigFilePath();
  ExistingFile file = ReadExisting(path);
  if (file.read_error.has_value()) return Fail(*file.read_error);
  if (!file.text.has_value()) return DefaultAppConfig();
  ConfigDocument doc = ParseConfigDocument(*file.text);
  if (doc.broken.has_value()) return Fail(Errorf("%s: %w", path, *doc.broken));
  return DecodeAppConfig(doc);
}

std::optional<Error> LoadAuthSectionError() {
  ExistingFile file = ReadExisting(ConfigFilePath());
  if (!file.text.has_value()) return std::nullopt;
  return AuthSectionError(ParseConfigDocument(*file.text));
}

Status SaveAppConfig(const AppConfig* cfg) {
  if (cfg == nullptr) return Fail("config: AppConfig must not be nil");
  std::lock_guard lock(SaveMutex());
  return SaveLocked(*cfg);
}

Status UpdateAppConfig(const std::function<Status(AppConfig&)>& edit) {
  std::lock_guard lock(SaveMutex());
  ASSIGN_OR_RETURN(AppConfig cfg, LoadAppConfig());
  RETURN_IF_ERROR(edit(cfg));
  return SaveLocked(cfg);
}

}  // namespace velmarine::config
