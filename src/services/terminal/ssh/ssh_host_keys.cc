/*
 * Decides whether a server's host key may be trusted, using the application's known_hosts.yaml and
 * the user's OpenSSH known_hosts. LookUpStores is the shared check: a revoked OpenSSH entry
 * refuses first, a differing fingerprint in either store refuses next, and a match marks the key
 * trusted. CheckHostKeyTrust probes the server and reports that verdict for display. VerifyHostKey
 * applies it while connecting; an unknown key is either refused for approval or recorded as the
 * first key in known_hosts.yaml.
 */
#include "services/terminal/ssh/ssh_host_keys.h"

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/host_port.h"
#include "services/config/known_hosts.h"
#include "services/scanner/probe_host_key.h"
#include "services/terminal/ssh/openssh_known_hosts.h"

namespace velmarine::services {

std::string HostPortKey(const std::string& host, int64_t port) {
  return JoinHostPort(host, port);
}

void to_json(platform::Json& json, const HostKeyStatus& status) {
  json = platform::Json::object();
  json["known"] = status.known;
  json["changed"] = status.changed;
  json["keyType"] = status.key_type;
  json["fingerprint"] = status.fingerprint;
  // revoked, changedStore and notes are written only when set, so a plain status carries just the
  // four fields.
  if (status.revoked) json["revoked"] = true;
  if (!status.changed_store.empty()) json["changedStore"] = status.changed_store;
  if (!status.notes.empty()) json["notes"] = status.notes;
}

std::string HostKeyMismatchError::Message() const {
  return Sprintf(
      "REMOTE HOST IDENTIFICATION HAS CHANGED for %s: previously trusted key %s, but the server just presented %s. "
      "Refusing to connect \u2014 this can mean a man-in-the-middle attack, or that the host was legitimately "
      "reinstalled/rekeyed. If you're certain the host is legitimate, ask an administrator to remove its entry from "
      "%s before reconnecting.",
      host_port, old_fingerprint, new_fingerprint, store);
}

std::string RevokedHostKeyError::Message() const {
  return Sprintf("the host key of %s (%s %s) is marked @revoked in ~/.ssh/known_hosts; refusing to connect", host_port,
                 key_type, fingerprint);
}

std::string UnknownHostKeyError::Message() const {
  return Sprintf("unrecognized host key for %s (%s %s) \u2014 accept it before connecting", host_port, key_type,
                 fingerprint);
}

namespace {

constexpr const char* kOwnStore = "known_hosts.yaml";
constexpr const char* kOpenSshStore = "~/.ssh/known_hosts";

Error Mismatch(const std::string& host_port, const std::string& trusted, const std::string& presented,
               std::string store = kOwnStore) {
  return Error::Typed(std::make_shared<HostKeyMismatchError>(host_port, trusted, presented, std::move(store)));
}

// What known_hosts.yaml and ~/.ssh/known_hosts say about a presented key.
struct StoredTrust {
  bool trusted = false;          // a store holds the key and none holds another
  std::optional<Error> refusal;  // the key is revoked, or a store holds another
  bool revoked = false;
  std::string refusing_store;  // the store holding another key
  std::vector<std::string> notes;
};

Result<StoredTrust> LookUpStores(const std::string& host_port, const std::string& key_type,
                                 const std::string& fingerprint) {
  auto table = config::LoadKnownHosts();
  // A known_hosts.yaml that cannot be loaded fails the check instead of treating the host as
  // unknown.
  if (!table.has_value()) return Fail(Errorf("failed to load known hosts: %w", table.error()));
  StoredTrust trust;
  OpenSshHostKeys openssh;
  // When host_port does not split into host and port, the OpenSSH file is not consulted and
  // openssh stays empty.
  if (std::optional<HostAndPort> address = SplitHostPort(host_port)) {
    openssh = OpenSshKnownHosts::LoadUserFile().Find(address->host, address->port);
  }
  trust.notes = std::move(openssh.notes);
  // Revocation is checked before any fingerprint, so a revoked key is refused even when
  // known_hosts.yaml trusts it.
  if (openssh.IsRevoked(fingerprint)) {
    trust.revoked = true;
    trust.refusal = Error::Typed(std::make_shared<RevokedHostKeyError>(host_port, key_type, fingerprint));
    return trust;
  }
  auto it = table->find(host_port);
  if (it != table->end()) {
    // Only fingerprints are compared, so any other key stored for host_port counts as a change.
    if (it->second.fingerprint != fingerprint) {
      trust.refusal = Mismatch(host_port, it->second.fingerprint, fingerprint);
      trust.refusing_store = kOwnStore;
      return trust;
    }
    trust.trusted = true;
  }
  // Only OpenSSH keys of the presented type are compared, so a host listed there with another key
  // type alone neither trusts nor refuses this key.
  std::vector<const OpenSshKnownKey*> same_type = openssh.TrustedOfType(key_type);
  if (!same_type.empty()) {
    if (std::ranges::none_of(same_type, [&](const OpenSshKnownKey* key) { return key->fingerprint == fingerprint; })) {
      // A match in known_hosts.yaml is withdrawn when OpenSSH holds keys of this type and none of
      // them matches; the refusal names the first one.
      trust.trusted = false;
      trust.refusal = Mismatch(host_port, same_type.front()->fingerprint, fingerprint, kOpenSshStore);
      trust.refusing_store = kOpenSshStore;
      return trust;
    }
    trust.trusted = true;
  }
  return trust;
}

// Adds the first key of host_port to known_hosts.yaml. The check that no key is stored is
// repeated under the known-hosts lock, so of two first connections that race with
// different keys only the one that records first is accepted.
Status RecordFirstKey(const std::string& host_port, const std::string& key_type, const std::string& fingerprint) {
  std::optional<Error> refused;
  Status saved = config::UpdateKnownHosts([&](config::KnownHostsTable& current) -> Status {
    auto [it, added] =
        current.try_emplace(host_port, config::KnownHostKey{.key_type = key_type, .fingerprint = fingerprint});
    // A key already stored with the same fingerprint, as when a concurrent first connection
    // recorded it, counts as success.
    if (added || it->second.fingerprint == fingerprint) return Ok();
    refused = Mismatch(host_port, it->second.fingerprint, fingerprint);
    return Fail(*refused);
  });
  // refused is checked before saved, so the caller gets the typed mismatch rather than the wrapped
  // save failure.
  if (refused.has_value()) return Fail(*refused);
  if (!saved.has_value()) return Fail(Errorf("failed to save trusted host key: %w", saved.error()));
  return Ok();
}

}  // namespace

Result<HostKeyStatus> CheckHostKeyTrust(const std::string& host, int64_t port) {
  ASSIGN_OR_RETURN(scanner::HostKeyProbe probe, scanner::ProbeHostKey(host, static_cast<int>(port)));
  ASSIGN_OR_RETURN(StoredTrust trust, LookUpStores(HostPortKey(host, port), probe.key_type, probe.fingerprint));
  // changed is true for a revocation as well as for a differing key; revoked tells the two apart.
  return HostKeyStatus{.known = trust.trusted,
                       .changed = trust.refusal.has_value(),
                       .revoked = trust.revoked,
                       .changed_store = std::move(trust.refusing_store),
                       .key_type = probe.key_type,
                       .fingerprint = probe.fingerprint,
                       .notes = std::move(trust.notes)};
}

Status VerifyHostKey(const std::string& host_port, const std::string& key_type, const std::string& fingerprint,
                     bool prompt_new_host_keys, const std::string& approved_fingerprint) {
  ASSIGN_OR_RETURN(StoredTrust trust, LookUpStores(host_port, key_type, fingerprint));
  if (trust.refusal.has_value()) return Fail(*trust.refusal);
  if (trust.trusted) return Ok();
  // A fingerprint the user approved must equal the presented one; any other key is reported as a
  // mismatch against known_hosts.yaml.
  if (!approved_fingerprint.empty()) {
    if (approved_fingerprint != fingerprint) return Fail(Mismatch(host_port, approved_fingerprint, fingerprint));
  } else if (prompt_new_host_keys) {
    return Fail(Error::Typed(std::make_shared<UnknownHostKeyError>(host_port, key_type, fingerprint)));
  }
  return RecordFirstKey(host_port, key_type, fingerprint);
}

}  // namespace velmarine::services
