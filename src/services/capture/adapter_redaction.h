// The redaction every capture adapter applies to captured text: ANSI sequences, then
// credentials, with fresh filters per call. When the chain fails, the text is returned
// as captured.
#pragma once

#include <string>
#include <string_view>

namespace velmarine::capture {

std::string RedactCaptured(std::string_view text);

// The same for text joined from a screen's rows where some soft wraps may be unmarked (a
// program that draws a long line row by row with cursor moves leaves no wrap to see):
// a credential split by a line feed inside a run of token characters is found too.
std::string RedactCapturedRows(std::string_view text);

}  // namespace velmarine::capture
