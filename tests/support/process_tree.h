// The processes a test or benchmark started, as /proc shows them: a program's children
// and all its descendants, and the executable each runs.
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

}  // namespace velmarine::testing
