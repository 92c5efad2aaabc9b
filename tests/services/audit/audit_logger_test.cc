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
#include "services/audit/chain_verifier.h"
#include "services/audit/log_files.h"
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

std::string Raw(const chain::Digest& d) {
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

nlohmann::json Row(const std::string& line) {
  return nlohmann::json::parse(line);
}

std::unique_ptr<AuditLogger> MustOpen(LogDir& logs) {
  auto logger = logs.Open();
  EXPECT_TRUE(logger.has_value()) << logger.error().message();
  return logger ? std::move(*logger) : std::make_unique<AuditLogger>();
}

std::vector<std::string> Names(const std::string& dir) {
  auto names = ListAuditLogFiles(dir);
  EXPECT_TRUE(names.has_value());
  return names.value_or(std::vector<std::string>{});
}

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

TEST(AuditLogger, RestartContinuesTheChainAcrossDaysAndRotatedFiles) {
  LogDir logs;
  logs.set_max_bytes(700);
  std::optional<chain::Digest> head;
  {
    auto logger = MustOpen(logs);
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(logger->Write(Entry("ai_response", std::string(250, static_cast<char>('a' + i)))).has_value());
    }
    head = *logger->Head();
    ASSERT_TRUE(logger->Close().has_value());
  }
  std::string day1 = logs.CurrentName();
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
  auto logger = MustOpen(logs);
  auto entries = logger->ReadEntries();
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 7u);
  EXPECT_EQ(VerifyAuditEntries(*entries), std::nullopt);

  auto names = Names(logs.dir());
  ASSERT_GE(names.size(), 3u);
  static const std::regex kRotated(R"(audit-\d{4}-\d\d-\d\d-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}\.jsonl)");
  for (size_t i = 0; i + 2 < names.size(); ++i) EXPECT_TRUE(std::regex_match(names[i], kRotated)) << names[i];
  EXPECT_EQ(names[names.size() - 2], day1);
  EXPECT_EQ(names.back(), logs.CurrentName());
}

// Start-up on a damaged directory: a valid three-row chain, changed by the case.
struct DamageCase {
  const char* name;
  void (*damage)(std::vector<std::string>& lines);
  std::string error;  // empty: start-up succeeds
  bool prefix_only;
};

TEST(AuditLogger, StartUpVerifiesTheExistingChain) {
  const DamageCase cases[] = {
      {"empty line", [](auto& l) { l.insert(l.begin() + 1, ""); },
       "audit: read existing chain: audit: decode log row: ", true},
      {"changed content of a middle row",
       [](auto& l) {
         auto row = nlohmann::ordered_json::parse(l[1]);
         row["content"] = "edited";
         l[1] = row.dump();
       },
       "audit: existing chain is invalid: entry 2 prev_hash does not match previous hash", false},
      {"changed content of the first row",
       [](auto& l) {
         auto row = nlohmann::ordered_json::parse(l[0]);
         row["content"] = "edited";
         l[0] = row.dump();
       },
       "audit: existing chain is invalid: entry 1 prev_hash does not match previous hash", false},
      {"removed middle row", [](auto& l) { l.erase(l.begin() + 1); },
       "audit: existing chain is invalid: entry 1 prev_hash does not match previous hash", false},
      {"changed last row",
       [](auto& l) {
         auto row = nlohmann::ordered_json::parse(l[2]);
         row["content"] = "edited";
         l[2] = row.dump();
       },
       "", false},
      {"row of another writer", [](auto& l) { l.insert(l.begin() + 1, R"({"time":"t","level":"INFO","msg":"x"})"); },
       "", false},
      {"bad prev_hash type", [](auto& l) { l[1] = R"({"event":"x","prev_hash":7})"; },
       "audit: read existing chain: audit: decode chained row: ", true},
  };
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
    auto reopened = logs.Open();
    if (c.error.empty()) {
      ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
      // The chain continues from the last row as it now reads.
      ASSERT_TRUE((*reopened)->Write(Entry("session_end", "")).has_value());
      EXPECT_TRUE(logs.Open().has_value());
    } else {
      ASSERT_FALSE(reopened.has_value());
      if (c.prefix_only) {
        EXPECT_THAT(reopened.error().message(), StartsWith(c.error));
      } else {
        EXPECT_EQ(reopened.error().message(), c.error);
      }
    }
  }
}

TEST(AuditLogger, DeletingTheOldestFileBreaksEntryZero) {
  LogDir logs;
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_start", "")).has_value()); }
  std::string oldest = logs.Path(logs.CurrentName());
  logs.Advance(std::chrono::hours(24));
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_start", "")).has_value()); }
  std::filesystem::remove(oldest);
  auto reopened = logs.Open();
  ASSERT_FALSE(reopened.has_value());
  EXPECT_EQ(reopened.error().message(),
            "audit: existing chain is invalid: entry 0 prev_hash does not match previous hash");
}

TEST(AuditLogger, RefusesPayloadsThatAreNotCanonical) {
  LogDir logs;
  auto logger = MustOpen(logs);
  ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());
  auto head = *logger->Head();

  AuditEntry spaced = Entry("custom", "");
  spaced.payload = R"({"a": 1})";
  auto written = logger->Write(spaced);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "audit payload is not canonical JSON");

  auto empty = logger->Append("custom", "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "canonical payload must not be empty");
  auto broken = logger->Append("custom", "{");
  ASSERT_FALSE(broken.has_value());
  EXPECT_THAT(broken.error().message(), StartsWith("canonicalize audit payload: "));

  auto blank = logger->WriteEvent(" \t\xc2\xa0", "s", nlohmann::json::object());
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message(), "audit: event type must not be empty");

  EXPECT_EQ(*logger->Head(), head);
  EXPECT_EQ(ReadLines(logs.Path(logs.CurrentName())).size(), 1u);

  // An empty event type is fine for Append.
  EXPECT_TRUE(logger->Append("", "[]").has_value());
}

TEST(AuditLogger, WriteEventHashesTheCanonicalValue) {
  LogDir logs;
  auto logger = MustOpen(logs);
  nlohmann::json value = {{"b", 1}, {"a", {1.50, "x"}}};
  ASSERT_TRUE(logger->WriteEvent("custom", "sid", value).has_value());
  auto lines = ReadLines(logs.Path(logs.CurrentName()));
  ASSERT_EQ(lines.size(), 1u);
  auto row = Row(lines[0]);
  EXPECT_EQ(row["session_id"], "sid");
  EXPECT_EQ(*Base64Decode(row["payload"].get<std::string>()), R"({"a":[1.5,"x"],"b":1})");
  auto entries = logger->ReadEntries();
  ASSERT_TRUE(entries.has_value() && entries->size() == 1);
  EXPECT_EQ((*entries)[0].payload, R"({"a":[1.5,"x"],"b":1})");
}

TEST(AuditLogger, AbsentLoggerWritesNothing) {
  LogDir logs;
  AuditLogger absent;
  EXPECT_TRUE(absent.Write(Entry("session_start", "")).has_value());
  EXPECT_TRUE(absent.WriteEvent("", "s", nlohmann::json::object()).has_value());
  for (const auto& message : {absent.Append("e", "{}").error().message(), absent.Head().error().message(),
                              absent.ReadEntries().error().message()}) {
    EXPECT_EQ(message, "audit logger is not initialized");
  }
  EXPECT_EQ(absent.SwapForwarder(nullptr), nullptr);
  EXPECT_TRUE(absent.Close().has_value());
  EXPECT_FALSE(std::filesystem::exists(logs.dir()));
}

TEST(AuditLogger, CreatesOwnerOnlyDirectoryAndFilesAndAppendsToTheDaysFile) {
  LogDir logs;
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_start", "")).has_value()); }
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_end", "")).has_value()); }
  struct stat info {};
  ASSERT_EQ(stat(logs.dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(logs.Path(logs.CurrentName()).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_THAT(Names(logs.dir()), ElementsAre(logs.CurrentName()));
  EXPECT_EQ(ReadLines(logs.Path(logs.CurrentName())).size(), 2u);
}

TEST(AuditLogger, RemovesOnlyItsOwnRotatedCopiesOlderThanThirtyDays) {
  LogDir logs;
  std::filesystem::create_directories(logs.dir());
  std::string stem = logs.CurrentName().substr(0, logs.CurrentName().size() - 6);
  auto stamp = [&](std::chrono::hours age) { return RotatingWriter::RotatedName(stem + ".jsonl", logs.now() - age); };
  std::string expired = stamp(std::chrono::hours(24 * 31));
  std::string recent = stamp(std::chrono::hours(24 * 29));
  std::string other = "audit-2020-01-01-2020-01-01T00-00-00.000.jsonl";
  for (const auto& name : {expired, recent, other}) testing::WriteText(logs.Path(name), "");
  auto logger = MustOpen(logs);
  ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());
  EXPECT_FALSE(std::filesystem::exists(logs.Path(expired)));
  EXPECT_TRUE(std::filesystem::exists(logs.Path(recent)));
  EXPECT_TRUE(std::filesystem::exists(logs.Path(other)));
}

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
  EXPECT_EQ(logger->SwapForwarder(forwarder), nullptr);
  ASSERT_TRUE(logger->Write(Entry("session_start", "")).has_value());
  ASSERT_TRUE(logger->Write(Entry("explode", "")).has_value());
  auto last = logger->Append("custom", "{}");
  ASSERT_TRUE(last.has_value());
  ASSERT_EQ(forwarder->entries.size(), 2u);
  EXPECT_EQ(forwarder->hashes[1], *last);
  EXPECT_TRUE(forwarder->entries[1].prev_hash.has_value());
  EXPECT_FALSE(forwarder->entries[0].prev_hash.has_value());

  auto closed = logger->Close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().message(), "forwarder shutdown failed");
  EXPECT_TRUE(forwarder->shutdown_deadline);
  EXPECT_EQ(logger->SwapForwarder(nullptr), nullptr);  // Close took it out
}

TEST(AuditLogger, ConcurrentWritersKeepFileOrderEqualToChainOrder) {
  LogDir logs;
  {
    auto logger = MustOpen(logs);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&logger, t] {
        for (int i = 0; i < 50; ++i) (void)logger->Write(Entry("user_message", std::to_string(t * 100 + i)));
      });
    }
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
  text.pop_back();
  testing::WriteText(path, text);
  { ASSERT_TRUE(MustOpen(logs)->Write(Entry("session_end", "")).has_value()); }
  EXPECT_EQ(ReadLines(path).size(), 2u);
  EXPECT_TRUE(logs.Open().has_value());
}

TEST(AuditLogger, RefusesARowTooLongToBeReadBack) {
  LogDir logs;
  auto logger = MustOpen(logs);
  auto written = logger->Write(Entry("command_copied", std::string(kMaxRowBytes, 'x')));
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error().message(), StartsWith("audit: record too large: "));
  EXPECT_EQ(*logger->Head(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(logs.Path(logs.CurrentName())));
}

TEST(ChainScanner, ReadsTheSameChainWhateverTheChunkSizeAndLineEnding) {
  LogDir logs;
  {
    auto logger = MustOpen(logs);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(logger->Write(Entry("user_message", std::string(i * 7, 'q'))).has_value());
  }
  auto whole = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(whole.has_value() && whole->head.has_value());
  for (size_t chunk : {1, 7, 64, 4096}) {
    auto split = CheckLogDirectory(logs.dir(), nullptr, ScanOptions{.chunk_bytes = chunk});
    ASSERT_TRUE(split.has_value()) << chunk;
    EXPECT_EQ(split->entries, 20u);
    EXPECT_EQ(split->head, whole->head);
  }
  std::string path = logs.Path(logs.CurrentName());
  std::string crlf;
  for (const auto& line : ReadLines(path)) crlf += line + "\r\n";
  crlf.resize(crlf.size() - 2);  // the last line without ending counts too
  testing::WriteText(path, crlf);
  auto windows = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(windows->head, whole->head);

  RowLocation at;
  auto too_long = CheckLogDirectory(logs.dir(), &at, ScanOptions{.chunk_bytes = 16, .max_row_bytes = 120});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(),
            "audit: scan log rows in " + logs.CurrentName() + ": row longer than 120 bytes");
  EXPECT_EQ(at.file, logs.CurrentName());
}

TEST(ChainScanner, ReportsWhereTheChainBreaks) {
  LogDir logs;
  {
    auto logger = MustOpen(logs);
    for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(logger->Write(Entry("user_message", text)).has_value());
  }
  std::string path = logs.Path(logs.CurrentName());
  auto lines = ReadLines(path);
  lines.insert(lines.begin(), R"({"msg":"not chained"})");
  lines.erase(lines.begin() + 2);
  WriteLines(path, lines);
  auto check = CheckLogDirectory(logs.dir());
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->problem, "entry 1 prev_hash does not match previous hash");
  EXPECT_EQ(check->problem_at.file, logs.CurrentName());
  EXPECT_EQ(check->problem_at.line, 3u);
  EXPECT_EQ(check->entries, 2u);
}

TEST(AuditLogPathLess, PutsRotatedCopiesBeforeTheirDaysFile) {
  std::vector<std::string> names = {
      "audit-2025-06-30.jsonl", "audit-2025-06-30-2025-06-30T14-05-09.123.jsonl", "audit-2025-07-01.jsonl",
      "audit-2025-06-29.jsonl", "audit-2025-06-30-2025-06-30T09-00-00.000.jsonl", "audit-x.jsonl",
  };
  std::sort(names.begin(), names.end(), AuditLogPathLess);
  EXPECT_THAT(names, ElementsAre("audit-2025-06-29.jsonl", "audit-2025-06-30-2025-06-30T09-00-00.000.jsonl",
                                 "audit-2025-06-30-2025-06-30T14-05-09.123.jsonl", "audit-2025-06-30.jsonl",
                                 "audit-2025-07-01.jsonl", "audit-x.jsonl"));
}

}  // namespace
}  // namespace velmarine::audit
