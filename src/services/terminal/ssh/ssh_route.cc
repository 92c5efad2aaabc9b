/*
 * Works out an SshRoute from the connection form and ~/.ssh/config. PlanSshRoute resolves the
 * config entry for the tab's host, by alias when one is given, else by host name. It refuses an
 * entry that runs a command unless the form names jump hosts. It then builds the target with
 * MakeEndpoint, where a form value beats the entry's and the entry's beats the default. The jump
 * list is the form's, else the entry's ProxyJump, split by ParseJumpHosts and ParseJumpHost. Each
 * hop gets its own config entry, a form approval matched by its host-port key, and automatic
 * authentication.
 */
#include "services/terminal/ssh/ssh_route.h"

#include <charconv>

#include "base/files.h"
#include "base/format.h"
#include "base/split.h"
#include "platform/current_user.h"
#include "services/terminal/ssh/ssh_host_keys.h"

namespace velmarine::services {

namespace {

// Only spaces and tabs are trimmed.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

Result<JumpHostSpec> ParseJumpHost(std::string_view item) {
  const std::string original(item);
  auto bad = [&](const char* why) { return Fail(Sprintf("bad jump host %q: %s", original, why)); };
  // The user is everything before the last '@', so "a@b@host" gives user "a@b".
  if (item.rfind("ssh://", 0) == 0) item.remove_prefix(6);
  JumpHostSpec spec;
  if (const size_t at = item.rfind('@'); at != std::string_view::npos) {
    spec.user = std::string(item.substr(0, at));
    item.remove_prefix(at + 1);
    if (spec.user.empty()) return bad("empty user name");
  }
  std::string_view port_text;
  // A bracketed host may hold colons: "[::1]:2222" gives host "::1" and port 2222. Unbracketed,
  // the first colon splits, so "::1" gives an empty host and fails.
  if (item.rfind('[', 0) == 0) {
    const size_t close = item.find(']');
    if (close == std::string_view::npos) return bad("missing ']'");
    spec.host = std::string(item.substr(1, close - 1));
    std::string_view rest = item.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return bad("text after ']'");
    if (!rest.empty()) port_text = rest.substr(1);
    if (!rest.empty() && port_text.empty()) return bad("empty port");
  } else if (const size_t colon = item.find(':'); colon != std::string_view::npos) {
    spec.host = std::string(item.substr(0, colon));
    port_text = item.substr(colon + 1);
    if (port_text.empty()) return bad("empty port");
  } else {
    spec.host = std::string(item);
  }
  if (spec.host.empty()) return bad("empty host");
  // As the connection form and ssh itself refuse it: such a name is a mistyped option.
  if (spec.host.front() == '-') return bad("a host name cannot start with '-'");
  if (!port_text.empty()) {
    int port = 0;
    // "22x" fails the end check, "+22" fails to parse, and "-1" or "70000" fail the range check.
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
      return bad("the port must be a number from 1 to 65535");
    }
    spec.port = port;
  }
  return spec;
}

// The settings of one server: the form's (or the jump-host spec's) values, else the
// config entry's, else the defaults.
SshEndpoint MakeEndpoint(const std::string& host, int port, const std::string& user, const SshHostConfig* entry,
                         bool host_name_from_config, const SshRouteContext& ctx) {
  SshEndpoint e;
  e.host = host_name_from_config && entry != nullptr && !entry->host_name.empty() ? entry->host_name : host;
  // Port 0 means not given.
  e.port = port != 0 ? port : (entry != nullptr && entry->port != 0 ? entry->port : 22);
  e.user = !user.empty() ? user : (entry != nullptr && !entry->user.empty() ? entry->user : ctx.local_user);
  // Computed from the final host and port, so the known-hosts key is the address actually dialled.
  e.host_port = HostPortKey(e.host, e.port);
  e.connect_timeout = ctx.default_connect_timeout;
  // Without an entry the endpoint keeps the 30 s and 3 keep-alive defaults and no identity files.
  if (entry == nullptr) return e;
  e.auth.identity_files = entry->identity_files;
  e.auth.identities_only = entry->identities_only.value_or(false);
  // An interval of 0 becomes 0 s, which turns keep-alives off.
  if (entry->server_alive_interval) e.alive_interval = std::chrono::seconds(*entry->server_alive_interval);
  if (entry->server_alive_count_max) e.alive_count_max = *entry->server_alive_count_max;
  // A timeout of 0 or below is ignored and the default kept.
  if (entry->connect_timeout && *entry->connect_timeout > 0) {
    e.connect_timeout = std::chrono::seconds(*entry->connect_timeout);
  }
  return e;
}

}  // namespace

Result<std::vector<JumpHostSpec>> ParseJumpHosts(std::string_view text) {
  std::vector<JumpHostSpec> hops;
  // Text of only blanks is an empty list; otherwise every item must parse, so "a,,b" or "a," fails
  // with an empty host.
  if (Trim(text).empty()) return hops;
  size_t start = 0;
  // The <= bound also parses the item after the last comma, even an empty one.
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    ASSIGN_OR_RETURN(JumpHostSpec hop, ParseJumpHost(Trim(text.substr(start, comma - start))));
    hops.push_back(std::move(hop));
    start = comma + 1;
  }
  // Checked only after every item parsed, so a bad item is reported before a too-long list.
  if (hops.size() > kMaxJumpHosts) {
    return Fail(Sprintf("too many jump hosts (%d): at most %d are supported", hops.size(), kMaxJumpHosts));
  }
  return hops;
}

Result<SshRoute> PlanSshRoute(const RemoteConnectParams& params, const SshRouteContext& ctx) {
  const bool by_alias = !params.ssh_config_alias.empty();
  const std::string name = by_alias ? params.ssh_config_alias : params.host;
  std::optional<SshHostConfig> entry;
  if (ctx.config != nullptr) entry = ctx.config->Resolve(name, params.username);
  const bool form_route = !Trim(params.jump_hosts).empty();
  // The command check applies only when the config decides the route; jump hosts from the form
  // make the command unneeded.
  if (entry && !form_route) {
    if (auto refusal = CommandRefusal(*entry)) return Fail(*refusal);
  }

  SshRoute route;
  route.target = MakeEndpoint(by_alias ? params.ssh_config_alias : params.host, static_cast<int>(params.port),
                              params.username, entry ? &*entry : nullptr, by_alias, ctx);
  route.target.approved_fingerprint = params.approved_host_key_fingerprint;
  route.target.auth.auth_type = params.auth_type;
  route.target.auth.password = params.password;
  route.target.auth.private_key_path = params.private_key_path;
  route.target.auth.passphrase = params.passphrase;

  // Jump hosts from the form replace the entry's ProxyJump entirely.
  const std::string jump_text = form_route ? params.jump_hosts : (entry ? entry->proxy_jump : "");
  ASSIGN_OR_RETURN(std::vector<JumpHostSpec> specs, ParseJumpHosts(jump_text));
  for (size_t i = 0; i < specs.size(); ++i) {
    const JumpHostSpec& spec = specs[i];
    std::optional<SshHostConfig> hop_entry;
    if (ctx.config != nullptr) hop_entry = ctx.config->Resolve(spec.host, spec.user);
    // The true argument means a jump host always takes its entry's HostName.
    SshEndpoint hop = MakeEndpoint(spec.host, spec.port, spec.user, hop_entry ? &*hop_entry : nullptr, true, ctx);
    // Only the first hop is dialled directly; a command ssh would use to reach a later
    // one is replaced by the chain.
    if (i == 0 && hop_entry) {
      if (auto refusal = CommandRefusal(*hop_entry)) return Fail(Sprintf("jump host %s: %s", hop.host_port, *refusal));
    }
    // Approvals are looked up by the hop's host-port key after config resolution, the key the
    // approval was made under.
    if (auto approved = params.approved_jump_host_keys.find(hop.host_port);
        approved != params.approved_jump_host_keys.end()) {
      hop.approved_fingerprint = approved->second;
    }
    // A jump host has no password or key of its own in the form; a passphrase the user
    // gave for one of the key files is used wherever that key is tried.
    hop.auth.auth_type = "auto";
    // The form's key and passphrase go to the hops only when the form itself uses automatic
    // authentication.
    if (params.auth_type.empty() || params.auth_type == "auto") {
      hop.auth.private_key_path = params.private_key_path;
      hop.auth.passphrase = params.passphrase;
    }
    route.jump_hosts.push_back(std::move(hop));
  }
  return route;
}

Result<SshConfig> LoadUserSshConfig() {
  const std::string home = platform::HomeDirectory();
  const SshConfigContext ctx{
      .home = home, .local_user = platform::CurrentUserName(), .ssh_dir = JoinPath(home, ".ssh")};
  return SshConfig::Load(JoinPath(ctx.ssh_dir, "config"), ctx);
}

}  // namespace velmarine::services
