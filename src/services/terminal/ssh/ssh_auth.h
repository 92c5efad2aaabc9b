// User authentication of one SSH session (a tab's host or a jump host).
//
// "password" and "privatekey" use exactly the credential the form gives. "agent" tries
// each identity of the agent at SSH_AUTH_SOCK. "auto" (also "") does what OpenSSH does
// with no credential given: the agent, then the key files (the form's key, then the
// config's IdentityFile list, else ~/.ssh/id_ed25519, id_ecdsa, id_rsa), then the
// form's password when the server offers password authentication. An encrypted key file
// is only worth a passphrase prompt when the server would accept it, so auto asks for
// one (PassphraseRequiredError) only after the server accepted its public key.
//
// Agent forwarding is never requested. Passwords and passphrases are never logged.
//
// Thread safety: a session is used by the calling thread only, as libssh requires.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "services/terminal/remote_connect_params.h"

namespace velmarine::services {

// The one authentication method of an explicit "password" or "privatekey" login.
struct SSHAuthMethod {
  std::string type;                     // "password" or "publickey"
  std::string password;                 // for "password"
  std::shared_ptr<ssh_key_struct> key;  // for "publickey"
};
// The explicit method of params ("password" or "privatekey"); other types fail with
// "unsupported SSH auth type: %q" (auto and agent are planned by SshAuthSettings).
Result<SSHAuthMethod> BuildSSHAuthMethods(const RemoteConnectParams& params);

// An encrypted key that automatic authentication found, whose public key the server
// accepts, and for which no passphrase was given. The dialog asks for the passphrase and
// retries with privateKeyPath = key_path and the passphrase.
class PassphraseRequiredError final : public ErrorDetail {
 public:
  explicit PassphraseRequiredError(std::string key_path) : key_path(std::move(key_path)) {}
  std::string Message() const override;
  const std::string key_path;  // as the user writes it: "~/.ssh/id_ed25519"
};

// The passphrase given for a key automatic authentication found does not decrypt it.
class WrongPassphraseError final : public ErrorDetail {
 public:
  explicit WrongPassphraseError(std::string key_path) : key_path(std::move(key_path)) {}
  std::string Message() const override;
  const std::string key_path;
};

// "~" and "~/..." ("~\\..." too) under the home directory; every other path unchanged.
std::string ExpandHomeDir(const std::string& path);

// How one session authenticates.
struct SshAuthSettings {
  std::string auth_type;         // "auto" or "", "agent", "privatekey", "password"
  std::string password;          // "password"; auto's last resort
  std::string private_key_path;  // "privatekey"; auto: the key the passphrase is for, tried first
  std::string passphrase;
  std::vector<std::string> identity_files;  // the config's IdentityFile list (expanded)
  bool identities_only = false;             // the config's IdentitiesOnly: no agent
  // "password" and "privatekey": the method, built before connecting so a bad key file
  // fails before the server is contacted.
  std::shared_ptr<const SSHAuthMethod> method;
};

// The key files auto tries, in order, each once: private_key_path, then identity_files,
// else the default keys in home/.ssh.
std::vector<std::string> AutoKeyFiles(const SshAuthSettings& settings, const std::string& home);

// path with the home directory written as "~".
std::string PathAsTyped(const std::string& path, const std::string& home);

// Authenticates s as user. Errors: the explicit methods' texts ("ssh: unable to
// authenticate...", "failed to read private key file: %w", "failed to parse private key:
// %w"); for auto and agent, what was tried and what the server accepts; a typed
// PassphraseRequiredError or WrongPassphraseError.
Status AuthenticateSsh(ssh_session s, const std::string& user, const SshAuthSettings& settings);

}  // namespace velmarine::services
