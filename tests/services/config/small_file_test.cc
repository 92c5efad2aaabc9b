// The bounded reader of settings files, on real files, a FIFO and a device.
#include "services/config/small_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "base/files.h"
#include "tests/support/temp_home.h"

namespace velmarine::config {
namespace {

using namespace std::chrono_literals;

// Runs read on another thread and gives it two seconds. A reader that blocks on the
// FIFO is then released by opening its writing end, so a failing test ends instead of
// hanging; the result says whether it came in time.
struct Timed {
  bool in_time = false;
  Result<std::string> result = Fail("not run");
};
Timed ReadWithin(const std::string& path, size_t max_bytes, const std::string& fifo) {
  auto pending = std::async(std::launch::async, [&] { return ReadSmallFile(path, max_bytes); });
  Timed timed;
  timed.in_time = pending.wait_for(2s) == std::future_status::ready;
  if (!timed.in_time && !fifo.empty()) {
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  timed.result = pending.get();
  return timed;
}

TEST(ReadSmallFile, RefusesWhatIsNotASmallRegularFileWithoutBlocking) {
  testing::TempHome home;
  const std::string dir = home.path();
  const std::string small = dir + "/small.yaml";
  const std::string exact = dir + "/exact.yaml";
  const std::string large = dir + "/large.yaml";
  const std::string fifo = dir + "/fifo.yaml";
  const std::string subdir = dir + "/dir.yaml";
  ASSERT_TRUE(WriteFileAtomic(small, "theme: dark\n", 0644).has_value());
  ASSERT_TRUE(WriteFileAtomic(exact, std::string(64, 'x'), 0644).has_value());
  ASSERT_TRUE(WriteFileAtomic(large, std::string(65, 'x'), 0644).has_value());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(MakeDirs(subdir, 0700).has_value());

  struct Case {
    std::string path;
    std::string want;  // the bytes, or "error: " and the message
  };
  const Case cases[] = {
      {small, "theme: dark\n"},
      {exact, std::string(64, 'x')},
      {large, "error: " + large + ": file larger than 64 bytes"},
      {fifo, "error: " + fifo + ": not a regular file"},
      {subdir, "error: " + subdir + ": not a regular file"},
      {"/dev/zero", "error: /dev/zero: not a regular file"},
      {dir + "/missing.yaml", "error: open " + dir + "/missing.yaml: no such file or directory"},
  };
  for (const Case& c : cases) {
    Timed timed = ReadWithin(c.path, 64, fifo);
    EXPECT_TRUE(timed.in_time) << c.path << ": the read blocked";
    EXPECT_EQ(timed.result.has_value() ? *timed.result : "error: " + timed.result.error().message(), c.want);
  }
  auto missing = ReadSmallFile(dir + "/missing.yaml", 64);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kNotFound));
}

TEST(ReadSmallFile, AFileLargerThanItsReportedSizeIsStillRefused) {
  // /proc/self/status is a regular file that stat reports as empty but that reads as
  // several hundred bytes, as a file growing after the check would: the size check
  // alone would let it through, the bounded read does not.
  Timed timed = ReadWithin("/proc/self/status", 64, "");
  ASSERT_TRUE(timed.in_time);
  ASSERT_FALSE(timed.result.has_value());
  EXPECT_EQ(timed.result.error().message(), "/proc/self/status: file larger than 64 bytes");
}

}  // namespace
}  // namespace velmarine::config
