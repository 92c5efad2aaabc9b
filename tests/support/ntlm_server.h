// The server side of NTLM over HTTP for test fakes: CHALLENGE messages, and checking a
// client's AUTHENTICATE message against the NTLMv2 response the password must give. The
// computations are checked against the published MS-NLMP test vectors, so a mistake
// shared with a client cannot pass.
//
// Thread safety: NtlmVerifier guards its outstanding challenges with its own mutex; the
// free functions are pure.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmarine::testing {

// MD4(UTF-16LE(password)).
std::string NtHash(std::string_view password);
// HMAC-MD5(NtHash, UTF-16LE(upper(user) + domain)).
std::string NtOwfV2(std::string_view password, std::string_view user, std::string_view domain);
std::string HmacMd5(std::string_view key, std::string_view data);
// HMAC-MD5(ResponseKeyNT, server_challenge + temp): the first 16 bytes of an NTLMv2 response.
std::string NtProofStr(std::string_view response_key_nt, std::string_view server_challenge, std::string_view temp);
std::string Utf16Le(std::string_view ascii);
std::string FromHex(std::string_view hex);
std::string ToHex(std::string_view bytes);

class NtlmVerifier {
 public:
  NtlmVerifier(std::string user, std::string domain, std::string password)
      : user_(std::move(user)), domain_(std::move(domain)), password_(std::move(password)) {}

  // A CHALLENGE message (raw bytes) with a fresh server challenge and target info.
  std::string Challenge();
  // Whether message is an AUTHENTICATE for the expected user whose NTLMv2 response
  // matches one of the challenges issued. why says what was wrong.
  bool Verify(std::string_view message, std::string* why);

 private:
  const std::string user_;
  const std::string domain_;
  const std::string password_;
  std::mutex mu_;
  std::set<std::string> challenges_;  // guarded by mu_
};

// The NTLMSSP message type of raw bytes (1, 2, 3), or nullopt.
std::optional<uint32_t> NtlmMessageType(std::string_view message);

}  // namespace velmarine::testing
