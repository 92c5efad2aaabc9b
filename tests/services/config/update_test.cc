/*
 * Checks UpdateAppConfig, which loads the settings, hands the record to an edit callback, and
 * saves it only when the edit returns Ok. A failing edit or a failing load writes nothing, and a
 * load error skips the edit entirely. Concurrent updates from several threads must each keep the
 * others' changes, and concurrent loads must never see a half-written file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "services/config/config_file.h"
#include "tests/support/config_fixture.h"

namespace velmarine::config {
namespace {

using UpdateAppConfigTest = ConfigFileTest;

// The edit changes the record and then fails; the change is dropped and the edit's error is
// returned unchanged.
TEST_F(UpdateAppConfigTest, AnErrorFromTheEditWritesNothing) {
  WriteConfig("theme: dark\n");
  auto status = UpdateAppConfig([](AppConfig& cfg) -> Status {
    cfg.theme = "light";
    return Fail("changed my mind");
  });
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "changed my mind");
  EXPECT_EQ(ReadConfig(), "theme: dark\n");
}

// font_size: big is a type error, the one failure the lenient load reports, so the update stops
// before calling the edit.
TEST_F(UpdateAppConfigTest, ALoadErrorIsReturnedWithoutCallingTheEdit) {
  WriteConfig("font_size: big\n");
  bool called = false;
  auto status = UpdateAppConfig([&](AppConfig&) -> Status {
    called = true;
    return Ok();
  });
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(called);
  EXPECT_EQ(ReadConfig(), "font_size: big\n");
}

// Four writers each append ten pinned commands while two readers load in a loop. An update that
// saved over another's change would leave fewer than 40 entries.
TEST_F(UpdateAppConfigTest, ConcurrentUpdatesLoseNothingAndReadersNeverSeeAPartialFile) {
  AppConfig initial = DefaultAppConfig();
  initial.provider = "marker";
  initial.pinned_commands.emplace();
  ASSERT_TRUE(SaveAppConfig(initial).has_value());

  constexpr int kWriters = 4;
  constexpr int kUpdatesEach = 10;
  std::atomic<int> writers_left{kWriters};
  std::atomic<int> bad_reads{0};
  std::atomic<int> reads{0};

  std::vector<std::thread> threads;
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      // Entries only grow, so a read with fewer entries than last seen means an older file
      // replaced a newer one.
      size_t last_seen = 0;
      while (writers_left.load() > 0) {
        auto cfg = LoadAppConfig();
        reads.fetch_add(1);
        // A torn file would load as the defaults (no marker) or fail to decode.
        if (!cfg.has_value() || cfg->provider != "marker" || !cfg->pinned_commands.has_value() ||
            cfg->pinned_commands->size() < last_seen) {
          bad_reads.fetch_add(1);
          continue;
        }
        last_seen = cfg->pinned_commands->size();
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kUpdatesEach; ++i) {
        auto status = UpdateAppConfig([&](AppConfig& cfg) -> Status {
          // Each command text, such as echo 2-7, is unique to its writer and round, so the final
          // set size reveals any lost or doubled entry.
          cfg.pinned_commands->push_back({.command = Sprintf("echo %d-%d", w, i), .original_question = "", .name = ""});
          return Ok();
        });
        EXPECT_TRUE(status.has_value()) << status.error().message();
      }
      writers_left.fetch_sub(1);
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_GT(reads.load(), 0);
  auto final_cfg = LoadAppConfig();
  ASSERT_TRUE(final_cfg.has_value());
  std::set<std::string> commands;
  for (const PinnedCommand& pinned : *final_cfg->pinned_commands) commands.insert(pinned.command);
  // 4 × 10 = 40 entries, all distinct.
  EXPECT_EQ(final_cfg->pinned_commands->size(), size_t{kWriters * kUpdatesEach});
  EXPECT_EQ(commands.size(), size_t{kWriters * kUpdatesEach});
}

}  // namespace
}  // namespace velmarine::config
