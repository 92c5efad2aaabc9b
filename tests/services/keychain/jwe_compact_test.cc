#include "services/keychain/jwe_compact.h"

#include <gtest/gtest.h>

#include "services/keychain/encoding.h"

namespace velmarine::keychain {
namespace {

std::string Range(int from, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += static_cast<char>(from + i);
  return out;
}

// Computed independently with two other implementations of the same algorithms.
constexpr std::string_view kVectorToken =
    "eyJhbGciOiJQQkVTMi1IUzI1NitBMTI4S1ciLCJlbmMiOiJBMjU2R0NNIiwicDJzIjoiQUFFQ0F3UUZCZ2NJQ1FvTERBME9EdyIsInAyYyI6MTAwMD"
    "B9.LX1_cgfFaRIis8kYP_67anZPGCJdhaTrNrJwIMxfpuqx0yt6pLze4Q.QEFCQ0RFRkdISUpL.qjHR7T9WsmQgXjQ.zRDt0xylG7PXI7HDsy_1yQ";

TEST(JweCompact, MatchesTheKnownVector) {
  JweRandomInputs inputs{Range(0x00, 16), Range(0x20, 32), Range(0x40, 12)};
  auto token = EncryptJweWith("correct horse battery staple", "hello world", {}, 10000, inputs);
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(*token, kVectorToken);
  auto plain = DecryptJwe("correct horse battery staple", kVectorToken);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, "hello world");
}

TEST(JweCompact, RoundTripKeepsExtraHeaderAndRefusesWrongPassword) {
  auto token = EncryptJwe("pw", std::string("\0binary\xff", 8), {{"created", "today"}});
  ASSERT_TRUE(token) << token.error().message();
  auto header = Base64Decode(token->substr(0, token->find('.')), kJweBase64Decoding);
  ASSERT_TRUE(header);
  EXPECT_NE(header->find(R"("created":"today")"), std::string::npos) << *header;
  EXPECT_NE(header->find(R"("p2c":100000)"), std::string::npos) << *header;
  auto plain = DecryptJwe("pw", *token);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(*plain, std::string("\0binary\xff", 8));
  auto wrong = DecryptJwe("other", *token);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "decryption failed: wrong password or damaged key");
}

std::string WithHeader(const std::string& json) {
  std::string token(kVectorToken);
  return Base64Encode(json, kJweBase64Encoding) + token.substr(token.find('.'));
}

TEST(JweCompact, RejectsDamagedTokens) {
  std::string token(kVectorToken);
  std::string flipped_tag = token;
  flipped_tag[flipped_tag.rfind('.') + 1] = 'y';
  std::string flipped_text = token;
  flipped_text[flipped_text.find("qjHR")] = 'p';
  const struct {
    std::string token;
    std::string error;
  } cases[] = {
      {"a.b.c.d", "malformed JWE compact serialization: expected 5 parts, got 4"},
      {token + ".", "malformed JWE compact serialization: expected 5 parts, got 6"},
      {flipped_tag, "decryption failed: authentication tag mismatch"},
      {flipped_text, "decryption failed: authentication tag mismatch"},
      // The header is the authenticated data: the same header re-encoded differently fails.
      {WithHeader(R"({"alg":"PBES2-HS256+A128KW", "enc":"A256GCM","p2s":"AAECAwQFBgcICQoLDA0ODw","p2c":10000})"),
       "decryption failed: authentication tag mismatch"},
      {WithHeader(R"({"alg":"dir","enc":"A256GCM"})"),
       "unsupported JWE key management algorithm (want \"PBES2-HS256+A128KW\")"},
      {WithHeader(R"({"alg":"PBES2-HS256+A128KW","enc":"A128GCM"})"),
       "unsupported JWE content encryption (want \"A256GCM\")"},
      {WithHeader(R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2s":"AAECAwQFBg","p2c":10})"),
       "malformed JWE header: \"p2s\" shorter than 8 bytes"},
      {WithHeader(R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2s":"AAECAwQFBgcICQoLDA0ODw","p2c":1000001})"),
       "JWE \"p2c\" 1000001 outside 1..1000000"},
      {WithHeader(R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","p2s":"AAECAwQFBgcICQoLDA0ODw","p2c":-1})"),
       "malformed JWE header: missing \"p2c\""},
      {WithHeader(R"({"alg":"PBES2-HS256+A128KW","enc":"A256GCM","zip":"DEF"})"), "unsupported JWE header \"zip\""},
      {WithHeader("[1]"), "malformed JWE header: not a JSON object"},
  };
  for (const auto& c : cases) {
    auto plain = DecryptJwe("correct horse battery staple", c.token);
    ASSERT_FALSE(plain) << c.token;
    EXPECT_EQ(plain.error().message(), c.error) << c.token;
  }
}

}  // namespace
}  // namespace velmarine::keychain
