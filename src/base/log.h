// The process's standard log: a few warnings and notes on standard error, each a message
// with key-value attributes ("time=... level=WARN msg=... key=value").
//
// Never pass a secret as an attribute. Thread safety: lines from different threads do
// not interleave.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmarine {

using LogAttrs = std::vector<std::pair<std::string, std::string>>;

void LogInfo(std::string_view message, const LogAttrs& attrs = {});
void LogWarn(std::string_view message, const LogAttrs& attrs = {});
void LogError(std::string_view message, const LogAttrs& attrs = {});

}  // namespace velmarine
