// The console fallback of a terminal tab: a shell started interactive on plain pipes (no
// terminal), whose output is drawn on a screen held in memory (libvterm). Nothing is
// streamed to the page; the screen is read back as text, and typing goes through a small
// line discipline that does what a terminal would: echo, erase, and carriage return sent
// to the shell as a line feed.
//
// The screen also tells which rows continue the row above (the text ran past the right
// margin there), so a reader can join them back into the lines the shell printed.
//
// Consoles are found by their process id (Find), as a console window is found by its
// process on the desktop: the capture adapter reads and types into the console of a tab
// by id without owning it.
//
// Thread safety: every member may be called from any thread. The screen is guarded by
// screen_mu_ and typing by input_mu_; a reader task of the console's own feeds the
// screen. After Close, reading gives the last screen and typing fails.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/pty_child.h"

struct VTerm;
struct VTermScreen;

namespace velmarine::platform {

struct ConsoleScreen {
  int cols = 0;
  int rows = 0;
  // One entry per row of the visible window, every cell (blank cells as spaces), except
  // the empty last cell a wide character leaves when it does not fit there and goes on the
  // next row.
  std::vector<std::string> lines;
  // One entry per row: whether the row continues the one above it, the text having run
  // past the right margin there. The first row's mark means it continues a row that has
  // scrolled off the screen.
  std::vector<bool> continued;
};

class HeadlessConsole {
 public:
  // Starts argv with standard input, output and error on pipes, in a session of its
  // own, drawing on a screen of cols × rows (TERM=dumb: there is no terminal to drive).
  static Result<std::shared_ptr<HeadlessConsole>> Start(const std::vector<std::string>& argv, int cols, int rows);
  // The live console of process pid, or null.
  static std::shared_ptr<HeadlessConsole> Find(pid_t pid);

  ~HeadlessConsole();
  HeadlessConsole(const HeadlessConsole&) = delete;
  HeadlessConsole& operator=(const HeadlessConsole&) = delete;

  pid_t Pid() const { return child_->pid(); }

  ConsoleScreen Screen() const;

  // Types text as a user would at a terminal: printable text is echoed and collected
  // into the current line; a carriage return or line feed echoes a new line and sends
  // the line to the shell ending in "\n"; backspace/delete erase the last character;
  // Ctrl-C interrupts the shell's process group; Ctrl-D on an empty line ends its input.
  Status Type(std::string_view text);

  // The shell's exit code once it ends (see PtyChild::Wait).
  Result<uint32_t> Wait(const ContextPtr& ctx);

  // Ends the shell as a closing terminal does (PtyChild::End: SIGHUP, up to kHangUpGrace
  // for its session to end, SIGKILL to what is left), reaps it and stops the reader.
  // Later calls do nothing.
  void Close();

 private:
  HeadlessConsole(std::unique_ptr<PtyChild> child, int input, int output, int wake, int cols, int rows);
  void ReadLoop();
  // Draws bytes on the screen; "\n" also returns the carriage, as a terminal's output
  // processing would.
  void Draw(std::string_view bytes);
  Status SendToShell(std::string_view bytes);

  std::unique_ptr<PtyChild> child_;
  int output_;  // read end of the shell's standard output and error
  int wake_;    // eventfd: readable once Close has begun

  class WrapMarks;

  mutable std::mutex screen_mu_;
  VTerm* vt_ = nullptr;               // guarded by screen_mu_
  VTermScreen* screen_ = nullptr;     // guarded by screen_mu_
  std::unique_ptr<WrapMarks> wraps_;  // guarded by screen_mu_
  const int cols_;
  const int rows_;

  std::mutex input_mu_;
  int input_;         // guarded by input_mu_: write end of the shell's standard input; -1 once ended
  std::string line_;  // guarded by input_mu_: typed, not yet sent

  std::mutex close_mu_;
  bool closed_ = false;  // guarded by close_mu_
  std::thread reader_;
};

}  // namespace velmarine::platform
