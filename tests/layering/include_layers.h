// The include-layer check: every quoted #include of a source tree, measured against the
// module graph the build declares. A module may include its own headers and those of
// modules its DEPS reach (directly or through other modules); it may never include a
// module listed above it in the graph, and a few pairs are ruled out by name whatever
// the DEPS say.
#pragma once

#include <filesystem>
#include <istream>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace velmarine::layering {

struct Module {
  std::string name;
  std::string folder;  // relative to the source root, "services/terminal"
  std::vector<std::string> deps;
};

// Modules from the bottom of the graph up, as the build lists them.
struct ModuleGraph {
  std::vector<Module> modules;
};

// Reads the build's graph: one module a line, "name folder dep dep ...".
Result<ModuleGraph> ParseModuleGraph(std::istream& in);

// A pair ruled out by name: no file of a module in `from` (a folder and everything
// under it) may include a header of a module in `to`.
struct ForbiddenEdge {
  std::string from;
  std::string to;
};

struct QuotedInclude {
  std::string file;  // relative to the source root
  int line = 0;
  std::string header;  // as written between the quotes
};

// Every quoted #include of every .h, .cc and .inc file under root, in path order.
std::vector<QuotedInclude> ScanIncludes(const std::filesystem::path& root);

struct Violation {
  std::string file;
  int line = 0;
  std::string message;

  std::string Text() const { return file + ":" + std::to_string(line) + ": " + message; }
};

// Files that belong to no module, includes of headers that belong to no module, and
// includes that run upward, leave the DEPS closure or cross a forbidden edge.
// `files` are every source file under the root, to find files outside any module.
std::vector<Violation> CheckLayers(const ModuleGraph& graph, const std::vector<ForbiddenEdge>& forbidden,
                                   const std::vector<std::string>& files, const std::vector<QuotedInclude>& includes);

// Source files (.h, .cc, .inc) under root, relative to it, in path order.
std::vector<std::string> ListSourceFiles(const std::filesystem::path& root);

}  // namespace velmarine::layering
