// Verification of an audit hash chain, entry by entry, and the read-only check of a log
// directory that start-up and `velmarine audit verify` share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "chain/entry.h"
#include "services/audit/chain_scanner.h"
#include "services/audit/head_record.h"

namespace velmarine::audit {

// The event of the row a writer puts first in a new file when it found the chain broken:
// its prev_hash is the hash of the last entry that verified (the last good hash) and its
// content says what was wrong and where. Verification goes on from such a row when it
// continues from exactly the point the break left off.
inline constexpr std::string_view kChainBrokenEvent = "audit_chain_broken";

// Checks entries as they come: each entry's prev_hash must equal the hash of the one
// before (absent for the first; absent and empty count as equal). Thread safety: none.
class ChainVerifier {
 public:
  // Checks the next entry; false once the chain is invalid (later entries are ignored).
  bool Add(const chain::Entry& entry);

  bool valid() const { return !problem_; }
  // "entry %d prev_hash does not match previous hash" or "entry %d hash: %v".
  const std::optional<std::string>& problem() const { return problem_; }
  // Entries checked so far (the failing one included).
  size_t count() const { return count_; }
  // The hash of the last entry checked while the chain is valid; absent for none.
  const std::optional<chain::Digest>& head() const { return head_; }

 private:
  size_t count_ = 0;
  std::optional<chain::Digest> head_;
  std::optional<std::string> problem_;
};

// The verification message of entries, or nullopt when they form a valid chain.
std::optional<std::string> VerifyAuditEntries(const std::vector<chain::Entry>& entries);

// What is wrong with a log, where, and where the chain was still good.
struct ChainProblem {
  // A link problem: "entry %d prev_hash does not match previous hash", "entry %d hash:
  // %v", "the audit log ends before its recorded head: %v", "the audit log differs from
  // its recorded head: %v". A read problem: the error of the line, file or head record
  // that could not be read ("audit: decode log row: ..." and the like).
  std::string message;
  bool read_error = false;
  RowLocation at;  // line 0: the file as a whole
  // The hash a break continues from: the last entry verified before the problem; for a
  // problem with the head record, the chain's end as it reads (nothing in the chain
  // itself is wrong there, and the record is replaced once the break is recorded).
  std::optional<chain::Digest> last_good;

  // The message and its place: "MESSAGE (in FILE, line N)".
  std::string Describe() const;
};

// A break row (kChainBrokenEvent) met in the chain.
struct ChainRestart {
  RowLocation at;
  std::string reason;  // the row's content: the break it records
  // The problem it continues after, found again by this check; none when the damage can
  // no longer be seen (a log cut short whose head record was replaced since).
  std::optional<ChainProblem> problem;
};

// Where the chain stood when a file began, for cutting old files away without breaking it.
struct FileStart {
  std::string name;
  size_t rows = 0;                    // lines read from it
  bool clean = false;                 // no problem was open where it begins
  std::optional<chain::Digest> prev;  // the hash its first row continues from (when clean)
};

struct ChainCheck {
  size_t files = 0;    // audit files read
  size_t entries = 0;  // chained rows read
  // The hash of the last entry and its place (file, line), when the check ends with no
  // open problem; verification covers it from the last restart (or the start) on.
  std::optional<chain::Digest> head;
  RowLocation head_at;
  std::optional<ChainProblem> problem;  // the first problem no later break row records
  std::vector<ChainRestart> restarts;   // in chain order
  size_t entries_since_restart = 0;     // entries verified from the last restart on (all without one)
  size_t files_since_restart = 0;       // files from the last restart's file on
  std::optional<LogAnchor> anchor;      // where the kept chain starts, when retention removed older days
  std::vector<std::string> leftovers;   // files before the anchor's: left by an unfinished removal, not read
  bool head_recorded = false;           // a head record was found and the chain reached it
  std::vector<FileStart> file_starts;   // one per file, in chain order

  // Neither a problem nor a restart: the chain is whole.
  bool intact() const { return !problem && restarts.empty(); }
};

// Reads every audit file of dir (creating and changing nothing), verifies the chain and
// compares its end with the head record (head_record.h), starting from the record's
// anchor when there is one. Only listing the directory fails; every
// other fault is the check's problem. A problem stays open (later entries are read, not
// verified) until a break row continues from its last good hash.
Result<ChainCheck> CheckLogDirectory(const std::string& dir, ScanOptions options = {});

}  // namespace velmarine::audit
