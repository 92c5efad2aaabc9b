// Verification of an audit hash chain, entry by entry, and the read-only check of a log
// directory that start-up and `velmarine audit verify` share.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "chain/entry.h"
#include "services/audit/chain_scanner.h"

namespace velmarine::audit {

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

struct ChainCheck {
  size_t files = 0;                    // audit files read
  size_t entries = 0;                  // chained rows read
  std::optional<chain::Digest> head;   // hash of the last entry (valid chains only)
  std::optional<std::string> problem;  // the verification message when invalid
  RowLocation problem_at;              // the row the problem names
};

// Reads every audit file of dir (creating and changing nothing) and verifies the chain.
// A read error wins over a verification problem found before it, as when the whole
// chain is read first; error_at, when given, receives the row a read error names.
Result<ChainCheck> CheckLogDirectory(const std::string& dir, RowLocation* error_at = nullptr, ScanOptions options = {});

}  // namespace velmarine::audit
