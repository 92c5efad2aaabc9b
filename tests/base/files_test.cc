#include "base/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/temp_home.h"

namespace velmarine {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Names in dir other than the given ones: what a failed write left behind.
std::vector<std::string> Leftovers(const std::string& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename() != keep) names.push_back(entry.path().filename());
  }
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = umask(022); }
  void TearDown() override { umask(old_umask_); }
  std::string Path(const std::string& name) const { return JoinPath(home_.path(), name); }

  testing::TempHome home_;
  mode_t old_umask_ = 0;
};

TEST_F(FilesTest, MakeDirsCreatesParentsWithModeAndAcceptsExisting) {
  std::string dir = Path("a/b/c");
  ASSERT_TRUE(MakeDirs(dir, 0750).has_value());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(ModeOf(Path("a")), 0750u);
  EXPECT_EQ(ModeOf(dir), 0750u);
  EXPECT_TRUE(MakeDirs(dir, 0700).has_value());
  EXPECT_EQ(ModeOf(dir), 0750u);  // an existing directory is left as it is
  EXPECT_TRUE(MakeDirs(dir + "/", 0700).has_value());
}

TEST_F(FilesTest, MakeDirsThroughAFileFails) {
  ASSERT_TRUE(WriteFileAtomic(Path("plain"), "x", 0600).has_value());
  auto status = MakeDirs(Path("plain/sub"), 0700);
  ASSERT_FALSE(status.has_value());
  // The message names the file in the way.
  EXPECT_EQ(status.error().message(), "mkdir " + Path("plain") + ": not a directory");
}

TEST_F(FilesTest, ReadFileMissingIsNotFoundWithPathAndSystemText) {
  auto data = ReadFile(Path("missing.yaml"));
  ASSERT_FALSE(data.has_value());
  EXPECT_TRUE(data.error().Is(kNotFound));
  EXPECT_EQ(data.error().message(), "open " + Path("missing.yaml") + ": no such file or directory");
}

TEST_F(FilesTest, ReadFileOfADirectoryIsNotNotFound) {
  auto data = ReadFile(home_.path());
  ASSERT_FALSE(data.has_value());
  EXPECT_FALSE(data.error().Is(kNotFound));
  EXPECT_EQ(data.error().message(), "read " + home_.path() + ": is a directory");
}

TEST_F(FilesTest, WriteThenReadRoundTripsBinaryData) {
  std::string data("a\0b\xff", 4);
  data += std::string(200000, 'z');
  ASSERT_TRUE(WriteFileAtomic(Path("blob"), data, 0600).has_value());
  EXPECT_EQ(ReadFile(Path("blob")).value(), data);
  ASSERT_TRUE(WriteFileAtomic(Path("blob"), "", 0600).has_value());
  EXPECT_EQ(ReadFile(Path("blob")).value(), "");
}

TEST_F(FilesTest, NewFileGetsExactModeDespiteUmask) {
  umask(077);
  ASSERT_TRUE(WriteFileAtomic(Path("shared"), "x", 0644).has_value());
  EXPECT_EQ(ModeOf(Path("shared")), 0644u);
}

TEST_F(FilesTest, ExistingFileKeepsItsMode) {
  ASSERT_TRUE(WriteFileAtomic(Path("f"), "one", 0600).has_value());
  ASSERT_EQ(chmod(Path("f").c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomic(Path("f"), "two", 0600).has_value());
  EXPECT_EQ(ModeOf(Path("f")), 0640u);
  EXPECT_EQ(ReadFile(Path("f")).value(), "two");
  EXPECT_TRUE(Leftovers(home_.path(), "f").empty());
}

TEST_F(FilesTest, SymlinkChainIsFollowedAndLinksStay) {
  ASSERT_TRUE(MakeDirs(Path("real"), 0700).has_value());
  ASSERT_TRUE(WriteFileAtomic(Path("real/config.yaml"), "old", 0600).has_value());
  ASSERT_EQ(chmod(Path("real/config.yaml").c_str(), 0604), 0);
  // A relative link to an absolute link to the file.
  fs::create_symlink(Path("real/config.yaml"), Path("abs-link"));
  fs::create_symlink("abs-link", Path("rel-link"));

  ASSERT_TRUE(WriteFileAtomic(Path("rel-link"), "new", 0600).has_value());
  EXPECT_TRUE(fs::is_symlink(Path("rel-link")));
  EXPECT_TRUE(fs::is_symlink(Path("abs-link")));
  EXPECT_EQ(ReadFile(Path("real/config.yaml")).value(), "new");
  EXPECT_EQ(ModeOf(Path("real/config.yaml")), 0604u);
}

TEST_F(FilesTest, DanglingSymlinkCreatesItsTarget) {
  ASSERT_TRUE(MakeDirs(Path("real"), 0700).has_value());
  fs::create_symlink("real/later.txt", Path("link"));
  ASSERT_TRUE(WriteFileAtomic(Path("link"), "hello", 0600).has_value());
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_EQ(ReadFile(Path("real/later.txt")).value(), "hello");
  EXPECT_EQ(ModeOf(Path("real/later.txt")), 0600u);
}

TEST_F(FilesTest, SymlinkLoopFails) {
  fs::create_symlink("b", Path("a"));
  fs::create_symlink("a", Path("b"));
  auto status = WriteFileAtomic(Path("a"), "x", 0600);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message().find("too many levels of symbolic links"), std::string::npos);
}

TEST_F(FilesTest, FailedWriteKeepsOldContentAndRemovesTemporaryFile) {
  std::string dir = Path("d");
  ASSERT_TRUE(MakeDirs(dir, 0700).has_value());
  ASSERT_TRUE(WriteFileAtomic(dir + "/f", "old", 0600).has_value());

  // A file-size limit makes the write itself fail (EFBIG instead of a signal).
  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 1024;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto status = WriteFileAtomic(dir + "/f", std::string(8192, 'n'), 0600);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message().find("file too large"), std::string::npos) << status.error().message();
  EXPECT_EQ(ReadFile(dir + "/f").value(), "old");
  EXPECT_TRUE(Leftovers(dir, "f").empty());
}

TEST_F(FilesTest, MissingDirectoryFailsAsNotFound) {
  auto status = WriteFileAtomic(Path("nowhere/f"), "x", 0600);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().Is(kNotFound));
}

TEST_F(FilesTest, ReaderNeverSeesATornFile) {
  const std::string path = Path("settings");
  const std::string first(300000, 'a');
  const std::string second(170000, 'b');
  ASSERT_TRUE(WriteFileAtomic(path, first, 0600).has_value());

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop.load()) {
      auto data = ReadFile(path);
      if (!data.has_value() || (*data != first && *data != second)) torn.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(WriteFileAtomic(path, i % 2 == 0 ? second : first, 0600).has_value());
  }
  while (reads.load() < 50) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(Leftovers(home_.path(), "settings").empty());
}

TEST(Files, JoinPath) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  };
  const Case cases[] = {
      {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"},    {"/", "b", "/b"},
      {"", "b", "b"},    {"a", "", "a"},     {"a//", "//b", "a/b"}, {"/x/y", "z/w", "/x/y/z/w"},
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.a, c.b), c.want) << c.a << " + " << c.b;
}

}  // namespace
}  // namespace velmarine
