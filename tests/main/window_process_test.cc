// The shipped executable's window under a private Xvfb: it starts, renders the UI, and
// closing it as a window manager would ends the session; a newcomer's first use,
// driven with the keyboard and mouse: a terminal, an error in it, a question about it,
// and the suggested fix run with one press; and the warning the backend sends as the
// window becomes ready, shown as a notice that the keyboard dismisses.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/process.h"
#include "tests/support/audit_rows.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_model_servers.h"
#include "tests/support/process_tree.h"
#include "tests/support/secret_service_session.h"
#include "tests/support/temp_home.h"
#include "tests/support/x11/x11_screen.h"
#include "tests/support/x11/xvfb_display.h"

namespace velmarine::testing {
namespace {

using namespace std::chrono_literals;

// Where a picture of the window is kept for a person to look at after the run: the
// build's screenshot folder, which outlives the test's temporary working directory.
std::string PicturePath(const std::string& name) {
  std::filesystem::create_directories(VELMARINE_SCREENSHOT_DIR);
  return (std::filesystem::path(VELMARINE_SCREENSHOT_DIR) / name).string();
}

std::vector<nlohmann::json> Rows(const std::string& home, const std::string& event) {
  std::vector<nlohmann::json> found;
  for (const auto& row : AuditRows(home)) {
    if (row.value("event", "") == event) found.push_back(row);
  }
  return found;
}

// GTK and WebKit allocate through GLib, which keeps no frame pointers: with the fast
// unwinder a leak report of theirs ends in g_malloc and escapes the suppressions, which
// name the library that asked for the memory. The full unwinder finds it.
constexpr std::pair<const char*, const char*> kFullUnwind = {"ASAN_OPTIONS", "fast_unwind_on_malloc=0"};

TEST(WindowProcess, StartsRendersAndClosingEndsTheSession) {
  XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  TempHome home;
  ChildProcess app({VELMARINE_BIN}, {{"HOME", home.path()}, {"DISPLAY", display.name()}, kFullUnwind});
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
  std::string png = PicturePath("window.png");
  EXPECT_TRUE(shot->SavePng(png));

  ASSERT_TRUE(screen.RequestClose(*window));
  EXPECT_EQ(app.Wait(60s), 0) << app.Stderr();
  auto ends = Rows(home.path(), "session_end");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["session_id"], starts[0]["session_id"]);
}

// Polls ready every 100 ms for up to limit.
bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
    if (ready()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return ready();
}

// The Velmarine window once its frame is up: its status bar (the bottom strip) shows
// text. Nullopt when that does not happen within a minute.
std::optional<unsigned long> WaitForFrame(X11Screen& screen) {
  std::optional<unsigned long> window;
  bool drawn = Eventually(
      [&] {
        if (!window) window = screen.FindWindow("Velmarine");
        auto strip = window ? screen.Capture(*window, 0, -24, 240, 20) : std::nullopt;
        return strip && strip->DistinctColours() >= 4;
      },
      60s);
  return drawn ? window : std::nullopt;
}

TEST(WindowProcess, NewcomerAsksAboutAnErrorAndRunsTheFix) {
  if (std::string missing = SecretServiceSession::MissingTool(); !missing.empty()) GTEST_SKIP() << missing;
  XvfbDisplay display(1400, 900);
  ASSERT_TRUE(display.ok());
  // The user's Secret Service holds the credentials, so no master password is asked for.
  SecretServiceSession secrets(true);
  ASSERT_EQ(secrets.error(), "");
  TempHome home;
  const std::string fixed = home.path() + "/fixed-by-the-answer";
  FakeModelServer model;
  model.SetDefaultAnswer({"The directory does not exist. Create it:\n\n", "```sh\nmkdir ", fixed, "\n```\n"});
  ChildProcess app({VELMARINE_BIN}, {{"HOME", home.path()},
                                     {"DISPLAY", display.name()},
                                     {"DBUS_SESSION_BUS_ADDRESS", secrets.address()},
                                     {"SHELL", "/bin/sh"},
                                     {"VELMARINE_PROVIDER", "lmstudio"},
                                     {"VELMARINE_MODEL", "fake-model"},
                                     {"LMSTUDIO_HOST", model.BaseURL(Vendor::kOpenAI)},
                                     kFullUnwind});
  ASSERT_TRUE(app.ok());
  X11Screen screen;
  ASSERT_TRUE(screen.ok());
  std::optional<unsigned long> window = WaitForFrame(screen);
  ASSERT_TRUE(window) << app.Stderr();

  // The new-terminal shortcut opens the connection dialog with Local focused.
  ASSERT_TRUE(screen.PressChord(*window, {"Control_L", "Shift_L", "n"}));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(screen.PressChord(*window, {"Return"}));
  auto shell_started = [&] {
    for (pid_t child : ChildrenOf(app.pid())) {
      if (ExecutableName(child) == "dash" || ExecutableName(child) == "sh") return true;
    }
    return false;
  };
  ASSERT_TRUE(Eventually(shell_started, 20s));
  std::this_thread::sleep_for(1s);

  // An error in the terminal, then a question about it in the chat's input.
  ASSERT_TRUE(screen.Click(*window, 600, 200));
  std::this_thread::sleep_for(300ms);
  // The page takes the keys in its own time: the touch shows they all reached the shell
  // before the click below moves the focus.
  ASSERT_TRUE(screen.TypeText(*window, "ls /nonexistent-velmarine; touch ~/typed\n"));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(home.path() + "/typed"); }, 30s));
  ASSERT_TRUE(screen.Click(*window, 600, 850));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(screen.TypeText(*window, "why did ls fail\n"));
  // The picture at the end, or where the test stopped, to look at.
  auto save_picture = [&] {
    if (auto shot = screen.Capture(*window)) shot->SavePng(PicturePath("window-newcomer.png"));
  };
  // The status bar's connection check reaches the model server too; the question is the
  // request that carries the typed text.
  std::string question;
  bool asked = Eventually(
      [&] {
        for (const auto& request : model.Requests()) {
          if (request.body.find("why did ls fail") != std::string::npos) question = request.body;
        }
        return !question.empty();
      },
      20s);
  if (!asked) save_picture();
  ASSERT_TRUE(asked) << "no question reached the model; see window-newcomer.png";
  // The question went out with the terminal's text as its context.
  EXPECT_NE(question.find("No such file or directory"), std::string::npos) << question;

  // The answer is done once the chat's messages hold still, highlighted code included.
  std::optional<Screenshot> before;
  ASSERT_TRUE(Eventually(
      [&] {
        std::this_thread::sleep_for(500ms);
        auto now = screen.Capture(*window, 170, 460, 900, 300);
        bool still = now && before && now->rgb == before->rgb && now->DistinctColours() > 20;
        before = now;
        return still;
      },
      30s));
  // Going back from the input, the keyboard reaches the answer's highlighted code (it
  // takes the focus so that it can be scrolled) and then its last action, "Execute in
  // Terminal"; Return presses it.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(screen.PressChord(*window, {"Shift_L", "Tab"}));
    std::this_thread::sleep_for(300ms);
  }
  ASSERT_TRUE(screen.PressChord(*window, {"Return"}));
  bool ran = Eventually([&] { return std::filesystem::is_directory(fixed); }, 20s);
  save_picture();
  EXPECT_TRUE(ran) << "the suggested command did not run; see window-newcomer.png";

  ASSERT_TRUE(screen.RequestClose(*window));
  EXPECT_EQ(app.Wait(60s), 0) << app.Stderr();
}

// What the desktop clipboard of the display holds, read as another program would.
std::string DesktopClipboard(const std::string& display) {
  auto read =
      RunProcess(Context::Background(), {"xclip", "-o", "-selection", "clipboard"}, {.env = {{"DISPLAY", display}}});
  if (!read.has_value()) return "<" + read.error().message() + ">";
  return read->exit_code == 0 ? read->stdout_text : "<xclip -o failed: " + read->stderr_text + ">";
}

TEST(WindowProcess, TerminalCopyGoesThroughTheClipboardServiceAndIsCleared) {
  if (std::string missing = SecretServiceSession::MissingTool(); !missing.empty()) GTEST_SKIP() << missing;
  XvfbDisplay display(1400, 900);
  ASSERT_TRUE(display.ok());
  SecretServiceSession secrets(true);
  ASSERT_EQ(secrets.error(), "");
  TempHome home;
  std::filesystem::create_directories(home.path() + "/.velmarine");
  std::ofstream(home.path() + "/.velmarine/config.yaml") << "clipboard_clear_secs: 2\n";
  ChildProcess app({VELMARINE_BIN}, {{"HOME", home.path()},
                                     {"DISPLAY", display.name()},
                                     {"DBUS_SESSION_BUS_ADDRESS", secrets.address()},
                                     {"SHELL", "/bin/sh"},
                                     kFullUnwind});
  ASSERT_TRUE(app.ok());
  X11Screen screen;
  ASSERT_TRUE(screen.ok());
  std::optional<unsigned long> window = WaitForFrame(screen);
  ASSERT_TRUE(window) << app.Stderr();
  ASSERT_TRUE(screen.PressChord(*window, {"Control_L", "Shift_L", "n"}));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(screen.PressChord(*window, {"Return"}));
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(screen.Click(*window, 600, 200));
  std::this_thread::sleep_for(300ms);
  // Every line of the screen holds the word, so a triple click anywhere selects it.
  ASSERT_TRUE(screen.TypeText(*window, "clear; yes copyme | head -n 300; touch ~/printed\n"));
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(home.path() + "/printed"); }, 30s));
  std::this_thread::sleep_for(1s);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(screen.Click(*window, 600, 200));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(screen.PressChord(*window, {"Control_L", "c"}));
  const auto copied_at = std::chrono::steady_clock::now();
  auto trimmed = [](std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  };
  bool copied = Eventually([&] { return trimmed(DesktopClipboard(display.name())) == "copyme"; }, 10s);
  if (auto shot = screen.Capture(*window)) shot->SavePng(PicturePath("window-copy.png"));
  ASSERT_TRUE(copied) << DesktopClipboard(display.name()) << "; see window-copy.png";
  // The service recorded the copy and empties the clipboard after the configured delay.
  ASSERT_TRUE(Eventually([&] { return DesktopClipboard(display.name()).empty(); }, 10s))
      << DesktopClipboard(display.name());
  EXPECT_GE(std::chrono::steady_clock::now() - copied_at, 1500ms);
  auto copies = Rows(home.path(), "command_copied");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(trimmed(copies[0]["content"].get<std::string>()), "copyme");

  ASSERT_TRUE(screen.RequestClose(*window));
  EXPECT_EQ(app.Wait(60s), 0) << app.Stderr();
}

// Fills dir with links to every program on this process's PATH except those left out,
// and returns dir as a PATH: the same programs, minus a few.
std::string PathWithout(const std::string& dir, const std::set<std::string>& left_out) {
  namespace fs = std::filesystem;
  fs::create_directories(dir);
  const char* path = std::getenv("PATH");
  std::istringstream entries(path != nullptr ? path : "/usr/bin:/bin");
  std::error_code ignored;
  for (std::string entry; std::getline(entries, entry, ':');) {
    if (entry.empty() || !fs::is_directory(entry, ignored)) continue;
    for (const auto& program : fs::directory_iterator(entry, ignored)) {
      std::string name = program.path().filename();
      if (left_out.contains(name) || fs::exists(fs::symlink_status(fs::path(dir) / name))) continue;
      fs::create_symlink(program.path(), fs::path(dir) / name, ignored);
    }
  }
  return dir;
}

// How many pixels of the picture have exactly this colour.
size_t PixelsOf(const Screenshot& shot, uint8_t r, uint8_t g, uint8_t b) {
  size_t found = 0;
  for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3) {
    if (shot.rgb[i] == r && shot.rgb[i + 1] == g && shot.rgb[i + 2] == b) ++found;
  }
  return found;
}

// The warning the settings service sends as the window becomes ready (an auth section of
// config.yaml it cannot read) shows as a notice the keyboard dismisses. The session is a
// Wayland one without wl-copy, which needs no warning: the window's own clipboard works,
// so the one notice dismissed leaves none.
TEST(WindowProcess, StartupWarningShowsAsANoticeTheKeyboardDismisses) {
  if (std::string missing = SecretServiceSession::MissingTool(); !missing.empty()) GTEST_SKIP() << missing;
  XvfbDisplay display(1400, 900);
  ASSERT_TRUE(display.ok());
  // No master password dialog in front of the notice: the Secret Service holds the keys.
  SecretServiceSession secrets(true);
  ASSERT_EQ(secrets.error(), "");
  TempHome home;
  std::filesystem::create_directories(home.path() + "/.velmarine");
  std::ofstream(home.path() + "/.velmarine/config.yaml") << "auth:\n  oauth: [not, a, mapping]\n";
  // A Wayland session without wl-copy; GTK itself draws on the X display.
  ChildProcess app({VELMARINE_BIN}, {{"HOME", home.path()},
                                     {"DISPLAY", display.name()},
                                     {"DBUS_SESSION_BUS_ADDRESS", secrets.address()},
                                     {"SHELL", "/bin/sh"},
                                     {"WAYLAND_DISPLAY", "velmarine-test-no-compositor"},
                                     {"GDK_BACKEND", "x11"},
                                     {"PATH", PathWithout(home.path() + "/path-without-wl-copy", {"wl-copy"})},
                                     kFullUnwind});
  ASSERT_TRUE(app.ok());
  X11Screen screen;
  ASSERT_TRUE(screen.ok());
  std::optional<unsigned long> window;
  // The notice stands in the terminal's top right-hand corner, left of the commands
  // sidebar, framed in the dark theme's amber, rgb(251, 191, 36); nothing else near there
  // is that colour.
  auto amber_in_corner = [&]() -> size_t {
    if (!window) window = screen.FindWindow("Velmarine");
    auto corner = window ? screen.Capture(*window, -720, 0, 620, 200) : std::nullopt;
    return corner ? PixelsOf(*corner, 251, 191, 36) : 0;
  };
  auto save_picture = [&](const char* name) {
    if (!window) return;
    if (auto shot = screen.Capture(*window)) shot->SavePng(PicturePath(name));
  };
  bool shown = Eventually([&] { return amber_in_corner() > 200; }, 60s);
  save_picture("window-warning.png");
  ASSERT_TRUE(shown) << "no warning notice; see window-warning.png\n" << app.Stderr();

  // F8 moves the keyboard to the notice; Escape dismisses it.
  ASSERT_TRUE(screen.PressChord(*window, {"F8"}));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(screen.PressChord(*window, {"Escape"}));
  bool dismissed = Eventually([&] { return amber_in_corner() == 0; }, 10s);
  save_picture("window-warning-dismissed.png");
  EXPECT_TRUE(dismissed) << "the notice stayed; see window-warning-dismissed.png";

  ASSERT_TRUE(screen.RequestClose(*window));
  EXPECT_EQ(app.Wait(60s), 0) << app.Stderr();
}

}  // namespace
}  // namespace velmarine::testing
