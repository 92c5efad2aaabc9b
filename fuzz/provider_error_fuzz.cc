// A model service's error body is outside input: the vendor message read from it must
// never fail, stay within three bytes per body byte (invalid UTF-8 becomes U+FFFD), and
// the error built from it must never carry the API key, whatever the body echoes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/llm/providers/api_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmarine::llm;
  constexpr std::string_view kKey = "sk-fuzz-0123456789abcdefghij";
  std::string body(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] % 2 == 0) body.insert(size / 2, kKey);  // a server that echoes the key
  const std::string message = ApiErrorMessage(body);
  if (message.size() > 3 * body.size() + 64) std::abort();
  const int status = size > 1 ? 400 + data[1] % 200 : 500;
  const velmarine::Error error = ApiStatusError("openai", status, "Status", message, kKey);
  if (error.message().find(kKey) != std::string::npos) std::abort();
  return 0;
}
