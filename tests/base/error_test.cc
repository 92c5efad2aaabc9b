#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace velmarine {
namespace {

const Sentinel kTestMissing("item not found");

struct KeyChanged final : ErrorDetail {
  std::string host;
  std::string Message() const override { return "key changed for " + host; }
};

Result<int> ParsePositive(int v) {
  if (v <= 0) return Fail("not positive");
  return v;
}

Result<int> Doubled(int v) {
  ASSIGN_OR_RETURN(int parsed, ParsePositive(v));
  return parsed * 2;
}

Status CheckBoth(int a, int b) {
  RETURN_IF_ERROR(ParsePositive(a));
  RETURN_IF_ERROR(ParsePositive(b));
  return Ok();
}

TEST(Error, WrapJoinsMessageAndCauseWithColon) {
  Error e = Error::Wrap("load config", Error("permission denied"));
  EXPECT_EQ(e.message(), "load config: permission denied");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "permission denied");
}

TEST(Error, IsFindsSentinelThroughWrapsButNotByText) {
  Error wrapped = Error::Wrap("outer", Error::Wrap("middle", kTestMissing()));
  EXPECT_TRUE(wrapped.Is(kTestMissing));
  EXPECT_FALSE(Error("item not found").Is(kTestMissing));  // same text, different identity
}

TEST(Error, AsFindsTypedErrorInChain) {
  auto detail = std::make_shared<KeyChanged>();
  detail->host = "alpha:22";
  Error e = Errorf("connect: %w", Error::Typed(detail));
  EXPECT_EQ(e.message(), "connect: key changed for alpha:22");
  const KeyChanged* found = e.As<KeyChanged>();
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->host, "alpha:22");
  EXPECT_EQ(Error("plain").As<KeyChanged>(), nullptr);
}

TEST(Error, MacrosPropagateFirstFailure) {
  EXPECT_EQ(Doubled(4).value(), 8);
  EXPECT_EQ(Doubled(-1).error().message(), "not positive");
  EXPECT_TRUE(CheckBoth(1, 2).has_value());
  EXPECT_EQ(CheckBoth(1, 0).error().message(), "not positive");
}

}  // namespace
}  // namespace velmarine
