// The parameters of OpenRemoteTerminal, as the connection dialog sends them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/bridge_json.h"

namespace velmarine::services {

struct RemoteConnectParams {
  std::string kind;  // "ssh", "winrm" or "local"
  std::string host;
  int64_t port = 0;  // 0: not given
  std::string username;
  // SSH: "auto" (also when empty: the agent, then the default keys in ~/.ssh, then a
  // password when one is given), "agent", "privatekey" or "password". WinRM: "password".
  std::string auth_type;
  std::string password;
  std::string private_key_path;
  std::string passphrase;
  bool save_password = false;  // carried for the UI only
  std::string saved_host_id;
  bool use_tmux = false;
  std::string tmux_session_name;
  bool use_tls = false;
  bool insecure_skip_verify = false;
  // WinRM: the authentication ("auto", "kerberos", "ntlm" or "basic"; empty when the
  // caller did not say, which a saved host's settings then fill in), the realm or domain,
  // the service principal in place of HTTP/<host>, a PEM CA bundle file for HTTPS, and
  // whether Basic may be sent over plain HTTP.
  std::string winrm_auth;
  std::string winrm_realm;
  std::string winrm_spn;
  std::string ca_bundle_path;
  bool allow_basic_over_http = false;
  // SSH: the SHA-256 fingerprint ("SHA256:...") of the host key the user accepted for a
  // host known_hosts.yaml does not hold yet. Only a server presenting this very key is
  // recorded and given credentials; empty when nothing was approved.
  std::string approved_host_key_fingerprint;
  // SSH: the hops to reach the host through, "user@host:port" each (user and port
  // optional), comma-separated, at most four; empty: none, or the ProxyJump of the host's
  // ~/.ssh/config entry.
  std::string jump_hosts;
  // SSH: the ~/.ssh/config alias the form was filled from ("" when typed); its entry's
  // settings fill in what the form leaves empty.
  std::string ssh_config_alias;
  // SSH: the host keys the user accepted for jump hosts not yet trusted, by host-port
  // key ("bastion:22") to "SHA256:..." fingerprint; the same rules as
  // approved_host_key_fingerprint apply to each hop.
  std::map<std::string, std::string> approved_jump_host_keys;
};

// How a WinRM connection authenticates. kAuto lets the server's offer decide between
// Kerberos and NTLM, so a domain member and a workgroup host both work unconfigured.
enum class WinRMAuth { kAuto, kKerberos, kNtlm, kBasic };

// "auto" or "" (kAuto), "kerberos", "ntlm" or "basic"; anything else fails with
// "unknown WinRM authentication %q: use auto, kerberos, ntlm or basic".
Result<WinRMAuth> ParseWinRMAuth(std::string_view text);

// JSON members in the dialog's order; the empty optional members are left out.
void to_json(platform::Json& json, const RemoteConnectParams& params);
void from_json(const platform::Json& json, RemoteConnectParams& params);

// A tmux session name reduced to A-Z, a-z, 0-9, '_', '.' and '-'; "velmarine" when
// nothing remains. Used wherever a terminal attaches "tmux new-session -A -s NAME".
std::string SanitizeTmuxSessionName(std::string_view name);

}  // namespace velmarine::services
