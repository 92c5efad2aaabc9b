// The MIME framing of a WinRM body encrypted with the session of an HTTP authentication
// (MS-WSMV 2.2.9.1.1), as Windows and pywinrm write it:
//
//   Content-Type: multipart/encrypted;protocol="<protocol>";boundary="Encrypted Boundary"
//
//   --Encrypted Boundary\r\n
//   \tContent-Type: <protocol>\r\n
//   \tOriginalContent: type=application/soap+xml;charset=UTF-8;Length=<plaintext bytes>\r\n
//   --Encrypted Boundary\r\n
//   \tContent-Type: application/octet-stream\r\n
//   <uint32 LE header length><header><sealed data>
//   ... more pairs of parts ...
//   --Encrypted Boundary--\r\n
//
// where <protocol> is application/HTTP-SPNEGO-session-encrypted after Negotiate and
// application/HTTP-Kerberos-session-encrypted after Kerberos. The plaintext is the
// concatenation of the parts'.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarine::testing {

inline constexpr std::string_view kSpnegoEncrypted = "application/HTTP-SPNEGO-session-encrypted";
inline constexpr std::string_view kKerberosEncrypted = "application/HTTP-Kerberos-session-encrypted";

struct EncryptedPart {
  size_t plaintext_length = 0;  // what OriginalContent declares
  std::string header;           // the signature or wrap token header
  std::string sealed;           // the encrypted bytes
};

// The Content-Type header of an encrypted body.
std::string EncryptedContentType(std::string_view protocol);
// The protocol parameter when content_type is multipart/encrypted, else nullopt.
std::optional<std::string> EncryptedProtocol(std::string_view content_type);

std::string EncodeEncryptedBody(std::string_view protocol, const std::vector<EncryptedPart>& parts);
// The parts of body; nullopt with *why set when it is not framed as above for protocol.
std::optional<std::vector<EncryptedPart>> DecodeEncryptedBody(std::string_view protocol, std::string_view body,
                                                              std::string* why);

}  // namespace velmarine::testing
