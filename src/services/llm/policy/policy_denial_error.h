// The error of a request the LLM policy refuses.
#pragma once

#include <string>

#include "base/error.h"

namespace velmarine::llm::policy {

struct PolicyDenialError final : ErrorDetail {
  std::string resource;        // the provider id, or "provider/model"
  std::string bundle_version;  // copied from the bundle in force
  std::string key_id;
  std::string org;
  std::string message;  // the error text

  std::string Message() const override { return message; }
};

}  // namespace velmarine::llm::policy
