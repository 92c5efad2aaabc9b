// The user's OpenSSH client configuration (~/.ssh/config), read the way ssh reads it, so
// the connection dialog can offer its host aliases and prefill what an alias resolves
// to. Reading it never runs anything: the command keywords are recorded, not executed.
//
// What ssh does and this reader does too:
//   - Host lines hold patterns ('*', '?'; a "!pattern" that matches excludes the block),
//     matched against the alias as typed, case and all; Match lines take comma-separated
//     pattern lists;
//   - settings before any Host line apply to every host; for each setting the first
//     value that applies wins, except IdentityFile, whose values add up (duplicates once,
//     at most 100);
//   - Include reads files (glob(7) patterns, "~/", paths relative to ssh_dir), up to 16
//     deep; inside a Host or Match block an included file applies only where the block
//     does, and its own Host lines end with it. A pattern matching nothing is no error;
//     a matched path that is not a regular file is skipped;
//   - a config file someone other than its owner (or root) may write is refused, as ssh
//     refuses it.
//
// What it keeps: HostName (%h is the alias), User, Port, IdentityFile (~ and %d the home,
// %u the local user, %h the resolved host name, %r the remote user, %n the alias, %p the
// port, %% a percent sign), IdentitiesOnly, ProxyJump (as written), ServerAliveInterval,
// ServerAliveCountMax, ConnectTimeout. Those are checked as ssh checks them and a bad
// value fails the whole load with file and line. Other keywords are skipped unchecked
// (ssh itself rejects a misspelt one). Tokens it does not know (%l, %C, ${VAR}, ...)
// are left as written, with a warning.
//
// Commands: ProxyCommand, LocalCommand (when PermitLocalCommand allows it) and
// KnownHostsCommand are recorded for the hosts they apply to, and so is a Match exec
// whose earlier criteria held; the exec criterion is then taken as false, so its block
// does not apply. Nothing is ever run.
//
// Match criteria evaluated: all, host (the host name resolved so far, else the alias),
// originalhost (the alias), user (the remote user so far, else the local user),
// localuser. The others (canonical, final, localnetwork, tagged, any newer one) make
// their block not apply, with a warning on the resolved host.
//
// libssh's ssh_options_parse_config is not used: it applies options to a session, so it
// can neither list a file's aliases nor tell which command keywords a host would run.
//
// Thread safety: a loaded SshConfig is immutable; Resolve and ConcreteAliases may run
// concurrently.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::services {

struct SshConfigContext {
  std::string home;        // the local user's home: "~" and %d
  std::string local_user;  // %u, Match localuser, and the remote user when none is set
  std::string ssh_dir;     // relative Include paths are looked up here (normally home/.ssh)
};

// What an alias resolves to. Unset values stay empty, so the dialog can tell a value
// from the config apart from its own default: user "" (ssh would use the local user),
// port 0 (22), no identity files (ssh's default keys).
struct SshHostConfig {
  std::string alias;
  std::string host_name;  // where to connect: HostName with %h expanded, else the alias; lower case, as ssh
  std::string user;       // the remote user given to Resolve, else User
  int port = 0;
  std::vector<std::string> identity_files;  // in order, tokens expanded
  std::optional<bool> identities_only;
  std::string proxy_jump;                    // as written; empty when unset or "none"
  std::optional<int> server_alive_interval;  // seconds
  std::optional<int> server_alive_count_max;
  std::optional<int> connect_timeout;  // seconds
  // The command keywords ssh would run for this host ("ProxyCommand", "LocalCommand",
  // "KnownHostsCommand", "Match exec"), each once.
  std::vector<std::string> refused_commands;
  // What could not be followed, each "file line N: what".
  std::vector<std::string> warnings;
};

// The sentence the connection dialog shows when the host's entry runs a command, naming
// the keywords; nullopt when it runs none.
std::optional<std::string> CommandRefusal(const SshHostConfig& host);

class SshConfig {
 public:
  // Reads the file at path and what it includes. A missing file gives an empty config;
  // one that cannot be read, is over 1 MiB or holds a malformed line fails with its name
  // and the line number ("~/.ssh/config line 12: bad Port \"abc\"").
  static Result<SshConfig> Load(const std::string& path, const SshConfigContext& ctx);
  // The same for text already in memory; errors name it source_name.
  static Result<SshConfig> Parse(std::string_view text, const SshConfigContext& ctx,
                                 std::string_view source_name = "ssh config");

  // What ssh would use for alias. remote_user is the user typed with it ("user@alias"),
  // which beats any User line, as on ssh's command line.
  SshHostConfig Resolve(std::string_view alias, std::string_view remote_user = "") const;

  // The Host patterns that name one host (no wildcard, no negation), in file order, each
  // once: the aliases worth offering.
  std::vector<std::string> ConcreteAliases() const;

  struct File;  // a parsed file with its includes; opaque outside ssh_config.cc

 private:
  SshConfig(std::shared_ptr<const File> root, SshConfigContext ctx) : root_(std::move(root)), ctx_(std::move(ctx)) {}

  std::shared_ptr<const File> root_;
  SshConfigContext ctx_;
};

}  // namespace velmarine::services
