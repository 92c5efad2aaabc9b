/*
 * Exercises the hash-chained audit log end to end. AuditLogger appends JSON rows whose prev_hash
 * links each row to the one before, and rotates files by size and by day; ReadEntries,
 * CheckLogDirectory and ReadChainEntries read the chain back. Most tests open a logger on a LogDir
 * with an adjustable clock and write rows. They then tamper with files on disk or advance the
 * clock and reopen, because start-up is where breaks are recorded, retention runs and leftover
 * temporary files are cleared. A recorded break becomes an audit_chain_broken row at the start of
 * a fresh file, continuing from the last verified hash, while the damaged file is kept under a
 * rotated name. Other tests cover the head record, the directory lock, the per-session side log,
 * forwarders, canonical payloads and the scanner's chunking.
 */
#include "services/audit/audit_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <thread>

#include "base/base64.h"
#include "base/process.h"
#include "services/audit/chain_verifier.h"
#include "services/audit/head_record.h"
#include "services/audit/log_files.h"
#include "services/audit/session_log.h"
#include "tests/support/audit_test_util.h"

namespace velmarine::audit {
namespace {

using ::testing::ElementsAre;
using testing::Entry;
using ::testing::HasSubstr;
using testing::LogDir;
using testing::ReadLines;
using ::testing::StartsWith;
using testing::WriteLines;

// Copies the digest's bytes into a string so Base64Encode produces the same text a row stores in
// prev_hash; tests compare that text, not the digest.
std::string Raw(const chain::Digest& d) {
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

// Parses one log line; nlohmann throws on malformed input, so a line that does not parse fails the
// test with an exception rather than an assertion.
nlohmann::json Row(const std::string& line) {
  return nlohmann::json::parse(line);
}

// On failure the expectation records the error but the test keeps going with a default-constructed
// logger, which writes nothing and fails Append, Head and ReadEntries, so later assertions report
// the problem instead of dereferencing null.
std::unique_ptr<AuditLogger> MustOpen(LogDir& logs) {
  auto logger = logs.Open();
  // gtest evaluates the streamed message only when the expectation fails, so error() is never
  // called on a result that holds a value.
  EXPECT_TRUE(logger.has_value()) << logger.error().message();
  return logger ? std::move(*logger) : std::make_unique<AuditLogger>();
}

// Tests compare positions in this list (first, last, second to last), so they rely on it coming
// back ordered as AuditLogPathLess sorts, rotated copies before their day's file.
std::vector<std::string> Names(const std::string& dir) {
  auto names = ListAuditLogFiles(dir);
  EXPECT_TRUE(names.has_value());
  return names.value_or(std::vector<std::string>{});
}

// Append returns the new row's digest; the next row must carry exactly that digest,
// base64-encoded, as prev_hash, and Head must equal the hash recomputed from the last entry read
// back.
TEST(AuditLogger, FirstRowHasNullPrevHashAndTheNextLinksToIt) {
  LogDir logs;
  auto logger = MustOpen(logs);
  auto first = logger->Append("custom", R"({"a":1})");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());

  auto lines = ReadLines(logs.Path(logs.CurrentName()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(Row(lines[0])["prev_hash"].is_null());
  EXPECT_EQ(Row(lines[1])["prev_hash"], Base64Encode(Raw(*first)));

  auto entries = logger->ReadEntries();
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].payload, R"({"a":1})");
  auto head = logger->Head();
  ASSERT_TRUE(head.has_value() && head->has_value());
  EXPECT_EQ(**head, *(*entries)[1].Hash());
}

// Each row carries 250 content characters, so three rows exceed 700 bytes and a file holds at most
// two; the six first-day rows therefore span at least three files, all but the last under rotated
// names.
TEST(AuditLogger, RestartContinuesTheChainAcrossDaysAndRotatedFiles) {
  LogDir logs;
  logs.set_max_bytes(700);
  std::optional<chain::Digest> head;
  {
    auto logger = MustOpen(logs);
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(logger->Write(Entry("ai_response", std::string(250, static_cast<char>('a' + i)))).has_value());
    }
    // The head is taken before Close so the second day can be checked to continue from exactly
    // this digest.
    head = *logger->Head();
    ASSERT_TRUE(logger->Close().has_value());
  }
  std::string day1 = logs.CurrentName();
  // A day later the logger writes a new day file, whose first row must link back to the last row
  // of the previous day's file.
  logs.Advance(std::chrono::hours(24));
  {
    auto logger = MustOpen(logs);
    EXPECT_EQ(*logger->Head(), head);
    ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());
    auto lines = ReadLines(logs.Path(logs.CurrentName()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Row(lines[0])["prev_hash"], Base64Encode(Raw(*head)));
    ASSERT_TRUE(logger->Close().has_value());
  }
  logs.Advance(std::chrono::hours(1));
  // Reopening reads the whole directory: six first-day rows plus one second-day row make seven,
  // and VerifyAuditEntries returning nullopt means no link is broken.
  auto logger = MustOpen(logs);
  auto entries = logger->ReadEntries();
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 7u);
  EXPECT_EQ(VerifyAuditEntries(*entries), std::nullopt);

  auto names = Names(logs.dir());
  ASSERT_GE(names.size(), 3u);
  static const std::regex kRotated(R"(audit-\d{4}-\d\d-\d\d-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.jsonl)");
  // Every name except the last two must be a rotated copy: the day's name followed by a
  // date-and-time stamp.
  for (size_t i = 0; i + 2 < names.size(); ++i) EXPECT_TRUE(std::regex_match(names[i], kRotated)) << names[i];
  // Rotated copies sort before their day's file, so the first day's live file comes just before
  // the second day's.
  EXPECT_EQ(names[names.size() - 2], day1);
  EXPECT_EQ(names.back(), logs.CurrentName());
}

// Start-up on a damaged directory: a valid three-row chain, changed by the case.
struct DamageCase {
  // Passed to SCOPED_TRACE so a failure names the case.
  const char* name;
  // Edits the three written lines in place before they are written back over the current file.
  void (*damage)(std::vector<std::string>& lines);
  std::string reason;  // the break start-up records; empty: the chain is whole
  // When set, only the start of the reason is compared, because the rest is a decoder message the
  // test does not pin down.
  bool prefix_only;
};

TEST(AuditLogger, StartUpRecordsABrokenChainAndKeepsAuditing) {
  const DamageCase cases[] = {
      {"empty line", [](auto& l) { l.insert(l.begin() + 1, ""); }, "audit: decode log row: ", true},
      {"changed content of a middle row",
       [](auto& l) {
         // ordered_json keeps the row's member order when it is dumped again, so the edit changes
         // nothing but the content value.
         auto row = nlohmann::ordered_json::parse(l[1]);
         row["content"] = "edited";
         l[1] = row.dump();
       },
       "entry 2 prev_hash does not match previous hash (in {current}, line 3)", false},
      {"changed content of the first row",
       [](auto& l) {
         auto row = nlohmann::ordered_json::parse(l[0]);
         row["content"] = "edited";
         l[0] = row.dump();
       },
       "entry 1 prev_hash does not match previous hash (in {current}, line 2)", false},
      {"removed middle row", [](auto& l) { l.erase(l.begin() + 1); },
       "entry 1 prev_hash does not match previous hash (in {current}, line 2)", false},
      // Without a head record (the logger was not closed) nothing shows a changed last
      // row; the chain continues from the row as it now reads.
      {"changed last row",
       [](auto& l) {
         auto row = nlohmann::ordered_json::parse(l[2]);
         row["content"] = "edited";
         l[2] = row.dump();
       },
       "", false},
      // A row without prev_hash used to be skipped, so a row could be taken out of the
      // chain by deleting its prev_hash; now it is a break.
      {"row of another writer", [](auto& l) { l.insert(l.begin() + 1, R"({"time":"t","level":"INFO","msg":"x"})"); },
       "audit: decode log row: the row has no \"prev_hash\" (in {current}, line 2)", false},
      {"bad prev_hash type", [](auto& l) { l[1] = R"({"event":"x","prev_hash":7})"; },
       "audit: decode chained row: ", true},
  };
  // Each case starts from its own directory with three rows, written by a logger destroyed without
  // Close, so no head record is left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogDir logs;
    {
      auto logger = MustOpen(logs);
      for (const char* text : {"one", "two", "three"})
        ASSERT_TRUE(logger->Write(Entry("user_message", text)).has_value());
    }
    std::string path = logs.Path(logs.CurrentName());
    auto lines = ReadLines(path);
    c.damage(lines);
    WriteLines(path, lines);
    // The exact damaged bytes are kept so the rotated copy can be compared with them after
    // start-up.
    const std::string damaged = testing::ReadText(path);
    {
      // Opening must succeed despite the damage: start-up records the break instead of failing.
      auto reopened = logs.Open();
      ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
      const auto& recorded = (*reopened)->recorded_break();
      if (c.reason.empty()) {
        EXPECT_FALSE(recorded.has_value()) << recorded->reason;
      } else {
        ASSERT_TRUE(recorded.has_value());
        auto names = Names(logs.dir());
        // After a break there are two files: the damaged one under a rotated name, which sorts
        // first, and a new file under the current name.
        ASSERT_EQ(names.size(), 2u);
        // The damaged file keeps its bytes under its rotated name; the reason names it so.
        EXPECT_EQ(testing::ReadText(logs.Path(names[0])), damaged);
        // The reason names the rotated file, so the {current} placeholder is replaced by names[0].
        std::string want = std::regex_replace(c.reason, std::regex(R"(\{current\})"), names[0]);
        if (c.prefix_only) {
          EXPECT_THAT(recorded->reason, StartsWith(want));
        } else {
          EXPECT_EQ(recorded->reason, want);
        }
        // Checked even for prefix-only cases, whose reason ends with the file and line after the
        // decoder message.
        EXPECT_THAT(recorded->reason, HasSubstr("(in " + names[0] + ", line "));
        // The new file starts with the break row, which continues from the last good hash.
        auto fresh = ReadLines(path);
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(Row(fresh[0])["event"], "audit_chain_broken");
        // The break row's content is the reason itself, so a later reader of the log sees what
        // start-up found.
        EXPECT_EQ(Row(fresh[0])["content"], recorded->reason);
      }
      // Auditing goes on.
      ASSERT_TRUE((*reopened)->Write(Entry("session_end", "")).has_value());
    }
    // The next start finds the break recorded and records nothing new.
    auto again = logs.Open();
    // Reopening after the recorded break must not record it again. CheckLogDirectory accepts the
    // directory as a whole, counting a recorded break as one restart rather than as a problem.
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_FALSE((*again)->recorded_break().has_value()) << (*again)->recorded_break()->reason;
    auto check = CheckLogDirectory(logs.dir());
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->problem.has_value(), false) << check->problem->Describe();
    // Cases with an empty reason recorded no break, so no restart is expected.
    EXPECT_EQ(check->restarts.size(), c.reason.empty() ? 0u : 1u);
  }
}

TEST(AuditLogger, DeletingTheOldestFileIsABreakAtEntryZero) {
  LogDir logs;
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_start", "")).has_value()); }
  std::string oldest = logs.Path(logs.CurrentName());
  logs.Advance(std::chrono::hours(24));
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_start", "")).has_value()); }
  // The name is captured before reopening: the break rotates this file away and a new file takes
  // the same name.
  std::string newest = logs.CurrentName();
  std::filesystem::remove(oldest);
  auto reopened = logs.Open();
  ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
  ASSERT_TRUE((*reopened)->recorded_break().has_value());
  auto names = Names(logs.dir());
  ASSERT_EQ(names.size(), 2u);
  // names[0] is the second day's file under its rotated name; the new file is names[1].
  EXPECT_EQ((*reopened)->recorded_break()->reason,
            "entry 0 prev_hash does not match previous hash (in " + names[0] + ", line 1)");
  // Nothing before the break verified: the new file starts a chain of its own.
  EXPECT_FALSE((*reopened)->recorded_break()->last_good.has_value());
  // With no last good hash the break row's prev_hash is null, the same as the first row of a new
  // chain.
  EXPECT_TRUE(Row(ReadLines(logs.Path(newest))[0])["prev_hash"].is_null());
}

TEST(AuditLogger, RefusesPayloadsThatAreNotCanonical) {
  LogDir logs;
  auto logger = MustOpen(logs);
  ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());
  auto head = *logger->Head();

  AuditEntry spaced = Entry("custom", "");
  // Spacing after the colon makes the payload differ from its canonical form, and Write refuses it
  // with an error instead of writing a row.
  spaced.payload = R"({"a": 1})";
  auto written = logger->Write(spaced);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "audit payload is not canonical JSON");

  // Append canonicalizes its input: an empty string and text that does not parse are refused with
  // different messages.
  auto empty = logger->Append("custom", "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "canonical payload must not be empty");
  auto broken = logger->Append("custom", "{");
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error().message(), StartsWith("canonicalize audit payload: "));

  // WriteEvent treats this event type as empty, as the expected message shows, and refuses before
  // anything is written.
  auto blank = logger->WriteEvent(" \t\xc2\xa0", "s", nlohmann::json::object());
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "audit: event type must not be empty");

  // None of the refused calls moved the head or added a row beside the single session_start line.
  EXPECT_EQ(*logger->Head(), head);
  EXPECT_EQ(ReadLines(logs.Path(logs.CurrentName())).size(), 1u);

  // An empty event type is fine for Append.
  EXPECT_TRUE(logger->Append("", "[]").has_value());
}

TEST(AuditLogger, WriteEventHashesTheCanonicalValueWithTheSessionIdInside) {
  LogDir logs;
  auto logger = MustOpen(logs);
  // Keys come out sorted and 1.50 as 1.5; with session id sid the payload becomes
  // {"a":[1.5,"x"],"b":1,"session_id":"sid"}.
  nlohmann::json value = {{"b", 1}, {"a", {1.50, "x"}}};
  ASSERT_TRUE(logger->WriteEvent("custom", "sid", value).has_value());
  // With an empty session id the value is kept as given, so an array is allowed.
  ASSERT_TRUE(logger->WriteEvent("custom", "", nlohmann::json::array({1, 2})).has_value());
  auto lines = ReadLines(logs.Path(logs.CurrentName()));
  ASSERT_EQ(lines.size(), 2u);
  // The session id travels inside the payload, where the hash covers it; the row's own
  // session_id stays empty, as every member beside a payload must.
  EXPECT_EQ(Row(lines[0])["session_id"], "");
  // The row stores the payload base64-encoded; decoding gives the canonical text, which
  // ReadEntries returns unchanged.
  EXPECT_EQ(*Base64Decode(Row(lines[0])["payload"].get<std::string>()), R"({"a":[1.5,"x"],"b":1,"session_id":"sid"})");
  auto entries = logger->ReadEntries();
  ASSERT_TRUE(entries.has_value() && entries->size() == 2);
  EXPECT_EQ((*entries)[0].payload, R"({"a":[1.5,"x"],"b":1,"session_id":"sid"})");
  EXPECT_EQ((*entries)[1].payload, "[1,2]");

  const std::string refused =
      "audit: a structured event with a session id needs an object payload without another session_id";
  // An array cannot take a session_id member, and an object with a different session_id would
  // conflict, so both get the same refusal.
  for (const nlohmann::json& bad : {nlohmann::json::array({1}), nlohmann::json{{"session_id", "other"}}}) {
    auto written = logger->WriteEvent("custom", "sid", bad);
    ASSERT_FALSE(written.has_value()) << bad.dump();
    EXPECT_EQ(written.error().message(), refused);
  }
  // A session_id equal to the one given is no conflict and is accepted.
  EXPECT_TRUE(logger->WriteEvent("custom", "sid", nlohmann::json{{"session_id", "sid"}}).has_value());
}

TEST(AuditLogger, RefusesAnEntryWhosePayloadComesWithOtherFields) {
  LogDir logs;
  auto logger = MustOpen(logs);
  AuditEntry entry = Entry("custom", "beside");  // session id and content
  entry.payload = R"({"a":1})";
  // Even set to an empty string, scope_model counts as present and is listed with the others, in
  // alphabetical order in the message.
  entry.scope_model = "";
  auto written = logger->Write(entry);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(),
            "audit: fields beside the payload are not covered by its hash: content, scope_model, session_id");
  // The refusal happens before writing: the log is still empty and has no head.
  EXPECT_EQ(*logger->Head(), std::nullopt);
}

TEST(AuditLogger, AbsentLoggerWritesNothing) {
  LogDir logs;
  // A default-constructed logger has no directory: Write and WriteEvent succeed while doing
  // nothing, and calls that must return data fail.
  AuditLogger absent;
  EXPECT_TRUE(absent.Write(Entry("session_start", "")).has_value());
  EXPECT_TRUE(absent.WriteEvent("", "s", nlohmann::json::object()).has_value());
  // Each of the three calls must fail for error() to be valid, and all carry the same message.
  for (const auto& message : {absent.Append("e", "{}").error().message(), absent.Head().error().message(),
                              absent.ReadEntries().error().message()}) {
    EXPECT_EQ(message, "audit logger is not initialized");
  }
  EXPECT_EQ(absent.SwapForwarder(nullptr), nullptr);
  EXPECT_TRUE(absent.Close().has_value());
  // The directory LogDir names was never created, since no call touched the disk.
  EXPECT_FALSE(std::filesystem::exists(logs.dir()));
}

TEST(AuditLogger, CreatesOwnerOnlyDirectoryAndFilesAndAppendsToTheDaysFile) {
  LogDir logs;
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_start", "")).has_value()); }
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_end", "")).has_value()); }
  struct stat info {};
  ASSERT_EQ(stat(logs.dir().c_str(), &info), 0);
  // Only the permission bits are compared: 0700 for the directory and 0600 for the log file, the
  // lock file and the head record.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // audit-head.json exists here because the second session wrote session_end, which records the
  // head.
  for (const std::string& name : {logs.CurrentName(), std::string("audit.lock"), std::string("audit-head.json")}) {
    ASSERT_EQ(stat(logs.Path(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  EXPECT_THAT(Names(logs.dir()), ElementsAre(logs.CurrentName()));
  EXPECT_EQ(ReadLines(logs.Path(logs.CurrentName())).size(), 2u);
}

// Test forwarder that keeps every entry and hash it is given, throws for the event explode, and
// reports a failed shutdown while noting whether the context carried a deadline.
class RecordingForwarder : public Forwarder {
 public:
  void Enqueue(const AuditEntry& entry, const chain::Digest& hash, SystemTime) override {
    if (entry.event == "explode") throw std::runtime_error("forwarder fault");
    entries.push_back(entry);
    hashes.push_back(hash);
  }
  Status Shutdown(const ContextPtr& context) override {
    shutdown_deadline = context->Deadline().has_value();
    return Fail("forwarder shutdown failed");
  }
  std::vector<AuditEntry> entries;
  std::vector<chain::Digest> hashes;
  bool shutdown_deadline = false;
};

TEST(AuditLogger, HandsEveryRecordToTheForwarder) {
  LogDir logs;
  auto logger = MustOpen(logs);
  auto forwarder = std::make_shared<RecordingForwarder>();
  // SwapForwarder returns the forwarder it replaced, and a fresh logger has none.
  EXPECT_EQ(logger->SwapForwarder(forwarder), nullptr);
  ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());
  // The forwarder's exception does not fail the write: the row is still logged and only the
  // forwarder misses it, which is why two of the three rows reach it.
  ASSERT_TRUE(logger->Write(Entry("explode", "")).has_value());
  auto last = logger->Append("custom", "{}");
  ASSERT_TRUE(last.has_value());
  ASSERT_EQ(forwarder->entries.size(), 2u);
  // The hash handed over with an entry is the same digest Append returns.
  EXPECT_EQ(forwarder->hashes[1], *last);
  EXPECT_TRUE(forwarder->entries[1].prev_hash.has_value());
  // The chain's first row goes out with no prev_hash; the Append row after the explode row carries
  // one.
  EXPECT_FALSE(forwarder->entries[0].prev_hash.has_value());

  auto closed = logger->Close();
  // Close reports the forwarder's shutdown failure, after handing it a context with a deadline.
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "forwarder shutdown failed");
  EXPECT_TRUE(forwarder->shutdown_deadline);
  EXPECT_EQ(logger->SwapForwarder(nullptr), nullptr);  // Close took it out
}

// Four threads write 50 rows each, 200 in all; if rows could be hashed in one order and written in
// another, CheckLogDirectory would find a prev_hash mismatch.
TEST(AuditLogger, ConcurrentWritersKeepFileOrderEqualToChainOrder) {
  LogDir logs;
  {
    auto logger = MustOpen(logs);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&logger, t] {
        // Results are ignored; the check afterwards is what must hold.
        for (int i = 0; i < 50; ++i) (void)logger->Write(Entry("user_message", std::to_string(t * 100 + i)));
      });
    }
    // Joining before the logger goes out of scope keeps it alive for every writer.
    for (auto& w : writers) w.join();
  }
  auto check = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->entries, 200u);
  EXPECT_EQ(check->problem, std::nullopt);
}

TEST(AuditLogger, RowAfterAnUnfinishedLastLineStartsOnItsOwnLine) {
  LogDir logs;
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_start", "")).has_value()); }
  std::string path = logs.Path(logs.CurrentName());
  std::string text = testing::ReadText(path);
  // Dropping the final newline leaves the last line unfinished; the next write must start a new
  // line rather than join the two rows.
  text.pop_back();
  testing::WriteText(path, text);
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_end", "")).has_value()); }
  EXPECT_EQ(ReadLines(path).size(), 2u);
  // Reopening succeeds, so the file still reads as a whole chain.
  EXPECT_TRUE(logs.Open().has_value());
}

TEST(AuditLogger, RecordTooLargeToKeepLeavesANoteOfItsSizeAndHash) {
  LogDir logs;
  auto logger = MustOpen(logs);
  // Content of kMaxRowBytes characters cannot fit in one row, so Write keeps the row but replaces
  // the content with a note giving its size and SHA-256, and sets outcome to content_too_large.
  AuditEntry answer = Entry("ai_response", std::string(kMaxRowBytes, 'x'));
  answer.terminal_id = "tab-1";
  ASSERT_TRUE(logger->Write(answer).has_value());
  auto lines = ReadLines(logs.Path(logs.CurrentName()));
  ASSERT_EQ(lines.size(), 1u);
  auto row = Row(lines[0]);
  EXPECT_EQ(row["event"], "ai_response");
  EXPECT_EQ(row["terminal_id"], "tab-1");
  EXPECT_EQ(row["session_id"], answer.session_id);
  EXPECT_EQ(row["outcome"], "content_too_large");
  // The SHA-256 of 16 MiB of "x", from the coreutils on this machine.
  std::string sample = logs.dir() + "/../sample.txt";
  testing::WriteText(sample, answer.content);
  auto sum = RunProcess(Context::Background(), {"sha256sum", sample});
  ASSERT_TRUE(sum.has_value() && sum->exit_code == 0);
  EXPECT_EQ(row["content"],
            "not recorded: the content of 16777216 bytes is too large for the audit log; its "
            "SHA-256 is " +
                sum->stdout_text.substr(0, 64));
  // The note row is still a proper link in the chain.
  EXPECT_TRUE(CheckLogDirectory(logs.dir())->intact());

  // A record that cannot be kept even so is refused, and nothing is written.
  AuditEntry unwieldy = Entry("user_message", "x");
  // The oversized field is terminal_id, which the note keeps, so no replacement can shrink the row
  // and Write refuses with kRecordTooLarge.
  unwieldy.terminal_id = std::string(kMaxRowBytes, 't');
  auto refused = logger->Write(unwieldy);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kRecordTooLarge));
  EXPECT_THAT(refused.error().message(), StartsWith("audit: record too large: "));
  EXPECT_EQ(ReadLines(logs.Path(logs.CurrentName())).size(), 1u);
}

TEST(ChainScanner, ReadsTheSameChainWhateverTheChunkSizeAndLineEnding) {
  LogDir logs;
  {
    auto logger = MustOpen(logs);
    // Row i carries 7*i characters, 0 to 133, so rows vary in length and fall across chunk
    // boundaries differently for each chunk size.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(logger->Write(Entry("user_message", std::string(i * 7, 'q'))).has_value());
  }
  auto whole = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(whole.has_value() && whole->head.has_value());
  // Chunk size 1 forces every row to be assembled byte by byte; every size must give the same 20
  // entries and head as the default scan.
  for (size_t chunk : {1, 7, 64, 4096}) {
    auto split = CheckLogDirectory(logs.dir(), ScanOptions{.chunk_bytes = chunk});
    ASSERT_TRUE(split.has_value()) << chunk;
    EXPECT_EQ(split->entries, 20u);
    EXPECT_EQ(split->head, whole->head);
  }
  std::string path = logs.Path(logs.CurrentName());
  std::string crlf;
  // Rewriting every ending as CRLF must not change the head, so the line ending is not part of
  // what gets decoded and hashed.
  for (const auto& line : ReadLines(path)) crlf += line + "\r\n";
  crlf.resize(crlf.size() - 2);  // the last line without ending counts too
  testing::WriteText(path, crlf);
  auto windows = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(windows->head, whole->head);

  // With rows of up to 133 content characters a 120-byte limit is exceeded; this is reported as a
  // read error in the file, not as a chain break.
  auto too_long = CheckLogDirectory(logs.dir(), ScanOptions{.chunk_bytes = 16, .max_row_bytes = 120});
  ASSERT_TRUE(too_long.has_value());
  ASSERT_TRUE(too_long->problem.has_value());
  EXPECT_EQ(too_long->problem->message,
            "audit: scan log rows in " + logs.CurrentName() + ": row longer than 120 bytes");
  EXPECT_TRUE(too_long->problem->read_error);
  EXPECT_EQ(too_long->problem->at.file, logs.CurrentName());
}

TEST(ChainScanner, ReportsWhereTheChainBreaks) {
  LogDir logs;
  {
    auto logger = MustOpen(logs);
    for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(logger->Write(Entry("user_message", text)).has_value());
  }
  std::string path = logs.Path(logs.CurrentName());
  auto lines = ReadLines(path);
  lines.erase(lines.begin() + 1);
  WriteLines(path, lines);
  auto check = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(check.has_value());
  ASSERT_TRUE(check->problem.has_value());
  EXPECT_EQ(check->problem->message, "entry 1 prev_hash does not match previous hash");
  EXPECT_FALSE(check->problem->read_error);
  EXPECT_EQ(check->problem->at.file, logs.CurrentName());
  EXPECT_EQ(check->problem->at.line, 2u);
  // Two rows were read, and a broken chain has no head.
  EXPECT_EQ(check->entries, 2u);
  EXPECT_FALSE(check->head.has_value());
  // The last good hash is the first row's: a break continues from there.
  auto entries = ReadChainEntries(logs.dir());
  ASSERT_TRUE(entries.has_value());
  // last_good is the hash of the last row that verified, here the first row.
  EXPECT_EQ(check->problem->last_good, *(*entries)[0].Hash());
}

// ReadHeadRecord returns a result holding an optional record, and both must be present; otherwise
// a default record comes back so the test can go on and report mismatches.
HeadRecord MustReadHead(const LogDir& logs) {
  auto record = ReadHeadRecord(logs.dir());
  EXPECT_TRUE(record.has_value()) << record.error().message();
  EXPECT_TRUE(record.has_value() && record->has_value());
  return record.has_value() && record->has_value() ? **record : HeadRecord{};
}

TEST(AuditLogger, HeadRecordFollowsSessionEndRotationAndClose) {
  LogDir logs;
  logs.set_max_bytes(1000);
  auto logger = MustOpen(logs);
  ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());
  // Ordinary rows leave the record as it was: none yet.
  auto none = ReadHeadRecord(logs.dir());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(logger->Write(Entry("session_end", "")).has_value());
  // session_end writes the head record: the head hash, the current file and its row count, 2 here.
  HeadRecord ended = MustReadHead(logs);
  EXPECT_EQ(ended.hash, **logger->Head());
  EXPECT_EQ(ended.file, logs.CurrentName());
  EXPECT_EQ(ended.rows, 2u);

  // The third row does not fit: the file rotates and the record names the new file.
  ASSERT_TRUE(logger->Write(Entry("user_message", std::string(500, 'r'))).has_value());
  // After rotation the record names the new current file, which holds one row.
  HeadRecord rotated = MustReadHead(logs);
  EXPECT_EQ(rotated.file, logs.CurrentName());
  EXPECT_EQ(rotated.rows, 1u);
  EXPECT_EQ(rotated.hash, **logger->Head());
  // The old rows stay under the rotated name beside the new file.
  EXPECT_EQ(Names(logs.dir()).size(), 2u);

  ASSERT_TRUE(logger->Write(Entry("user_message", "after")).has_value());
  ASSERT_TRUE(logger->Close().has_value());
  HeadRecord closed = MustReadHead(logs);
  // Close records the head again: the new file now holds the 500-character row and the after row.
  EXPECT_EQ(closed.rows, 2u);
  EXPECT_EQ(closed.hash, **logger->Head());
  auto late = logger->Write(Entry("user_message", "too late"));
  ASSERT_FALSE(late.has_value());
  // A closed logger refuses writes, and the head stays as recorded.
  EXPECT_EQ(late.error().message(), "audit: the log is closed");
  EXPECT_TRUE(CheckLogDirectory(logs.dir())->head_recorded);
}

TEST(AuditLogger, TemporaryHeadRecordLeftByACrashIsNeverRead) {
  LogDir logs;
  {
    auto logger = MustOpen(logs);
    for (const char* text : {"one", "two"}) ASSERT_TRUE(logger->Write(Entry("user_message", text)).has_value());
    ASSERT_TRUE(logger->Close().has_value());
  }
  HeadRecord before = MustReadHead(logs);
  // What a replacement leaves when the process dies between writing its temporary file
  // and the rename: the new text beside the old record, under the temporary name.
  HeadRecord newer = before;
  // rows is changed so that reading this record instead of the real one would be noticed.
  newer.rows = 99;
  std::string scratch = logs.dir() + "/../scratch";
  std::filesystem::create_directories(scratch);
  // WriteHeadRecord writes audit-head.json into the scratch directory, and it is then moved into
  // the log directory under a temporary name.
  ASSERT_TRUE(WriteHeadRecord(scratch, newer).has_value());
  std::string temp = logs.Path(".audit-head.json.tmp-Ab12Cd");
  std::filesystem::rename(scratch + "/audit-head.json", temp);

  // The scan ignores the temporary file: the chain is intact and the real record is found.
  auto check = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->intact()) << check->problem->Describe();
  EXPECT_TRUE(check->head_recorded);
  auto reopened = logs.Open();
  ASSERT_TRUE(reopened.has_value());
  EXPECT_FALSE((*reopened)->recorded_break().has_value());
  // Opening leaves the real record as it was.
  EXPECT_EQ(MustReadHead(logs), before);
  EXPECT_FALSE(std::filesystem::exists(temp));  // opening cleared it away
}

TEST(AuditLogger, UnreadableHeadRecordIsABreakAtTheChainsEnd) {
  LogDir logs;
  {
    auto logger = MustOpen(logs);
    ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());
    ASSERT_TRUE(logger->Close().has_value());
  }
  // The record's hash is not hexadecimal, so it cannot be read; start-up records this as a break
  // even though every row verifies.
  testing::WriteText(logs.Path("audit-head.json"), "{\"hash\":\"not hex\"}");
  auto reopened = logs.Open();
  ASSERT_TRUE(reopened.has_value());
  ASSERT_TRUE((*reopened)->recorded_break().has_value());
  EXPECT_EQ((*reopened)->recorded_break()->reason,
            "audit: read head record: \"hash\" is not a SHA-256 hash in hexadecimal (in audit-head.json)");
  // Every row still verified: the break continues from the last one.
  auto entries = ReadChainEntries(logs.dir());
  ASSERT_TRUE(entries.has_value());
  // With one row, that row's hash is the last good one.
  EXPECT_EQ((*reopened)->recorded_break()->last_good, *(*entries)[0].Hash());
}

TEST(AuditLogger, SecondLoggerOnTheSameDirectoryIsRefusedUntilTheFirstCloses) {
  LogDir logs;
  auto first = MustOpen(logs);
  // While the first logger is open the directory lock is held, so a second Open fails with
  // kLogDirectoryInUse.
  auto second = logs.Open();
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().Is(kLogDirectoryInUse));
  EXPECT_EQ(second.error().message(), "audit: log directory " + logs.dir() + " is in use by another process");
  EXPECT_TRUE(DirectoryLock::IsHeld(logs.dir()));
  ASSERT_TRUE(first->Close().has_value());
  // Close releases the lock, after which a new logger can open.
  EXPECT_FALSE(DirectoryLock::IsHeld(logs.dir()));
  EXPECT_TRUE(logs.Open().has_value());
}

TEST(SessionAuditLog, WhileAnotherHoldsTheLogThisRunAuditsIntoASideLogAndSaysSo) {
  LogDir logs;
  auto holder = MustOpen(logs);
  ASSERT_TRUE(holder->Write(Entry("session_start", "")).has_value());
  const std::string session = "5d6f0a3e-8c1b-4f7a-9e2d-1a2b3c4d5e6f";
  // The main directory is held, so OpenSessionAuditLog falls back to a side log under
  // sessions/<session id> and adds a notice saying where the records go.
  SessionAuditLog side = OpenSessionAuditLog(logs.dir(), session, logs.Options());
  ASSERT_NE(side.logger, nullptr);
  const std::string side_dir = logs.dir() + "/sessions/" + session;
  EXPECT_EQ(side.logger->dir(), side_dir);
  ASSERT_EQ(side.notices.size(), 1u);
  EXPECT_EQ(side.notices[0].code, "audit_log_in_use");
  EXPECT_EQ(side.notices[0].message, "Another Velmarine is writing the audit log in " + logs.dir() +
                                         ". This session's audit records go to " + side_dir +
                                         "; \"velmarine audit verify\" checks both.");
  // Each logger writes its own directory, and their writes interleave.
  ASSERT_TRUE(side.logger->Write(Entry("session_start", "side")).has_value());
  ASSERT_TRUE(holder->Write(Entry("session_end", "")).has_value());
  ASSERT_TRUE(side.logger->Close().has_value());
  ASSERT_TRUE(holder->Close().has_value());
  // Two chains, each whole: neither run's rows went into the other's.
  for (const std::string& dir : {logs.dir(), side_dir}) {
    auto check = CheckLogDirectory(dir);
    ASSERT_TRUE(check.has_value());
    EXPECT_TRUE(check->intact()) << dir;
    // The main log has session_start and session_end; the side log has only its session_start.
    EXPECT_EQ(check->entries, 2u - (dir == side_dir ? 1u : 0u)) << dir;
  }
}

TEST(SessionAuditLog, BrokenChainAndNoLogAtAllAreBothSaid) {
  LogDir logs;
  {
    auto logger = MustOpen(logs);
    for (const char* text : {"one", "two"}) ASSERT_TRUE(logger->Write(Entry("user_message", text)).has_value());
  }
  auto lines = ReadLines(logs.Path(logs.CurrentName()));
  // Dropping the first row leaves the remaining row's prev_hash pointing at nothing, a break at
  // entry 0.
  lines.erase(lines.begin());
  WriteLines(logs.Path(logs.CurrentName()), lines);
  // OpenSessionAuditLog still returns a logger and turns the recorded break into a notice.
  SessionAuditLog broken = OpenSessionAuditLog(logs.dir(), "s", logs.Options());
  ASSERT_NE(broken.logger, nullptr);
  ASSERT_EQ(broken.notices.size(), 1u);
  EXPECT_EQ(broken.notices[0].code, "audit_chain_broken");
  EXPECT_THAT(broken.notices[0].message,
              StartsWith("The audit log was found broken: entry 0 prev_hash does not match previous hash (in "));
  // The break row carries the run's session id.
  auto rows = ReadLines(logs.Path(logs.CurrentName()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Row(rows[0])["session_id"], "s");
  broken.logger.reset();

  std::string blocked = logs.dir() + "/../not-a-directory";
  // A plain file stands where the log directory must be created, so no logger opens; the session
  // goes on without auditing and a notice says so.
  testing::WriteText(blocked, "");
  SessionAuditLog none = OpenSessionAuditLog(blocked, "s");
  EXPECT_EQ(none.logger, nullptr);
  ASSERT_EQ(none.notices.size(), 1u);
  EXPECT_EQ(none.notices[0].code, "audit_unavailable");
  EXPECT_THAT(none.notices[0].message, StartsWith("This session is not audited: audit: create log directory: "));
}

// Writes rows on the clock's day and ends the session; returns the day's file names.
std::vector<std::string> WriteDay(LogDir& logs, int rows) {
  // Each day's rows come from a new logger that is closed at the end, so the head record is
  // current when the day ends.
  auto logger = MustOpen(logs);
  for (int i = 0; i < rows; ++i) EXPECT_TRUE(logger->Write(Entry("user_message", std::string(300, 'd'))).has_value());
  EXPECT_TRUE(logger->Close().has_value());
  std::vector<std::string> day;
  // Log names start with the six characters audit- followed by the ten-character day, which a
  // day's file shares with its rotated copies, so this selects the day's files.
  std::string key = logs.CurrentName().substr(6, 10);
  for (const auto& name : Names(logs.dir())) {
    if (name.substr(6, 10) == key) day.push_back(name);
  }
  return day;
}

// Sets each named file's modification time; the retention tests decide which days are old by these
// times alone.
void AgeFiles(const LogDir& logs, const std::vector<std::string>& names, SystemTime when) {
  for (const auto& name : names) testing::SetModified(logs.Path(name), when);
}

TEST(AuditLogger, RetentionRemovesWholeOldDaysAndWhatIsKeptStillVerifies) {
  LogDir logs;
  logs.set_max_bytes(1000);
  const SystemTime start = logs.now();
  // Five 300-character rows at a 1000-byte limit force rotation, so each full day has several
  // files.
  auto day1 = WriteDay(logs, 5);  // rotated: several files
  ASSERT_GE(day1.size(), 2u);
  AgeFiles(logs, day1, start);
  logs.Advance(std::chrono::hours(24));
  auto day2 = WriteDay(logs, 5);
  ASSERT_GE(day2.size(), 2u);
  AgeFiles(logs, day2, start + std::chrono::hours(24));
  logs.Advance(std::chrono::hours(24));
  auto day3 = WriteDay(logs, 1);  // modified "now", long after the test's clock: recent
  // Forty days on, days 1 and 2 are old by their file times.
  logs.Advance(std::chrono::hours(24 * 40));
  // One file of day 2 stays recent: the day is kept whole, its old files too.
  testing::SetModified(logs.Path(day2.back()), logs.now());
  std::optional<chain::Digest> head;
  {
    auto logger = MustOpen(logs);
    EXPECT_FALSE(logger->recorded_break().has_value());
    // This open applied retention; the head is kept to show the remaining chain still ends where
    // it did.
    head = *logger->Head();
  }
  // Day 1 expired; day 2 has a recent file, so day 2 and day 3 stay.
  std::vector<std::string> kept = day2;
  kept.insert(kept.end(), day3.begin(), day3.end());
  EXPECT_EQ(Names(logs.dir()), kept);
  HeadRecord record = MustReadHead(logs);
  ASSERT_TRUE(record.anchor.has_value());
  // The anchor marks the first kept file, where verification now starts instead of at a null
  // prev_hash.
  EXPECT_EQ(record.anchor->file, day2.front());

  // The kept chain verifies from the anchor, and the next start continues it.
  auto check = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->intact()) << check->problem->Describe();
  EXPECT_EQ(check->head, head);
  // Six rows are left: five from day 2 and one from day 3.
  EXPECT_EQ(check->entries, 6u);
  {
    auto logger = MustOpen(logs);
    EXPECT_FALSE(logger->recorded_break().has_value());
    ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());
    ASSERT_TRUE(logger->Close().has_value());
  }
  // Once day 2 is old too, it goes as well; day 3 is recent and stays.
  AgeFiles(logs, day2, start + std::chrono::hours(24));
  logs.Advance(std::chrono::hours(24));
  {
    auto logger = MustOpen(logs);
    EXPECT_FALSE(logger->recorded_break().has_value());
  }
  auto names = Names(logs.dir());
  ASSERT_FALSE(names.empty());
  // Day 3's first file now comes first and becomes the anchor.
  EXPECT_EQ(names.front(), day3.front());
  EXPECT_EQ(MustReadHead(logs).anchor->file, day3.front());
  EXPECT_TRUE(CheckLogDirectory(logs.dir())->intact());
  auto again = logs.Open();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE((*again)->recorded_break().has_value());
}

TEST(AuditLogger, RetentionKeepsTheDayThatHoldsTheChainsEnd) {
  LogDir logs;
  auto only = WriteDay(logs, 2);
  // The only day is aged and the clock moved 90 days, yet that day holds the chain's end and is
  // kept; removing it would leave the next row linking to a removed row.
  AgeFiles(logs, only, logs.now());
  logs.Advance(std::chrono::hours(24 * 90));
  auto logger = MustOpen(logs);
  EXPECT_EQ(Names(logs.dir()), only);
  ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());
  ASSERT_TRUE(logger->Close().has_value());
  EXPECT_TRUE(CheckLogDirectory(logs.dir())->intact());
}

TEST(AuditLogger, RetentionDoesNotCutInsideABreakAndFinishesAnInterruptedRemoval) {
  LogDir logs;
  const SystemTime start = logs.now();
  auto day1 = WriteDay(logs, 3);
  // Damage day 1: the next start records a break in day 2's file.
  auto lines = ReadLines(logs.Path(day1[0]));
  // Removing a middle row of day 1 breaks the chain inside day 1's file.
  lines.erase(lines.begin() + 1);
  WriteLines(logs.Path(day1[0]), lines);
  logs.Advance(std::chrono::hours(24));
  {
    auto logger = MustOpen(logs);
    // Opening on day 2 records the break, so day 2's file begins with a break row that continues
    // from a hash in day 1.
    ASSERT_TRUE(logger->recorded_break().has_value());
    ASSERT_TRUE(logger->Close().has_value());
  }
  // Every file so far is aged to the first day's time.
  AgeFiles(logs, Names(logs.dir()), start);
  logs.Advance(std::chrono::hours(24));
  auto day3 = WriteDay(logs, 1);
  logs.Advance(std::chrono::hours(24 * 40));
  {
    // Day 1 holds the damage and day 2 starts inside it: cutting there would leave a
    // break row that continues from a hash no kept file has. Both go together.
    auto logger = MustOpen(logs);
    EXPECT_FALSE(logger->recorded_break().has_value());
  }
  auto kept = Names(logs.dir());
  // Only day 3 remains, and CheckLogDirectory finds it whole from its anchor.
  EXPECT_EQ(kept, day3);
  auto check = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(check.has_value());
  EXPECT_TRUE(check->intact()) << check->problem->Describe();

  // A removal stopped by a crash after the anchor was recorded leaves older files
  // behind: they are not read as part of the chain, and the next start removes them.
  std::string stray = "audit-2025-07-01.jsonl";
  // A file that sorts before the anchor, with content that is not a chain row; reading it as part
  // of the chain would break the chain.
  testing::WriteText(logs.Path(stray), "{\"not\":\"verified\"}\n");
  auto with_stray = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(with_stray.has_value());
  EXPECT_TRUE(with_stray->intact());
  // It is reported as a leftover instead.
  EXPECT_EQ(with_stray->leftovers, std::vector<std::string>{stray});
  {
    auto logger = MustOpen(logs);
    EXPECT_FALSE(logger->recorded_break().has_value());
  }
  // The next start removes it.
  EXPECT_FALSE(std::filesystem::exists(logs.Path(stray)));
}

TEST(AuditLogPathLess, PutsRotatedCopiesBeforeTheirDaysFile) {
  std::vector<std::string> names = {
      "audit-2025-06-30.jsonl", "audit-2025-06-30-2025-06-30T14-05-09.123.jsonl", "audit-2025-07-01.jsonl",
      "audit-2025-06-29.jsonl", "audit-2025-06-30-2025-06-30T09-00-00.000.jsonl", "audit-x.jsonl",
  };
  // Rotated copies of a day sort before that day's file, earliest stamp first; days sort by date,
  // and audit-x.jsonl, which has no date, ends up last.
  std::sort(names.begin(), names.end(), AuditLogPathLess);
  EXPECT_THAT(names, ElementsAre("audit-2025-06-29.jsonl", "audit-2025-06-30-2025-06-30T09-00-00.000.jsonl",
                                 "audit-2025-06-30-2025-06-30T14-05-09.123.jsonl", "audit-2025-06-30.jsonl",
                                 "audit-2025-07-01.jsonl", "audit-x.jsonl"));
}

}  // namespace
}  // namespace velmarine::audit
