// A private data directory for config tests, with helpers to put text into config.yaml
// and read it back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "services/config/config_dir.h"
#include "services/config/config_file.h"
#include "tests/support/temp_home.h"

namespace velmarine::config {

class ConfigFileTest : public ::testing::Test {
 protected:
  void WriteConfig(const std::string& text) {
    ASSERT_TRUE(MakeDirs(ConfigDir(), 0700).has_value());
    ASSERT_TRUE(WriteFileAtomic(ConfigFilePath(), text, 0644).has_value());
  }
  std::string ReadConfig() {
    auto text = ReadFile(ConfigFilePath());
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  }

  testing::TempHome home_;
};

}  // namespace velmarine::config
