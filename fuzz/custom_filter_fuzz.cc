// User patterns come from config.yaml and the /filter command: any pattern text, any
// action and any $-template must compile or be refused, and a compiled filter must take
// any text. The input is "regex\naction\ntext": the pattern's name is fixed, so the
// marker's literal part is known; "remove" may only drop lines, never add text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/llm/filter/custom_filter.h"

namespace {

std::string_view NextLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmarine::llm::filter;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string regex(NextLine(rest));
  const std::string action(NextLine(rest));
  auto filter = NewCustomFilter({{.name = "fuzz$1${x}$$", .regex = regex, .action = action}});
  if (!filter.has_value()) return 0;
  FilterResult result = (*filter)->Apply(rest);
  if (!result.status.has_value()) std::abort();
  if (action == "remove" && result.text.size() > rest.size()) std::abort();
  if (action != "redact" && action != "remove" && result.text != rest) std::abort();
  return 0;
}
