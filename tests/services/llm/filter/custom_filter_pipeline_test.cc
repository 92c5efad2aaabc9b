#include "services/llm/filter/custom_filter_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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

// The pipeline, failing the test when there is an error.
std::shared_ptr<Pipeline> Built() {
  auto built = CustomFilterPipeline();
  EXPECT_TRUE(built.has_value()) << built.error().message();
  return built.value_or(nullptr);
}

TEST(CustomFilterPipeline, ReadsThePatternsAfreshOnEveryCall) {
  testing::TempHome home;
  EXPECT_EQ(Built(), nullptr);  // no config.yaml yet

  WriteConfig("custom_patterns:\n  - name: t1\n    regex: abc\n    action: redact\n");
  auto first = Built();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Apply("xabcx").text, "x[REDACTED:t1]x");

  WriteConfig(
      "custom_patterns:\n"
      "  - name: host\n    regex: 'db\\d+'\n    action: redact\n"
      "  - name: noise\n    regex: '^DEBUG'\n    action: remove\n");
  auto second = Built();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Apply("DEBUG x\nconnect db01 abc\n").text, "connect [REDACTED:host] abc\n");
}

TEST(CustomFilterPipeline, NoneWithoutPatterns) {
  testing::TempHome home;
  for (const char* yaml : {"custom_patterns: []\n", "custom_patterns: ~\n", "theme: dark\n"}) {
    WriteConfig(yaml);
    EXPECT_EQ(Built(), nullptr) << yaml;
  }
}

// Patterns that cannot be applied used to give no pipeline, exactly as no patterns did;
// now they are an error naming why, which the chat refuses to send on.
TEST(CustomFilterPipeline, PatternsThatCannotBeAppliedAreAnError) {
  testing::TempHome home;
  const std::string path = config::ConfigFilePath();
  const std::string prefix = "custom redaction patterns are not applied: ";
  struct Case {
    std::string yaml;  // empty: a directory where config.yaml belongs
    std::string error;
  };
  const Case cases[] = {
      {"custom_patterns:\n  - name: ok\n    regex: abc\n    action: redact\n"
       "  - name: bad\n    regex: '('\n    action: redact\n",
       prefix + "custom filter \"bad\": invalid regex: missing ): ("},
      {"custom_patterns: 7\n", prefix + "yaml: line 1: custom_patterns: want a sequence, got \"7\""},
      {"custom_patterns: [\n", prefix + path + ": yaml: line 2: end of sequence flow not found"},
      {"", prefix + path + ": not a regular file"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    if (c.yaml.empty()) {
      std::filesystem::create_directories(path);
    } else {
      WriteConfig(c.yaml);
    }
    auto built = CustomFilterPipeline();
    ASSERT_FALSE(built.has_value()) << c.yaml;
    EXPECT_EQ(built.error().message(), c.error);
  }
}

}  // namespace
}  // namespace velmarine::llm::filter
