// The filter contract of the redaction chain: every filter takes a text and returns the
// new text, never changing its input in place.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmarine::llm::filter {

// What a filter returns: the new text and, when the filter failed, its error. A failing
// filter still returns the text it produced, so a pipeline can hand it on with the error.
struct FilterResult {
  std::string text;
  Status status;
};

// Thread safety: each implementation states whether Apply may run concurrently.
class Filter {
 public:
  virtual ~Filter() = default;
  // The filtered copy of text. On failure, status holds the error and text what the
  // filter made of its input so far (often the input unchanged).
  virtual FilterResult Apply(std::string_view text) = 0;
};

// The marker that replaces a redacted span: "[REDACTED:" + name + "]".
std::string RedactionMarker(std::string_view name);

}  // namespace velmarine::llm::filter
