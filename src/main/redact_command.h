// `velmarine redact [--counts] [FILE]`: the chat redaction chain as a command-line tool.
#pragma once

#include <span>

namespace velmarine::cli {

// Runs the command with the arguments after "redact"; returns the exit status.
int RunRedact(std::span<char*> args);

}  // namespace velmarine::cli
