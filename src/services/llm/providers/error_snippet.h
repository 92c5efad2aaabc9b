// A short view of an error response's body for an error message.
#pragma once

#include <string>

#include "services/llm/http/http_response.h"

namespace velmarine::llm {

// One read of at most 512 bytes, trimmed of white space; "(no body)" when empty.
std::string ErrorSnippet(ResponseBody* body);

}  // namespace velmarine::llm
