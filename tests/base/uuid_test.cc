#include "base/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace velmarine {
namespace {

TEST(Uuid, VersionFourFormAndUnique) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 4000; ++i) {
    std::string id = i % 2 == 0 ? NewUUIDv4() : TryNewUUIDv4().value();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    variants.insert(id[19]);
    EXPECT_TRUE(seen.insert(id).second) << "duplicate " << id;
  }
  // All four variant digits turn up: the bits around the fixed ones are random.
  EXPECT_EQ(variants.size(), 4u);
}

}  // namespace
}  // namespace velmarine
