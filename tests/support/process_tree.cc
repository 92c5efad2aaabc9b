#include "tests/support/process_tree.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace velmarine::testing {

namespace {

// Every process's parent, read from /proc/<pid>/stat.
std::multimap<pid_t, pid_t> ChildrenByParent() {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'.
    auto close = line.rfind(')');
    char state = 0;
    pid_t parent = 0;
    if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    children.emplace(parent, static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

}  // namespace

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> found;
  auto tree = ChildrenByParent();
  auto [begin, end] = tree.equal_range(parent);
  for (auto it = begin; it != end; ++it) found.push_back(it->second);
  return found;
}

std::vector<pid_t> WithDescendants(pid_t root) {
  auto tree = ChildrenByParent();
  std::vector<pid_t> all = {root};
  for (size_t i = 0; i < all.size(); ++i) {
    auto [begin, end] = tree.equal_range(all[i]);
    for (auto it = begin; it != end; ++it) all.push_back(it->second);
  }
  return all;
}

std::string ExecutableName(pid_t pid) {
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? std::string() : target.filename().string();
}

}  // namespace velmarine::testing
