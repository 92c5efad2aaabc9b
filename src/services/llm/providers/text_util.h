// Small text helpers the adapters share.
#pragma once

#include <string>
#include <string_view>

namespace velmarine::llm {

// Removes ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
std::string_view TrimSpace(std::string_view text);

// text with every occurrence of secret replaced by "[redacted]" (text unchanged when
// secret is empty). Error texts quote server bodies, and some servers echo the key.
std::string Scrub(std::string text, std::string_view secret);

}  // namespace velmarine::llm
