#include "services/terminal/remote_connect_params.h"

#include "base/format.h"

namespace velmarine::services {

Result<WinRMAuth> ParseWinRMAuth(std::string_view text) {
  if (text.empty() || text == "auto") return WinRMAuth::kAuto;
  if (text == "kerberos") return WinRMAuth::kKerberos;
  if (text == "ntlm") return WinRMAuth::kNtlm;
  if (text == "basic") return WinRMAuth::kBasic;
  return Fail(Sprintf("unknown WinRM authentication %q: use auto, kerberos, ntlm or basic", text));
}

void to_json(platform::Json& json, const RemoteConnectParams& params) {
  json = platform::Json::object();
  json["kind"] = params.kind;
  json["host"] = params.host;
  json["port"] = params.port;
  json["username"] = params.username;
  json["authType"] = params.auth_type;
  if (!params.password.empty()) json["password"] = params.password;
  if (!params.private_key_path.empty()) json["privateKeyPath"] = params.private_key_path;
  if (!params.passphrase.empty()) json["passphrase"] = params.passphrase;
  json["savePassword"] = params.save_password;
  if (!params.saved_host_id.empty()) json["savedHostId"] = params.saved_host_id;
  json["useTmux"] = params.use_tmux;
  if (!params.tmux_session_name.empty()) json["tmuxSessionName"] = params.tmux_session_name;
  json["useTls"] = params.use_tls;
  json["insecureSkipVerify"] = params.insecure_skip_verify;
  if (!params.winrm_auth.empty()) json["winrmAuth"] = params.winrm_auth;
  if (!params.winrm_realm.empty()) json["winrmRealm"] = params.winrm_realm;
  if (!params.winrm_spn.empty()) json["winrmSpn"] = params.winrm_spn;
  if (!params.ca_bundle_path.empty()) json["caBundlePath"] = params.ca_bundle_path;
  if (params.allow_basic_over_http) json["allowBasicOverHttp"] = true;
  if (!params.approved_host_key_fingerprint.empty()) {
    json["approvedHostKeyFingerprint"] = params.approved_host_key_fingerprint;
  }
  if (!params.jump_hosts.empty()) json["jumpHosts"] = params.jump_hosts;
  if (!params.ssh_config_alias.empty()) json["sshConfigAlias"] = params.ssh_config_alias;
  if (!params.approved_jump_host_keys.empty()) json["approvedJumpHostKeys"] = params.approved_jump_host_keys;
}

void from_json(const platform::Json& json, RemoteConnectParams& params) {
  using platform::ReadField;
  ReadField(json, "kind", params.kind);
  ReadField(json, "host", params.host);
  ReadField(json, "port", params.port);
  ReadField(json, "username", params.username);
  ReadField(json, "authType", params.auth_type);
  ReadField(json, "password", params.password);
  ReadField(json, "privateKeyPath", params.private_key_path);
  ReadField(json, "passphrase", params.passphrase);
  ReadField(json, "savePassword", params.save_password);
  ReadField(json, "savedHostId", params.saved_host_id);
  ReadField(json, "useTmux", params.use_tmux);
  ReadField(json, "tmuxSessionName", params.tmux_session_name);
  ReadField(json, "useTls", params.use_tls);
  ReadField(json, "insecureSkipVerify", params.insecure_skip_verify);
  ReadField(json, "winrmAuth", params.winrm_auth);
  ReadField(json, "winrmRealm", params.winrm_realm);
  ReadField(json, "winrmSpn", params.winrm_spn);
  ReadField(json, "caBundlePath", params.ca_bundle_path);
  ReadField(json, "allowBasicOverHttp", params.allow_basic_over_http);
  ReadField(json, "approvedHostKeyFingerprint", params.approved_host_key_fingerprint);
  ReadField(json, "jumpHosts", params.jump_hosts);
  ReadField(json, "sshConfigAlias", params.ssh_config_alias);
  ReadField(json, "approvedJumpHostKeys", params.approved_jump_host_keys);
  // "trustNewHostKey" from older callers is accepted and ignored: it names no key, so a
  // new host key is handled as if nothing had been approved.
}

std::string SanitizeTmuxSessionName(std::string_view name) {
  std::string out;
  for (char c : name) {
    bool keep =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    if (keep) out += c;
  }
  return out.empty() ? std::string("velmarine") : out;
}

}  // namespace velmarine::services
