// The user's OpenSSH known_hosts file (~/.ssh/known_hosts), read so that hosts the user
// already trusts with ssh are trusted here too. It is only ever read: known_hosts.yaml
// stays the one store Velmarine writes.
//
// What is understood, as sshd(8) describes the format:
//   - lines "[marker] hostnames keytype base64-key [comment]"; blank lines and '#'
//     comments skipped, and so is a line that does not parse (ssh skips it too);
//   - host names as comma-separated patterns ('*', '?', "!pattern" excludes), compared
//     without regard to case; "[host]:port" for a port other than 22; hashed names
//     "|1|salt|HMAC-SHA1(salt, name)" as HashKnownHosts writes them;
//   - "@revoked": the key on the line must never be accepted for the hosts it names;
//   - "@cert-authority": not used (Velmarine does not check host certificates); a host
//     such a line names gets a note saying so.
//
// Keys are compared by their SHA-256 fingerprint ("SHA256:...", as ssh-keygen -l
// prints it) and by the key type named inside the key blob.
//
// Thread safety: a parsed OpenSshKnownHosts is immutable; Find may run concurrently.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmarine::services {

struct OpenSshKnownKey {
  std::string key_type;     // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string fingerprint;  // "SHA256:..."
};

// What the file says about one host and port.
struct OpenSshHostKeys {
  std::vector<OpenSshKnownKey> trusted;
  std::vector<OpenSshKnownKey> revoked;
  std::vector<std::string> notes;  // "~/.ssh/known_hosts:4: @cert-authority lines are not used ..."

  // The trusted keys of key_type (ssh compares a presented key only with keys of its type).
  std::vector<const OpenSshKnownKey*> TrustedOfType(std::string_view key_type) const;
  bool IsRevoked(std::string_view fingerprint) const;
};

class OpenSshKnownHosts {
 public:
  // Parses a file's text; display_name ("~/.ssh/known_hosts") is used in notes.
  static OpenSshKnownHosts Parse(std::string_view text, std::string display_name);
  // The file at ~/.ssh/known_hosts; a missing or unreadable file holds no keys.
  static OpenSshKnownHosts LoadUserFile();

  // The keys for host at port: lines naming "host" when port is 22, "[host]:port" else.
  OpenSshHostKeys Find(std::string_view host, int64_t port) const;

 private:
  struct Line {
    enum class Marker { kNone, kRevoked, kCertAuthority };
    Marker marker = Marker::kNone;
    std::string hosts;  // the host-name field as written
    OpenSshKnownKey key;
    int number = 0;
  };
  static bool NamesHost(const Line& line, const std::string& lookup_name);

  std::string display_name_;
  std::vector<Line> lines_;
};

}  // namespace velmarine::services
