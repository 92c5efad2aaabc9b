#include "services/config/known_hosts.h"

#include <mutex>

#include "base/files.h"
#include "services/config/config_dir.h"
#include "services/config/small_file.h"
#include "services/config/yaml_codec.h"

namespace velmarine::config {
namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// Serialises every save, and whole load-edit-save sequences, of known_hosts.yaml.
std::mutex& KnownHostsMutex() {
  static std::mutex mutex;
  return mutex;
}

Status SaveLocked(const KnownHostsTable& table) {
  RETURN_IF_ERROR(MakeDirs(ConfigDir(), kDirMode));
  ASSIGN_OR_RETURN(std::string text, EncodeKnownHosts(table));
  return WriteFileAtomic(KnownHostsPath(), text, kFileMode);
}

}  // namespace

std::string KnownHostsPath() {
  return JoinPath(ConfigDir(), "known_hosts.yaml");
}

Result<KnownHostsTable> DecodeKnownHosts(std::string_view text) {
  ASSIGN_OR_RETURN(YamlNode root, ParseYaml(text));
  KnownHostsTable table;
  RETURN_IF_ERROR(internal::DecodeYaml(root, table, ""));
  return table;
}

Result<std::string> EncodeKnownHosts(const KnownHostsTable& table) {
  return EmitYaml(internal::EncodeYaml(table));
}

Result<KnownHostsTable> LoadKnownHosts() {
  auto text = ReadSmallFile(KnownHostsPath(), YamlLimits{}.max_bytes);
  if (!text.has_value()) {
    if (text.error().Is(kNotFound)) return KnownHostsTable{};
    return Fail(text.error());
  }
  return DecodeKnownHosts(*text);
}

Status SaveKnownHosts(const KnownHostsTable& table) {
  std::lock_guard lock(KnownHostsMutex());
  return SaveLocked(table);
}

Status UpdateKnownHosts(const std::function<Status(KnownHostsTable&)>& edit) {
  std::lock_guard lock(KnownHostsMutex());
  ASSIGN_OR_RETURN(KnownHostsTable table, LoadKnownHosts());
  RETURN_IF_ERROR(edit(table));
  return SaveLocked(table);
}

}  // namespace velmarine::config
