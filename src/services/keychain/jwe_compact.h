// JWE compact serialization (RFC 7516) with the one algorithm pair the encrypted-file
// store uses: key management PBES2-HS256+A128KW and content encryption A256GCM
// (RFC 7518), built on OpenSSL's PBKDF2, AES key wrap and AES-GCM.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmarine::keychain {

// PBKDF2 iterations of new tokens.
inline constexpr uint32_t kJweIterations = 100000;
// The most iterations a token may ask for when read: a huge count is a cheap way to make
// a reader spin.
inline constexpr uint32_t kJweMaxIterations = 1000000;

// The random inputs of one encryption. Encrypt draws them; tests fix them to check the
// output against known vectors.
struct JweRandomInputs {
  std::string salt_input;  // p2s, at least 8 bytes (16 drawn)
  std::string cek;         // 32 bytes
  std::string iv;          // 12 bytes
};

// Extra members of the protected header (string values), after alg, enc, p2s and p2c.
using JweHeaderMembers = std::vector<std::pair<std::string, std::string>>;

// Encrypts plaintext under password.
Result<std::string> EncryptJwe(std::string_view password, std::string_view plaintext,
                               const JweHeaderMembers& extra = {}, uint32_t iterations = kJweIterations);
Result<std::string> EncryptJweWith(std::string_view password, std::string_view plaintext, const JweHeaderMembers& extra,
                                   uint32_t iterations, const JweRandomInputs& inputs);

// Decrypts a token. A wrong password fails the key unwrap's integrity check; a token
// that was altered fails the GCM tag. Error texts never contain the plaintext.
Result<std::string> DecryptJwe(std::string_view password, std::string_view token);

}  // namespace velmarine::keychain
