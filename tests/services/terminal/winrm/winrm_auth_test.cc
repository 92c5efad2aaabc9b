// The pure parts of WinRM's logon and sealing: which schemes a connection tries for an
// account, host and offer, and the framing of sealed bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/terminal/winrm/auth_plan.h"
#include "services/terminal/winrm/encrypted_envelope.h"

namespace velmarine::services::winrm {
namespace {

struct PlanCase {
  const char* name;
  AuthFacts facts;
  std::vector<AuthAttempt> want;
  const char* error;  // a part of the error text, when the plan must fail
};

TEST(PlanAuthentication, PicksWhatTheAccountHostAndOfferAllow) {
  const AuthAttempt negotiate_krb{"Negotiate", Mechanism::kKerberos};
  const AuthAttempt negotiate_ntlm{"Negotiate", Mechanism::kNtlm};
  const std::vector<PlanCase> cases = {
      {"domain account on a named host: Kerberos, then NTLM",
       {.offers = {"Negotiate"},
        .user = "alice@CORP.TEST",
        .have_password = true,
        .host = "dc01",
        .principal = "alice@CORP.TEST"},
       {negotiate_krb, negotiate_ntlm},
       ""},
      {"local account: NTLM under Negotiate",
       {.offers = {"Negotiate"}, .user = "Administrator", .have_password = true, .host = "web01"},
       {negotiate_ntlm},
       ""},
      {"domain account on an address: NTLM",
       {.offers = {"Negotiate", "Kerberos"},
        .user = "alice@CORP.TEST",
        .have_password = true,
        .host = "10.0.0.5",
        .principal = "alice@CORP.TEST"},
       {negotiate_ntlm},
       ""},
      {"ticket cache, no password",
       {.offers = {"Negotiate"}, .user = "alice", .host = "dc01", .have_ticket = true},
       {negotiate_krb},
       ""},
      {"only Kerberos offered to a local account",
       {.offers = {"Kerberos"}, .user = "Administrator", .have_password = true, .host = "dc01"},
       {},
       "Kerberos: no credentials for Administrator: give a domain account"},
      {"only Kerberos offered, domain account: raw Kerberos",
       {.offers = {"Kerberos"},
        .user = "alice@CORP.TEST",
        .have_password = true,
        .host = "dc01",
        .principal = "alice@CORP.TEST"},
       {{"Kerberos", Mechanism::kKerberos}},
       ""},
      {"no password and no ticket",
       {.offers = {"Negotiate"}, .user = "alice@CORP.TEST", .host = "dc01", .principal = "alice@CORP.TEST"},
       {},
       "Kerberos: no credentials for alice@CORP.TEST"},
      {"raw NTLM offered",
       {.offers = {"NTLM"}, .user = "bob", .have_password = true, .host = "h"},
       {{"NTLM", Mechanism::kNtlm}},
       ""},
      {"Basic over HTTP is refused",
       {.offers = {"Basic"}, .user = "bob", .have_password = true, .host = "h"},
       {},
       "Basic: it would send the password unencrypted over HTTP"},
      {"Basic over HTTPS",
       {.offers = {"Basic"}, .user = "bob", .have_password = true, .host = "h", .https = true},
       {{"Basic", Mechanism::kNtlm}},
       ""},
      {"Basic over HTTP when the host allows it",
       {.method = WinRMAuth::kBasic,
        .offers = {"Negotiate", "Basic"},
        .user = "bob",
        .have_password = true,
        .host = "h",
        .allow_basic_over_http = true},
       {{"Basic", Mechanism::kNtlm}},
       ""},
      {"NTLM chosen though Kerberos would do",
       {.method = WinRMAuth::kNtlm,
        .offers = {"Negotiate"},
        .user = "alice@CORP.TEST",
        .have_password = true,
        .host = "dc01",
        .principal = "alice@CORP.TEST"},
       {negotiate_ntlm},
       ""},
      {"Kerberos chosen for a local account",
       {.method = WinRMAuth::kKerberos,
        .offers = {"Negotiate"},
        .user = "Administrator",
        .have_password = true,
        .host = "dc01"},
       {},
       "Kerberos: no credentials for Administrator"},
      {"nothing this client speaks",
       {.offers = {"CredSSP"}, .user = "bob", .have_password = true, .host = "h"},
       {},
       "offers no authentication this client speaks (CredSSP)"},
  };
  for (const PlanCase& c : cases) {
    auto plan = PlanAuthentication(c.facts);
    if (*c.error != '\0') {
      ASSERT_FALSE(plan.has_value()) << c.name;
      EXPECT_NE(plan.error().message().find(c.error), std::string::npos) << c.name << ": " << plan.error().message();
    } else {
      ASSERT_TRUE(plan.has_value()) << c.name << ": " << plan.error().message();
      EXPECT_EQ(*plan, c.want) << c.name;
    }
  }
}

TEST(PlanAuthentication, ReadsOffersAndTokensFromWwwAuthenticate) {
  EXPECT_EQ(OfferedSchemes({"Negotiate", "Kerberos", "NTLM"}),
            (std::vector<std::string>{"Negotiate", "Kerberos", "NTLM"}));
  EXPECT_EQ(OfferedSchemes({"Negotiate, NTLM", "Basic realm=\"WSMAN\"", "negotiate"}),
            (std::vector<std::string>{"Negotiate", "NTLM", "Basic"}));
  EXPECT_EQ(ServerToken({"NTLM", "Negotiate aGVsbG8="}, "Negotiate"), "hello");
  EXPECT_EQ(ServerToken({"Negotiate"}, "Negotiate"), "");
}

TEST(KerberosPrincipal, FindsTheRealmOfAnAccount) {
  EXPECT_EQ(KerberosPrincipal("alice@corp.example.com", ""), "alice@CORP.EXAMPLE.COM");
  EXPECT_EQ(KerberosPrincipal("alice", "corp.example.com"), "alice@CORP.EXAMPLE.COM");
  EXPECT_EQ(KerberosPrincipal("CORP.EXAMPLE.COM\\alice", ""), "alice@CORP.EXAMPLE.COM");
  EXPECT_EQ(KerberosPrincipal("Administrator", ""), std::nullopt);
  EXPECT_EQ(KerberosPrincipal("@corp", ""), std::nullopt);
}

TEST(EncryptedBody, FramesAndParsesSealedParts) {
  const SealedPart part{.header = std::string("SIG\0\x01", 5), .sealed = "sealed\r\nbytes", .plain_length = 13};
  const std::string body = BuildEncryptedBody(kSpnegoEncrypted, std::span(&part, 1));
  EXPECT_EQ(body, std::string("--Encrypted Boundary\r\n"
                              "\tContent-Type: application/HTTP-SPNEGO-session-encrypted\r\n"
                              "\tOriginalContent: type=application/soap+xml;charset=UTF-8;Length=13\r\n"
                              "--Encrypted Boundary\r\n"
                              "\tContent-Type: application/octet-stream\r\n"
                              "\x05\0\0\0SIG\0\x01sealed\r\nbytes--Encrypted Boundary--\r\n",
                              258));
  auto parsed = ParseEncryptedBody(kSpnegoEncrypted, body);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ(parsed->front().header, part.header);
  EXPECT_EQ(parsed->front().sealed, part.sealed);
  EXPECT_EQ(parsed->front().plain_length, 13u);

  // Two pairs in one body, as a server may split a large answer.
  const std::vector<SealedPart> two = {part, {.header = std::string(60, '\0'), .sealed = "more", .plain_length = 4}};
  auto both = ParseEncryptedBody(kSpnegoEncrypted, BuildEncryptedBody(kSpnegoEncrypted, two));
  ASSERT_TRUE(both.has_value()) << both.error().message();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[1].header, two[1].header);
  EXPECT_EQ((*both)[1].sealed, "more");

  EXPECT_EQ(EncryptedProtocol(EncryptedContentType(kKerberosEncrypted)), std::string(kKerberosEncrypted));
  EXPECT_EQ(EncryptedProtocol("multipart/x-multi-encrypted;protocol=\"application/HTTP-SPNEGO-session-encrypted\";"
                              "boundary=\"Encrypted Boundary\""),
            std::string(kSpnegoEncrypted));
  EXPECT_EQ(EncryptedProtocol("application/soap+xml;charset=UTF-8"), std::nullopt);
}

TEST(EncryptedBody, RefusesWhatDoesNotFrame) {
  const SealedPart one{.header = "0123456789abcdef", .sealed = "x", .plain_length = 1};
  const std::string good = BuildEncryptedBody(kSpnegoEncrypted, std::span(&one, 1));
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "a part does not start with the boundary"},
      {"<s:Envelope/>", "a part does not start with the boundary"},
      {"--Encrypted Boundary--\r\n", "no sealed part"},
      {good.substr(0, good.size() - 24), "no closing boundary"},
      {replaced("Length=1", "Length=x"), "no Length"},
      {replaced("HTTP-SPNEGO", "HTTP-CredSSP"), "the part is not application/HTTP-SPNEGO"},
      {replaced("octet-stream", "soap+xml"), "not application/octet-stream"},
      {replaced(std::string("\x10\0\0\0", 4), std::string("\xff\0\0\0", 4)), "runs past the part"},
      {replaced("Length=1\r\n--Encrypted Boundary\r\n\tContent-Type: application/octet-stream\r\n", "Length=1\r\n"),
       "the sealed part is missing"},
  };
  for (const auto& [body, error] : cases) {
    auto parsed = ParseEncryptedBody(kSpnegoEncrypted, body);
    ASSERT_FALSE(parsed.has_value()) << error;
    EXPECT_NE(parsed.error().message().find(error), std::string::npos) << parsed.error().message();
  }
}

}  // namespace
}  // namespace velmarine::services::winrm
