#include "services/llm/filter/custom_filter_pipeline.h"

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "services/config/config_file.h"
#include "tests/support/temp_home.h"

namespace velmarine::llm::filter {
namespace {

void WriteConfig(const std::string& yaml) {
  const std::string path = config::ConfigFilePath();
  ASSERT_TRUE(MakeDirs(path.substr(0, path.rfind('/')), 0700).has_value());
  ASSERT_TRUE(WriteFileAtomic(path, yaml, 0644).has_value());
}

TEST(CustomFilterPipeline, ReadsThePatternsAfreshOnEveryCall) {
  testing::TempHome home;
  EXPECT_EQ(CustomFilterPipeline(), nullptr);  // no config.yaml yet

  WriteConfig("custom_patterns:\n  - name: t1\n    regex: abc\n    action: redact\n");
  auto first = CustomFilterPipeline();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Apply("xabcx").text, "x[REDACTED:t1]x");

  WriteConfig(
      "custom_patterns:\n"
      "  - name: host\n    regex: 'db\\d+'\n    action: redact\n"
      "  - name: noise\n    regex: '^DEBUG'\n    action: remove\n");
  auto second = CustomFilterPipeline();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Apply("DEBUG x\nconnect db01 abc\n").text, "connect [REDACTED:host] abc\n");
}

TEST(CustomFilterPipeline, NoneWithoutUsablePatterns) {
  testing::TempHome home;
  const char* configs[] = {
      "custom_patterns: []\n",
      "custom_patterns:\n  - name: ok\n    regex: abc\n    action: redact\n  - name: bad\n    regex: '('\n    action: "
      "redact\n",
      "custom_patterns: 7\n",  // the wrong type: the configuration does not load
  };
  for (const char* yaml : configs) {
    WriteConfig(yaml);
    EXPECT_EQ(CustomFilterPipeline(), nullptr) << yaml;
  }
}

}  // namespace
}  // namespace velmarine::llm::filter
