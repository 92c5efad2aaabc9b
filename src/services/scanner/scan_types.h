// The records of a scan as they cross the bridge: the request from the UI, the rows and
// the statistics of the events.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge_json.h"

namespace velmarine::scanner {

struct ScanRequest {
  std::vector<std::string> targets;  // empty: the local networks
  int max_probes = 0;
  std::vector<int> ports;
};

struct SSHInfo {
  int port = 0;
  std::string banner;
  std::string software;
  std::string host_key_type;         // empty when the host-key probe failed
  std::string host_key_fingerprint;  // likewise
};

// What a probed address and port turned out to be. On the wire (HostRow's "state") as
// "ssh", "closed" and "filtered"; compared as an enum everywhere else.
enum class HostState {
  kSsh,       // something answered with a line: the row carries its SSHInfo
  kClosed,    // the connection was refused
  kFiltered,  // no connection, or no line before the time-out
};

struct HostRow {
  std::string ip;
  int port = 0;
  HostState state = HostState::kFiltered;
  std::optional<SSHInfo> ssh;  // only on kSsh rows
};

struct ScanStats {
  int64_t total = 0;
  int64_t ssh = 0;
  int64_t filtered = 0;
  int64_t closed = 0;
  int64_t duration_ms = 0;
};

NLOHMANN_JSON_SERIALIZE_ENUM(HostState, {
                                            {HostState::kSsh, "ssh"},
                                            {HostState::kClosed, "closed"},
                                            {HostState::kFiltered, "filtered"},
                                        })

void from_json(const platform::Json& json, ScanRequest& request);
void to_json(platform::Json& json, const SSHInfo& info);
void to_json(platform::Json& json, const HostRow& row);
void to_json(platform::Json& json, const ScanStats& stats);

}  // namespace velmarine::scanner
