// Canonical JSON (RFC 8785, the JSON Canonicalization Scheme) of a JSON text: the one
// spelling of a value that hashes reproducibly.
//
// Departures from RFC 8785, kept because stored audit rows depend on them: invalid UTF-8
// inside strings is repaired to U+FFFD (one per invalid byte) instead of rejected, and a
// key repeated within an object keeps its last value.
//
// Thread safety: a pure function; call from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::verify {

// The canonical bytes of exactly one JSON value (white space around it allowed).
// Errors: the parser's message for malformed text; "multiple JSON values";
// "number %q is not representable as finite IEEE-754".
Result<std::string> Canonicalize(std::string_view json_text);

// The ECMAScript Number::toString spelling of a finite double (as RFC 8785 requires).
std::string FormatNumber(double value);

}  // namespace velmarine::verify
