#include "services/config/known_hosts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "services/config/config_dir.h"
#include "tests/support/temp_home.h"

namespace velmarine::config {
namespace {

constexpr const char* kFingerprint = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(KnownHosts, MissingFileIsAnEmptyTable) {
  testing::TempHome home;
  auto table = LoadKnownHosts();
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_TRUE(table->empty());
  EXPECT_EQ(knownHostsPath(), ConfigDir() + "/known_hosts.yaml");
}

TEST(KnownHosts, SavedTableLoadsBackWithOwnerOnlyPermissions) {
  testing::TempHome home;
  KnownHostsTable table{
      {"[::1]:22", {"ssh-ed25519", kFingerprint}},
      {"alpha:2222", {"rsa-sha2-512", "SHA256:abc+/def"}},
      {"10.0.0.5:22", {"ecdsa-sha2-nistp256", "SHA256:xyz"}},
  };
  ASSERT_TRUE(SaveKnownHosts(table).has_value());
  EXPECT_EQ(ModeOf(ConfigDir()), 0700u);
  EXPECT_EQ(ModeOf(KnownHostsPath()), 0600u);
  auto loaded = LoadKnownHosts();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(*loaded, table);
}

TEST(KnownHosts, DecodesTheFileFormat) {
  auto table = DecodeKnownHosts(
      "\"[::1]:22\":\n"
      "  key_type: ssh-ed25519\n"
      "  fingerprint: SHA256:abc\n"
      "Alpha:22: {key_type: ssh-rsa, fingerprint: SHA256:def, comment: kept by hand}\n");
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_EQ(table->at("[::1]:22"), (KnownHostKey{"ssh-ed25519", "SHA256:abc"}));
  // Host names are used exactly as given.
  EXPECT_EQ(table->at("Alpha:22"), (KnownHostKey{"ssh-rsa", "SHA256:def"}));
  for (const char* empty : {"", "\n", "# nothing trusted yet\n", "~\n"}) {
    auto none = DecodeKnownHosts(empty);
    ASSERT_TRUE(none.has_value()) << empty;
    EXPECT_TRUE(none->empty());
  }
}

TEST(KnownHosts, MalformedFilesAreErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"alpha:22: {key_type: [x\n", "yaml: line 2:"},
      {"- alpha:22\n", "yaml: line 1: document: want a mapping, got a sequence"},
      {"alpha:22: ssh-rsa\n", "yaml: line 1: [\"alpha:22\"]: want a mapping, got \"ssh-rsa\""},
      {"alpha:22: {key_type: {a: b}}\n", "yaml: line 1: [\"alpha:22\"].key_type: want a text, got a mapping"},
      {"alpha:22: {fingerprint: \"\xff\"}\n", "yaml: invalid UTF-8"},
  };
  for (const auto& [text, want] : cases) {
    auto table = DecodeKnownHosts(text);
    ASSERT_FALSE(table.has_value()) << text;
    EXPECT_TRUE(table.error().message().starts_with(want)) << table.error().message();
  }
}

TEST(KnownHosts, ReadErrorIsReturned) {
  testing::TempHome home;
  ASSERT_TRUE(MakeDirs(KnownHostsPath(), 0700).has_value());
  auto table = LoadKnownHosts();
  EXPECT_FALSE(table.has_value());
}

TEST(KnownHosts, ConcurrentUpdatesKeepEveryEntry) {
  testing::TempHome home;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 5; ++i) {
        auto status = UpdateKnownHosts([&](KnownHostsTable& table) -> Status {
          table[Sprintf("host-%d-%d:22", t, i)] = {"ssh-ed25519", kFingerprint};
          return Ok();
        });
        EXPECT_TRUE(status.has_value()) << status.error().message();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  auto table = LoadKnownHosts();
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->size(), size_t{kThreads * 5});
}

}  // namespace
}  // namespace velmarine::config
