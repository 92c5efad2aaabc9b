// The client as it runs on a machine without a Secret Service (the session bus address
// points nowhere): the encrypted-file store behind the master password, checked against
// an independent JWE implementation and for secrets leaking into any file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/hex.h"
#include "base/process.h"
#include "services/keychain/client.h"
#include "services/keychain/encoding.h"
#include "services/keychain/store_opener.h"
#include "tests/support/keychain_fixture.h"

namespace velmarine::keychain {
namespace {

class NoSecretServiceTest : public KeychainTest {
 protected:
  void SetUp() override {
    KeychainTest::SetUp();
    setenv("DBUS_SESSION_BUS_ADDRESS", JoinPath("unix:path=" + home_.path(), "no-bus-here").c_str(), 1);
  }
  std::unique_ptr<Client> MakeClient() { return std::make_unique<Client>(OpenStore, config_dir_); }

  // Runs the jose side; skips the test when Node or jose is not installed.
  Result<std::string> Jose(const std::string& mode, const std::string& password, const std::string& input) {
    const char* source = std::getenv("VELMARINE_SOURCE_DIR");
    std::string root = source != nullptr ? source : ".";
    auto script = ReadFile(root + "/tests/services/keychain/jose_interop.mjs");
    if (!script) return Fail(script.error());
    ProcessOptions options;
    options.working_dir = root + "/frontend";
    options.env = {{"MODE", mode}, {"KEYCHAIN_TEST_PASSWORD", password}, {"KEYCHAIN_TEST_INPUT", input}};
    auto run = RunProcess(Context::Background(), {"node", "--input-type=module", "-e", *script}, options);
    if (!run) return Fail(run.error());
    if (run->exit_code != 0) return Fail(run->stderr_text);
    return run->stdout_text;
  }
  bool JoseMissing() {
    const char* source = std::getenv("VELMARINE_SOURCE_DIR");
    std::string root = source != nullptr ? source : ".";
    return !std::filesystem::exists(root + "/frontend/node_modules/jose/package.json") ||
           !RunProcess(Context::Background(), {"node", "--version"});
  }
};

TEST_F(NoSecretServiceTest, FreshStartAsksForAMasterPasswordThenRoundTrips) {
  auto client = MakeClient();
  EXPECT_EQ(client->NeedsMasterPassword(), true);
  EXPECT_FALSE(client->HasMasterPassword());
  Status set = client->Set("api_key_anthropic", "sk-ant-1");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "master password required: call SetMasterPassword or VerifyMasterPassword first");
  EXPECT_EQ(client->Get("api_key_anthropic"), "");
  ASSERT_TRUE(client->SetMasterPassword("master one"));
  ASSERT_TRUE(client->Set("api_key_anthropic", "sk-ant-1"));
  EXPECT_EQ(client->Get("api_key_anthropic"), "sk-ant-1");
  EXPECT_EQ(Names(keyring_dir()), std::vector<std::string>{"api_key_anthropic"});
  ASSERT_TRUE(client->RemoveAll());
  EXPECT_TRUE(Names(keyring_dir()).empty());
}

TEST_F(NoSecretServiceTest, JoseOpensOurFilesAndWeOpenItsFiles) {
  if (JoseMissing()) GTEST_SKIP() << "needs node and frontend/node_modules/jose (npm ci in frontend/)";
  auto client = MakeClient();
  ASSERT_TRUE(client->SetMasterPassword("interop pw"));
  ASSERT_TRUE(client->Set("remote:pass", "s3cr\xc3\xa9t"));

  auto token = ReadFile(JoinPath(keyring_dir(), "remote%253Apass"));
  ASSERT_TRUE(token);
  auto opened = Jose("decrypt", "interop pw", *token);
  ASSERT_TRUE(opened) << opened.error().message();
  auto result = nlohmann::json::parse(*opened);
  EXPECT_EQ(result["header"]["alg"], "PBES2-HS256+A128KW");
  EXPECT_EQ(result["header"]["enc"], "A256GCM");
  EXPECT_TRUE(result["header"]["created"].is_string());
  EXPECT_EQ(
      result["payload"],
      R"({"Key":"remote%3Apass","Data":")" + Base64Encode("s3cr\xc3\xa9t", kDataBase64Encoding) +
          R"(","Label":"","Description":"","KeychainNotTrustApplication":false,"KeychainNotSynchronizable":false})");
  EXPECT_FALSE(Jose("decrypt", "not the password", *token));

  std::string payload = R"({"Key":"from_jose","Data":")" + Base64Encode("jose value", kDataBase64Encoding) +
                        R"(","Label":"l","Description":"d","KeychainNotTrustApplication":false,)"
                        R"("KeychainNotSynchronizable":false})";
  auto written = Jose("encrypt", "interop pw", payload);
  ASSERT_TRUE(written) << written.error().message();
  ASSERT_TRUE(WriteFileAtomic(JoinPath(keyring_dir(), "from_jose"), *written, 0600));
  EXPECT_EQ(client->Get("from_jose"), "jose value");
}

// Every file the scenario leaves behind, with its bytes.
std::vector<std::pair<std::string, std::string>> FilesUnder(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    files.emplace_back(entry.path().string(), ReadFile(entry.path().string()).value_or(""));
  }
  return files;
}

TEST_F(NoSecretServiceTest, SecretsReachNoFileInTheClear) {
  const std::string secret = "ssh-pass-7f3a9c";
  const std::string first_pw = "master-pw-41d2";
  const std::string second_pw = "master-pw-88e1";
  std::vector<std::string> errors;
  {
    auto client = MakeClient();
    ASSERT_TRUE(client->NeedsMasterPassword());
    if (Status s = client->Set("remote_ssh_host_password", secret); !s) errors.push_back(s.error().message());
    ASSERT_TRUE(client->SetMasterPassword(first_pw));
    ASSERT_TRUE(client->Set("remote_ssh_host_password", secret));
    ASSERT_TRUE(client->Set("other", secret + secret));
    if (Status s = client->ChangeMasterPassword(second_pw, first_pw); !s) errors.push_back(s.error().message());
    ASSERT_TRUE(client->ChangeMasterPassword(first_pw, second_pw));
    if (Status s = client->SetMasterPassword(first_pw); !s) errors.push_back(s.error().message());
  }
  auto client = MakeClient();
  if (auto got = client->Get("other"); !got) errors.push_back(got.error().message());
  EXPECT_EQ(client->VerifyMasterPassword(first_pw), false);
  EXPECT_EQ(client->VerifyMasterPassword(second_pw), true);
  EXPECT_EQ(client->Get("remote_ssh_host_password"), secret);
  ASSERT_EQ(errors.size(), 4U);

  const std::vector<std::string> needles = {secret, first_pw, second_pw, Base64Encode(secret, kDataBase64Encoding),
                                            HexEncode(secret)};
  auto files = FilesUnder(home_.path());
  ASSERT_GE(files.size(), 3U);  // two items and the hash file
  for (const auto& [path, bytes] : files) {
    for (const auto& needle : needles) EXPECT_EQ(bytes.find(needle), std::string::npos) << needle << " in " << path;
  }
  for (const auto& text : errors) {
    for (const auto& needle : needles) EXPECT_EQ(text.find(needle), std::string::npos) << needle << " in " << text;
  }
}

}  // namespace
}  // namespace velmarine::keychain
