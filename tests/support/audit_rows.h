// Reads the audit rows a run of the executable left in a data directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmarine::testing {

// Every row of the audit files (audit-*.jsonl*) of a log directory, in file-name order.
inline std::vector<nlohmann::json> AuditRowsIn(const std::filesystem::path& logs) {
  std::vector<nlohmann::json> rows;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(logs, ec)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("audit-") && name.find(".jsonl") != std::string::npos) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
    }
  }
  return rows;
}

// Every row of the audit files under home's data directory, in file order.
inline std::vector<nlohmann::json> AuditRows(const std::string& home) {
  return AuditRowsIn(std::filesystem::path(home) / ".velmarine" / "logs");
}

// The rows of one audit event, in file order.
inline std::vector<nlohmann::json> AuditRowsOf(const std::string& home, const std::string& event) {
  std::vector<nlohmann::json> found;
  for (auto& row : AuditRows(home)) {
    if (row.value("event", "") == event) found.push_back(std::move(row));
  }
  return found;
}

}  // namespace velmarine::testing
