// The audit file reader on arbitrary file contents: it must end in the chain or in one of
// its stated errors, read the same whatever its chunk size, and every row it accepts must
// hash a payload that is canonical JSON and survives being written and read again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "services/audit/audit_entry.h"
#include "services/audit/audit_row.h"
#include "services/audit/chain_scanner.h"
#include "services/audit/json_text.h"
#include "verify/canonical_json.h"

namespace {

using velmarine::audit::AuditRowDecoder;
using velmarine::audit::kRowPadding;

const std::string& Dir() {
  // Never destroyed, so the exit handler can still use it.
  static const std::string* dir = [] {
    auto* tmpl =
        new std::string((access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/audit-fuzz-XXXXXX"));
    if (mkdtemp(tmpl->data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(Dir()); });
    return tmpl;
  }();
  return *dir;
}

bool StatedError(const std::string& message) {
  for (std::string_view prefix : {"audit: decode log row: ", "audit: decode chained row: ", "audit: scan log rows in ",
                                  "audit: canonicalize chained row: "}) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

// Each accepted row: its hashed payload is canonical, and writing it again reads back the same.
void CheckRows(std::string_view content) {
  AuditRowDecoder decoder;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    std::string line(content.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t length = line.size();
    line.append(kRowPadding, '\0');
    auto row = decoder.Decode(std::string_view(line).substr(0, length));
    if (!row) {
      if (!StatedError(row.error().message())) std::abort();
      return;
    }
    std::string payload = velmarine::audit::CanonicalAuditPayload(*row);
    auto canonical = velmarine::verify::Canonicalize(payload);
    if (!canonical || *canonical != payload) std::abort();

    std::string again;
    velmarine::audit::AppendAuditRow(again, *row, std::chrono::system_clock::now());
    size_t again_length = again.size() - 1;
    again.append(kRowPadding, '\0');
    auto reread = decoder.Decode(std::string_view(again).substr(0, again_length));
    if (!reread) std::abort();
    if (velmarine::audit::CanonicalAuditPayload(*reread) != payload) std::abort();
    if (reread->payload != row->payload || reread->prev_hash != row->prev_hash) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view content(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(Dir() + "/audit-2025-06-30.jsonl", std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  auto whole = velmarine::audit::ReadChainEntries(Dir());
  size_t chunk = size == 0 ? 1 : 1 + data[0] % 61;
  auto split = velmarine::audit::ReadChainEntries(Dir(), {.chunk_bytes = chunk});
  if (whole.has_value() != split.has_value()) std::abort();
  if (whole) {
    if (whole->size() != split->size()) std::abort();
    for (size_t i = 0; i < whole->size(); ++i) {
      const auto& a = (*whole)[i];
      const auto& b = (*split)[i];
      if (a.type != b.type || a.payload != b.payload || a.prev_hash != b.prev_hash) std::abort();
    }
  } else {
    if (whole.error().message() != split.error().message()) std::abort();
    if (!StatedError(whole.error().message())) std::abort();
  }
  CheckRows(content);

  // Any bytes as a string: the spelling is already canonical.
  std::string quoted;
  velmarine::audit::AppendJsonString(quoted, content);
  auto canonical = velmarine::verify::Canonicalize(quoted);
  if (!canonical || *canonical != quoted) std::abort();
  return 0;
}
