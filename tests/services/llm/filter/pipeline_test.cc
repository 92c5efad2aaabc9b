#include "services/llm/filter/pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmarine::llm::filter {
namespace {

// A filter that appends a tag, fails when told to, and records that it ran.
class TagFilter : public Filter {
 public:
  TagFilter(std::string tag, bool fail) : tag_(std::move(tag)), fail_(fail) {}
  FilterResult Apply(std::string_view text) override {
    ran = true;
    std::string out = std::string(text) + tag_;
    if (fail_) return {out, Fail("tag " + tag_ + " failed")};
    return {out, Ok()};
  }
  bool ran = false;

 private:
  std::string tag_;
  bool fail_;
};

TEST(Pipeline, FeedsEachFilterThePreviousOutput) {
  auto inner = NewPipeline(std::make_shared<TagFilter>("b", false), std::make_shared<TagFilter>("c", false));
  auto outer = NewPipeline(std::make_shared<TagFilter>("a", false), inner);
  FilterResult result = outer->Apply(">");
  EXPECT_TRUE(result.status.has_value());
  EXPECT_EQ(result.text, ">abc");
}

TEST(Pipeline, StopsAtTheFirstFailure) {
  auto first = std::make_shared<TagFilter>("1", false);
  auto second = std::make_shared<TagFilter>("2", true);
  auto third = std::make_shared<TagFilter>("3", false);
  FilterResult result = NewPipeline(first, second, third)->Apply("x");
  ASSERT_FALSE(result.status.has_value());
  EXPECT_EQ(result.status.error().message(), "tag 2 failed");
  EXPECT_EQ(result.text, "x12");
  EXPECT_TRUE(second->ran);
  EXPECT_FALSE(third->ran);
}

TEST(Pipeline, EmptyPipelineReturnsTheText) {
  FilterResult result = NewPipeline()->Apply("unchanged\x1b[0m");
  EXPECT_TRUE(result.status.has_value());
  EXPECT_EQ(result.text, "unchanged\x1b[0m");
}

}  // namespace
}  // namespace velmarine::llm::filter
