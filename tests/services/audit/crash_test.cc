// The log after its writer is killed (SIGKILL, nothing runs on the way out): a child
// process writes rows in a loop and is killed, then a new logger opens the directory.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/format.h"
#include "services/audit/audit_logger.h"
#include "services/audit/digest_hex.h"
#include "services/audit/log_files.h"
#include "tests/support/audit_test_util.h"
#include "tests/support/audit_verify.h"

namespace velmarine::audit {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Starts a child that opens the log and writes entries made by make(i) until it is
// killed. The child touches nothing of the test's but the log.
pid_t StartWriter(testing::LogDir& logs, AuditEntry (*make)(int)) {
  pid_t child = fork();
  if (child == 0) {
    auto logger = logs.Open();
    if (!logger) _exit(3);
    for (int i = 0;; ++i) (void)(*logger)->Write(make(i));
  }
  return child;
}

void Kill(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

// The last byte of a file, or 0 for none.
char LastByte(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  char last = 0;
  if (fstat(fd, &info) == 0 && info.st_size > 0 && pread(fd, &last, 1, info.st_size - 1) != 1) last = 0;
  close(fd);
  return last;
}

// Kills the child while a row is half on disk: the file has grown past its last line
// end. Gives up (and kills anyway) after timeout.
void KillMidRow(pid_t child, const std::string& path, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    char last = LastByte(path);
    if (last != 0 && last != '\n') break;
  }
  Kill(child);
}

AuditEntry BigRow(int i) {
  return testing::Entry("user_message", std::string(size_t{1} << 20, static_cast<char>('a' + i % 26)));
}

TEST(AuditCrash, KillDuringWritesIsRecordedAsABreakAndAuditingGoesOn) {
  testing::LogDir logs;
  const std::string path = logs.Path(logs.CurrentName());
  // A large row takes the kernel a while to copy, and a kill lands between its pages;
  // when it lands between two rows instead, the next child goes on from an intact log.
  bool torn = false;
  for (int attempt = 0; attempt < 30 && !torn; ++attempt) {
    pid_t child = StartWriter(logs, BigRow);
    ASSERT_GT(child, 0);
    KillMidRow(child, path, std::chrono::seconds(30));
    char last = LastByte(path);
    torn = last != 0 && last != '\n';
  }
  ASSERT_TRUE(torn) << "no kill landed inside a row";
  const size_t damaged_lines = testing::ReadLines(path).size();

  std::optional<chain::Digest> head;
  {
    auto logger = logs.Open();
    ASSERT_TRUE(logger.has_value()) << logger.error().message();
    const auto& recorded = (*logger)->recorded_break();
    ASSERT_TRUE(recorded.has_value());
    auto names = ListAuditLogFiles(logs.dir());
    ASSERT_TRUE(names.has_value());
    ASSERT_EQ(names->size(), 2u);
    const std::string& kept = names->front();
    EXPECT_THAT(recorded->reason, StartsWith("audit: decode log row: "));
    EXPECT_THAT(recorded->reason, EndsWith(Sprintf(" (in %s, line %d)", kept, damaged_lines)));
    // The torn file is kept as the kill left it; the new file starts with the break.
    EXPECT_NE(LastByte(logs.Path(kept)), '\n');
    EXPECT_EQ(testing::ReadLines(logs.Path(kept)).size(), damaged_lines);
    ASSERT_TRUE((*logger)->Write(testing::Entry("session_start", "")).has_value());
    head = **(*logger)->Head();
    ASSERT_TRUE((*logger)->Close().has_value());
  }
  auto run = testing::RunAuditVerify(VELMARINE_BINARY, {logs.dir()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.stderr_text, StartsWith("audit: decode log row: "));
  EXPECT_THAT(run.stderr_text,
              HasSubstr("audit: the chain was restarted after this break\n  in " + logs.CurrentName() + ", line 1\n"));
  EXPECT_EQ(run.stdout_text,
            "audit chain valid from the last restart on: 2 entries in 1 file\nhead: " + DigestHex(*head) + "\n");

  auto again = logs.Open();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE((*again)->recorded_break().has_value()) << (*again)->recorded_break()->reason;
}

AuditEntry SessionEnd(int /*i*/) {
  return testing::Entry("session_end", "");  // each one replaces the head record
}

TEST(AuditCrash, HeadRecordIsWholeWhereverAKillLandsInItsReplacement) {
  testing::LogDir logs;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    pid_t child = StartWriter(logs, SessionEnd);
    ASSERT_GT(child, 0);
    // Once replacements are under way, kill at a different moment each round.
    for (int i = 0; i < 1000 && !std::filesystem::exists(logs.Path("audit-head.json")); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * round));
    Kill(child);
    // A replacement cut short leaves at most its temporary file; the record in place is
    // the one before, whole, and names a row that is on disk.
    auto record = ReadHeadRecord(logs.dir());
    ASSERT_TRUE(record.has_value()) << record.error().message();
    ASSERT_TRUE(record->has_value());
    auto check = CheckLogDirectory(logs.dir());
    ASSERT_TRUE(check.has_value());
    EXPECT_TRUE(check->intact()) << check->problem->Describe();
    EXPECT_TRUE(check->head_recorded);
  }
  auto logger = logs.Open();
  ASSERT_TRUE(logger.has_value());
  EXPECT_FALSE((*logger)->recorded_break().has_value());
  for (const auto& item : std::filesystem::directory_iterator(logs.dir())) {
    EXPECT_THAT(item.path().filename().string(), ::testing::Not(StartsWith(".audit-head.json.tmp-")));
  }
}

}  // namespace
}  // namespace velmarine::audit
