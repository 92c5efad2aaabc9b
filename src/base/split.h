// Splitting text at a separator.
//
// Thread safety: pure functions.
#pragma once

#include <string_view>
#include <vector>

namespace velmarine {

// The pieces of text between separators, as Go's strings.Split cuts them: n separators
// give n + 1 pieces, empty ones included, so an empty text is one empty piece. The
// pieces point into text.
std::vector<std::string_view> SplitString(std::string_view text, char separator);

}  // namespace velmarine
