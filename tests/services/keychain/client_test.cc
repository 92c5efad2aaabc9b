#include "services/keychain/client.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "services/keychain/file_store.h"
#include "services/keychain/jwe_compact.h"
#include "services/keychain/key_sanitizer.h"
#include "tests/support/keychain_fixture.h"

namespace velmarine::keychain {
namespace {

constexpr std::string_view kPasswordRequired =
    "master password required: call SetMasterPassword or VerifyMasterPassword first";

TEST(SanitizeKey, EncodesTheReservedCharactersOnly) {
  const struct {
    std::string key;
    std::string want;
  } cases[] = {
      {"a:b", "a%3Ab"},
      {"100%", "100%25"},
      {R"(<>:"/\|?*%)", "%3C%3E%3A%22%2F%5C%7C%3F%2A%25"},
      {"remote_host_password", "remote_host_password"},
      {"ünï cödé ~!@#$^&()[]{}", "ünï cödé ~!@#$^&()[]{}"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeKey(c.key), c.want) << c.key;
}

// Which OS store the opener offers. Every store here is real: the stand-in for a working
// OS store is an encrypted-file store of its own with a fixed password; the failing one
// is a file store that has no password to write with.
enum class OsStore { kNone, kWorking, kFailing, kBroken };

class ClientTest : public KeychainTest {
 protected:
  std::string os_dir() const { return JoinPath(home_.path(), "os-store"); }

  StoreOpener Opener(OsStore os) {
    return [this, os](const StoreConfig& config) -> Result<std::shared_ptr<Store>> {
      EXPECT_EQ(config.service_name, "velmarine");
      EXPECT_EQ(config.file_dir, keyring_dir());
      if (config.kind == StoreKind::kEncryptedFile) {
        if (os == OsStore::kBroken) return Fail("file store unavailable");
        return std::make_shared<FileStore>(config.file_dir, config.password);
      }
      switch (os) {
        case OsStore::kNone: return Fail(kNoStoreAvailable);
        case OsStore::kWorking: return std::make_shared<FileStore>(os_dir(), [] { return Result<std::string>("os"); });
        case OsStore::kFailing:
          return std::make_shared<FileStore>(os_dir(), [] { return Result<std::string>(Fail("locked")); });
        case OsStore::kBroken: return Fail("the OS store is broken");
      }
      return Fail("unreachable");
    };
  }

  std::unique_ptr<Client> MakeClient(OsStore os) { return std::make_unique<Client>(Opener(os), config_dir_); }
};

TEST_F(ClientTest, WithoutOsStoreTheMasterPasswordGatesTheFileStore) {
  auto client = MakeClient(OsStore::kNone);
  EXPECT_EQ(client->NeedsMasterPassword(), true);
  EXPECT_FALSE(client->HasMasterPassword());
  Status set = client->Set("api_key_openai", "sk-test-1");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), kPasswordRequired);
  EXPECT_EQ(client->Get("never_stored"), "");

  ASSERT_TRUE(client->SetMasterPassword("correct horse"));
  EXPECT_TRUE(client->HasMasterPassword());
  ASSERT_TRUE(client->Set("api_key_openai", "sk-test-1"));
  ASSERT_TRUE(client->Set("a:b", "colon"));
  ASSERT_TRUE(client->Set("100%", "percent"));
  EXPECT_EQ(client->Get("api_key_openai"), "sk-test-1");
  EXPECT_EQ(client->Get("a:b"), "colon");
  EXPECT_EQ(client->Get("100%"), "percent");

  // On disk: the sanitised key, percent-encoded once more as a file name, owner-only.
  EXPECT_EQ(Names(keyring_dir()), (std::vector<std::string>{"100%2525", "a%253Ab", "api_key_openai"}));
  EXPECT_EQ(Mode(keyring_dir()), 0700U);
  EXPECT_EQ(Mode(JoinPath(keyring_dir(), "a%253Ab")), 0600U);
  auto token = ReadFile(JoinPath(keyring_dir(), "a%253Ab"));
  ASSERT_TRUE(token);
  auto payload = DecryptJwe("correct horse", *token);
  ASSERT_TRUE(payload) << payload.error().message();
  EXPECT_EQ(*payload, R"({"Key":"a%3Ab","Data":"Y29sb24=","Label":"","Description":"",)"
                      R"("KeychainNotTrustApplication":false,"KeychainNotSynchronizable":false})");

  Status removed = client->Remove("a:b");
  EXPECT_TRUE(removed);
  removed = client->Remove("a:b");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().Is(kItemNotFound));
}

TEST_F(ClientTest, NewRunStaysLockedUntilVerified) {
  {
    auto first = MakeClient(OsStore::kNone);
    ASSERT_TRUE(first->SetMasterPassword("pw one"));
    ASSERT_TRUE(first->Set("k", "v"));
  }
  auto client = MakeClient(OsStore::kNone);
  auto locked = client->Get("k");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), kPasswordRequired);

  Status again = client->SetMasterPassword("pw two");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "master password already set: use ChangeMasterPassword to change it");
  EXPECT_EQ(client->VerifyMasterPassword("wrong"), false);
  EXPECT_FALSE(client->Get("k"));
  EXPECT_EQ(client->VerifyMasterPassword("pw one"), true);
  EXPECT_EQ(client->Get("k"), "v");
}

TEST_F(ClientTest, PasswordOperationsRefuseEmptyAndUnknownPasswords) {
  auto client = MakeClient(OsStore::kNone);
  EXPECT_EQ(client->VerifyMasterPassword("anything"), false);
  const struct {
    Status status;
    std::string error;
  } cases[] = {
      {client->SetMasterPassword(""), "master password must not be empty"},
      {client->ChangeMasterPassword("old", ""), "new master password must not be empty"},
      {client->ChangeMasterPassword("old", "new"), "incorrect master password"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status) << c.error;
    EXPECT_EQ(c.status.error().message(), c.error);
  }
  ASSERT_TRUE(client->SetMasterPassword("right"));
  Status wrong_old = client->ChangeMasterPassword("wrong", "new");
  ASSERT_FALSE(wrong_old);
  EXPECT_EQ(wrong_old.error().message(), "incorrect master password");
}

TEST_F(ClientTest, ChangeReencryptsEveryItemAndResumesAfterAnInterruption) {
  auto client = MakeClient(OsStore::kNone);
  ASSERT_TRUE(client->SetMasterPassword("old pw"));
  for (const char* key : {"one", "two", "three"}) ASSERT_TRUE(client->Set(key, std::string("value of ") + key));
  // An earlier change was interrupted after converting "two".
  FileStore as_new(keyring_dir(), [] { return Result<std::string>("new pw"); });
  ASSERT_TRUE(as_new.Set(Item{"two", "value of two", "", ""}));

  ASSERT_TRUE(client->ChangeMasterPassword("old pw", "new pw"));
  EXPECT_EQ(client->Get("one"), "value of one");
  auto fresh = MakeClient(OsStore::kNone);
  EXPECT_EQ(fresh->VerifyMasterPassword("old pw"), false);
  EXPECT_EQ(fresh->VerifyMasterPassword("new pw"), true);
  for (const char* key : {"one", "two", "three"}) EXPECT_EQ(fresh->Get(key), std::string("value of ") + key) << key;
}

TEST_F(ClientTest, ItemUnderAThirdPasswordStopsTheChangeAndKeepsTheOldPassword) {
  auto client = MakeClient(OsStore::kNone);
  ASSERT_TRUE(client->SetMasterPassword("old pw"));
  ASSERT_TRUE(client->Set("good", "g"));
  FileStore stranger(keyring_dir(), [] { return Result<std::string>("third"); });
  ASSERT_TRUE(stranger.Set(Item{"odd", "o", "", ""}));

  Status changed = client->ChangeMasterPassword("old pw", "new pw");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(),
            "read item \"odd\" under old password: decrypt keyring item \"odd\": "
            "decryption failed: wrong password or damaged key");
  auto fresh = MakeClient(OsStore::kNone);
  EXPECT_EQ(fresh->VerifyMasterPassword("old pw"), true);
  EXPECT_EQ(fresh->VerifyMasterPassword("new pw"), false);
  // "good" came before "odd" and stays converted, ready for a repeated change.
  FileStore as_new(keyring_dir(), [] { return Result<std::string>("new pw"); });
  auto good = as_new.Get("good");
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->data, "g");
}

TEST_F(ClientTest, WorkingOsStoreIsUsedAndProbedOncePerSelection) {
  auto client = MakeClient(OsStore::kWorking);
  EXPECT_EQ(client->NeedsMasterPassword(), false);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].ends_with("probe OK: canary Set/Get/Remove round-trip succeeded")) << lines[0];
  EXPECT_TRUE(lines[0].starts_with("[")) << lines[0];
  EXPECT_EQ(Mode(debug_log()), 0644U);
  EXPECT_TRUE(Names(os_dir()).empty());  // the canary is gone

  ASSERT_TRUE(client->Set("k", "v"));
  ASSERT_TRUE(client->Set("j", "w"));
  EXPECT_EQ(client->Get("k"), "v");
  EXPECT_EQ(LogLines().size(), 2U);  // one selection for all three calls
  EXPECT_EQ(Names(os_dir()), (std::vector<std::string>{"j", "k"}));

  // The master password still works while the OS store is in use; changing it
  // re-encrypts nothing and leaves the file store's directory made and empty.
  ASSERT_TRUE(client->SetMasterPassword("pw"));
  ASSERT_TRUE(client->ChangeMasterPassword("pw", "pw2"));
  EXPECT_EQ(Mode(keyring_dir()), 0700U);
  EXPECT_TRUE(Names(keyring_dir()).empty());

  ASSERT_TRUE(client->RemoveAll());
  EXPECT_TRUE(Names(os_dir()).empty());
}

TEST_F(ClientTest, FailingOsStoreFallsBackToTheFileStore) {
  auto client = MakeClient(OsStore::kFailing);
  EXPECT_EQ(client->NeedsMasterPassword(), true);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].ends_with("probe Set failed on canary key \"velmarine_probe\": locked")) << lines[0];

  Status set = client->Set("k", "v");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), kPasswordRequired);
  ASSERT_TRUE(client->SetMasterPassword("pw"));
  ASSERT_TRUE(client->Set("k", "v"));
  EXPECT_EQ(Names(keyring_dir()), std::vector<std::string>{"k"});
}

TEST_F(ClientTest, UnselectableStoreFailsCallsButNotRemoveAll) {
  auto client = MakeClient(OsStore::kBroken);
  auto needs = client->NeedsMasterPassword();
  ASSERT_FALSE(needs);
  EXPECT_EQ(needs.error().message(), "probe OS keychain backends: the OS store is broken");
  auto got = client->Get("k");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "file store unavailable");
  EXPECT_TRUE(client->RemoveAll());
}

TEST_F(ClientTest, RemoveAllJoinsTheFailuresAndRemovesTheRest) {
  auto client = MakeClient(OsStore::kNone);
  ASSERT_TRUE(client->SetMasterPassword("pw"));
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(client->Set(key, "x"));
  // Two entries that cannot be removed as items: directories in the store's directory.
  for (const char* dir : {"d1", "d2"}) ASSERT_TRUE(MakeDirs(JoinPath(keyring_dir(), dir), 0700));
  Status removed = client->RemoveAll();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(),
            "remove a stored credential: remove keyring item: is a directory\n"
            "remove a stored credential: remove keyring item: is a directory");
  EXPECT_EQ(Names(keyring_dir()), (std::vector<std::string>{"d1", "d2"}));
}

}  // namespace
}  // namespace velmarine::keychain
