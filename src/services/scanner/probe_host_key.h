// Fetches an SSH server's host key without authenticating: key exchange only, then the
// connection is dropped.
//
// Thread safety: safe to call from any thread; each call has its own connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace velmarine::scanner {

struct HostKeyProbe {
  std::string key_type;     // the server's public-key algorithm name, e.g. "ssh-ed25519"
  std::string fingerprint;  // "SHA256:" + unpadded base64 of the key blob's SHA-256
};

// Connects to host and port within the probe time-out (10 seconds unless shortened).
// Fails with "failed to reach host:port: ..." when no key was obtained, and at once when
// ctx ends.
Result<HostKeyProbe> ProbeHostKey(const std::string& host, int port, const ContextPtr& ctx);
Result<HostKeyProbe> ProbeHostKey(const std::string& host, int port);

// The OpenSSH SHA-256 fingerprint of a key in its SSH wire encoding, and the same text
// from the key's SHA-256 digest.
std::string FingerprintSHA256(std::string_view key_blob);
std::string FingerprintFromDigest(const unsigned char* digest, size_t size);

// The connect time-out of ProbeHostKey; tests may shorten it.
std::chrono::milliseconds HostKeyProbeTimeout();
void SetHostKeyProbeTimeout(std::chrono::milliseconds timeout);

}  // namespace velmarine::scanner
