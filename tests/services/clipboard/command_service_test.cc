// The clipboard service on a real X clipboard (a private Xvfb), with real settings
// files and a real audit log.
#include "services/clipboard/command_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "platform/clipboard.h"
#include "services/config/config_dir.h"
#include "services/config/config_file.h"
#include "tests/support/audit_rows.h"
#include "tests/support/recording_window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/x11/xvfb_display.h"

namespace velmarine::services {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

constexpr const char* kSession = "3d6f0b1e-2a4c-4e5f-9a0b-1c2d3e4f5a6b";

std::string ReadClipboard() {
  auto read = RunProcess(Context::Background(), {"xclip", "-o", "-selection", "clipboard"});
  if (!read.has_value()) return "<" + read.error().message() + ">";
  if (read->exit_code != 0) return "<xclip -o: " + read->stderr_text + ">";
  return read->stdout_text;
}

void WriteConfig(const std::string& yaml) {
  std::filesystem::create_directories(config::ConfigDir());
  std::ofstream(config::ConfigFilePath()) << yaml;
}

class CommandServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Unset("WAYLAND_DISPLAY");
    ASSERT_TRUE(display_.ok());
  }

  // The service as start-up builds it, with the platform clipboard; every write is
  // counted on its way through, the clears (empty writes) apart.
  std::unique_ptr<CommandService> NewService() {
    auto service = std::make_unique<CommandService>(
        [this](const platform::WindowContextPtr& window, std::string_view text) {
          if (text.empty()) ++clears_;
          return platform::SetClipboardText(window, text);
        },
        platform::EmitEvent);
    service->Startup(window_);
    return service;
  }

  std::shared_ptr<audit::AuditLogger> OpenAudit() {
    auto logger = audit::NewAuditLogger(JoinPath(config::ConfigDir(), "logs"));
    EXPECT_TRUE(logger.has_value());
    return logger.has_value() ? std::move(*logger) : nullptr;
  }

  // Waits until the clipboard is empty; the time it took, or none.
  std::optional<Clock::duration> WaitForEmpty(Clock::time_point since, seconds timeout) {
    while (Clock::now() - since < timeout) {
      if (ReadClipboard().empty()) return Clock::now() - since;
      std::this_thread::sleep_for(milliseconds(100));
    }
    return std::nullopt;
  }

  velmarine::testing::TempHome home_;
  llm::ScopedEnv env_;
  velmarine::testing::XvfbDisplay display_;
  std::shared_ptr<testing::RecordingWindow> window_ = std::make_shared<testing::RecordingWindow>();
  std::atomic<int> clears_{0};
};

TEST_F(CommandServiceTest, CopyIsRecordedAndClearedAfterTheConfiguredDelay) {
  WriteConfig("clipboard_clear_secs: 2\n");
  auto service = NewService();
  auto audit = OpenAudit();
  service->SetAuditLogger(audit, kSession);
  const std::string command = "systemctl restart nginx && journalctl -u nginx -n 20";
  const auto copied_at = Clock::now();
  ASSERT_TRUE(service->CopyToClipboard(command).has_value());
  EXPECT_EQ(ReadClipboard(), command);

  auto emptied = WaitForEmpty(copied_at, seconds(6));
  ASSERT_TRUE(emptied.has_value()) << ReadClipboard();
  EXPECT_GE(*emptied, milliseconds(1900));
  EXPECT_EQ(clears_.load(), 1);

  auto rows = velmarine::testing::AuditRowsOf(home_.path(), "command_copied");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["content"], command);
  EXPECT_EQ(rows[0]["session_id"], kSession);
}

TEST_F(CommandServiceTest, CopiedCredentialReachesTheClipboardButItsRecordIsRedacted) {
  auto service = NewService();
  auto audit = OpenAudit();
  service->SetAuditLogger(audit, kSession);
  const std::string command =
      "export AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE; mysql --password=hunter2hunter2 -e 'select 1'";
  ASSERT_TRUE(service->CopyToClipboard(command).has_value());
  EXPECT_EQ(ReadClipboard(), command);
  auto rows = velmarine::testing::AuditRowsOf(home_.path(), "command_copied");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(
      rows[0]["content"],
      "export AWS_ACCESS_KEY_ID=[REDACTED:aws-access-key-id]; mysql -[REDACTED:password-assignment] -e 'select 1'");
}

TEST_F(CommandServiceTest, SecondCopyRestartsTheDelayAndOnlyItsClearHappens) {
  WriteConfig("clipboard_clear_secs: 5\n");
  auto service = NewService();  // no audit logger: copying and clearing work alike
  ASSERT_TRUE(service->CopyToClipboard("uptime").has_value());
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(ReadClipboard(), "uptime");
  const auto second_at = Clock::now();
  ASSERT_TRUE(service->CopyToClipboard("df -h").has_value());

  // Past the first copy's deadline the second text is still there.
  std::this_thread::sleep_for(seconds(3));
  EXPECT_EQ(ReadClipboard(), "df -h");
  EXPECT_EQ(clears_.load(), 0);

  auto emptied = WaitForEmpty(second_at, seconds(9));
  ASSERT_TRUE(emptied.has_value()) << ReadClipboard();
  EXPECT_GE(*emptied, milliseconds(4900));
  std::this_thread::sleep_for(seconds(1));
  EXPECT_EQ(clears_.load(), 1);
}

TEST_F(CommandServiceTest, ClearDelayFallsBackToSixtySeconds) {
  struct Case {
    const char* yaml;  // null: no file
    seconds want;
    bool loads = true;
  };
  const Case cases[] = {
      {nullptr, seconds(60)},
      {"clipboard_clear_secs: 0\n", seconds(60)},
      {"clipboard_clear_secs: -7\n", seconds(60)},
      {"clipboard_clear_secs: [not, a, number]\n", seconds(60), false},
      {"clipboard_clear_secs: 5\n", seconds(5)},
      {"clipboard_clear_secs: 9223372036854775807\n", kMaxClipboardClearDelay},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(config::ConfigFilePath());
    if (c.yaml != nullptr) WriteConfig(c.yaml);
    EXPECT_EQ(config::LoadAppConfig().has_value(), c.loads) << (c.yaml ? c.yaml : "no file");
    EXPECT_EQ(CommandService::ClearDelay(), c.want) << (c.yaml ? c.yaml : "no file");
  }
}

TEST_F(CommandServiceTest, FailedCopyReturnsTheErrorAndRecordsNothing) {
  llm::ScopedEnv env;
  env.Set("DISPLAY", ":65000");  // no such server: both xclip and xsel fail
  auto service = NewService();
  auto audit = OpenAudit();
  service->SetAuditLogger(audit, kSession);
  auto copied = service->CopyToClipboard("secret-free command");
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().message().rfind("xsel: exit status 1", 0), 0u) << copied.error().message();
  EXPECT_TRUE(velmarine::testing::AuditRowsOf(home_.path(), "command_copied").empty());
}

// The warning says copying will not work: it comes only when no clipboard path does.
TEST_F(CommandServiceTest, WaylandWarningOnlyWhenNoClipboardPathWorks) {
  const std::string bin = home_.path() + "/bin";
  std::filesystem::create_directories(bin);
  for (const char* tool : {"wl-copy", "xclip"}) {
    const std::string dir = bin + "/" + tool;
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + tool) << "#!/bin/sh\nexit 0\n";
    chmod((dir + "/" + tool).c_str(), 0755);
  }
  struct Case {
    const char* wayland;  // null: unset
    const char* display;  // null: unset
    std::string path;
    bool window_clipboard;
    bool warns;
  };
  const Case cases[] = {
      {nullptr, nullptr, "/nonexistent", false, false},
      {"", nullptr, "/nonexistent", false, false},
      {"wayland-0", nullptr, "/nonexistent", false, true},
      {"wayland-0", nullptr, "/nonexistent", true, false},  // the window's own clipboard works
      {"wayland-0", nullptr, "/nonexistent:" + bin + "/wl-copy", false, false},
      {"wayland-0", ":0", "/nonexistent:" + bin + "/xclip", false, false},    // through XWayland
      {"wayland-0", nullptr, "/nonexistent:" + bin + "/xclip", false, true},  // no X display for xclip
  };
  for (const Case& c : cases) {
    llm::ScopedEnv env;
    const auto set = [&](const char* name, const char* value) {
      if (value != nullptr)
        env.Set(name, value);
      else
        env.Unset(name);
    };
    set("WAYLAND_DISPLAY", c.wayland);
    set("DISPLAY", c.display);
    env.Set("PATH", c.path);
    auto window = std::make_shared<testing::RecordingWindow>(c.window_clipboard);
    CommandService service([](const platform::WindowContextPtr&, std::string_view) { return Ok(); },
                           platform::EmitEvent);
    service.Startup(window);
    auto events = window->events();
    const std::string label = c.path + (c.window_clipboard ? " with the window's clipboard" : "");
    EXPECT_EQ(service.CheckWayland().has_value(), c.warns) << label;
    if (!c.warns) {
      EXPECT_TRUE(events.empty()) << label;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << label;
    EXPECT_EQ(events[0].name, "app:warning");
    EXPECT_EQ(events[0].payload.dump(),
              R"({"code":"WAYLAND_CLIPBOARD","message":"Wayland detected but wl-clipboard not found. Clipboard copy )"
              R"(will not work. Install with: sudo apt install wl-clipboard"})");
  }
}

}  // namespace
}  // namespace velmarine::services
