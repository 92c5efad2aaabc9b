#include "services/keychain/jwe_compact.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/split.h"
#include "services/keychain/encoding.h"
#include "services/keychain/wipe.h"

namespace velmarine::keychain {
namespace {

constexpr std::string_view kAlg = "PBES2-HS256+A128KW";
constexpr std::string_view kEnc = "A256GCM";
constexpr size_t kKekSize = 16;
constexpr size_t kCekSize = 32;
constexpr size_t kIvSize = 12;
constexpr size_t kTagSize = 16;
constexpr size_t kWrappedSize = kCekSize + 8;
constexpr size_t kMinSaltInput = 8;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx NewCtx() {
  return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* Bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}
int Len(std::string_view s) {
  return static_cast<int>(s.size());
}

// KEK = PBKDF2-HMAC-SHA256(password, alg || 0x00 || salt input, count, 16).
Result<std::string> DeriveKek(std::string_view password, std::string_view salt_input, uint32_t count) {
  std::string salt(kAlg);
  salt += '\0';
  salt += salt_input;
  std::string kek(kKekSize, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), Len(password), Bytes(salt), Len(salt), static_cast<int>(count), EVP_sha256(),
                        static_cast<int>(kek.size()), Bytes(kek)) != 1) {
    Wipe(kek);
    return Fail("derive key-encryption key");
  }
  return kek;
}

// AES key wrap (RFC 3394) of key under kek, or its unwrap; an unwrap whose integrity
// check fails (a wrong password) returns an error.
Result<std::string> KeyWrap(std::string_view kek, std::string_view key, bool wrap) {
  CipherCtx ctx = NewCtx();
  if (!ctx) return Fail("key wrap: out of memory");
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_wrap(), nullptr, Bytes(kek), nullptr, wrap ? 1 : 0) != 1) {
    return Fail("key wrap: cipher setup failed");
  }
  std::string out(key.size() + 16, '\0');
  int len = 0;
  int fin = 0;
  if (EVP_CipherUpdate(ctx.get(), Bytes(out), &len, Bytes(key), Len(key)) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), Bytes(out) + len, &fin) != 1) {
    Wipe(out);
    return Fail(wrap ? "key wrap failed" : "decryption failed: wrong password or damaged key");
  }
  out.resize(static_cast<size_t>(len) + static_cast<size_t>(fin));
  return out;
}

std::string RandomBytes(size_t n, bool* ok) {
  std::string out(n, '\0');
  *ok = RAND_bytes(Bytes(out), static_cast<int>(n)) == 1;
  return out;
}

}  // namespace

Result<std::string> EncryptJwe(std::string_view password, std::string_view plaintext, const JweHeaderMembers& extra,
                               uint32_t iterations) {
  bool ok1 = false;
  bool ok2 = false;
  bool ok3 = false;
  JweRandomInputs inputs{RandomBytes(16, &ok1), RandomBytes(kCekSize, &ok2), RandomBytes(kIvSize, &ok3)};
  WipeOnExit wipe_cek(inputs.cek);
  if (!ok1 || !ok2 || !ok3) return Fail("read random bytes for encryption");
  return EncryptJweWith(password, plaintext, extra, iterations, inputs);
}

Result<std::string> EncryptJweWith(std::string_view password, std::string_view plaintext, const JweHeaderMembers& extra,
                                   uint32_t iterations, const JweRandomInputs& inputs) {
  if (inputs.salt_input.size() < kMinSaltInput || inputs.cek.size() != kCekSize || inputs.iv.size() != kIvSize ||
      iterations == 0 || iterations > kJweMaxIterations) {
    return Fail("invalid encryption parameters");
  }
  nlohmann::ordered_json header = {
      {"alg", kAlg}, {"enc", kEnc}, {"p2s", Base64Encode(inputs.salt_input, kJweBase64Encoding)}, {"p2c", iterations}};
  for (const auto& [name, value] : extra) header[name] = value;
  std::string encoded_header =
      Base64Encode(header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kJweBase64Encoding);

  ASSIGN_OR_RETURN(std::string kek, DeriveKek(password, inputs.salt_input, iterations));
  WipeOnExit wipe_kek(kek);
  ASSIGN_OR_RETURN(std::string wrapped, KeyWrap(kek, inputs.cek, true));

  CipherCtx ctx = NewCtx();
  if (!ctx) return Fail("encrypt: out of memory");
  std::string ciphertext(plaintext.size(), '\0');
  std::string tag(kTagSize, '\0');
  int len = 0;
  int fin = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvSize), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(inputs.cek), Bytes(inputs.iv)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(encoded_header), Len(encoded_header)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), Bytes(ciphertext), &len, Bytes(plaintext), Len(plaintext)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(ciphertext) + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return Fail("encrypt: AES-GCM failed");
  }
  return encoded_header + "." + Base64Encode(wrapped, kJweBase64Encoding) + "." +
         Base64Encode(inputs.iv, kJweBase64Encoding) + "." + Base64Encode(ciphertext, kJweBase64Encoding) + "." +
         Base64Encode(tag, kJweBase64Encoding);
}

Result<std::string> DecryptJwe(std::string_view password, std::string_view token) {
  const std::vector<std::string_view> parts = SplitString(token, '.');
  if (parts.size() != 5) {
    return Fail(Sprintf("malformed JWE compact serialization: expected 5 parts, got %d", parts.size()));
  }
  std::string_view encoded_header = parts[0];
  auto header_text = Base64Decode(encoded_header, kJweBase64Decoding);
  if (!header_text) return Fail(Error::Wrap("malformed JWE header", header_text.error()));
  auto header = nlohmann::json::parse(*header_text, nullptr, false);
  if (header.is_discarded() || !header.is_object()) return Fail("malformed JWE header: not a JSON object");
  auto alg = header.find("alg");
  auto enc = header.find("enc");
  if (alg == header.end() || !alg->is_string() || alg->get<std::string>() != kAlg) {
    return Fail(Sprintf("unsupported JWE key management algorithm (want %q)", kAlg));
  }
  if (enc == header.end() || !enc->is_string() || enc->get<std::string>() != kEnc) {
    return Fail(Sprintf("unsupported JWE content encryption (want %q)", kEnc));
  }
  // Compression and critical extensions change how the token must be read; neither is
  // understood here.
  if (header.contains("zip")) return Fail("unsupported JWE header \"zip\"");
  if (header.contains("crit")) return Fail("unsupported JWE header \"crit\"");
  auto p2s = header.find("p2s");
  auto p2c = header.find("p2c");
  if (p2s == header.end() || !p2s->is_string()) return Fail("malformed JWE header: missing \"p2s\"");
  if (p2c == header.end() || !p2c->is_number_unsigned()) return Fail("malformed JWE header: missing \"p2c\"");
  auto salt_input = Base64Decode(p2s->get<std::string>(), kJweBase64Decoding);
  if (!salt_input) return Fail(Error::Wrap("malformed JWE header \"p2s\"", salt_input.error()));
  if (salt_input->size() < kMinSaltInput) return Fail("malformed JWE header: \"p2s\" shorter than 8 bytes");
  uint64_t count = p2c->get<uint64_t>();
  if (count == 0 || count > kJweMaxIterations) {
    return Fail(Sprintf("JWE \"p2c\" %d outside 1..%d", count, kJweMaxIterations));
  }

  auto wrapped = Base64Decode(parts[1], kJweBase64Decoding);
  auto iv = Base64Decode(parts[2], kJweBase64Decoding);
  auto ciphertext = Base64Decode(parts[3], kJweBase64Decoding);
  auto tag = Base64Decode(parts[4], kJweBase64Decoding);
  if (!wrapped || !iv || !ciphertext || !tag) return Fail("malformed JWE: a part is not base64url");
  if (wrapped->size() != kWrappedSize) return Fail("malformed JWE: encrypted key has the wrong length");
  if (iv->size() != kIvSize) return Fail("malformed JWE: initialization vector has the wrong length");
  if (tag->size() != kTagSize) return Fail("malformed JWE: authentication tag has the wrong length");

  ASSIGN_OR_RETURN(std::string kek, DeriveKek(password, *salt_input, static_cast<uint32_t>(count)));
  WipeOnExit wipe_kek(kek);
  ASSIGN_OR_RETURN(std::string cek, KeyWrap(kek, *wrapped, false));
  WipeOnExit wipe_cek(cek);
  if (cek.size() != kCekSize) return Fail("malformed JWE: content key has the wrong length");

  CipherCtx ctx = NewCtx();
  if (!ctx) return Fail("decrypt: out of memory");
  std::string plaintext(ciphertext->size(), '\0');
  int len = 0;
  int fin = 0;
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, Bytes(cek), Bytes(*iv)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(encoded_header), Len(encoded_header)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), Bytes(plaintext), &len, Bytes(*ciphertext), Len(*ciphertext)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag->data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), Bytes(plaintext) + len, &fin) == 1;
  if (!ok) {
    Wipe(plaintext);
    return Fail("decryption failed: authentication tag mismatch");
  }
  return plaintext;
}

}  // namespace velmarine::keychain
