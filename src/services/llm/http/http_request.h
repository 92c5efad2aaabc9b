// One HTTP request as the adapters build it and the transports send it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"

namespace velmarine::llm {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  // The request's lifetime: ending it aborts the transfer, body reads included. Null
  // means a background context.
  ContextPtr context;
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
};

}  // namespace velmarine::llm
