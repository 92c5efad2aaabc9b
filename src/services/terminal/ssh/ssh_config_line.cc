#include "services/terminal/ssh/ssh_config_line.h"

#include "base/ascii.h"
#include "base/format.h"

namespace velmarine::services {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
// OpenSSH also drops a trailing form feed.
constexpr std::string_view kTrailingBlanks = " \t\r\n\f";

bool IsBlank(char c) {
  return kBlanks.find(c) != std::string_view::npos;
}

// The arguments of text as OpenSSH's argv_split reads them; nullopt when a quote is left
// open.
std::optional<std::vector<std::string>> SplitArguments(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\t') {
      ++i;
      continue;
    }
    if (text[i] == '#') break;
    std::string arg;
    char quote = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\\' && i + 1 < text.size()) {
        const char next = text[i + 1];
        if (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' ')) {
          arg += next;
          ++i;
        } else {
          arg += c;
        }
      } else if (quote == 0 && (c == ' ' || c == '\t')) {
        break;
      } else if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else {
        arg += c;
      }
    }
    if (quote != 0) return std::nullopt;
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace

Result<std::optional<SshConfigLine>> SplitSshConfigLine(std::string_view line) {
  line = TrimTrailingChars(line, kTrailingBlanks);
  line = TrimLeadingChars(line, kBlanks);
  size_t end = 0;
  while (end < line.size() && !IsBlank(line[end]) && line[end] != '=' && line[end] != '"') ++end;
  std::string keyword(line.substr(0, end));
  std::string_view rest;
  if (end < line.size() && line[end] == '"') {
    // A quote in the keyword runs to the next quote, and white space alone separates
    // it from the arguments; OpenSSH skips a line whose quote is never closed.
    const size_t close = line.find('"', end + 1);
    if (close == std::string_view::npos) return std::nullopt;
    keyword += line.substr(end + 1, close - end - 1);
    rest = TrimLeadingChars(line.substr(close + 1), kBlanks);
  } else {
    // The separator: white space, at most one '=', white space.
    rest = TrimLeadingChars(line.substr(end), kBlanks);
    if (rest.starts_with('=')) rest = TrimLeadingChars(rest.substr(1), kBlanks);
  }
  if (keyword.empty() || keyword.starts_with('#')) return std::nullopt;
  if (rest.empty()) return Fail(Sprintf("no argument after keyword %q", keyword));

  std::optional<std::vector<std::string>> args = SplitArguments(rest);
  if (!args.has_value()) return Fail("unbalanced quotes");
  return SshConfigLine{.keyword = AsciiLower(keyword), .args = std::move(*args), .rest = std::string(rest)};
}

}  // namespace velmarine::services
