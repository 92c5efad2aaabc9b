#include "services/config/config_dir.h"

#include <gtest/gtest.h>

#include <string_view>

#include "services/config/release_build.h"
#include "tests/support/temp_home.h"

namespace velmarine::config {
namespace {

struct DirCase {
  const char* name;
  DataDirInputs inputs;
  const char* want;
};

TEST(DataDirFor, FollowsTheReleaseFlagAndPlatform) {
  const DirCase cases[] = {
      {"development build", {"", Platform::kOther, "/home/ann", "", "/xdg"}, "/home/ann/.velmarine"},
      {"flag not exactly true", {"True", Platform::kOther, "/home/ann", "", "/xdg"}, "/home/ann/.velmarine"},
      {"release with XDG_DATA_HOME", {"true", Platform::kOther, "/home/ann", "", "/xdg"}, "/xdg/velmarine"},
      {"release without XDG_DATA_HOME",
       {"true", Platform::kOther, "/home/ann", "", ""},
       "/home/ann/.local/share/velmarine"},
      {"release on macOS",
       {"true", Platform::kMacOS, "/Users/ann", "", "/xdg"},
       "/Users/ann/Library/Application Support/Velmarine"},
      {"release on Windows with LOCALAPPDATA",
       {"true", Platform::kWindows, "C:\\Users\\ann", "D:\\Local", ""},
       "D:\\Local\\Velmarine"},
      {"release on Windows without LOCALAPPDATA",
       {"true", Platform::kWindows, "C:\\Users\\ann", "", ""},
       "C:\\Users\\ann\\AppData\\Local\\Velmarine"},
      {"development build on Windows",
       {"", Platform::kWindows, "C:\\Users\\ann", "D:\\Local", ""},
       "C:\\Users\\ann\\.velmarine"},
      {"unknown home in a release build", {"true", Platform::kOther, "", "", "/xdg"}, ".velmarine"},
      {"unknown home in a development build", {"", Platform::kOther, "", "", ""}, ".velmarine"},
  };
  for (const DirCase& c : cases) {
    EXPECT_EQ(DataDirFor(c.inputs), c.want) << c.name;
  }
}

TEST(ConfigDir, UsesTheHomeDirectoryOutsideReleaseBuilds) {
  if (std::string_view(kReleaseBuild) == "true") GTEST_SKIP() << "release build";
  testing::TempHome home;
  EXPECT_EQ(ConfigDir(), home.path() + "/.velmarine");
}

}  // namespace
}  // namespace velmarine::config
