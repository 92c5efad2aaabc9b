// Runs `velmarine audit verify` as the real executable on a log directory.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/process.h"

namespace velmarine::audit::testing {

inline ProcessResult RunAuditVerify(const std::string& binary, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {binary, "audit", "verify"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = RunProcess(Context::WithTimeout(Context::Background(), std::chrono::seconds(120)), argv);
  if (!run.has_value()) return ProcessResult{.exit_code = -1, .stderr_text = run.error().message()};
  return *run;
}

}  // namespace velmarine::audit::testing
