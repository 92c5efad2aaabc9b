// Canonical JSON (RFC 8785, the JSON Canonicalization Scheme) of a JSON text: the one
// spelling of a value that hashes reproducibly.
//
// Departures from RFC 8785, kept because stored audit rows depend on them: invalid UTF-8
// inside strings is repaired to U+FFFD (one per invalid byte) instead of rejected, and a
// key repeated within an object keeps its last value. A \u escape of a lone surrogate is
// also written as U+FFFD: the output is UTF-8, which cannot hold a lone surrogate.
//
// Thread safety: a pure function; call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::verify {

// The canonical bytes of exactly one JSON value (white space around it allowed).
// Errors: "invalid JSON at byte N: ..." for malformed text (N counts from 0);
// "multiple JSON values"; "number %q is not representable as finite IEEE-754" for the
// first such number in input order that is not dropped as a duplicate member.
Result<std::string> Canonicalize(std::string_view json_text);

// The ECMAScript Number::toString spelling of a finite double (as RFC 8785 requires).
// NaN and the infinities, which no JSON text holds, are spelled as ECMAScript spells them.
std::string FormatNumber(double value);

// Appends text as a canonical JSON string (quotes included), with the escapes above and
// each byte of invalid UTF-8 written as U+FFFD. For building JSON text from raw fields.
void AppendCanonicalString(std::string& out, std::string_view text);

// Arrays and objects nested deeper than this are rejected, so hostile input costs
// bounded memory.
inline constexpr int kMaxNestingDepth = 10000;

}  // namespace velmarine::verify
