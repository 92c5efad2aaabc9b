// The text of tmux's control mode (a `tmux -C` client): how a command line is written so
// that tmux's own command parser yields exactly the given arguments, and how the lines
// tmux writes back are told apart. Pure functions; no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarine::capture {

// One control-mode command line (without its line feed) that tmux parses into exactly
// args, whatever bytes they hold: every argument is one double-quoted word in which
// tmux's expansions ($VAR, ~) and separators (;, #, {}) have no effect, and every byte
// that is not printable ASCII is an octal escape, so a line feed in an argument never
// ends the line. An argument ends at its first NUL byte, as an argument vector would.
std::string ControlCommandLine(const std::vector<std::string>& args);

// The framing of one command's answer: "%begin <time> <number> <flags>", then the
// output lines, then "%end" or "%error" with the same three fields.
struct ControlBlockMarker {
  enum class Kind { kBegin, kEnd, kError };
  Kind kind;
  std::string time;
  std::string number;
  std::string flags;  // "1" when the command came from this client

  bool Closes(const ControlBlockMarker& begin) const {
    return kind != Kind::kBegin && time == begin.time && number == begin.number && flags == begin.flags;
  }
};
// The marker a line is, or nullopt for any other line.
std::optional<ControlBlockMarker> ParseBlockMarker(std::string_view line);

// The pane id ("%3") of an "%output" or "%extended-output" notification, or nullopt for
// any other line.
std::optional<std::string_view> OutputNotificationPane(std::string_view line);

}  // namespace velmarine::capture
