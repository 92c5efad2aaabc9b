#include "platform/headless_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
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

// Which rows of the screen continue the row above. libvterm 0.1 (Debian 12's) keeps no such
// mark (later versions have VTermLineInfo.continuation), so a second terminal state of the
// same size is fed the same bytes and its state callbacks are watched: text is put where
// the cursor stands, unless it runs past the right margin, when the next glyph goes to the
// first column of the next row (after a scroll at the bottom). A glyph put at the first
// column anywhere but the cursor therefore starts a continued row. The marks move with the
// rows a scroll moves and are dropped when the end of the row above is erased, as libvterm
// keeps them from 0.2 on.
class HeadlessConsole::WrapMarks {
 public:
  WrapMarks(int rows, int cols) : rows_(rows), cols_(cols), continued_(static_cast<size_t>(rows), false) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &DropOutput, nullptr);
    state_ = vterm_obtain_state(vt_);
    static constexpr VTermStateCallbacks kCallbacks = {
        .putglyph = &OnPutGlyph,
        .movecursor = &OnMoveCursor,
        .scrollrect = &OnScrollRect,
        .moverect = nullptr,
        .erase = &OnErase,
        .initpen = nullptr,
        .setpenattr = nullptr,
        .settermprop = nullptr,
        .bell = nullptr,
        .resize = nullptr,
        .setlineinfo = nullptr,
    };
    vterm_state_set_callbacks(state_, &kCallbacks, this);
    vterm_state_reset(state_, 1);
  }
  ~WrapMarks() { vterm_free(vt_); }
  WrapMarks(const WrapMarks&) = delete;
  WrapMarks& operator=(const WrapMarks&) = delete;

  void Write(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    // The state's own cursor is the truth between writes; a move it made without telling
    // (a full reset) must not be taken for a wrap later.
    vterm_state_get_cursorpos(state_, &cursor_);
  }

  bool Continued(int row) const { return continued_[static_cast<size_t>(row)]; }

 private:
  static bool Same(VTermPos a, VTermPos b) { return a.row == b.row && a.col == b.col; }

  static int OnPutGlyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto* self = static_cast<WrapMarks*>(user);
    // A combining character arriving in a later write redraws its base glyph in place.
    bool redrawn = Same(pos, self->last_glyph_);
    if (!redrawn && pos.col == 0 && !Same(pos, self->cursor_)) self->continued_[static_cast<size_t>(pos.row)] = true;
    self->last_glyph_ = pos;
    // At the right margin the cursor stays on the last column (the wrap waits for the next
    // glyph); elsewhere it moves past the glyph.
    if (pos.col + info->width < self->cols_) pos.col += info->width;
    self->cursor_ = pos;
    return 1;
  }

  static int OnMoveCursor(VTermPos pos, VTermPos /*oldpos*/, int /*visible*/, void* user) {
    static_cast<WrapMarks*>(user)->cursor_ = pos;
    return 1;
  }

  // Whole rows moving up (downward > 0) or down take their marks along; rows scrolled in
  // are new. Scrolls of part of a row (insertions, side margins) move no marks.
  static int OnScrollRect(VTermRect rect, int downward, int rightward, void* user) {
    auto* self = static_cast<WrapMarks*>(user);
    if (rightward != 0 || rect.start_col != 0 || rect.end_col != self->cols_) return 1;
    auto& marks = self->continued_;
    auto first = marks.begin() + rect.start_row;
    auto last = marks.begin() + rect.end_row;
    if (downward > 0) {
      std::fill(std::copy(first + downward, last, first), last, false);
    } else if (downward < 0) {
      std::fill(first, std::copy_backward(first, last + downward, last), false);
    }
    return 1;
  }

  // Erasing the end of a row ends the line on it: the row below no longer continues it.
  static int OnErase(VTermRect rect, int /*selective*/, void* user) {
    auto* self = static_cast<WrapMarks*>(user);
    if (rect.end_col != self->cols_) return 1;
    for (int row = rect.start_row + 1; row <= rect.end_row && row < self->rows_; ++row) {
      self->continued_[static_cast<size_t>(row)] = false;
    }
    return 1;
  }

  const int rows_;
  const int cols_;
  VTerm* vt_ = nullptr;
  VTermState* state_ = nullptr;
  std::vector<bool> continued_;
  VTermPos cursor_{.row = 0, .col = 0};
  VTermPos last_glyph_{.row = -1, .col = -1};
};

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
  wraps_ = std::make_unique<WrapMarks>(rows, cols);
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
  wraps_->Write(cooked);
}

ConsoleScreen HeadlessConsole::Screen() const {
  ConsoleScreen out{.cols = cols_, .rows = rows_, .lines = {}, .continued = {}};
  out.lines.reserve(static_cast<size_t>(rows_));
  std::lock_guard lock(screen_mu_);
  auto cell_at = [&](int row, int col) {
    VTermScreenCell cell{};
    if (vterm_screen_get_cell(screen_, VTermPos{.row = row, .col = col}, &cell) == 0) cell.chars[0] = 0;
    return cell;
  };
  for (int row = 0; row < rows_; ++row) out.continued.push_back(wraps_->Continued(row));
  for (int row = 0; row < rows_; ++row) {
    int end = cols_;
    // A wide character that did not fit in the last column went on the next row, leaving
    // that cell empty; it is no blank of the text.
    if (row + 1 < rows_ && out.continued[static_cast<size_t>(row) + 1] && cell_at(row, cols_ - 1).chars[0] == 0 &&
        cell_at(row + 1, 0).width == 2) {
      end = cols_ - 1;
    }
    std::string line;
    for (int col = 0; col < end; ++col) {
      VTermScreenCell cell = cell_at(row, col);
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
