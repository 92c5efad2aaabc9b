#include "base/split.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/host_port.h"

namespace velmarine {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(SplitString, CutsAsGoStringsSplit) {
  EXPECT_EQ(SplitString("a.b.c", '.'), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(SplitString("", '.'), (Pieces{""}));
  EXPECT_EQ(SplitString(".", '.'), (Pieces{"", ""}));
  EXPECT_EQ(SplitString("a..b.", '.'), (Pieces{"a", "", "b", ""}));
  EXPECT_EQ(SplitString("scrypt$1$2", '.'), (Pieces{"scrypt$1$2"}));
}

TEST(JoinHostPort, BracketsHostsWithAColon) {
  EXPECT_EQ(JoinHostPort("::1", 22), "[::1]:22");
  EXPECT_EQ(JoinHostPort("fe80::1%eth0", 2222), "[fe80::1%eth0]:2222");
  EXPECT_EQ(JoinHostPort("Alpha", 22), "Alpha:22");
  EXPECT_EQ(JoinHostPort("10.0.0.5", 65535), "10.0.0.5:65535");
  EXPECT_EQ(JoinHostPort("", 0), ":0");
}

TEST(SplitHostPort, UndoesJoinHostPortAndRefusesTheRest) {
  for (auto [host, port] : {std::pair{"::1", 22}, {"fe80::1%eth0", 2222}, {"Alpha", 22}, {"10.0.0.5", 65535}}) {
    auto split = SplitHostPort(JoinHostPort(host, port));
    ASSERT_TRUE(split.has_value()) << host;
    EXPECT_EQ(split->host, host);
    EXPECT_EQ(split->port, port);
  }
  for (std::string_view bad :
       {"", "host", ":22", "host:", "host:0", "host:65536", "host:2x", "::1:22", "[]:22", "[::1]22", "host:123456"}) {
    EXPECT_FALSE(SplitHostPort(bad).has_value()) << bad;
  }
}

TEST(GetEnv, EmptyWhenUnset) {
  setenv("VELMARINE_GETENV_TEST", "value", 1);
  EXPECT_EQ(GetEnv("VELMARINE_GETENV_TEST"), "value");
  unsetenv("VELMARINE_GETENV_TEST");
  EXPECT_EQ(GetEnv("VELMARINE_GETENV_TEST"), "");
}

}  // namespace
}  // namespace velmarine
