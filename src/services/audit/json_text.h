// JSON text pieces the audit rows and the hashed audit payload share: one string
// spelling for both, so that a row read back yields exactly the strings that were hashed.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmarine::audit {

// Appends text as a JSON string in the canonical spelling: only '"', '\\' and control
// characters below U+0020 are escaped (\b \t \n \f \r, others as \u00xx); every byte of
// invalid UTF-8 becomes U+FFFD. Canonicalising the result gives the same bytes back.
void AppendJsonString(std::string& out, std::string_view text);

// Appends an integer as canonical JSON writes it: its decimal digits while it is exact
// as a double, otherwise the nearest double in ECMAScript form.
void AppendCanonicalInteger(std::string& out, int64_t value);

// Appends an integer in plain decimal.
void AppendInteger(std::string& out, int64_t value);

// True when a sorts before b as sequences of UTF-16 code units (invalid UTF-8 bytes
// count as U+FFFD), the member order of canonical JSON.
bool Utf16Less(std::string_view a, std::string_view b);

}  // namespace velmarine::audit
