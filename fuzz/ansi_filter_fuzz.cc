// The ANSI filter must accept any bytes, never grow the text, and remove exactly what an
// unanchored left-to-right scan with its pattern removes (it only tries the pattern where
// a sequence can start, so this checks that shortcut against the plain scan).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/llm/filter/ansi_filter.h"
#include "services/llm/filter/replace_all.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmarine::llm::filter;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  ANSIFilter filter;
  FilterResult result = filter.Apply(input);
  if (!result.status.has_value()) std::abort();
  if (result.text.size() > input.size()) std::abort();
  std::string scanned;
  if (ReplaceAllLiteral(AnsiPattern(), input, "", scanned) == 0) scanned.assign(input);
  if (scanned != result.text) std::abort();
  return 0;
}
