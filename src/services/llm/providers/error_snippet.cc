#include "services/llm/providers/error_snippet.h"

#include <array>

#include "base/ascii.h"
#include "base/utf8.h"

namespace velmarine::llm {

std::string ErrorSnippet(ResponseBody* body) {
  constexpr size_t kSnippetBytes = 512;
  std::array<char, kSnippetBytes> buffer{};
  size_t n = 0;
  if (body != nullptr) {
    // A single read, as much as it brings; a failed read counts as no body.
    if (auto read = body->Read(buffer.data(), buffer.size()); read.has_value()) n = *read;
  }
  std::string_view text = TrimAsciiWhitespace(std::string_view(buffer.data(), n));
  if (text.empty()) return "(no body)";
  return RepairUtf8(text);
}

}  // namespace velmarine::llm
