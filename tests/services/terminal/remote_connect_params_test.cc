#include "services/terminal/remote_connect_params.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace velmarine::services {
namespace {

TEST(ParseWinRMAuth, NamesEachMethodAndRejectsAnythingElse) {
  const std::pair<std::string_view, WinRMAuth> known[] = {
      {"", WinRMAuth::kAuto},     {"auto", WinRMAuth::kAuto},   {"kerberos", WinRMAuth::kKerberos},
      {"ntlm", WinRMAuth::kNtlm}, {"basic", WinRMAuth::kBasic},
  };
  for (const auto& [text, want] : known) {
    auto parsed = ParseWinRMAuth(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, want) << text;
  }
  for (std::string_view text : {"negotiate", "Kerberos", " ntlm", "credssp"}) {
    auto parsed = ParseWinRMAuth(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().message(),
              "unknown WinRM authentication " + Quote(text) + ": use auto, kerberos, ntlm or basic");
  }
}

TEST(RemoteConnectParamsJson, WinRMSettingsTravelUnderTheirKeysAndOnlyWhenSet) {
  const auto sent = platform::Json::parse(R"({"winrmAuth":"kerberos","winrmRealm":"CORP.EXAMPLE.COM",)"
                                          R"("winrmSpn":"HTTP/web01.corp.example.com",)"
                                          R"("caBundlePath":"/etc/corp/ca.pem","allowBasicOverHttp":true})");
  const auto params = sent.get<RemoteConnectParams>();
  EXPECT_EQ(params.winrm_auth, "kerberos");
  EXPECT_EQ(params.winrm_realm, "CORP.EXAMPLE.COM");
  EXPECT_EQ(params.winrm_spn, "HTTP/web01.corp.example.com");
  EXPECT_EQ(params.ca_bundle_path, "/etc/corp/ca.pem");
  EXPECT_TRUE(params.allow_basic_over_http);
  const platform::Json encoded = params;
  for (const auto& [key, value] : sent.items()) EXPECT_EQ(encoded.at(key), value) << key;

  const platform::Json plain = RemoteConnectParams{.kind = "winrm", .host = "web01"};
  for (const auto& [key, value] : sent.items()) EXPECT_FALSE(plain.contains(key)) << key;
}

}  // namespace
}  // namespace velmarine::services
