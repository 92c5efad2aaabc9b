// Runs an external program from an argument list (never through a shell) and collects
// its output.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velmarine {

struct ProcessOptions {
  // Written to the program's standard input, which is then closed.
  std::string stdin_data;
  // Extra environment entries layered over the current environment.
  std::map<std::string, std::string> env;
  std::optional<std::string> working_dir;
};

struct ProcessResult {
  int exit_code = 0;  // the exit status; 128 + signal number when killed by a signal
  std::string stdout_text;
  std::string stderr_text;
};

// Runs argv[0] (looked up on PATH) with the given arguments and waits for it. When ctx
// ends first, the program (and its process group) is killed and the context's error is
// returned. A program that cannot be started fails with
// "exec: %q: <system text>". A non-zero exit is not an error: check exit_code.
Result<ProcessResult> RunProcess(const ContextPtr& ctx, const std::vector<std::string>& argv,
                                 const ProcessOptions& options = {});

// The paths execvp would try for name, in order: name itself when it holds a slash, else
// name in each directory of PATH, where an empty entry is the working directory (name
// as it is). Without PATH: /usr/local/bin:/usr/bin:/bin.
std::vector<std::string> ExecCandidates(const std::string& name);

}  // namespace velmarine
