#include "services/terminal/ssh/ssh_auth.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/base64.h"
#include "base/env.h"
#include "base/files.h"
#include "base/format.h"
#include "platform/current_user.h"
#include "services/terminal/ssh/ssh_handles.h"

namespace velmarine::services {

namespace {

using KeyPtr = std::unique_ptr<ssh_key_struct, decltype(&ssh_key_free)>;

// The body of an "openssh-key-v1" private key file after its magic, or empty for any
// other format.
std::string OpenSshKeyBody(const std::string& text) {
  static constexpr std::string_view kBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  static constexpr std::string_view kEnd = "-----END OPENSSH PRIVATE KEY-----";
  const size_t begin = text.find(kBegin);
  const size_t end = text.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  const std::string_view body = std::string_view(text).substr(begin + kBegin.size(), end - begin - kBegin.size());
  auto blob = Base64Decode(body, {.skip_whitespace = true});
  static constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
  if (!blob.has_value() || blob->rfind(kMagic, 0) != 0) return "";
  return blob->substr(kMagic.size());
}

// Reads SSH wire-format fields in turn.
class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}
  std::optional<uint32_t> Uint32() {
    if (data_.size() < 4) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(data_.data());
    data_.remove_prefix(4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  }
  std::optional<std::string_view> String() {
    auto n = Uint32();
    if (!n.has_value() || data_.size() < *n) return std::nullopt;
    std::string_view out = data_.substr(0, *n);
    data_.remove_prefix(*n);
    return out;
  }

 private:
  std::string_view data_;
};

// Whether a private key file is encrypted: a PEM key with an ENCRYPTED header, or an
// openssh-key-v1 key whose cipher is not "none".
bool IsEncryptedKeyText(const std::string& text) {
  if (text.find("ENCRYPTED") != std::string::npos) return true;
  const std::string body = OpenSshKeyBody(text);
  if (body.empty()) return false;
  auto cipher = WireReader(body).String();
  return cipher.has_value() && *cipher != "none";
}

// The public half of a private key file without decrypting it: its ".pub" file, else the
// public key an openssh-key-v1 file carries in the clear. Null when neither is there.
KeyPtr PublicKeyOf(const std::string& path, const std::string& text) {
  ssh_key raw = nullptr;
  if (ssh_pki_import_pubkey_file((path + ".pub").c_str(), &raw) == SSH_OK) return KeyPtr(raw, ssh_key_free);
  const std::string body = OpenSshKeyBody(text);
  WireReader reader(body);
  // cipher, kdf name, kdf options, number of keys, then the first public key blob.
  if (body.empty() || !reader.String() || !reader.String() || !reader.String() || !reader.Uint32()) {
    return KeyPtr(nullptr, ssh_key_free);
  }
  auto blob = reader.String();
  if (!blob.has_value()) return KeyPtr(nullptr, ssh_key_free);
  auto type_name = WireReader(*blob).String();
  if (!type_name.has_value()) return KeyPtr(nullptr, ssh_key_free);
  const std::string b64 = Base64Encode(*blob);
  const enum ssh_keytypes_e type = ssh_key_type_from_name(std::string(*type_name).c_str());
  if (ssh_pki_import_pubkey_base64(b64.c_str(), type, &raw) != SSH_OK) return KeyPtr(nullptr, ssh_key_free);
  return KeyPtr(raw, ssh_key_free);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The server's list of methods, as its names.
std::string MethodNames(int methods) {
  static constexpr std::pair<int, const char*> kNames[] = {
      {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
      {SSH_AUTH_METHOD_PASSWORD, "password"},
      {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
      {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
      {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
  };
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((methods & bit) == 0) continue;
    if (!out.empty()) out += ",";
    out += name;
  }
  return out.empty() ? "nothing" : out;
}

// One automatic attempt after another, with the record of what was tried.
class AutoAuth {
 public:
  AutoAuth(ssh_session s, const std::string& user, const SshAuthSettings& settings)
      : s_(s), user_(user), settings_(settings), home_(platform::HomeDirectory()) {}

  Status Run(bool agent_only) {
    // "none" first, as ssh does: it tells which methods the server offers.
    int rc = ssh_userauth_none(s_, nullptr);
    if (rc == SSH_AUTH_SUCCESS) return Ok();
    if (rc == SSH_AUTH_ERROR) return Fail(Errorf("ssh: unable to authenticate: %w", LibError(s_)));
    const int methods = ssh_userauth_list(s_, nullptr);
    if ((methods & SSH_AUTH_METHOD_PUBLICKEY) != 0) {
      if (agent_only || !settings_.identities_only) {
        ASSIGN_OR_RETURN(bool done, TryAgent());
        if (done) return Ok();
      }
      if (!agent_only) {
        for (const std::string& path : AutoKeyFiles(settings_, home_)) {
          ASSIGN_OR_RETURN(bool done, TryKeyFile(path));
          if (done) return Ok();
        }
      }
    }
    if (!agent_only && (methods & SSH_AUTH_METHOD_PASSWORD) != 0 && !settings_.password.empty()) {
      tried_.push_back("password");
      rc = ssh_userauth_password(s_, nullptr, settings_.password.c_str());
      if (rc == SSH_AUTH_SUCCESS) return Ok();
      if (rc == SSH_AUTH_ERROR) return Fail(Errorf("ssh: unable to authenticate: %w", LibError(s_)));
    }
    std::string tried;
    for (const std::string& item : tried_) tried += (tried.empty() ? "" : ", ") + item;
    if (tried.empty())
      tried = agent_only ? "the agent (SSH_AUTH_SOCK is not set)" : "nothing (no agent, no key file, no password)";
    return Fail(Sprintf("ssh: unable to authenticate as %s: tried %s; the server accepts %s", user_, tried,
                        MethodNames(methods)));
  }

 private:
  Result<bool> TryAgent() {
    if (GetEnv("SSH_AUTH_SOCK").empty()) return false;
    tried_.push_back("the agent");
    const int rc = ssh_userauth_agent(s_, nullptr);
    if (rc == SSH_AUTH_SUCCESS) return true;
    return false;  // no identity accepted, or no agent there: the key files are next
  }

  Result<bool> TryKeyFile(const std::string& path) {
    if (!IsRegularFile(path)) return false;
    const std::string typed = PathAsTyped(path, home_);
    auto text = ReadFile(path);
    if (!text.has_value()) {
      tried_.push_back(typed + " (unreadable)");
      return false;
    }
    const bool for_this_key = !settings_.passphrase.empty() && ExpandHomeDir(settings_.private_key_path) == path;
    const std::string passphrase = for_this_key ? settings_.passphrase : "";
    const bool encrypted = IsEncryptedKeyText(*text);
    if (encrypted && passphrase.empty()) return AskForPassphraseIfAccepted(path, typed, *text);
    ssh_key raw = nullptr;
    if (ssh_pki_import_privkey_base64(text->c_str(), passphrase.empty() ? nullptr : passphrase.c_str(), nullptr,
                                      nullptr, &raw) != SSH_OK ||
        raw == nullptr) {
      if (encrypted) return Fail(Error::Typed(std::make_shared<WrongPassphraseError>(typed)));
      tried_.push_back(typed + " (not a private key)");
      return false;
    }
    KeyPtr key(raw, ssh_key_free);
    tried_.push_back(typed);
    const int rc = ssh_userauth_publickey(s_, nullptr, key.get());
    if (rc == SSH_AUTH_ERROR) return Fail(Errorf("ssh: unable to authenticate: %w", LibError(s_)));
    return rc == SSH_AUTH_SUCCESS;
  }

  // An encrypted key is worth its passphrase only when the server takes its public key.
  Result<bool> AskForPassphraseIfAccepted(const std::string& path, const std::string& typed, const std::string& text) {
    KeyPtr pub = PublicKeyOf(path, text);
    if (!pub) {
      tried_.push_back(typed + " (passphrase protected, no public key to offer)");
      return false;
    }
    tried_.push_back(typed);
    const int rc = ssh_userauth_try_publickey(s_, nullptr, pub.get());
    if (rc == SSH_AUTH_SUCCESS) return Fail(Error::Typed(std::make_shared<PassphraseRequiredError>(typed)));
    if (rc == SSH_AUTH_ERROR) return Fail(Errorf("ssh: unable to authenticate: %w", LibError(s_)));
    return false;
  }

  ssh_session s_;
  const std::string& user_;
  const SshAuthSettings& settings_;
  const std::string home_;
  std::vector<std::string> tried_;
};

Status AuthenticateExplicit(ssh_session s, const SSHAuthMethod& auth) {
  int rc = SSH_AUTH_ERROR;
  if (auth.type == "password") {
    rc = ssh_userauth_password(s, nullptr, auth.password.c_str());
  } else {
    rc = ssh_userauth_publickey(s, nullptr, auth.key.get());
  }
  if (rc == SSH_AUTH_SUCCESS) return Ok();
  if (rc == SSH_AUTH_ERROR) return Fail(Errorf("ssh: unable to authenticate: %w", LibError(s)));
  return Fail(Sprintf("ssh: unable to authenticate, attempted method %s, no supported methods remain", auth.type));
}

}  // namespace

std::string PassphraseRequiredError::Message() const {
  return Sprintf("the key %s is passphrase protected: enter its passphrase to use it", key_path);
}

std::string WrongPassphraseError::Message() const {
  return Sprintf("the passphrase for the key %s is wrong: enter it again", key_path);
}

std::string ExpandHomeDir(const std::string& path) {
  if (path != "~" && path.rfind("~/", 0) != 0 && path.rfind("~\\", 0) != 0) return path;
  std::string home = platform::HomeDirectory();
  if (home.empty()) return path;
  if (path == "~") return home;
  return JoinPath(home, path.substr(2));
}

std::string PathAsTyped(const std::string& path, const std::string& home) {
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  if (path.size() > home.size() && path.rfind(home, 0) == 0 && path[home.size()] == '/') {
    return "~" + path.substr(home.size());
  }
  return path;
}

std::vector<std::string> AutoKeyFiles(const SshAuthSettings& settings, const std::string& home) {
  std::vector<std::string> files;
  auto add = [&](const std::string& path) {
    if (!path.empty() && std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  };
  if (!settings.private_key_path.empty()) add(ExpandHomeDir(settings.private_key_path));
  for (const std::string& path : settings.identity_files) add(ExpandHomeDir(path));
  if (settings.identity_files.empty() && !home.empty()) {
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) add(JoinPath(home, std::string(".ssh/") + name));
  }
  return files;
}

Result<SSHAuthMethod> BuildSSHAuthMethods(const RemoteConnectParams& params) {
  if (params.auth_type == "password") return SSHAuthMethod{.type = "password", .password = params.password};
  if (params.auth_type != "privatekey") return Fail(Sprintf("unsupported SSH auth type: %q", params.auth_type));
  auto text = ReadFile(ExpandHomeDir(params.private_key_path));
  if (!text.has_value()) return Fail(Errorf("failed to read private key file: %w", text.error()));
  ssh_key raw = nullptr;
  const char* passphrase = params.passphrase.empty() ? nullptr : params.passphrase.c_str();
  if (ssh_pki_import_privkey_base64(text->c_str(), passphrase, nullptr, nullptr, &raw) != SSH_OK || raw == nullptr) {
    const char* why = passphrase == nullptr && IsEncryptedKeyText(*text)
                          ? "ssh: this private key is passphrase protected"
                      : passphrase != nullptr ? "ssh: cannot decode the key with this passphrase"
                                              : "ssh: no key found";
    return Fail(Errorf("failed to parse private key: %w", Error(why)));
  }
  return SSHAuthMethod{.type = "publickey", .key = std::shared_ptr<ssh_key_struct>(raw, ssh_key_free)};
}

Status AuthenticateSsh(ssh_session s, const std::string& user, const SshAuthSettings& settings) {
  if (settings.method) return AuthenticateExplicit(s, *settings.method);
  if (settings.auth_type == "password" || settings.auth_type == "privatekey") {
    ASSIGN_OR_RETURN(SSHAuthMethod method, BuildSSHAuthMethods({.auth_type = settings.auth_type,
                                                                .password = settings.password,
                                                                .private_key_path = settings.private_key_path,
                                                                .passphrase = settings.passphrase}));
    return AuthenticateExplicit(s, method);
  }
  if (settings.auth_type == "agent") return AutoAuth(s, user, settings).Run(/*agent_only=*/true);
  if (settings.auth_type.empty() || settings.auth_type == "auto") {
    return AutoAuth(s, user, settings).Run(/*agent_only=*/false);
  }
  return Fail(Sprintf("unsupported SSH auth type: %q", settings.auth_type));
}

}  // namespace velmarine::services
