// The hosts of the user's ~/.ssh/config as the connection dialog offers them: each
// concrete alias with what it resolves to, and the sentence to show when its entry would
// run a command. Reading never runs anything (see ssh_config.h).
//
// Thread safety: free functions without shared state; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/bridge_json.h"
#include "services/terminal/ssh/ssh_config.h"

namespace velmarine::services {

struct SshConfigHostEntry {
  std::string alias;
  std::string host_name;  // HostName, else the alias
  std::string user;       // "" when the entry names none
  int port = 0;           // 0 when the entry names none
  std::vector<std::string> identity_files;
  std::string proxy_jump;  // as written
  std::string refusal;     // CommandRefusal's sentence; "" when the entry runs no command
  std::vector<std::string> warnings;
};

struct SshConfigHostList {
  std::vector<SshConfigHostEntry> hosts;
  // Why the file could not be used ("" when it could, or when there is none); the list is
  // then empty.
  std::string error;
};

// {"alias", "hostName", "user", "port", "identityFiles", "proxyJump", "refusal", "warnings"}
void to_json(platform::Json& json, const SshConfigHostEntry& entry);  // NOLINT(readability-identifier-naming)
// {"hosts": [...], "error": "..."}
void to_json(platform::Json& json, const SshConfigHostList& list);  // NOLINT(readability-identifier-naming)

// The concrete aliases of ctx.ssh_dir + "/config", in file order. A missing file gives an
// empty list without an error.
SshConfigHostList ListSshConfigHosts(const SshConfigContext& ctx);

// ListSshConfigHosts for the user running the process: the home directory as the rest of
// the application finds it (HOME, else the password database) and the local user name.
SshConfigHostList ListUserSshConfigHosts();

}  // namespace velmarine::services
