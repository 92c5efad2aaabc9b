#include "services/keychain/master_password_hash.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/format.h"
#include "tests/support/keychain_fixture.h"

namespace velmarine::keychain {
namespace {

const std::string kSalt(32, 'a');
const std::string kHash(64, 'b');

std::string Text(std::string_view n, std::string_view r = "8", std::string_view p = "1", std::string_view salt = kSalt,
                 std::string_view hash = kHash) {
  return "scrypt$" + std::string(n) + "$" + std::string(r) + "$" + std::string(p) + "$" + std::string(salt) + "$" +
         std::string(hash);
}

TEST(MasterPasswordHash, ParserAcceptsTheRangesAndNamesEveryFault) {
  const struct {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {Text("32768"), ""},
      {Text("16384", "64", "8", "AbCd"), ""},
      {Text("1048576"), ""},
      {Text("1048577"), "unsupported scrypt parameters N=1048577 r=8 p=1"},
      {Text("8192"), "unsupported scrypt parameters N=8192 r=8 p=1"},
      {Text("32768", "0"), "unsupported scrypt parameters N=32768 r=0 p=1"},
      {Text("32768", "65"), "unsupported scrypt parameters N=32768 r=65 p=1"},
      {Text("32768", "8", "9"), "unsupported scrypt parameters N=32768 r=8 p=9"},
      {"scrypt$32768$8$1$" + kSalt, "malformed master password hash: expected 6 '$'-separated fields, got 5"},
      {Text("32768") + "$", "malformed master password hash: expected 6 '$'-separated fields, got 7"},
      {"bcrypt$32768$8$1$" + kSalt + "$" + kHash, "unsupported hash algorithm \"bcrypt\" (want \"scrypt\")"},
      {Text("x"), "parse scrypt N: invalid decimal integer \"x\""},
      {Text("-1"), "parse scrypt N: invalid decimal integer \"-1\""},
      {Text("32768", ""), "parse scrypt r: invalid decimal integer \"\""},
      {Text("32768", "8", "1e"), "parse scrypt p: invalid decimal integer \"1e\""},
      {Text("99999999999999999999"), "parse scrypt N: decimal integer \"99999999999999999999\" out of range"},
      {Text("32768", "8", "1", "abc"), "parse salt: odd length hexadecimal text"},
      {Text("32768", "8", "1", "zz"), "parse salt: invalid hexadecimal digit \"z\""},
      {Text("32768", "8", "1", ""), "empty salt in master password hash"},
      {Text("32768", "8", "1", kSalt, std::string(62, 'c')), "unexpected hash length 31 (want 32)"},
      {Text("32768", "8", "1", kSalt, "g" + std::string(63, 'c')), "parse hash: invalid hexadecimal digit \"g\""},
  };
  for (const auto& c : cases) {
    auto parsed = ParseMasterPasswordHash(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().message(), c.error) << c.text;
    }
  }
  auto parsed = ParseMasterPasswordHash(Text("16384", "64", "8", "AbCd"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->n, 16384U);
  EXPECT_EQ(parsed->r, 64U);
  EXPECT_EQ(parsed->p, 8U);
  EXPECT_EQ(parsed->salt, "\xab\xcd");
}

using MasterPasswordHashFile = KeychainTest;

TEST_F(MasterPasswordHashFile, WrittenFileIsOneOwnerOnlyLineThatVerifies) {
  ASSERT_TRUE(WriteMasterPasswordHash(hash_path(), "s3cret pass"));
  auto text = ReadFile(hash_path());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 114U);
  EXPECT_EQ(Mode(hash_path()), 0600U);
  EXPECT_EQ(Mode(config_dir_), 0700U);
  EXPECT_TRUE(text->starts_with("scrypt$32768$8$1$")) << *text;
  auto parsed = ParseMasterPasswordHash(*text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->salt.size(), 16U);
  EXPECT_EQ(parsed->hash.size(), 32U);
  EXPECT_EQ(*text, Sprintf("scrypt$32768$8$1$%x$%x", parsed->salt, parsed->hash));

  EXPECT_EQ(VerifyMasterPasswordHash(hash_path(), "s3cret pass"), true);
  EXPECT_EQ(VerifyMasterPasswordHash(hash_path(), "s3cret pasS"), false);
  // A trailing line end, as an editor leaves it, is harmless.
  ASSERT_TRUE(WriteFileAtomic(hash_path(), *text + "\n", 0600));
  EXPECT_EQ(VerifyMasterPasswordHash(hash_path(), "s3cret pass"), true);

  // A fresh salt every time.
  ASSERT_TRUE(WriteMasterPasswordHash(hash_path(), "s3cret pass"));
  EXPECT_NE(ReadFile(hash_path()).value(), *text);
}

TEST_F(MasterPasswordHashFile, MissingFileIsNoMatchAndDamagedFileNamesThePath) {
  EXPECT_EQ(VerifyMasterPasswordHash(hash_path(), "x"), false);
  ASSERT_TRUE(MakeDirs(config_dir_, 0700));
  ASSERT_TRUE(WriteFileAtomic(hash_path(), "scrypt$1$2", 0600));
  auto verified = VerifyMasterPasswordHash(hash_path(), "x");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(),
            hash_path() + ": malformed master password hash: expected 6 '$'-separated fields, got 3");
}

TEST_F(MasterPasswordHashFile, FailedInstallStepLeavesNothingBehind) {
  ASSERT_TRUE(WriteMasterPasswordHash(hash_path(), "old"));
  std::string before = ReadFile(hash_path()).value();
  auto fail = [](int errnum) {
    errno = errnum;
    return -1;
  };
  HashFileCalls bad_write;
  bad_write.write = [&](int, const void*, size_t) -> ssize_t { return fail(ENOSPC); };
  HashFileCalls bad_chmod;
  bad_chmod.fchmod = [&](int, mode_t) { return fail(EPERM); };
  HashFileCalls bad_sync;
  bad_sync.fsync = [&](int) { return fail(EIO); };
  HashFileCalls bad_close;
  bad_close.close = [&](int fd) {
    ::close(fd);
    return fail(EIO);
  };
  HashFileCalls bad_rename;
  bad_rename.rename = [&](const char*, const char*) { return fail(EXDEV); };
  const struct {
    const HashFileCalls& calls;
    std::string error;
  } cases[] = {
      {bad_write, "write hash: no space left on device"},
      {bad_chmod, "restrict hash file permissions: operation not permitted"},
      {bad_sync, "sync hash file: input/output error"},
      {bad_close, "close hash file: input/output error"},
      {bad_rename, "install hash file: invalid cross-device link"},
  };
  for (const auto& c : cases) {
    Status written = WriteMasterPasswordHash(hash_path(), "new", c.calls);
    ASSERT_FALSE(written) << c.error;
    EXPECT_EQ(written.error().message(), c.error);
    EXPECT_EQ(Names(config_dir_), std::vector<std::string>{"master_password.hash"}) << c.error;
    EXPECT_EQ(ReadFile(hash_path()).value(), before) << c.error;
  }
}

TEST_F(MasterPasswordHashFile, UnusableDirectoryIsReported) {
  ASSERT_TRUE(MakeDirs(home_.path(), 0700));
  ASSERT_TRUE(WriteFileAtomic(config_dir_, "a file where the directory belongs", 0600));
  Status written = WriteMasterPasswordHash(hash_path(), "pw");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("create " + config_dir_ + ": ")) << written.error().message();
}

}  // namespace
}  // namespace velmarine::keychain
