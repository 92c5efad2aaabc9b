/*
 * Turns argument lists into control-mode command lines and sorts the lines tmux writes back.
 * ControlCommandLine quotes each argument with AppendQuoted and joins them with single spaces.
 * ParseBlockMarker reads the three fields after a %begin, %end or %error word with NextField.
 * OutputNotificationPane takes the first word after an output notification's name.
 */
#include "services/capture/tmux_control_protocol.h"

namespace velmarine::capture {
namespace {

// One argument as a double-quoted word of tmux's command parser. Inside double quotes
// the parser still expands $VAR and reads backslash escapes, so '$', '"' and '\' are
// escaped; everything outside printable ASCII becomes \ooo, which the parser turns
// back into that byte.
void AppendQuoted(std::string& line, std::string_view arg) {
  line += '"';
  for (char c : arg) {
    auto byte = static_cast<unsigned char>(c);
    // The rest of the argument after a NUL is dropped.
    if (byte == 0) break;
    if (c == '"' || c == '\\' || c == '$') {
      line += '\\';
      line += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      line += '\\';
      line += static_cast<char>('0' + (byte >> 6));
      line += static_cast<char>('0' + ((byte >> 3) & 7));
      line += static_cast<char>('0' + (byte & 7));
    } else {
      line += c;
    }
  }
  line += '"';
}

std::optional<std::string_view> NextField(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  size_t space = rest.find(' ');
  std::string_view field = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  // An empty field, from a doubled or trailing space, makes the caller reject the line.
  if (field.empty()) return std::nullopt;
  return field;
}

}  // namespace

std::string ControlCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    AppendQuoted(line, arg);
  }
  return line;
}

std::optional<ControlBlockMarker> ParseBlockMarker(std::string_view line) {
  using Kind = ControlBlockMarker::Kind;
  ControlBlockMarker marker{};
  if (line.starts_with("%begin ")) {
    marker.kind = Kind::kBegin;
  } else if (line.starts_with("%end ")) {
    marker.kind = Kind::kEnd;
  } else if (line.starts_with("%error ")) {
    marker.kind = Kind::kError;
  } else {
    return std::nullopt;
  }
  // The matched prefix ends in a space, so find always succeeds here.
  std::string_view rest = line.substr(line.find(' ') + 1);
  auto time = NextField(rest);
  auto number = NextField(rest);
  auto flags = NextField(rest);
  // A fourth field also means the line is not a marker.
  if (!time || !number || !flags || !rest.empty()) return std::nullopt;
  marker.time = *time;
  marker.number = *number;
  marker.flags = *flags;
  return marker;
}

std::optional<std::string_view> OutputNotificationPane(std::string_view line) {
  std::string_view rest;
  if (line.starts_with("%output ")) {
    // 8 and 17 are the lengths of the two prefixes, trailing space included.
    rest = line.substr(8);
  } else if (line.starts_with("%extended-output ")) {
    rest = line.substr(17);
  } else {
    return std::nullopt;
  }
  std::string_view pane = rest.substr(0, rest.find(' '));
  if (!pane.starts_with('%')) return std::nullopt;
  return pane;
}

}  // namespace velmarine::capture
