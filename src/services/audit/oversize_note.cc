#include "services/audit/oversize_note.h"

#include <openssl/evp.h>

#include "base/format.h"
#include "services/audit/digest_hex.h"

namespace velmarine::audit {

AuditEntry OversizeNote(const AuditEntry& entry) {
  chain::Digest digest{};
  unsigned int size = 0;
  // The note says "unknown" when the digest call fails or returns an unexpected length.
  std::string hash = "unknown";
  if (EVP_Digest(entry.content.data(), entry.content.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1 &&
      size == digest.size()) {
    hash = DigestHex(digest);
  }
  AuditEntry note = entry;
  note.content = Sprintf("not recorded: the content of %d bytes is too large for the audit log; its SHA-256 is %s",
                         entry.content.size(), hash);
  note.outcome = kOversizeOutcome;
  return note;
}

}  // namespace velmarine::audit
