// One line of an OpenSSH client configuration, split the way OpenSSH's readconf.c splits
// it, so a quoted or escaped argument means here what it means to ssh:
//   - the keyword ends at white space or '='; "Key value", "Key=value" and "Key = value"
//     are the same line;
//   - arguments are separated by spaces and tabs; '"' and '\'' quote (and may start in
//     the middle of an argument), a backslash escapes a quote, a backslash, or (outside
//     quotes) a space; any other backslash is kept;
//   - a '#' at the start of an argument ends the line.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmarine::services {

struct SshConfigLine {
  std::string keyword;            // folded to lower case: keywords match in any case
  std::vector<std::string> args;  // quotes removed, escapes resolved, a trailing comment dropped
  // The text after the keyword and its separator, trimmed, quotes and comment kept: what
  // OpenSSH hands to the shell for the command keywords (ProxyCommand and the like).
  std::string rest;
};

// The keyword and arguments of line; nullopt for a blank or comment-only line. Fails with
// "no argument after keyword %q" or "unbalanced quotes" (the caller adds file and line).
Result<std::optional<SshConfigLine>> SplitSshConfigLine(std::string_view line);

}  // namespace velmarine::services
