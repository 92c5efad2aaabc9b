#include "chain/entry.h"

#include <openssl/evp.h>

#include <string_view>

#include "base/base64.h"
#include "base/format.h"
#include "verify/canonical_json.h"

namespace velmarine::chain {
namespace {

void AppendBytesMember(std::string& out, std::string_view key, const std::optional<std::string>& bytes) {
  verify::AppendCanonicalString(out, key);
  out += ':';
  if (bytes) {
    out += '"';
    Base64EncodeAppend(out, *bytes);
    out += '"';
  } else {
    out += "null";
  }
}

// SHA-256 fetched once: EVP_sha256() makes every digest look its implementation up
// again under a lock, which costs more than hashing a short record.
const EVP_MD* Sha256() {
  static const EVP_MD* const md = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return md;
}

}  // namespace

Result<Digest> Entry::Hash() const {
  std::string record = "{";
  AppendBytesMember(record, "payload", payload);
  record += ',';
  AppendBytesMember(record, "prev_hash", prev_hash);
  record += ',';
  verify::AppendCanonicalString(record, "type");
  record += ':';
  verify::AppendCanonicalString(record, type);
  record += '}';

  auto canonical = verify::Canonicalize(record);
  if (!canonical) return Fail(Errorf("canonicalize chain entry: %w", canonical.error()));

  Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(canonical->data(), canonical->size(), digest.data(), &size, Sha256(), nullptr) != 1 ||
      size != digest.size()) {
    return Fail("hash chain entry: SHA-256 failed");
  }
  return digest;
}

}  // namespace velmarine::chain
