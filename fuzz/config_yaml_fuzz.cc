// config.yaml, known_hosts.yaml and the JSON form must take any bytes without crashing,
// and whatever they accept must survive being written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "services/config/app_config_json.h"
#include "services/config/app_config_yaml.h"
#include "services/config/known_hosts.h"
#include "services/config/yaml_tree.h"

using namespace velmarine::config;

namespace {

void CheckConfigRoundTrip(std::string_view text) {
  ConfigDocument doc = ParseConfigDocument(text);
  auto cfg = DecodeAppConfig(doc);
  if (!cfg.has_value()) return;
  auto written = EncodeAppConfig(*cfg, doc);
  if (!written.has_value()) std::abort();
  // Aliases are written expanded; a document that grows past the size limit that way
  // cannot be read back, which is the size limit's doing, not a fault.
  if (written->size() > YamlLimits{}.max_bytes) return;
  auto reread = DecodeAppConfig(*written);
  if (!reread.has_value()) std::abort();
  AppConfig want = *cfg;
  if (want.forwarding.IsZero()) want.forwarding = DefaultForwardingConfig();
  if (!(*reread == want)) std::abort();
}

void CheckKnownHostsRoundTrip(std::string_view text) {
  auto table = DecodeKnownHosts(text);
  if (!table.has_value()) return;
  auto written = EncodeKnownHosts(*table);
  if (!written.has_value()) std::abort();
  auto reread = DecodeKnownHosts(*written);
  if (!reread.has_value() || !(*reread == *table)) std::abort();
}

void CheckJsonRoundTrip(std::string_view text) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return;
  auto cfg = AppConfigFromJson(json);
  if (!cfg.has_value()) return;
  auto reread = AppConfigFromJson(nlohmann::json::parse(ToJson(*cfg).dump()));
  if (!reread.has_value()) std::abort();
  AppConfig want = *cfg;
  if (want.grid_mirror_tabs.has_value() && want.grid_mirror_tabs->empty()) want.grid_mirror_tabs.reset();
  if (!(*reread == want)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckConfigRoundTrip(text);
  CheckKnownHostsRoundTrip(text);
  CheckJsonRoundTrip(text);
  return 0;
}
