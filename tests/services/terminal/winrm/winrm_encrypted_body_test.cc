// The WinRM fake's reading of encrypted bodies: the well-formed layout is checked
// against pywinrm in pywinrm_interop_test; here, the bodies it must refuse, since a
// fake that took a malformed body would let a broken client pass.
#include "tests/support/winrm_encrypted_body.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine::testing {
namespace {

TEST(WinRMEncryptedBody, ReadsBackWhatItWritesPartByPart) {
  const std::vector<EncryptedPart> parts = {
      {.plaintext_length = 5, .header = std::string(16, 'h'), .sealed = "abcde"},
      {.plaintext_length = 3, .header = std::string(60, '\0'), .sealed = std::string("x\0y", 3)},
  };
  const std::string body = EncodeEncryptedBody(kSpnegoEncrypted, parts);
  std::string why;
  const auto decoded = DecodeEncryptedBody(kSpnegoEncrypted, body, &why);
  ASSERT_TRUE(decoded.has_value()) << why;
  ASSERT_EQ(decoded->size(), 2u);
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ((*decoded)[i].plaintext_length, parts[i].plaintext_length);
    EXPECT_EQ((*decoded)[i].header, parts[i].header);
    EXPECT_EQ((*decoded)[i].sealed, parts[i].sealed);
  }
  EXPECT_EQ(EncryptedProtocol(EncryptedContentType(kKerberosEncrypted)), std::string(kKerberosEncrypted));
  EXPECT_EQ(EncryptedProtocol("application/soap+xml;charset=UTF-8"), std::nullopt);
}

TEST(WinRMEncryptedBody, RefusesBodiesOutOfTheEncryptedLayout) {
  const std::string good = EncodeEncryptedBody(
      kSpnegoEncrypted, {{.plaintext_length = 4, .header = std::string(16, 's'), .sealed = "data"}});
  const std::string closing = "--Encrypted Boundary--\r\n";
  struct Case {
    std::string name;
    std::string body;
  };
  const Case cases[] = {
      {"empty", ""},
      {"only the closing boundary", closing},
      {"plain SOAP", "<s:Envelope/>"},
      {"no closing boundary", good.substr(0, good.size() - closing.size())},
      {"bytes after the closing boundary", good + "x"},
      {"Kerberos protocol in a SPNEGO body",
       EncodeEncryptedBody(kKerberosEncrypted, {{.plaintext_length = 1, .header = "h", .sealed = "d"}})},
      {"no Length",
       [&] {
         std::string b = good;
         b.erase(b.find("Length=4"), 8);
         return b;
       }()},
      {"header longer than the body",
       [&] {
         std::string b = good;
         b[b.find("octet-stream\r\n") + 14] = '\x7f';
         return b;
       }()},
      {"spaces where tabs belong",
       [&] {
         std::string b = good;
         b[b.find("\tContent-Type")] = ' ';
         return b;
       }()},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(DecodeEncryptedBody(kSpnegoEncrypted, c.body, &why).has_value()) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

}  // namespace
}  // namespace velmarine::testing
