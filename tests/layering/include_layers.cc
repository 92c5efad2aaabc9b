#include "tests/layering/include_layers.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

namespace velmarine::layering {

namespace {

bool IsSourceFile(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".h" || ext == ".cc" || ext == ".inc";
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// True when folder is `prefix` or lies under it.
bool Within(const std::string& folder, const std::string& prefix) {
  return folder == prefix || folder.starts_with(prefix + "/");
}

// The module graph with what the checks ask of it: a module's place from the bottom,
// the modules its DEPS reach, and the module that owns a folder.
class Layers {
 public:
  explicit Layers(const ModuleGraph& graph) : graph_(graph) {
    for (size_t i = 0; i < graph.modules.size(); ++i) {
      rank_[graph.modules[i].name] = i;
      by_folder_[graph.modules[i].folder] = &graph.modules[i];
    }
  }

  const Module* OwnerOf(const std::string& file) const {
    auto it = by_folder_.find(FolderOf(file));
    return it == by_folder_.end() ? nullptr : it->second;
  }

  size_t RankOf(const Module& module) const { return rank_.at(module.name); }

  // Every module reachable through DEPS from `module`, not counting itself.
  const std::set<std::string>& Reach(const Module& module) const {
    auto cached = reach_.find(module.name);
    if (cached != reach_.end()) return cached->second;
    std::set<std::string> seen;
    std::vector<std::string> todo(module.deps.begin(), module.deps.end());
    while (!todo.empty()) {
      std::string name = todo.back();
      todo.pop_back();
      if (!seen.insert(name).second) continue;
      auto rank = rank_.find(name);
      if (rank == rank_.end()) continue;
      for (const std::string& dep : graph_.modules[rank->second].deps) todo.push_back(dep);
    }
    return reach_.emplace(module.name, std::move(seen)).first->second;
  }

 private:
  const ModuleGraph& graph_;
  std::map<std::string, size_t> rank_;
  std::map<std::string, const Module*> by_folder_;
  mutable std::map<std::string, std::set<std::string>> reach_;
};

std::optional<std::string> ForbiddenReason(const std::vector<ForbiddenEdge>& forbidden, const Module& from,
                                           const Module& to) {
  for (const ForbiddenEdge& edge : forbidden) {
    if (Within(from.folder, edge.from) && Within(to.folder, edge.to)) {
      return edge.from + "/ must not include " + edge.to + "/";
    }
  }
  return std::nullopt;
}

}  // namespace

Result<ModuleGraph> ParseModuleGraph(std::istream& in) {
  ModuleGraph graph;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    Module module;
    if (!(words >> module.name)) continue;
    if (!(words >> module.folder)) {
      return Fail("module graph line " + std::to_string(number) + " names no folder");
    }
    for (std::string dep; words >> dep;) module.deps.push_back(dep);
    graph.modules.push_back(std::move(module));
  }
  if (graph.modules.empty()) return Fail("module graph names no module");
  return graph;
}

std::vector<std::string> ListSourceFiles(const std::filesystem::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && IsSourceFile(entry.path())) {
      files.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<QuotedInclude> ScanIncludes(const std::filesystem::path& root) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<QuotedInclude> includes;
  for (const std::string& file : ListSourceFiles(root)) {
    std::ifstream in(root / file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      std::smatch match;
      if (std::regex_search(line, match, kInclude)) includes.push_back({file, number, match[1].str()});
    }
  }
  return includes;
}

std::vector<Violation> CheckLayers(const ModuleGraph& graph, const std::vector<ForbiddenEdge>& forbidden,
                                   const std::vector<std::string>& files, const std::vector<QuotedInclude>& includes) {
  const Layers layers(graph);
  std::vector<Violation> violations;
  for (const std::string& file : files) {
    if (layers.OwnerOf(file) == nullptr) {
      violations.push_back({file, 0, "lies in " + FolderOf(file) + "/, which is no module's folder"});
    }
  }
  for (const QuotedInclude& include : includes) {
    const Module* from = layers.OwnerOf(include.file);
    if (from == nullptr) continue;  // reported above
    const Module* to = layers.OwnerOf(include.header);
    auto report = [&](const std::string& message) {
      violations.push_back({include.file, include.line, "includes \"" + include.header + "\": " + message});
    };
    if (to == nullptr) {
      report("no module holds " + FolderOf(include.header) + "/");
      continue;
    }
    if (to == from) continue;
    if (auto reason = ForbiddenReason(forbidden, *from, *to)) {
      report(*reason);
    } else if (layers.RankOf(*to) > layers.RankOf(*from)) {
      report("runs upward: " + to->name + " is listed above " + from->name);
    } else if (!layers.Reach(*from).contains(to->name)) {
      report(to->name + " is not among the DEPS that " + from->name + " reaches");
    }
  }
  return violations;
}

}  // namespace velmarine::layering
