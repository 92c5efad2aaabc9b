#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "tests/support/temp_home.h"

namespace velmarine {
namespace {

// Sends standard error to a file while alive; Text() gives what was written.
class CapturedStderr {
 public:
  explicit CapturedStderr(std::string path) : path_(std::move(path)) {
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~CapturedStderr() { Restore(); }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string Text() {
    Restore();
    return ReadFile(path_).value_or("");
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

const std::regex kStamp(R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) )");

TEST(Log, LinesReadAsKeyValuePairs) {
  testing::TempHome home;
  CapturedStderr captured(home.path() + "/stderr");
  LogWarn("config reload failed", {{"path", "/tmp/a b.yaml"}, {"attempt", "3"}});
  LogInfo("ready");
  LogError("bad", {{"why", "say \"hi\""}, {"empty", ""}, {"eq", "a=b"}, {"nl", "x\ny"}, {"uni", "caf\u00e9"}});
  std::string text = captured.Text();

  std::istringstream lines(text);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, kStamp, std::regex_constants::match_continuous)) << line;
    got.push_back(m.suffix());
  }
  ASSERT_EQ(got.size(), 3u) << text;
  EXPECT_EQ(got[0], R"(level=WARN msg="config reload failed" path="/tmp/a b.yaml" attempt=3)");
  EXPECT_EQ(got[1], "level=INFO msg=ready");
  EXPECT_EQ(got[2], R"(level=ERROR msg=bad why="say \"hi\"" empty="" eq="a=b" nl="x\ny" uni=café)");
}

TEST(Log, ConcurrentLinesDoNotInterleave) {
  testing::TempHome home;
  CapturedStderr captured(home.path() + "/stderr");
  constexpr int kThreads = 6;
  constexpr int kLines = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string payload(3000 + t * 500, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) LogInfo("tick", {{"thread", std::to_string(t)}, {"data", payload}});
    });
  }
  for (auto& th : threads) th.join();
  std::string text = captured.Text();

  std::istringstream lines(text);
  const std::regex whole(R"(time=\S+ level=INFO msg=tick thread=(\d) data=([a-z]+))");
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 120);
    int t = std::stoi(m[1]);
    EXPECT_EQ(m[2].str(), std::string(3000 + t * 500, static_cast<char>('a' + t)));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace velmarine
