#include "chain/entry.h"

#include <gtest/gtest.h>

#include <string>

#include "verify/canonical_json.h"

namespace velmarine::chain {
namespace {

std::string Hex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string HashHex(const Entry& entry) {
  auto digest = entry.Hash();
  EXPECT_TRUE(digest.has_value()) << digest.error().message();
  return digest ? Hex(*digest) : "";
}

// Each digest is the SHA-256 (sha256sum) of the hash record written out by hand in the
// comment beside it.
TEST(EntryHash, IsTheSha256OfTheCanonicalHashRecord) {
  std::string thirty_two;
  for (int i = 0; i < 32; ++i) thirty_two += static_cast<char>(i);
  struct HashCase {
    Entry entry;
    const char* digest;
  };
  const HashCase cases[] = {
      // {"payload":"eyJhIjoxfQ==","prev_hash":null,"type":"session_start"}
      {{"session_start", R"({"a":1})", std::nullopt},
       "719e3d6c798ca8a22f64dde651d23c2e36dceb50e381dda7ce7b4742e42b1288"},
      // {"payload":"eyJhIjoxfQ==","prev_hash":"","type":"session_start"}
      {{"session_start", R"({"a":1})", std::string()},
       "4a7b044d6b1aba21176e68f6e64730087ecf2de5eb1958d776a7ccddba1e619e"},
      // {"payload":null,"prev_hash":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=","type":"a\"b\n\u0001é�"}
      {{"a\"b\n\x01\xc3\xa9\xff", std::nullopt, thirty_two},
       "99d930bda7eeaabdae64bc70d60cb0df91c1ca97ac3d34a4d45ad40a111f7450"},
  };
  for (const auto& c : cases) EXPECT_EQ(HashHex(c.entry), c.digest) << c.entry.type;
}

TEST(EntryHash, AbsentAndEmptyPrevHashDiffer) {
  const Entry absent{"user_message", "{}", std::nullopt};
  const Entry empty{"user_message", "{}", std::string()};
  EXPECT_NE(HashHex(absent), HashHex(empty));
  const Entry no_payload{"user_message", std::nullopt, std::nullopt};
  const Entry empty_payload{"user_message", std::string(), std::nullopt};
  EXPECT_NE(HashHex(no_payload), HashHex(empty_payload));
}

TEST(EntryHash, KeyOrderInsideThePayloadStopsMatteringOnceCanonicalised) {
  const std::string first = R"({"tab":"t1","counts":{"aws":1,"jwt":2},"text":"ls"})";
  const std::string second = R"({ "text":"ls", "counts":{"jwt":2,"aws":1}, "tab":"t1" })";
  const Entry raw_a{"user_message", first, std::nullopt};
  const Entry raw_b{"user_message", second, std::nullopt};
  EXPECT_NE(HashHex(raw_a), HashHex(raw_b));

  auto canonical_a = verify::Canonicalize(first);
  auto canonical_b = verify::Canonicalize(second);
  ASSERT_TRUE(canonical_a && canonical_b);
  const Entry a{"user_message", *canonical_a, std::nullopt};
  const Entry b{"user_message", *canonical_b, std::nullopt};
  EXPECT_EQ(HashHex(a), HashHex(b));
}

TEST(EntryHash, ChainsThroughThePreviousDigest) {
  const Entry first{"session_start", "{}", std::nullopt};
  auto first_digest = first.Hash();
  ASSERT_TRUE(first_digest.has_value());
  const std::string link(first_digest->begin(), first_digest->end());
  const Entry second{"session_end", "{}", link};
  Entry tampered = second;
  tampered.prev_hash->back() ^= 1;
  EXPECT_NE(HashHex(second), HashHex(tampered));
  EXPECT_NE(HashHex(second), HashHex(first));
}

}  // namespace
}  // namespace velmarine::chain
