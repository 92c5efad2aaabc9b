#include "services/config/app_config_yaml.h"

#include <string_view>
#include <utility>

#include "services/config/yaml_codec.h"

namespace velmarine::config {

ConfigDocument ParseConfigDocument(std::string_view text) {
  ConfigDocument doc;
  auto parsed = ParseYaml(text);
  if (!parsed.has_value()) {
    doc.broken = parsed.error();
  } else if (parsed->IsMapping()) {
    doc.root = std::move(*parsed);
  } else if (!parsed->IsNull()) {
    doc.broken = Error("yaml: the document is not a mapping of settings");
  }
  return doc;
}

namespace {

// The auth section of a folded document: absent when the document has none.
Result<std::optional<AuthConfig>> DecodeAuthSection(const YamlNode& folded_root) {
  std::optional<AuthConfig> auth;
  const YamlNode* node = folded_root.Find("auth");
  if (node != nullptr) RETURN_IF_ERROR(internal::DecodeYaml(*node, auth, "auth"));
  return auth;
}

}  // namespace

Result<AppConfig> DecodeAppConfig(const ConfigDocument& doc) {
  AppConfig cfg = DefaultAppConfig();
  YamlNode root = doc.root;
  FoldKeys(root);
  // auth is decoded on its own: no save ever rewrites it, so an error in it would make
  // every later load fail for good. A broken auth section loads as absent; AuthSectionError
  // says why.
  auto auth = DecodeAuthSection(root);
  root.Set("auth", YamlNode());
  RETURN_IF_ERROR(internal::DecodeYaml(root, cfg, ""));
  if (auth.has_value()) cfg.auth = std::move(*auth);

  // A grid_mirror record emptied without naming grid_size falls back to the defaults;
  // an explicit grid_size of 0 stays and fails validation.
  const YamlNode* grid = root.Find("grid_mirror");
  bool sets_grid_size = grid != nullptr && grid->Find("grid_size") != nullptr;
  if (cfg.grid_mirror.grid_size == 0 && !sets_grid_size) cfg.grid_mirror = DefaultGridMirrorConfig();
  RETURN_IF_ERROR(cfg.grid_mirror.Validate());
  RETURN_IF_ERROR(ValidateGridMirrorTabs(cfg.grid_mirror_tabs));
  return cfg;
}

std::optional<Error> AuthSectionError(const ConfigDocument& doc) {
  YamlNode root = doc.root;
  FoldKeys(root);
  auto auth = DecodeAuthSection(root);
  if (auth.has_value()) return std::nullopt;
  return auth.error();
}

Result<AppConfig> DecodeAppConfig(std::string_view text) {
  return DecodeAppConfig(ParseConfigDocument(text));
}

Result<std::string> EncodeAppConfig(const AppConfig& cfg, const ConfigDocument& existing) {
  YamlNode root = existing.root;
  FoldKeys(root, /*fold_nested=*/false);
  internal::ForEachField<AppConfig>([&](const auto& field) {
    std::string_view key = field.yaml;
    if (key == "auth") return;  // read only: the file's own section stays
    if (key == "grid_mirror" && cfg.grid_mirror.IsZero()) return;
    if (key == "grid_mirror_tabs" && !cfg.grid_mirror_tabs.has_value()) return;
    if (key == "forwarding" && cfg.forwarding.IsZero()) {
      root.Set(key, internal::EncodeYaml(DefaultForwardingConfig()));
      return;
    }
    root.Set(key, internal::EncodeYaml(cfg.*field.member));
  });
  return EmitYaml(root);
}

}  // namespace velmarine::config
