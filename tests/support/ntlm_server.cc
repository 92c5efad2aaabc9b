#include "tests/support/ntlm_server.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>
#include <openssl/rand.h>

#include "base/ascii.h"
#include "base/hex.h"

namespace velmarine::testing {

namespace {

uint16_t U16(std::string_view m, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(m[at]) | (static_cast<uint8_t>(m[at + 1]) << 8));
}
uint32_t U32(std::string_view m, size_t at) {
  return uint32_t{U16(m, at)} | (uint32_t{U16(m, at + 2)} << 16);
}
void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
}
// The payload a security buffer at offset at points to; nullopt when out of bounds.
std::optional<std::string_view> Field(std::string_view m, size_t at) {
  if (m.size() < at + 8) return std::nullopt;
  const size_t len = U16(m, at);
  const size_t offset = U32(m, at + 4);
  if (offset > m.size() || len > m.size() - offset) return std::nullopt;
  return m.substr(offset, len);
}
std::string AvPair(uint16_t id, std::string_view value) {
  std::string out;
  Put16(out, id);
  Put16(out, static_cast<uint16_t>(value.size()));
  out += value;
  return out;
}
constexpr std::string_view kSignature("NTLMSSP\0", 8);

}  // namespace

std::string Utf16Le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string FromHex(std::string_view hex) {
  return HexDecode(hex).value();
}

std::string ToHex(std::string_view bytes) {
  return HexEncode(bytes);
}

std::string NtHash(std::string_view password) {
  const std::string utf16 = Utf16Le(password);
  unsigned char digest[MD4_DIGEST_LENGTH];
  // MD4 is only in OpenSSL's deprecated low-level API (the EVP one needs the legacy
  // provider); NTLM is defined on it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MD4(reinterpret_cast<const unsigned char*>(utf16.data()), utf16.size(), digest);
#pragma GCC diagnostic pop
  return {reinterpret_cast<const char*>(digest), sizeof digest};
}

std::string HmacMd5(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return {reinterpret_cast<const char*>(out), len};
}

std::string NtOwfV2(std::string_view password, std::string_view user, std::string_view domain) {
  return HmacMd5(NtHash(password), Utf16Le(AsciiUpper(user) + std::string(domain)));
}

std::string NtProofStr(std::string_view response_key_nt, std::string_view server_challenge, std::string_view temp) {
  return HmacMd5(response_key_nt, std::string(server_challenge) + std::string(temp));
}

std::optional<uint32_t> NtlmMessageType(std::string_view message) {
  if (message.size() < 12 || message.substr(0, 8) != kSignature) return std::nullopt;
  return U32(message, 8);
}

std::string NtlmVerifier::Challenge() {
  unsigned char random[8];
  RAND_bytes(random, sizeof random);
  const std::string server_challenge(reinterpret_cast<const char*>(random), sizeof random);
  {
    std::lock_guard lock(mu_);
    challenges_.insert(server_challenge);
  }
  const std::string target = Utf16Le(domain_);
  const std::string info = AvPair(2, Utf16Le(domain_)) + AvPair(1, Utf16Le("FAKEWINRM")) + AvPair(0, "");
  // UNICODE | REQUEST_TARGET | NTLM | ALWAYS_SIGN | TARGET_TYPE_DOMAIN | EXTENDED_SESSIONSECURITY | TARGET_INFO
  const uint32_t flags = 0x00000001 | 0x00000004 | 0x00000200 | 0x00008000 | 0x00010000 | 0x00080000 | 0x00800000;
  std::string out(kSignature);
  Put32(out, 2);
  const uint32_t target_offset = 48;
  const uint32_t info_offset = target_offset + static_cast<uint32_t>(target.size());
  Put16(out, static_cast<uint16_t>(target.size()));
  Put16(out, static_cast<uint16_t>(target.size()));
  Put32(out, target_offset);
  Put32(out, flags);
  out += server_challenge;
  out += std::string(8, '\0');
  Put16(out, static_cast<uint16_t>(info.size()));
  Put16(out, static_cast<uint16_t>(info.size()));
  Put32(out, info_offset);
  out += target;
  out += info;
  return out;
}

bool NtlmVerifier::Verify(std::string_view message, std::string* why) {
  if (NtlmMessageType(message) != 3u) {
    *why = "not an AUTHENTICATE message";
    return false;
  }
  const auto nt = Field(message, 20);
  const auto domain = Field(message, 28);
  const auto user = Field(message, 36);
  if (!nt || !domain || !user) {
    *why = "a security buffer points outside the message";
    return false;
  }
  if (*user != Utf16Le(user_)) {
    *why = "wrong user";
    return false;
  }
  if (nt->size() <= 24) {
    *why = "not an NTLMv2 response";
    return false;
  }
  // The client chooses the domain it authenticates in; the key covers what it sent.
  std::string domain_ascii;
  for (size_t i = 0; i + 1 < domain->size(); i += 2) domain_ascii.push_back((*domain)[i]);
  const std::string key = NtOwfV2(password_, user_, domain_ascii);
  const std::string_view proof = nt->substr(0, 16);
  const std::string_view temp = nt->substr(16);
  std::lock_guard lock(mu_);
  for (const std::string& challenge : challenges_) {
    if (NtProofStr(key, challenge, temp) == proof) {
      challenges_.erase(challenge);
      return true;
    }
  }
  *why = "NTLMv2 response does not match the password";
  return false;
}

}  // namespace velmarine::testing
