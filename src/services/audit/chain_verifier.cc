#include "services/audit/chain_verifier.h"

#include <algorithm>

#include "base/format.h"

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

Result<ChainCheck> CheckLogDirectory(const std::string& dir, RowLocation* error_at, ScanOptions options) {
  ASSIGN_OR_RETURN(auto scanner, ChainScanner::Open(dir, options));
  ChainVerifier verifier;
  ChainCheck check;
  check.files = scanner->files().size();
  while (true) {
    auto entry = scanner->Next();
    if (!entry) {
      if (error_at != nullptr) *error_at = scanner->location();
      return Fail(std::move(entry).error());
    }
    const std::optional<chain::Entry>& item = *entry;
    if (!item) break;
    ++check.entries;
    if (verifier.valid() && !verifier.Add(*item)) check.problem_at = scanner->location();
  }
  check.head = verifier.head();
  check.problem = verifier.problem();
  return check;
}

}  // namespace velmarine::audit
