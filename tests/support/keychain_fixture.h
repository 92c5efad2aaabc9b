// A private HOME that is also the working directory (keychain_debug.log is written
// there), with the data directory the client is given inside it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "tests/support/temp_home.h"

namespace velmarine::keychain {

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(home_.path());
    config_dir_ = JoinPath(home_.path(), ".velmarine");
  }
  void TearDown() override { std::filesystem::current_path(old_cwd_); }

  std::string keyring_dir() const { return JoinPath(config_dir_, "keyring"); }
  std::string hash_path() const { return JoinPath(config_dir_, "master_password.hash"); }
  std::string debug_log() const { return JoinPath(home_.path(), "keychain_debug.log"); }

  static mode_t Mode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    auto text = ReadFile(debug_log());
    if (!text) return lines;
    size_t start = 0;
    for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text->substr(start, nl - start));
    }
    return lines;
  }

  velmarine::testing::TempHome home_;
  std::filesystem::path old_cwd_;
  std::string config_dir_;
};

}  // namespace velmarine::keychain
