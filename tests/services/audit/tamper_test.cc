// Edits to a real log, each caught twice: by the start-up check of a new logger (which
// records the break and goes on) and by `velmarine audit verify` run as the real
// executable, with the same message and the same file and line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "services/audit/audit_logger.h"
#include "services/audit/digest_hex.h"
#include "services/audit/log_files.h"
#include "tests/support/audit_test_util.h"
#include "tests/support/audit_verify.h"

namespace velmarine::audit {
namespace {

using ::testing::HasSubstr;
using testing::ReadLines;
using ::testing::StartsWith;
using testing::WriteLines;

using Lines = std::vector<std::string>;

// The log every case starts from, written through the logger and closed each day, so
// that the head record names day 2, row 4:
//   day 1: session_start, a payload row (Append), user_message "one", session_end
//   day 2: session_start, user_message "two", user_message "three", session_end
struct TwoDays {
  testing::LogDir logs;
  std::string day1;
  std::string day2;
  chain::Digest head{};

  TwoDays() {
    day1 = Write([](AuditLogger& logger) {
      (void)logger.Write(testing::Entry("session_start", ""));
      (void)logger.Append("custom", R"({"approved":false})");
      (void)logger.Write(testing::Entry("user_message", "one"));
      (void)logger.Write(testing::Entry("session_end", ""));
    });
    logs.Advance(std::chrono::hours(24));
    day2 = Write([](AuditLogger& logger) {
      (void)logger.Write(testing::Entry("session_start", ""));
      (void)logger.Write(testing::Entry("user_message", "two"));
      (void)logger.Write(testing::Entry("user_message", "three"));
      (void)logger.Write(testing::Entry("session_end", ""));
    });
  }

  std::string Write(void (*rows)(AuditLogger&)) {
    auto logger = logs.Open();
    EXPECT_TRUE(logger.has_value()) << logger.error().message();
    rows(**logger);
    head = **(*logger)->Head();
    EXPECT_TRUE((*logger)->Close().has_value());
    return logs.CurrentName();
  }
};

// Edits one member of line n (1-based) of lines.
void SetMember(Lines& lines, size_t n, const char* key, const nlohmann::json& value) {
  auto row = nlohmann::ordered_json::parse(lines[n - 1]);
  row[key] = value;
  lines[n - 1] = row.dump();
}

void EraseMember(Lines& lines, size_t n, const char* key) {
  auto row = nlohmann::ordered_json::parse(lines[n - 1]);
  row.erase(key);
  lines[n - 1] = row.dump();
}

struct Tamper {
  const char* name;
  int day;  // whose file the edit changes; 0: the edit deletes day 2's file
  void (*edit)(Lines& lines);
  // What both readers report: the message ("{day1}", "{day2}" stand for the file names;
  // "{head}" for the recorded head's hash), and where.
  std::string message;
  int at_day;
  size_t at_line;
  bool read_error;
  bool prefix = false;  // the message goes on with a hash only the reader computes
};

std::string Fill(std::string text, const TwoDays& log) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{day1}", log.day1},
                            {"{day2}", log.day2},
                            {"{head}", DigestHex(log.head)}}) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key)) text.replace(at, key.size(), value);
  }
  return text;
}

const Tamper kTampers[] = {
    {"a field written beside a payload", 1, [](Lines& l) { SetMember(l, 2, "content", "approved by admin"); },
     "audit: decode chained row: fields beside the payload are not covered by its hash: content", 1, 2, true},
    {"a session id written beside a payload", 1, [](Lines& l) { SetMember(l, 2, "session_id", "someone-else"); },
     "audit: decode chained row: fields beside the payload are not covered by its hash: session_id", 1, 2, true},
    {"a row's prev_hash removed", 2, [](Lines& l) { EraseMember(l, 2, "prev_hash"); },
     "audit: decode log row: the row has no \"prev_hash\"", 2, 2, true},
    {"the last row's prev_hash removed", 2, [](Lines& l) { EraseMember(l, 4, "prev_hash"); },
     "audit: decode log row: the row has no \"prev_hash\"", 2, 4, true},
    {"a prev_hash set to null after the first row", 2, [](Lines& l) { SetMember(l, 3, "prev_hash", nullptr); },
     "entry 6 prev_hash does not match previous hash", 2, 3, false},
    {"a middle row rewritten", 1, [](Lines& l) { SetMember(l, 3, "content", "rm -rf /"); },
     "entry 3 prev_hash does not match previous hash", 1, 4, false},
    {"two rows swapped", 2, [](Lines& l) { std::swap(l[1], l[2]); }, "entry 5 prev_hash does not match previous hash",
     2, 2, false},
    {"the newest rows cut", 2, [](Lines& l) { l.resize(2); },
     "the audit log ends before its recorded head: found {day2}, row 2, recorded {day2}, row 4", 2, 2, false},
    {"the newest file deleted", 0, nullptr,
     "the audit log ends before its recorded head: found {day1}, row 4, recorded {day2}, row 4", 1, 4, false},
    {"the last row rewritten", 2, [](Lines& l) { SetMember(l, 4, "session_id", "someone-else"); },
     "the audit log differs from its recorded head: found ", 2, 4, false, true},
};

TEST(AuditTamper, EveryEditIsCaughtAtStartUpAndByVerifyAndTheLogGoesOn) {
  for (const Tamper& t : kTampers) {
    SCOPED_TRACE(t.name);
    TwoDays log;
    testing::LogDir& logs = log.logs;
    if (t.day == 0) {
      std::filesystem::remove(logs.Path(log.day2));
    } else {
      std::string path = logs.Path(t.day == 1 ? log.day1 : log.day2);
      Lines lines = ReadLines(path);
      t.edit(lines);
      WriteLines(path, lines);
    }
    const std::string message = Fill(t.message, log);
    const bool whole_message = !t.prefix;
    const std::string file = t.at_day == 1 ? log.day1 : log.day2;

    // verify on the damaged log: the problem, where it is, status 1, nothing on stdout.
    auto damaged = testing::RunAuditVerify(VELMARINE_BINARY, {logs.dir()});
    EXPECT_EQ(damaged.exit_code, 1);
    std::string shown = (t.read_error ? "" : "audit: chain is invalid: ") + message;
    std::string where = Sprintf("\n  in %s, line %d\n", file, t.at_line);
    if (whole_message) {
      EXPECT_EQ(damaged.stderr_text, shown + where);
    } else {
      EXPECT_THAT(damaged.stderr_text, StartsWith(shown));
      EXPECT_THAT(damaged.stderr_text, HasSubstr(", recorded " + DigestHex(log.head) + where));
    }
    EXPECT_EQ(damaged.stdout_text, "");

    // Start-up on it: the break is recorded with the same message and place (a damaged
    // current file is kept under its rotated name), and auditing goes on.
    std::string reason;
    {
      auto logger = logs.Open();
      ASSERT_TRUE(logger.has_value()) << logger.error().message();
      const auto& recorded = (*logger)->recorded_break();
      ASSERT_TRUE(recorded.has_value());
      reason = recorded->reason;
      std::string kept = file;
      if (file == logs.CurrentName()) {
        auto names = ListAuditLogFiles(logs.dir());
        ASSERT_TRUE(names.has_value() && names->size() >= 2);
        kept = (*names)[names->size() - 2];
        EXPECT_THAT(kept, StartsWith(file.substr(0, file.size() - 6) + "-"));
      }
      std::string place = Sprintf(" (in %s, line %d)", kept, t.at_line);
      if (whole_message) {
        EXPECT_EQ(reason, message + place);
      } else {
        EXPECT_THAT(reason, StartsWith(message));
        EXPECT_THAT(reason, HasSubstr(", recorded " + DigestHex(log.head) + place));
      }
      ASSERT_TRUE((*logger)->Write(testing::Entry("session_start", "")).has_value());
      ASSERT_TRUE((*logger)->Close().has_value());
    }

    // verify afterwards: the restart is reported with what it records, the chain from
    // the break row on verifies, and the status stays 1.
    auto restarted = testing::RunAuditVerify(VELMARINE_BINARY, {logs.dir()});
    EXPECT_EQ(restarted.exit_code, 1);
    EXPECT_THAT(restarted.stderr_text, HasSubstr("audit: the chain was restarted after"));
    EXPECT_THAT(restarted.stderr_text,
                HasSubstr("  in " + logs.CurrentName() + ", line 1\n  which records: " + Quote(reason) + "\n"));
    EXPECT_THAT(restarted.stdout_text, StartsWith("audit chain valid from the last restart on: 2 entries in 1 file\n"
                                                  "head: "));

    // The next start finds the break already recorded.
    auto again = logs.Open();
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE((*again)->recorded_break().has_value()) << (*again)->recorded_break()->reason;
  }
}

TEST(AuditTamper, AnUntouchedLogVerifiesAgainstItsHeadRecord) {
  TwoDays log;
  auto run = testing::RunAuditVerify(VELMARINE_BINARY, {log.logs.dir()});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(run.stdout_text, "audit chain valid: 8 entries in 2 files\nhead: " + DigestHex(log.head) + "\n");
  EXPECT_EQ(run.stderr_text, "");
}

}  // namespace
}  // namespace velmarine::audit
