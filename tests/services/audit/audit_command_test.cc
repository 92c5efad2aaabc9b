// `velmarine audit verify` run as a real process on real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/files.h"
#include "base/process.h"
#include "services/audit/audit_logger.h"
#include "services/config/config_dir.h"
#include "tests/support/audit_test_util.h"
#include "tests/support/audit_verify.h"

namespace velmarine::audit {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the built binary as a child process. The result holds its exit code and the full text of
// stdout and stderr.
ProcessResult Verify(const std::vector<std::string>& args) {
  return testing::RunAuditVerify(VELMARINE_BINARY, args);
}

// Names are sorted so that two listings compare equal whatever order the directory yields them in.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes three entries through one logger. When head is given, it receives the chain head after
// the third write.
void WriteThree(testing::LogDir& logs, std::optional<chain::Digest>* head = nullptr) {
  auto logger = logs.Open();
  ASSERT_TRUE(logger.has_value()) << logger.error().message();
  for (const char* text : {"one", "two", "three"}) {
    ASSERT_TRUE((*logger)->Write(testing::Entry("user_message", text)).has_value());
  }
  if (head != nullptr) *head = *(*logger)->Head();
}

TEST(AuditVerifyCommand, PrintsEntriesAndHeadOfAValidChainAndChangesNothing) {
  testing::LogDir logs;
  std::optional<chain::Digest> head;
  WriteThree(logs, &head);
  ASSERT_TRUE(head.has_value());
  // An expired rotated copy that a writer would delete; the check must leave it.
  std::string stem = logs.CurrentName().substr(0, logs.CurrentName().size() - 6);
  // Dated 90 days back. The expected "2 files" counts this empty copy along with the current file.
  std::string expired = RotatingWriter::RotatedName(stem + ".jsonl", logs.now() - std::chrono::hours(24 * 90));
  testing::WriteText(logs.Path(expired), "");
  auto before = Listing(logs.dir());
  std::string text = testing::ReadText(logs.Path(logs.CurrentName()));

  auto run = Verify({logs.dir()});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stdout_text, "audit chain valid: 3 entries in 2 files\nhead: " + testing::Hex(*head) + "\n");
  EXPECT_EQ(Listing(logs.dir()), before);
  EXPECT_EQ(testing::ReadText(logs.Path(logs.CurrentName())), text);
}

TEST(AuditVerifyCommand, ReportsTheFirstProblemAndWhereItIs) {
  testing::LogDir logs;
  WriteThree(logs);
  std::string path = logs.Path(logs.CurrentName());
  auto lines = testing::ReadLines(path);
  auto row = nlohmann::ordered_json::parse(lines[0]);
  row["content"] = "edited";
  lines[0] = row.dump();
  testing::WriteLines(path, lines);
  auto broken = Verify({logs.dir()});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.stderr_text, "audit: chain is invalid: entry 1 prev_hash does not match previous hash\n  in " +
                                    logs.CurrentName() + ", line 2\n");
  EXPECT_EQ(broken.stdout_text, "");

  // The first problem in chain order is the one reported: with the edit undone, the
  // unreadable line is.
  lines = testing::ReadLines(path);
  auto original = nlohmann::ordered_json::parse(lines[0]);
  original["content"] = "one";
  lines[0] = original.dump();
  lines.insert(lines.begin() + 2, "");
  testing::WriteLines(path, lines);
  auto unreadable = Verify({logs.dir()});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_THAT(unreadable.stderr_text, StartsWith("audit: decode log row: "));
  EXPECT_THAT(unreadable.stderr_text, HasSubstr("  in " + logs.CurrentName() + ", line 3\n"));
}

TEST(AuditVerifyCommand, DefaultsToTheDataDirectoryAndCreatesNothing) {
  // With no argument the command reads ConfigDir()/logs. A missing directory gives exit code 1 and
  // leaves the config directory uncreated.
  velmarine::testing::TempHome home;
  std::string logs_dir = JoinPath(config::ConfigDir(), "logs");
  auto missing = Verify({});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.stderr_text, "audit: log directory " + logs_dir + " does not exist\n");
  EXPECT_FALSE(std::filesystem::exists(config::ConfigDir()));

  auto logger = NewAuditLogger(logs_dir);
  ASSERT_TRUE(logger.has_value());
  ASSERT_TRUE((*logger)->Write(testing::Entry("session_start", "")).has_value());
  auto run = Verify({});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  // A single entry in a single file is reported in the singular.
  EXPECT_THAT(run.stdout_text, StartsWith("audit chain valid: 1 entry in 1 file\n"));
}

// Help exits 0 and prints usage. Two positional arguments or an unknown flag exit 2, apart from
// the 1 for an invalid chain.
TEST(AuditVerifyCommand, HelpAndUsageErrors) {
  auto help = Verify({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.stdout_text, StartsWith("Usage: velmarine audit verify [DIR]"));
  EXPECT_EQ(Verify({"a", "b"}).exit_code, 2);
  EXPECT_EQ(Verify({"--bogus"}).exit_code, 2);
}

}  // namespace
}  // namespace velmarine::audit
