// The shipped executable's window under a private Xvfb: it starts, renders the UI, and
// closing it as a window manager would ends the session.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/child_process.h"
#include "support/temp_home.h"
#include "support/x11/x11_screen.h"
#include "support/x11/xvfb_display.h"
#include "tests/main/audit_rows.h"

namespace velmarine::testing {
namespace {

using namespace std::chrono_literals;

std::vector<nlohmann::json> Rows(const std::string& home, const std::string& event) {
  std::vector<nlohmann::json> found;
  for (const auto& row : AuditRows(home)) {
    if (row.value("event", "") == event) found.push_back(row);
  }
  return found;
}

TEST(WindowProcess, StartsRendersAndClosingEndsTheSession) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;
  ChildProcess app({VELMARINE_BIN}, {{"HOME", home.path()}, {"DISPLAY", display.name()}});
  ASSERT_TRUE(app.ok());
  X11Screen screen;
  ASSERT_TRUE(screen.ok());

  std::optional<unsigned long> window;
  for (int i = 0; i < 600 && !window; ++i) {
    std::this_thread::sleep_for(100ms);
    window = screen.FindWindow("Velmarine");
  }
  ASSERT_TRUE(window) << app.Stderr();
  // The page tells the window it is listening: that is window-ready.
  for (int i = 0; i < 600 && Rows(home.path(), "session_start").empty(); ++i) std::this_thread::sleep_for(100ms);
  auto starts = Rows(home.path(), "session_start");
  ASSERT_EQ(starts.size(), 1u) << app.Stderr();

  // Rendered text gives many colours; a blank window has its background only.
  std::optional<Screenshot> shot;
  for (int i = 0; i < 100; ++i) {
    shot = screen.Capture(*window);
    if (shot && shot->DistinctColours() > 20) break;
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 1400);
  EXPECT_EQ(shot->height, 900);
  EXPECT_GT(shot->DistinctColours(), 20u);
  std::string png = std::filesystem::current_path() / "window.png";
  EXPECT_TRUE(shot->SavePng(png));

  ASSERT_TRUE(screen.RequestClose(*window));
  EXPECT_EQ(app.Wait(60s), 0) << app.Stderr();
  auto ends = Rows(home.path(), "session_end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["session_id"], starts[0]["session_id"]);
}

}  // namespace
}  // namespace velmarine::testing
