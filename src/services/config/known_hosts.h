// known_hosts.yaml: the SSH host keys trusted per host-port key ("alpha:2222",
// "[::1]:22"), in the data directory.
//
// Thread safety: Load may run at any time (the file is replaced atomically, so a load
// sees the old or the new table). Save and UpdateKnownHosts take one process-wide lock,
// so load-edit-save sequences run through UpdateKnownHosts never lose an entry.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::config {

struct KnownHostKey {
  std::string key_type;     // the algorithm name the server presented, e.g. "ssh-ed25519"
  std::string fingerprint;  // "SHA256:" and 43 base64 characters

  bool operator==(const KnownHostKey&) const = default;
};

using KnownHostsTable = std::map<std::string, KnownHostKey>;

// The path of known_hosts.yaml in ConfigDir().
std::string KnownHostsPath();
// The same path under the name the rest of the system knows it by.
inline std::string knownHostsPath() {  // NOLINT(readability-identifier-naming)
  return KnownHostsPath();
}

// The table in the file. A missing file or an empty document is an empty table; a read
// error or a malformed file is returned as an error.
Result<KnownHostsTable> LoadKnownHosts();
// Replaces the file with the whole table (directory 0700, file 0600 when created).
Status SaveKnownHosts(const KnownHostsTable& table);
// Loads the table, lets edit change it and saves it, all under the known-hosts lock.
// An error from the load or from edit leaves the file untouched.
Status UpdateKnownHosts(const std::function<Status(KnownHostsTable&)>& edit);

// The table a file's text holds (as LoadKnownHosts reads it) and the text a table is
// written as.
Result<KnownHostsTable> DecodeKnownHosts(std::string_view text);
Result<std::string> EncodeKnownHosts(const KnownHostsTable& table);

}  // namespace velmarine::config
