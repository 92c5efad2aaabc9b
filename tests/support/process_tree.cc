#include "tests/support/process_tree.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace velmarine::testing {

namespace {

struct Stat {
  pid_t pid = 0;
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// The state, parent, group and session of the process whose /proc directory is dir.
std::optional<Stat> ReadStat(const std::filesystem::path& dir) {
  std::ifstream stat(dir / "stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "pid (comm) state ppid pgrp session ...": comm may hold spaces and parentheses, so
  // read after the last ')'.
  auto close = line.rfind(')');
  Stat s;
  s.pid = static_cast<pid_t>(std::stol(dir.filename().string()));
  if (close == std::string::npos ||
      std::sscanf(line.c_str() + close + 1, " %c %d %d %d", &s.state, &s.parent, &s.group, &s.session) != 4) {
    return std::nullopt;
  }
  return s;
}

// Every process /proc lists.
std::vector<Stat> AllProcesses() {
  std::vector<Stat> all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::optional<Stat> s = ReadStat(entry.path()); s.has_value()) all.push_back(*s);
  }
  return all;
}

std::multimap<pid_t, pid_t> ChildrenByParent() {
  std::multimap<pid_t, pid_t> children;
  for (const Stat& s : AllProcesses()) children.emplace(s.parent, s.pid);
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

pid_t ProcessGroupOf(pid_t pid) {
  std::optional<Stat> s = ReadStat(std::filesystem::path("/proc") / std::to_string(pid));
  return s.has_value() ? s->group : 0;
}

std::vector<pid_t> SessionMembers(pid_t sid) {
  std::vector<pid_t> members;
  for (const Stat& s : AllProcesses()) {
    if (s.session == sid && s.state != 'Z' && s.state != 'X') members.push_back(s.pid);
  }
  return members;
}

}  // namespace velmarine::testing
