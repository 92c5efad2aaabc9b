// Go-syntax durations: "300ms", "-1.5h", "2h45m", "1ns". Units ns, us, µs (U+00B5),
// μs (U+03BC), ms, s, m, h; an optional sign; "0" alone is zero.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine {

// Parses a duration text; fails with Go's messages ("time: invalid duration %q",
// "time: missing unit in duration %q", "time: unknown unit %q in duration %q").
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);
// Go's Duration.String form ("1h0m0s", "1.5s", "300ms", "0s").
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace velmarine
