/*
 * Tests the clipboard code. ClipboardTools picks helper programs from WAYLAND_DISPLAY and DISPLAY.
 * WriteClipboardWithTools runs them and reports the last failure. SetClipboardText uses the tools
 * when it has no window, and lets a GTK window own the selection itself when it has one.
 * FindOnPath looks up executables. The X tests run under a private Xvfb display and read the
 * result back with xclip, polling because a tool may return before its forked child owns the
 * selection.
 */
#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "platform/gtk_window_shell.h"
#include "platform/web_view_environment.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/x11/xvfb_display.h"

namespace velmarine::platform {
namespace {

using llm::ScopedEnv;

// What the X clipboard of DISPLAY holds, read back with xclip.
std::string ReadClipboard() {
  // A failed read returns its error wrapped in angle brackets, so the reason shows in a failed
  // expectation rather than an empty string.
  auto read = RunProcess(Context::Background(), {"xclip", "-o", "-selection", "clipboard"});
  if (!read.has_value()) return "<" + read.error().message() + ">";
  if (read->exit_code != 0) return "<xclip -o: " + read->stderr_text + ">";
  return read->stdout_text;
}

// What the clipboard holds once it holds expected, or after three seconds. A tool that
// forks to serve the selection (xsel) may return before its child owns it.
std::string ReadClipboardWhenItHolds(const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  std::string text = ReadClipboard();
  // Polls every 20 milliseconds until the text matches or the three seconds pass, then returns
  // whatever was read last.
  while (text != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = ReadClipboard();
  }
  return text;
}

TEST(ClipboardTools, FollowTheDisplayServers) {
  struct Case {
    const char* wayland;
    const char* display;
    std::vector<std::string> first_words;
  };
  // An empty variable counts as unset. Wayland's tool comes before the X tools, and xclip comes
  // before xsel.
  const Case cases[] = {
      {nullptr, nullptr, {}},
      {"", "", {}},
      {"wayland-0", nullptr, {"wl-copy"}},
      {nullptr, ":0", {"xclip", "xsel"}},
      {"wayland-0", ":0", {"wl-copy", "xclip", "xsel"}},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    if (c.wayland != nullptr)
      env.Set("WAYLAND_DISPLAY", c.wayland);
    else
      env.Unset("WAYLAND_DISPLAY");
    if (c.display != nullptr)
      env.Set("DISPLAY", c.display);
    else
      env.Unset("DISPLAY");
    std::vector<std::string> words;
    for (const auto& tool : ClipboardTools()) words.push_back(tool.front());
    EXPECT_EQ(words, c.first_words) << (c.wayland ? c.wayland : "-") << " " << (c.display ? c.display : "-");
  }
  ScopedEnv env;
  env.Unset("WAYLAND_DISPLAY");
  env.Unset("DISPLAY");
  // With neither variable set and no window, the call fails before any tool is tried.
  EXPECT_EQ(SetClipboardText(nullptr, "x").error().message(),
            "no clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set");
}

TEST(ClipboardTools, EachXToolCarriesTheTextUnchangedAndEmptyClears) {
  testing::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  // Quotes, a command substitution and newlines would change meaning in a shell.
  const std::string text = "echo \"$(id -u)\" 'x' `true`; ls | wc -l\nsecond line \xc3\xa9\n";
  for (const std::vector<std::string>& tool : {std::vector<std::string>{"xclip", "-selection", "clipboard"},
                                               std::vector<std::string>{"xsel", "--clipboard", "--input"}}) {
    // Writing the text and reading it back unchanged shows that the tool got it as plain input,
    // not through a shell.
    ASSERT_TRUE(WriteClipboardWithTools(text, {tool}).has_value()) << tool.front();
    EXPECT_EQ(ReadClipboardWhenItHolds(text), text) << tool.front();
    // Writing an empty string leaves an empty clipboard.
    ASSERT_TRUE(WriteClipboardWithTools("", {tool}).has_value()) << tool.front();
    auto after = RunProcess(Context::Background(), {"xclip", "-o", "-selection", "clipboard"});
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->stdout_text, "") << tool.front();
  }
  // Without a window the environment's tools are used.
  ASSERT_TRUE(SetClipboardText(nullptr, "via tools").has_value());
  EXPECT_EQ(ReadClipboardWhenItHolds("via tools"), "via tools");
}

TEST(ClipboardTools, FailuresNameTheLastTool) {
  ScopedEnv env;
  env.Set("DISPLAY", ":65000");  // no such server
  // The first tool does not exist and xclip fails for lack of a server, so the error reports
  // xclip, the last tool tried; rfind with position 0 checks only the start of the message.
  auto failed = WriteClipboardWithTools("x", {{"velmarine-no-such-tool"}, {"xclip", "-selection", "clipboard"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message().rfind("xclip: exit status 1: ", 0), 0u) << failed.error().message();
  auto missing = WriteClipboardWithTools("x", {{"velmarine-no-such-tool"}});
  ASSERT_FALSE(missing.has_value());
  // When the only tool is missing, the error is the exec failure for that program's name.
  EXPECT_EQ(missing.error().message(), "exec: \"velmarine-no-such-tool\": no such file or directory");
}

// A page that only tells the window it is listening.
constexpr const char kReadyPage[] = R"(<!doctype html><script>
window.__velmarineReceive = () => {};
window.webkit.messageHandlers.velmarine.postMessage(JSON.stringify({id: 1, method: 'runtime.Window.Ready', args: []}));
</script>)";

// Runs a real GTK window shell under Xvfb. Once the page reports ready, a separate thread sets the
// clipboard through the window, reads it back, asks for the offered targets and quits the window.
TEST(WindowClipboard, TheWindowItselfServesTheText) {
  testing::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  SetWebViewEnvironment();
  const Asset files[] = {{"index.html", kReadyPage}};
  AssetBundle assets(files);
  BridgeRegistry registry;
  ShellOptions options;
  options.title = "clipboard";
  options.assets = &assets;
  options.registry = &registry;
  const std::string text = "tail -f /var/log/syslog";
  Status set = Ok();
  std::string read;
  std::string targets;
  std::thread backend;
  options.on_ready = [&](const WindowContextPtr& ctx) {
    // A service's call thread, as a bound operation runs.
    backend = std::thread([&, ctx] {
      set = SetClipboardText(ctx, text);
      // Up to 50 reads 100 milliseconds apart, about five seconds in all, wait for the selection
      // to show the text.
      for (int i = 0; i < 50 && read != text; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        read = ReadClipboard();
      }
      auto offered = RunProcess(Context::Background(), {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
      if (offered.has_value()) targets = offered->stdout_text;
      ctx->Quit();
    });
  };
  // However far it got, the run ends.
  guint guard = g_timeout_add_seconds(
      90,
      [](gpointer) -> gboolean {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item != nullptr; item = item->next) gtk_window_close(GTK_WINDOW(item->data));
        g_list_free(toplevels);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  GtkWindowShell shell;
  ASSERT_TRUE(shell.Run(options).has_value());
  g_source_remove(guard);
  // backend only becomes joinable if on_ready ran.
  ASSERT_TRUE(backend.joinable()) << "the page never became ready";
  backend.join();
  EXPECT_TRUE(set.has_value());
  EXPECT_EQ(read, text);
  // GTK's own offer, which neither xclip nor xsel makes: the window owns the selection.
  EXPECT_NE(targets.find("text/plain;charset=utf-8"), std::string::npos) << targets;
}

TEST(FindOnPath, OnlyExecutableFiles) {
  testing::TempHome home;
  const std::string dir = home.path() + "/bin";
  std::filesystem::create_directories(dir + "/is-a-dir");
  // The temporary stream is flushed and closed at the end of its statement, before chmod runs;
  // only "runnable" gets the execute bits.
  std::ofstream(dir + "/runnable") << "#!/bin/sh\n";
  std::ofstream(dir + "/plain") << "data\n";
  chmod((dir + "/runnable").c_str(), 0755);
  ScopedEnv env;
  // The missing first PATH entry must be skipped, not end the search.
  env.Set("PATH", "/nonexistent:" + dir);
  EXPECT_EQ(FindOnPath("runnable"), dir + "/runnable");
  // A file without execute permission, a directory and a missing name all give an empty string.
  EXPECT_EQ(FindOnPath("plain"), "");
  EXPECT_EQ(FindOnPath("is-a-dir"), "");
  EXPECT_EQ(FindOnPath("absent"), "");
}

}  // namespace
}  // namespace velmarine::platform
