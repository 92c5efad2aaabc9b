// The redaction every capture adapter applies to captured text: ANSI sequences, then
// credentials, with fresh filters per call. When the chain fails, the text is returned
// as captured.
#pragma once

#include <string>
#include <string_view>

namespace velmarine::capture {

std::string RedactCaptured(std::string_view text);

}  // namespace velmarine::capture
