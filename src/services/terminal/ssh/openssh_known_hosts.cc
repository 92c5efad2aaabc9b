#include "services/terminal/ssh/openssh_known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "base/base64.h"
#include "base/files.h"
#include "base/format.h"
#include "base/split.h"
#include "platform/current_user.h"
#include "services/scanner/probe_host_key.h"
#include "services/terminal/ssh/ssh_pattern.h"

namespace velmarine::services {

namespace {

constexpr std::string_view kHashedPrefix = "|1|";

// The whitespace-separated fields of a line.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// The key type written at the start of an SSH wire-format key blob, or "" when the blob
// is too short to hold one.
std::string BlobKeyType(std::string_view blob) {
  if (blob.size() < 4) return "";
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(blob[i])); };
  const uint32_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  if (length == 0 || length > blob.size() - 4) return "";
  return std::string(blob.substr(4, length));
}

// Whether a "|1|salt|hash" entry is the hash of name.
bool HashedNameMatches(std::string_view entry, std::string_view name) {
  entry.remove_prefix(kHashedPrefix.size());
  const size_t bar = entry.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = Base64Decode(entry.substr(0, bar));
  auto hash = Base64Decode(entry.substr(bar + 1));
  if (!salt.has_value() || !hash.has_value() || hash->size() != 20) return false;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest.data(), &size) == nullptr ||
      size != hash->size()) {
    return false;
  }
  return std::equal(hash->begin(), hash->end(), digest.begin(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

}  // namespace

std::vector<const OpenSshKnownKey*> OpenSshHostKeys::TrustedOfType(std::string_view key_type) const {
  std::vector<const OpenSshKnownKey*> keys;
  for (const OpenSshKnownKey& key : trusted) {
    if (key.key_type == key_type) keys.push_back(&key);
  }
  return keys;
}

bool OpenSshHostKeys::IsRevoked(std::string_view fingerprint) const {
  return std::ranges::any_of(revoked, [&](const OpenSshKnownKey& key) { return key.fingerprint == fingerprint; });
}

OpenSshKnownHosts OpenSshKnownHosts::Parse(std::string_view text, std::string display_name) {
  OpenSshKnownHosts file;
  file.display_name_ = std::move(display_name);
  int number = 0;
  for (std::string_view raw : SplitString(text, '\n')) {
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::vector<std::string_view> fields = Fields(raw);
    if (fields.empty() || fields[0].front() == '#') continue;
    Line line{.number = number};
    if (fields[0].front() == '@') {
      if (fields[0] == "@revoked") {
        line.marker = Line::Marker::kRevoked;
      } else if (fields[0] == "@cert-authority") {
        line.marker = Line::Marker::kCertAuthority;
      } else {
        continue;  // a marker ssh does not know either
      }
      fields.erase(fields.begin());
    }
    if (fields.size() < 3) continue;
    auto blob = Base64Decode(fields[2]);
    if (!blob.has_value()) continue;
    line.key.key_type = BlobKeyType(*blob);
    if (line.key.key_type.empty()) continue;
    line.key.fingerprint = scanner::FingerprintSHA256(*blob);
    line.hosts = std::string(fields[0]);
    file.lines_.push_back(std::move(line));
  }
  return file;
}

OpenSshKnownHosts OpenSshKnownHosts::LoadUserFile() {
  const std::string home = platform::HomeDirectory();
  if (home.empty()) return {};
  auto text = ReadFile(JoinPath(home, ".ssh/known_hosts"));
  if (!text.has_value()) return {};
  return Parse(*text, "~/.ssh/known_hosts");
}

bool OpenSshKnownHosts::NamesHost(const Line& line, const std::string& lookup_name) {
  if (line.hosts.starts_with(kHashedPrefix)) return HashedNameMatches(line.hosts, lookup_name);
  return MatchesSshPatternList(lookup_name, AsciiLower(line.hosts));
}

OpenSshHostKeys OpenSshKnownHosts::Find(std::string_view host, int64_t port) const {
  const std::string lower = AsciiLower(host);
  const std::string lookup_name = port == 22 ? lower : Sprintf("[%s]:%d", lower, port);
  OpenSshHostKeys found;
  for (const Line& line : lines_) {
    if (!NamesHost(line, lookup_name)) continue;
    switch (line.marker) {
      case Line::Marker::kNone: found.trusted.push_back(line.key); break;
      case Line::Marker::kRevoked: found.revoked.push_back(line.key); break;
      case Line::Marker::kCertAuthority:
        found.notes.push_back(
            Sprintf("%s:%d: @cert-authority lines are not used (host certificates are not checked); the host's own key "
                    "decides",
                    display_name_, line.number));
        break;
    }
  }
  return found;
}

}  // namespace velmarine::services
