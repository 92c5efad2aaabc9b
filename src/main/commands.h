// The two ways to start the application, as commands of the executable. Each takes the
// arguments after its own name; extras are bound objects of a test build.
#pragma once

#include <span>

#include "main/application.h"

namespace velmarine::main {

// Opens the window. Without a display: "Error: ..." on standard error and status 0.
int WindowCommand(std::span<char*> args, const ApplicationOptions& options);

// velmarine --serve [--port N]: browser mode on 127.0.0.1.
int ServeCommand(std::span<char*> args, const ApplicationOptions& options);

}  // namespace velmarine::main
