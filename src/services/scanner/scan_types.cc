#include "services/scanner/scan_types.h"

namespace velmarine::scanner {

void from_json(const platform::Json& json, ScanRequest& request) {
  platform::ReadField(json, "targets", request.targets);
  platform::ReadField(json, "maxProbes", request.max_probes);
  platform::ReadField(json, "ports", request.ports);
}

void to_json(platform::Json& json, const SSHInfo& info) {
  json = platform::Json::object();
  json["port"] = info.port;
  json["banner"] = info.banner;
  json["software"] = info.software;
  json["hostKeyType"] = info.host_key_type;
  json["hostKeyFingerprint"] = info.host_key_fingerprint;
}

void to_json(platform::Json& json, const HostRow& row) {
  json = platform::Json::object();
  json["ip"] = row.ip;
  json["port"] = row.port;
  json["state"] = row.state;
  if (row.ssh.has_value()) json["ssh"] = *row.ssh;
}

void to_json(platform::Json& json, const ScanStats& stats) {
  json = platform::Json::object();
  json["total"] = stats.total;
  json["ssh"] = stats.ssh;
  json["filtered"] = stats.filtered;
  json["closed"] = stats.closed;
  json["durationMs"] = stats.duration_ms;
}

}  // namespace velmarine::scanner
