#include "platform/request_guard.h"

#include <gtest/gtest.h>

namespace velmarine::platform {
namespace {

TEST(RequestGuard, LoopbackHostsWithAnyPort) {
  for (const char* host : {"127.0.0.1", "127.0.0.1:8080", "localhost", "LocalHost:1", "[::1]", "[::1]:65535"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"", "evil.example", "127.0.0.1.evil.example", "localhost.evil", "127.0.0.2",
                           "127.0.0.1:", "127.0.0.1:80x", "[::1]evil", "localhost:123456"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

TEST(RequestGuard, LoopbackOriginsOverHttpOnly) {
  for (const char* origin : {"http://127.0.0.1:5173", "http://localhost", "http://[::1]:9"}) {
    EXPECT_TRUE(IsLoopbackOrigin(origin)) << origin;
  }
  for (const char* origin : {"null", "https://127.0.0.1", "http://evil.example", "file://", "http://127.0.0.1/x"}) {
    EXPECT_FALSE(IsLoopbackOrigin(origin)) << origin;
  }
}

TEST(RequestGuard, CookieValueFindsTheNamedCookie) {
  EXPECT_EQ(CookieValue("a=1; velmarine_session=abc; b=2", "velmarine_session"), "abc");
  EXPECT_EQ(CookieValue("xvelmarine_session=abc", "velmarine_session"), "");
  EXPECT_EQ(CookieValue("", "velmarine_session"), "");
}

TEST(RequestGuard, SecretsEqualNeedsTheWholeNonEmptySecret) {
  EXPECT_TRUE(SecretsEqual("abcd", "abcd"));
  EXPECT_FALSE(SecretsEqual("abcd", "abce"));
  EXPECT_FALSE(SecretsEqual("abc", "abcd"));
  EXPECT_FALSE(SecretsEqual("", ""));
}

}  // namespace
}  // namespace velmarine::platform
