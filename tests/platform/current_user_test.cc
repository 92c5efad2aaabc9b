/*
 * Checks the current-user lookups against the environment and the password database. Home
 * directory and user name prefer $HOME and $USER, and fall back to the getpwuid entry when those
 * variables are empty or unset. The login shell ignores $SHELL and comes from the database.
 * RealUser supplies the expected database values.
 */
#include "platform/current_user.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace velmarine::platform {
namespace {

// The calling user's password entry. If the lookup fails, the test fails and this returns an
// all-empty static entry so callers can still read its fields.
const passwd& RealUser() {
  const passwd* pw = getpwuid(getuid());
  EXPECT_NE(pw, nullptr);
  static const passwd kNone{};
  return pw != nullptr ? *pw : kNone;
}

TEST(CurrentUser, HomeDirectoryComesFromHome) {
  testing::TempHome home;
  EXPECT_EQ(HomeDirectory(), home.path());
  EXPECT_EQ(HomeFromEnvironment().value_or(""), home.path());
}

TEST(CurrentUser, HomeDirectoryFallsBackToThePasswordDatabase) {
  testing::TempHome home;
  llm::ScopedEnv env;
  // An empty $HOME is treated like an unset one: both rounds expect the database's home and the
  // same "not defined" error from HomeFromEnvironment.
  for (bool unset : {false, true}) {
    if (unset) {
      env.Unset("HOME");
    } else {
      env.Set("HOME", "");
    }
    EXPECT_EQ(HomeDirectory(), RealUser().pw_dir);
    auto from_environment = HomeFromEnvironment();
    ASSERT_FALSE(from_environment.has_value());
    EXPECT_EQ(from_environment.error().message(), "$HOME is not defined");
  }
}

TEST(CurrentUser, UserNameComesFromUserThenThePasswordDatabase) {
  llm::ScopedEnv env;
  env.Set("USER", "alice");
  EXPECT_EQ(CurrentUserName(), "alice");
  // Empty and unset $USER both fall back to the database's user name.
  env.Set("USER", "");
  EXPECT_EQ(CurrentUserName(), RealUser().pw_name);
  env.Unset("USER");
  EXPECT_EQ(CurrentUserName(), RealUser().pw_name);
}

TEST(CurrentUser, LoginShellIsThePasswordDatabases) {
  llm::ScopedEnv env;
  env.Set("SHELL", "/bin/not-this-one");
  const char* shell = RealUser().pw_shell;
  // A null pw_shell is expected to come out as an empty string.
  EXPECT_EQ(LoginShell(), shell == nullptr ? "" : shell);
}

}  // namespace
}  // namespace velmarine::platform
