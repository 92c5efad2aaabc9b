// "/filter" on a real config.yaml in a private HOME, and the text preview it affects.
#include "services/chat/filter_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "services/chat/filter_text.h"
#include "services/chat/llm_service.h"
#include "services/config/config_file.h"
#include "tests/support/temp_home.h"

namespace velmarine::services {
namespace {

class FilterCommandTest : public ::testing::Test {
 protected:
  // Runs a line with a rebuilder that counts its calls; the reply, or "error: " and the
  // error text.
  std::string Run(std::string_view line) {
    Result<std::string> reply = FilterCommand(line, [this] { ++rebuilds_; });
    return reply.has_value() ? *reply : "error: " + reply.error().message();
  }

  std::vector<config::CustomPattern> Patterns() {
    auto cfg = config::LoadAppConfig();
    EXPECT_TRUE(cfg.has_value());
    return cfg->custom_patterns.value_or(std::vector<config::CustomPattern>{});
  }

  void WriteConfig(const std::string& yaml) {
    std::filesystem::create_directories(home_.path() + "/.velmarine");
    std::ofstream(config::ConfigFilePath()) << yaml;
  }

  velmarine::testing::TempHome home_;
  int rebuilds_ = 0;
};

TEST_F(FilterCommandTest, UsageAndValidationRepliesChangeNothing) {
  struct Case {
    std::string line;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"/filter", "Usage: /filter add <name> <regex> <action> | /filter list | /filter remove <name>"},
      {"  /filter   ", "Usage: /filter add <name> <regex> <action> | /filter list | /filter remove <name>"},
      {"/filter list", "No custom filter patterns configured."},
      {"/filter add t1 abc", "Usage: /filter add <name> <regex> <action>\nAction: redact | remove"},
      {"/filter add t1 abc mask", "Invalid action \"mask\". Use 'redact' or 'remove'."},
      {"/filter add t1 abc Redact", "Invalid action \"Redact\". Use 'redact' or 'remove'."},
      {"/filter add t1 ( redact", "Invalid regex \"(\": missing ): ("},
      {"/filter remove", "Usage: /filter remove <name>"},
      {"/filter remove t1", "Pattern \"t1\" not found."},
      {"/filter ADD t1 abc redact", "Unknown subcommand. Use: /filter add | /filter list | /filter remove"},
      {"/filter LIST", "Unknown subcommand. Use: /filter add | /filter list | /filter remove"},
      {"/filter REMOVE t1", "Unknown subcommand. Use: /filter add | /filter list | /filter remove"},
      {"/filter frob", "Unknown subcommand. Use: /filter add | /filter list | /filter remove"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
  EXPECT_FALSE(std::filesystem::exists(config::ConfigFilePath()));
  EXPECT_EQ(rebuilds_, 0);
}

TEST_F(FilterCommandTest, AddListAndRemoveRewriteTheListAndRebuildTheCapturePipeline) {
  config::AppConfig cfg = config::DefaultAppConfig();
  cfg.theme = "light";
  ASSERT_TRUE(config::SaveAppConfig(cfg).has_value());

  EXPECT_EQ(Run("/filter add t1 abc redact"), "Added filter pattern \"t1\" (/abc/ redact).");
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_EQ(FilterText("xabcx").value_or("?"), "x[REDACTED:t1]x");

  // Extra fields are ignored; the "remove" action drops matching lines.
  EXPECT_EQ(Run("/filter\tadd  t2 ^secret remove trailing words"), "Added filter pattern \"t2\" (/^secret/ remove).");
  EXPECT_EQ(FilterText("keep\nsecret line\nabc").value_or("?"), "keep\n[REDACTED:t1]");
  EXPECT_EQ(Run("/filter list"), "Custom filter patterns:\n  - t1: /abc/ (redact)\n  - t2: /^secret/ (remove)\n");

  EXPECT_EQ(Run("/filter add t1 other redact"), "Pattern \"t1\" already exists. Remove it first.");
  EXPECT_EQ(rebuilds_, 2);
  EXPECT_EQ(Patterns().size(), 2u);

  EXPECT_EQ(Run("/filter remove t1"), "Removed filter pattern \"t1\".");
  EXPECT_EQ(rebuilds_, 3);
  EXPECT_EQ(Patterns(), (std::vector<config::CustomPattern>{{"t2", "^secret", "remove"}}));
  EXPECT_EQ(FilterText("xabcx").value_or("?"), "xabcx");
  EXPECT_EQ(config::LoadAppConfig()->theme, "light") << "other settings are kept";
}

TEST_F(FilterCommandTest, RemoveTakesEveryPatternOfThatName) {
  config::AppConfig cfg = config::DefaultAppConfig();
  cfg.custom_patterns = {{"dup", "a", "redact"}, {"keep", "b", "redact"}, {"dup", "c", "remove"}};
  ASSERT_TRUE(config::SaveAppConfig(cfg).has_value());
  EXPECT_EQ(Run("/filter remove dup"), "Removed filter pattern \"dup\".");
  EXPECT_EQ(Patterns(), (std::vector<config::CustomPattern>{{"keep", "b", "redact"}}));
}

// The preview used to show the text with no custom pattern applied, as if the bad one
// were simply absent; it now refuses, as the chat does.
TEST_F(FilterCommandTest, HandWrittenBadPatternStopsThePreviewButIsStillListed) {
  WriteConfig(
      "custom_patterns:\n  - name: good\n    regex: abc\n    action: redact\n"
      "  - name: bad\n    regex: \"(\"\n    action: redact\n");
  auto preview = FilterText("abc");
  ASSERT_FALSE(preview.has_value());
  EXPECT_EQ(preview.error().message(),
            "custom redaction patterns are not applied: custom filter \"bad\": invalid regex: missing ): (");
  EXPECT_EQ(Run("/filter list"), "Custom filter patterns:\n  - good: /abc/ (redact)\n  - bad: /(/ (redact)\n");
  EXPECT_EQ(Run("/filter remove bad"), "Removed filter pattern \"bad\".");
  EXPECT_EQ(FilterText("abc").value_or("?"), "[REDACTED:good]");
}

TEST_F(FilterCommandTest, LoadFailureFailsEverySubcommandButTheBareWord) {
  WriteConfig("font_size: [not, a, number]\n");
  for (const char* line : {"/filter list", "/filter add t1 abc redact", "/filter remove t1", "/filter frob"}) {
    std::string reply = Run(line);
    EXPECT_TRUE(reply.starts_with("error: failed to load config: ")) << line << ": " << reply;
  }
  EXPECT_TRUE(Run("/filter").starts_with("Usage: "));
  EXPECT_EQ(rebuilds_, 0);
}

TEST_F(FilterCommandTest, SaveFailureIsAnErrorAndNothingIsRebuilt) {
  // A directory where config.yaml belongs loads as the defaults but cannot be replaced.
  std::filesystem::create_directories(config::ConfigFilePath());
  std::string reply = Run("/filter add t1 abc redact");
  EXPECT_TRUE(reply.starts_with("error: failed to save config: ")) << reply;
  EXPECT_EQ(rebuilds_, 0);
}

TEST_F(FilterCommandTest, ServiceRunsTheCommandWithoutACaptureManager) {
  LLMService service({}, platform::EmitEvent, nullptr);
  EXPECT_EQ(service.FilterCommand("/filter add t1 abc redact").value_or("?"),
            "Added filter pattern \"t1\" (/abc/ redact).");
  int rebuilds = 0;
  service.SetCaptureManager([&] { ++rebuilds; });
  EXPECT_EQ(service.FilterCommand("/filter remove t1").value_or("?"), "Removed filter pattern \"t1\".");
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(service.FilterText("\x1b[31mred\x1b[0m").value_or("?"), "red");
}

TEST(SplitFields, SplitsAtRunsOfUnicodeWhiteSpace) {
  using Fields = std::vector<std::string_view>;
  EXPECT_EQ(SplitFields(""), Fields{});
  EXPECT_EQ(SplitFields(" \t\n "), Fields{});
  EXPECT_EQ(SplitFields("/filter\u00a0list"), (Fields{"/filter", "list"}));
  EXPECT_EQ(SplitFields("  a\u3000\u2003b  c "), (Fields{"a", "b", "c"}));
  EXPECT_EQ(SplitFields("caf\xc3\xa9 \xff"), (Fields{"caf\xc3\xa9", "\xff"}));
}

}  // namespace
}  // namespace velmarine::services
