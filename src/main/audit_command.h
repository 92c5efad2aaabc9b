// `velmarine audit verify [DIR]`: checks the hash chain of the audit files.
#pragma once

#include <span>

namespace velmarine::main {

// Runs the audit command with the arguments after "audit"; returns the exit code.
int RunAuditCommand(std::span<char*> args);

}  // namespace velmarine::main
