#include "services/audit/chain_verifier.h"

#include <algorithm>

#include "base/format.h"
#include "services/audit/digest_hex.h"
#include "services/audit/head_record.h"
#include "services/audit/log_files.h"

namespace velmarine::audit {

bool ChainVerifier::Add(const chain::Entry& entry) {
  if (problem_) return false;
  size_t index = count_++;
  std::string_view expected;
  if (head_) expected = std::string_view(reinterpret_cast<const char*>(head_->data()), head_->size());
  std::string_view actual = entry.prev_hash ? std::string_view(*entry.prev_hash) : std::string_view();
  if (expected != actual) {
    problem_ = Sprintf("entry %d prev_hash does not match previous hash", index);
    head_.reset();
    return false;
  }
  auto hash = entry.Hash();
  if (!hash) {
    problem_ = Sprintf("entry %d hash: %v", index, hash.error());
    head_.reset();
    return false;
  }
  head_ = *hash;
  return true;
}

std::optional<std::string> VerifyAuditEntries(const std::vector<chain::Entry>& entries) {
  ChainVerifier verifier;
  for (const auto& entry : entries) {
    if (!verifier.Add(entry)) break;
  }
  return verifier.problem();
}

std::string ChainProblem::Describe() const {
  if (at.file.empty()) return message;
  if (at.line == 0) return Sprintf("%s (in %s)", message, at.file);
  return Sprintf("%s (in %s, line %d)", message, at.file, at.line);
}

namespace {

// A row's prev_hash against the hash the chain expects; absent and empty count as equal.
bool Continues(const std::optional<std::string>& prev_hash, const std::optional<chain::Digest>& expected) {
  std::string_view want;
  if (expected) want = std::string_view(reinterpret_cast<const char*>(expected->data()), expected->size());
  return (prev_hash ? std::string_view(*prev_hash) : std::string_view()) == want;
}

// Walks the rows of a directory in chain order; see CheckLogDirectory.
class ChainWalk {
 public:
  ChainWalk(const std::vector<std::string>& files, std::optional<HeadRecord> record, ChainCheck& check)
      : check_(check), record_(std::move(record)) {
    check_.files = files.size();
    for (const std::string& name : files) check_.file_starts.push_back({.name = name});
    if (record_ && record_->anchor) {
      // Retention removed the days before the anchor's file: the chain starts from the
      // hash that file continues from. Files still sorting before it are what a removal
      // that did not finish left behind.
      const LogAnchor& anchor = *record_->anchor;
      expected_ = anchor.prev_hash;
      check_.anchor = anchor;
      while (first_file_ < files.size() && AuditLogPathLess(files[first_file_], anchor.file)) {
        check_.leftovers.push_back(files[first_file_++]);
      }
      next_start_ = first_file_;
    }
  }

  // Index of the first file the chain is read from.
  size_t first_file() const { return first_file_; }

  void Add(ScannedRow row) {
    StartFilesThrough(row.file_index);
    FileStart& file = check_.file_starts[row.file_index];
    file.rows = std::max(file.rows, row.at.line);
    last_row_ = row.at;
    const bool at_head = record_ && row.at.line > 0 && row.at.file == record_->file && row.at.line == record_->rows;
    if (at_head) reached_head_ = true;
    if (!row.entry) {
      Open({.message = row.entry.error().message(), .read_error = true, .at = row.at, .last_good = expected_});
      return;
    }
    ++check_.entries;
    const size_t index = index_++;
    const chain::Entry& entry = *row.entry;
    bool restarted = false;
    if (open_) {
      // Rows after a problem are not verified until a break row continues from exactly
      // the hash the problem left the chain at.
      if (entry.type != kChainBrokenEvent || !Continues(entry.prev_hash, open_->last_good)) return;
      expected_ = open_->last_good;
      check_.restarts.push_back({.at = row.at, .reason = row.content, .problem = std::move(open_)});
      open_.reset();
      restarted = true;
    }
    if (!Continues(entry.prev_hash, expected_)) {
      Open({.message = Sprintf("entry %d prev_hash does not match previous hash", index),
            .at = row.at,
            .last_good = expected_});
      return;
    }
    auto hash = entry.Hash();
    if (!hash) {
      Open({.message = Sprintf("entry %d hash: %v", index, hash.error()), .at = row.at, .last_good = expected_});
      return;
    }
    if (at_head && *hash != record_->hash && !head_differs_) {
      // The row the head record names was changed: the last row has no successor whose
      // link would show it. Reported once the rest has been read (see Finish).
      head_differs_ =
          ChainProblem{.message = Sprintf("the audit log differs from its recorded head: found %s, recorded %s",
                                          DigestHex(*hash), DigestHex(record_->hash)),
                       .at = row.at};
    }
    if (!restarted && entry.type == kChainBrokenEvent) {
      // A break whose damage is gone from view, such as a log cut short whose head
      // record has been replaced since.
      check_.restarts.push_back({.at = row.at, .reason = row.content});
      restarted = true;
    }
    if (restarted) {
      check_.entries_since_restart = 0;
      restart_file_ = row.file_index;
    }
    ++check_.entries_since_restart;
    expected_ = *hash;
    check_.head_at = row.at;
  }

  void HeadRecordUnreadable(Error error) { head_record_error_ = std::move(error); }

  void Finish() {
    if (check_.files > 0) StartFilesThrough(check_.files - 1);
    if (head_record_error_) {
      Open({.message = head_record_error_->message(),
            .read_error = true,
            .at = {std::string(kHeadRecordName), 0},
            .last_good = expected_});
    } else if (record_ && !reached_head_) {
      Open({.message = Sprintf("the audit log ends before its recorded head: found %s, recorded %s", Found(),
                               Sprintf("%s, row %d", record_->file, record_->rows)),
            .at = last_row_,
            .last_good = expected_});
    } else if (head_differs_) {
      // Once the record is replaced nothing shows the change again, so a break
      // continues from the chain's end as it reads, as for a log cut short; the break
      // row keeps what was found.
      head_differs_->last_good = expected_;
      Open(std::move(*head_differs_));
    }
    check_.problem = open_;
    if (!open_) check_.head = expected_;
    check_.head_recorded = record_.has_value() && reached_head_;
    check_.files_since_restart =
        check_.restarts.empty() ? check_.files - check_.leftovers.size() : check_.files - restart_file_;
  }

 private:
  // Only the first problem counts; the ones inside its damage follow from it.
  void Open(ChainProblem problem) {
    if (!open_) open_ = std::move(problem);
  }

  // Notes the chain's state where each file up to index begins (files without rows
  // included).
  void StartFilesThrough(size_t index) {
    for (; next_start_ <= index && next_start_ < check_.file_starts.size(); ++next_start_) {
      check_.file_starts[next_start_].clean = !open_;
      check_.file_starts[next_start_].prev = expected_;
    }
  }

  std::string Found() const {
    if (last_row_.file.empty()) return "no rows";
    return Sprintf("%s, row %d", last_row_.file, last_row_.line);
  }

  ChainCheck& check_;
  std::optional<HeadRecord> record_;
  std::optional<Error> head_record_error_;
  std::optional<ChainProblem> head_differs_;
  std::optional<chain::Digest> expected_;  // the hash the next entry must continue from
  std::optional<ChainProblem> open_;
  size_t first_file_ = 0;
  size_t next_start_ = 0;
  size_t index_ = 0;
  size_t restart_file_ = 0;
  bool reached_head_ = false;
  RowLocation last_row_;
};

}  // namespace

Result<ChainCheck> CheckLogDirectory(const std::string& dir, ScanOptions options) {
  ASSIGN_OR_RETURN(auto scanner, ChainScanner::Open(dir, options));
  auto record = ReadHeadRecord(dir);
  ChainCheck check;
  ChainWalk walk(scanner->files(), record.value_or(std::nullopt), check);
  if (!record) walk.HeadRecordUnreadable(std::move(record).error());
  scanner->SkipTo(walk.first_file());
  while (true) {
    std::optional<ScannedRow> row = scanner->Next();
    if (!row) break;
    walk.Add(std::move(*row));
  }
  walk.Finish();
  return check;
}

}  // namespace velmarine::audit
