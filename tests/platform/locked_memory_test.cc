/*
 * Checks the sealing of secrets. A sealed box must not contain the plain text, and an opened
 * buffer counts in open_buffers until it is destroyed. WipeAll destroys every open buffer and
 * changes the key, so earlier boxes stop opening while new ones still work. An altered or cut box
 * must be refused without leaving a buffer open.
 */
#include "platform/locked_memory.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarine::platform {
namespace {

TEST(LockedMemory, SealedSecretOpensIntoAProtectedBuffer) {
  LockedMemory memory;
  auto sealed = memory.Seal("sk-test-123");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  // The plain text must not appear anywhere in the sealed box.
  EXPECT_EQ(sealed->box.find("sk-test-123"), std::string::npos);
  auto buffer = memory.Open(*sealed);
  ASSERT_TRUE(buffer.has_value()) << buffer.error().message();
  EXPECT_EQ((*buffer)->view(), "sk-test-123");
  EXPECT_EQ(memory.open_buffers(), 1u);
  (*buffer)->Destroy();
  // Destroy empties the view and removes the buffer from the count.
  EXPECT_TRUE((*buffer)->view().empty());
  EXPECT_EQ(memory.open_buffers(), 0u);
}

TEST(LockedMemory, EmptySecretRoundTrips) {
  LockedMemory memory;
  auto buffer = memory.Open(*memory.Seal(""));
  ASSERT_TRUE(buffer.has_value());
  EXPECT_EQ((*buffer)->view(), "");
  // An empty secret opens into a buffer that is not destroyed.
  EXPECT_FALSE((*buffer)->destroyed());
}

TEST(LockedMemory, WipeAllDestroysOpenBuffersAndTheKey) {
  LockedMemory memory;
  auto sealed = memory.Seal("secret");
  auto first = memory.Open(*sealed);
  auto second = memory.Open(*sealed);
  ASSERT_TRUE(first.has_value() && second.has_value());
  memory.WipeAll();
  EXPECT_TRUE((*first)->destroyed());
  EXPECT_TRUE((*second)->destroyed());
  // After WipeAll, a box sealed under the old key no longer opens.
  EXPECT_FALSE(memory.Open(*sealed).has_value());
  // A new key serves new secrets; the old one stays unopenable.
  auto fresh = memory.Seal("next");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*memory.Open(*fresh))->view(), "next");
  EXPECT_FALSE(memory.Open(*sealed).has_value());
}

TEST(LockedMemory, AlteredOrTruncatedSecretDoesNotOpen) {
  LockedMemory memory;
  auto sealed = *memory.Seal("secret");
  SealedSecret altered = sealed;
  // Flipping the lowest bit of the last byte must make the open fail, as must cutting the box to
  // 10 bytes. Neither failure may leave a buffer counted as open.
  altered.box.back() ^= 1;
  EXPECT_FALSE(memory.Open(altered).has_value());
  EXPECT_FALSE(memory.Open(SealedSecret{sealed.box.substr(0, 10)}).has_value());
  EXPECT_EQ(memory.open_buffers(), 0u);
}

}  // namespace
}  // namespace velmarine::platform
