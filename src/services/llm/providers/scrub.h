// Keeping the API key out of the error texts of the adapters.
#pragma once

#include <string>
#include <string_view>

namespace velmarine::llm {

// text with every occurrence of secret replaced by "[redacted]" (text unchanged when
// secret is empty). Error texts quote server bodies, and some servers echo the key.
std::string Scrub(std::string text, std::string_view secret);

}  // namespace velmarine::llm
