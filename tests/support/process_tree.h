// The processes a test or benchmark started, as /proc shows them: a program's children
// and all its descendants, the executable each runs, and the process group and session
// each belongs to.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace velmarine::testing {

// The direct children of parent.
std::vector<pid_t> ChildrenOf(pid_t parent);
// root and every process below it, parents before their children.
std::vector<pid_t> WithDescendants(pid_t root);
// The file name of the executable pid runs ("bash"), or empty when it is gone.
std::string ExecutableName(pid_t pid);
// The process group of pid, or 0 when it is gone.
pid_t ProcessGroupOf(pid_t pid);
// The processes of session sid that have not ended (zombies do not count): what is left
// of a terminal's shell, its jobs and their children.
std::vector<pid_t> SessionMembers(pid_t sid);

}  // namespace velmarine::testing
