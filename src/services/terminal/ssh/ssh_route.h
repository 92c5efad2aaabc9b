// The way to a tab's SSH host: the jump hosts to go through and the settings of every
// server on the way, from the connection form first and the user's ~/.ssh/config for
// what the form leaves empty.
//
// What the config fills in, as ssh takes it: HostName (only when connecting by alias;
// always for a jump host), User (else the local user), Port (else 22), IdentityFile and
// IdentitiesOnly (for automatic authentication), ProxyJump (when the form names no jump
// hosts), ServerAliveInterval and ServerAliveCountMax (else 30 s and 3), ConnectTimeout.
// An entry that would run a command refuses the connection, unless the server is
// reached through jump hosts the form or an earlier hop chose (then the command is not
// needed). Nothing from the config is ever run.
//
// Thread safety: pure functions.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "services/terminal/remote_connect_params.h"
#include "services/terminal/ssh/ssh_auth.h"
#include "services/terminal/ssh/ssh_config.h"

namespace velmarine::services {

// At most this many jump hosts on the way to one host.
inline constexpr size_t kMaxJumpHosts = 4;

// One "[user@]host[:port]" of a jump-host list; port 0 and user "" when not given.
struct JumpHostSpec {
  std::string user;
  std::string host;
  int port = 0;
};

// "a,b,user@c:2222" (also "ssh://user@host:port" items and "[::1]:22"). Fails with the
// bad item, or "too many jump hosts (%d): at most 4 are supported".
Result<std::vector<JumpHostSpec>> ParseJumpHosts(std::string_view text);

// One SSH server on the way: a jump host or the tab's host.
struct SshEndpoint {
  std::string host;  // dialled, directly or through the previous jump host
  int port = 22;
  std::string user;
  std::string host_port;  // HostPortKey(host, port): its known_hosts.yaml key and its name in messages
  std::string approved_fingerprint;
  SshAuthSettings auth;
  std::chrono::seconds alive_interval{30};  // 0: no keep-alives
  int alive_count_max = 3;
  std::chrono::milliseconds connect_timeout{10'000};
};

struct SshRoute {
  std::vector<SshEndpoint> jump_hosts;  // the first is dialled directly
  SshEndpoint target;
};

// What PlanSshRoute needs besides the form.
struct SshRouteContext {
  const SshConfig* config = nullptr;  // null: no ~/.ssh/config
  std::string local_user;
  std::chrono::milliseconds default_connect_timeout{10'000};
};

// The route of params. Fails with a config entry's command refusal (a jump host's
// prefixed "jump host %s: "), or with a bad jump-host list.
Result<SshRoute> PlanSshRoute(const RemoteConnectParams& params, const SshRouteContext& ctx);

// ~/.ssh/config of the local user (home from platform::HomeDirectory()); a missing file
// is an empty config.
Result<SshConfig> LoadUserSshConfig();

}  // namespace velmarine::services
