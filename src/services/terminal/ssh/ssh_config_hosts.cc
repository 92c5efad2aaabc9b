/*
 * Turns the user's ssh config into the host list the connection dialog receives as JSON.
 * ListUserSshConfigHosts finds the home directory and local user, and ListSshConfigHosts loads
 * ssh_dir/config. It then resolves each concrete alias and copies only the fields the dialog
 * shows. The to_json overloads serialize the entries and the list.
 */
#include "services/terminal/ssh/ssh_config_hosts.h"

#include <utility>

#include "platform/current_user.h"

namespace velmarine::services {

void to_json(platform::Json& json, const SshConfigHostEntry& entry) {
  json = platform::Json{
      {"alias", entry.alias},
      {"hostName", entry.host_name},
      {"user", entry.user},
      {"port", entry.port},
      {"identityFiles", entry.identity_files},
      {"proxyJump", entry.proxy_jump},
      {"refusal", entry.refusal},
      {"warnings", entry.warnings},
  };
}

void to_json(platform::Json& json, const SshConfigHostList& list) {
  json = platform::Json{{"hosts", list.hosts}, {"error", list.error}};
}

SshConfigHostList ListSshConfigHosts(const SshConfigContext& ctx) {
  auto loaded = SshConfig::Load(ctx.ssh_dir + "/config", ctx);
  // A load error yields an empty list carrying only the message. A missing file is no error and
  // reaches the loop with no aliases.
  if (!loaded.has_value()) return {.hosts = {}, .error = loaded.error().message()};
  SshConfigHostList list;
  for (const std::string& alias : loaded->ConcreteAliases()) {
    // No remote user is passed, so user holds only what a User line gives, or "" when there is
    // none.
    SshHostConfig resolved = loaded->Resolve(alias);
    list.hosts.push_back({
        .alias = alias,
        .host_name = std::move(resolved.host_name),
        .user = std::move(resolved.user),
        .port = resolved.port,
        .identity_files = std::move(resolved.identity_files),
        .proxy_jump = std::move(resolved.proxy_jump),
        .refusal = CommandRefusal(resolved).value_or(""),
        .warnings = std::move(resolved.warnings),
    });
  }
  return list;
}

SshConfigHostList ListUserSshConfigHosts() {
  const std::string home = platform::HomeDirectory();
  if (home.empty()) return {.hosts = {}, .error = "cannot read ~/.ssh/config: the home directory is unknown"};
  return ListSshConfigHosts({.home = home, .local_user = platform::CurrentUserName(), .ssh_dir = home + "/.ssh"});
}

}  // namespace velmarine::services
