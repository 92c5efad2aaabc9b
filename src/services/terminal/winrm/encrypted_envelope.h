// The multipart/encrypted body WinRM uses over plain HTTP once a Negotiate or Kerberos
// session is authenticated: the SOAP envelope is sealed with the session's keys and
// framed in two MIME parts, the first naming the original content type and length, the
// second holding a little-endian 32-bit header length, the seal's header (the NTLM
// signature or the Kerberos wrap token) and the sealed bytes. A body may carry several
// such part pairs; the message is their concatenation.
//
// Only the framing lives here; sealing is the GSSAPI session's job.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::services::winrm {

// The protocol parameter of the Content-Type, after the scheme that authenticated.
inline constexpr std::string_view kSpnegoEncrypted = "application/HTTP-SPNEGO-session-encrypted";
inline constexpr std::string_view kKerberosEncrypted = "application/HTTP-Kerberos-session-encrypted";
inline constexpr std::string_view kEncryptedBoundary = "Encrypted Boundary";

// One sealed part: the seal's header and the sealed bytes, and the plaintext length the
// sender declared for it.
struct SealedPart {
  std::string header;
  std::string sealed;
  size_t plain_length = 0;
};

// The HTTP Content-Type of an encrypted body for protocol.
std::string EncryptedContentType(std::string_view protocol);

// The body of the sealed parts in order, closed with the final boundary.
std::string BuildEncryptedBody(std::string_view protocol, std::span<const SealedPart> parts);

// The protocol parameter of a multipart/encrypted (or multipart/x-multi-encrypted)
// Content-Type; nullopt for any other type.
std::optional<std::string> EncryptedProtocol(std::string_view content_type);

// The sealed parts of an encrypted body, in order. Fails on anything that does not frame
// exactly: a missing boundary, an unknown part type, a header length past the part, a
// missing or malformed Length.
Result<std::vector<SealedPart>> ParseEncryptedBody(std::string_view protocol, std::string_view body);

}  // namespace velmarine::services::winrm
