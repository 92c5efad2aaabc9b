#include "platform/headless_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <map>

#include "base/format.h"
#include "base/system_error.h"
#include "base/utf8.h"

namespace velmarine::platform {
namespace {

std::mutex& TableMutex() {
  static std::mutex mu;
  return mu;
}

std::map<pid_t, std::weak_ptr<HeadlessConsole>>& Table() {
  static std::map<pid_t, std::weak_ptr<HeadlessConsole>> table;
  return table;
}

Error SystemError(std::string_view op) {
  return Error(Sprintf("%s: %s", op, ErrnoText(errno)));
}

void CloseAll(std::initializer_list<int> fds) {
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
}

// The terminal's answers to queries (cursor position and the like) have no one to go
// to: the shell is not on a terminal.
void DropOutput(const char* /*bytes*/, size_t /*len*/, void* /*user*/) {}

}  // namespace

Result<std::shared_ptr<HeadlessConsole>> HeadlessConsole::Start(const std::vector<std::string>& argv, int cols,
                                                                int rows) {
  // Standard input is a socket pair rather than a pipe so that typing into a console
  // whose shell has gone fails with an error instead of raising SIGPIPE.
  int input[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return Fail(SystemError("socketpair"));
  int output[2] = {-1, -1};
  if (pipe2(output, O_CLOEXEC) != 0) {
    Error err = SystemError("pipe");
    CloseAll({input[0], input[1]});
    return Fail(err);
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    Error err = SystemError("eventfd");
    CloseAll({input[0], input[1], output[0], output[1]});
    return Fail(err);
  }
  ChildSpec spec;
  spec.argv = argv;
  spec.env = {{"TERM", "dumb"}, {"TMUX", std::nullopt}, {"TMUX_PANE", std::nullopt}};
  spec.stdin_fd = input[1];
  spec.stdout_fd = spec.stderr_fd = output[1];
  auto child = PtyChild::Spawn(spec);
  CloseAll({input[1], output[1]});
  if (!child.has_value()) {
    CloseAll({input[0], output[0], wake});
    return Fail(child.error());
  }
  fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
  std::shared_ptr<HeadlessConsole> console(
      new HeadlessConsole(std::move(*child), input[0], output[0], wake, cols, rows));
  console->reader_ = std::thread([raw = console.get()] { raw->ReadLoop(); });
  {
    std::lock_guard lock(TableMutex());
    Table()[console->Pid()] = console;
  }
  return console;
}

std::shared_ptr<HeadlessConsole> HeadlessConsole::Find(pid_t pid) {
  std::lock_guard lock(TableMutex());
  auto it = Table().find(pid);
  return it == Table().end() ? nullptr : it->second.lock();
}

HeadlessConsole::HeadlessConsole(std::unique_ptr<PtyChild> child, int input, int output, int wake, int cols, int rows)
    : child_(std::move(child)), output_(output), wake_(wake), cols_(cols), rows_(rows), input_(input) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &DropOutput, nullptr);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

HeadlessConsole::~HeadlessConsole() {
  Close();
  vterm_free(vt_);
}

void HeadlessConsole::ReadLoop() {
  std::array<char, 4096> buf{};
  pollfd fds[2] = {{.fd = output_, .events = POLLIN, .revents = 0}, {.fd = wake_, .events = POLLIN, .revents = 0}};
  while (true) {
    ssize_t n = read(output_, buf.data(), buf.size());
    if (n > 0) {
      Draw(std::string_view(buf.data(), static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return;
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
  }
}

void HeadlessConsole::Draw(std::string_view bytes) {
  std::string cooked;
  cooked.reserve(bytes.size() + bytes.size() / 16);
  for (char c : bytes) {
    if (c == '\n') cooked += '\r';
    cooked += c;
  }
  std::lock_guard lock(screen_mu_);
  vterm_input_write(vt_, cooked.data(), cooked.size());
}

ConsoleScreen HeadlessConsole::Screen() const {
  ConsoleScreen out{.cols = cols_, .rows = rows_, .lines = {}};
  out.lines.reserve(static_cast<size_t>(rows_));
  std::lock_guard lock(screen_mu_);
  for (int row = 0; row < rows_; ++row) {
    std::string line;
    for (int col = 0; col < cols_; ++col) {
      VTermScreenCell cell{};
      if (vterm_screen_get_cell(screen_, VTermPos{.row = row, .col = col}, &cell) == 0) {
        line += ' ';
        continue;
      }
      if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide character
      if (cell.chars[0] == 0) {
        line += ' ';
        continue;
      }
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        AppendUtf8(line, static_cast<char32_t>(cell.chars[i]));
      }
    }
    out.lines.push_back(std::move(line));
  }
  return out;
}

Status HeadlessConsole::SendToShell(std::string_view bytes) {
  if (input_ < 0) return Fail("console input is closed");
  while (!bytes.empty()) {
    ssize_t n = send(input_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write to console"));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status HeadlessConsole::Type(std::string_view text) {
  std::lock_guard lock(input_mu_);
  if (input_ < 0) return Fail("console input is closed");
  std::string echo;
  while (!text.empty()) {
    DecodedRune rune = DecodeUtf8(text);
    std::string_view bytes = text.substr(0, rune.length);
    text.remove_prefix(rune.length);
    switch (rune.code_point) {
      case '\r':
      case '\n': {
        Draw(echo + "\n");
        echo.clear();
        std::string line = std::move(line_) + "\n";
        line_.clear();
        RETURN_IF_ERROR(SendToShell(line));
        break;
      }
      case 0x7F:
      case '\b':
        if (!line_.empty()) {
          size_t cut = line_.size() - 1;
          while (cut > 0 && (static_cast<unsigned char>(line_[cut]) & 0xC0) == 0x80) --cut;
          line_.resize(cut);
          echo += "\b \b";
        }
        break;
      case 0x03:
        echo += "^C\n";
        line_.clear();
        kill(-Pid(), SIGINT);
        break;
      case 0x04:
        if (line_.empty()) {
          shutdown(input_, SHUT_WR);
        } else {
          RETURN_IF_ERROR(SendToShell(line_));
          line_.clear();
        }
        break;
      default:
        if (rune.code_point < 0x20 && rune.code_point != '\t') break;  // no terminal to interpret it
        line_ += bytes;
        echo += bytes;
    }
  }
  if (!echo.empty()) Draw(echo);
  return Ok();
}

Result<uint32_t> HeadlessConsole::Wait(const ContextPtr& ctx) {
  return child_->Wait(ctx);
}

void HeadlessConsole::Close() {
  {
    std::lock_guard lock(close_mu_);
    if (closed_) return;
    closed_ = true;
  }
  {
    std::lock_guard lock(TableMutex());
    auto it = Table().find(Pid());
    // Only our own entry: a recycled process id may already name a newer console.
    if (it != Table().end() && (it->second.expired() || it->second.lock().get() == this)) Table().erase(it);
  }
  // The reader goes on drawing while the shell ends, so a shell writing as it goes is
  // not stopped by a full pipe; then it is woken, in case an escaped process still holds
  // the pipe open.
  child_->End(0, kHangUpGrace);
  uint64_t one = 1;
  (void)!write(wake_, &one, sizeof one);
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard lock(input_mu_);
    CloseAll({input_});
    input_ = -1;
  }
  CloseAll({output_, wake_});
}

}  // namespace velmarine::platform
