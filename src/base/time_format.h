// Time texts in the forms Velmarine writes: RFC 3339 with the local offset, and the
// compact stamps used in file names.
#pragma once

#include <chrono>
#include <string>

namespace velmarine {

using SystemTime = std::chrono::system_clock::time_point;

// "2006-01-02T15:04:05-07:00" in local time; "Z" when the local offset is zero.
std::string FormatRFC3339(SystemTime t);
// As FormatRFC3339 with the fraction of the second, trailing zeros dropped
// ("2006-01-02T15:04:05.123-07:00"; no fraction when it is zero).
std::string FormatRFC3339Nano(SystemTime t);
// Exactly three fraction digits ("2006-01-02T15:04:05.000-07:00"), local time: the
// stamp of log lines.
std::string FormatRFC3339Milli(SystemTime t);
// The same two forms in UTC ("...Z").
std::string FormatRFC3339UTC(SystemTime t);
std::string FormatRFC3339NanoUTC(SystemTime t);
// strftime-style formatting in local time or UTC (for file-name stamps).
std::string FormatLocal(SystemTime t, const char* strftime_format);
std::string FormatUTC(SystemTime t, const char* strftime_format);

}  // namespace velmarine
