#include "services/terminal/ssh/ssh_config.h"

#include <fcntl.h>
#include <glob.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <utility>
#include <variant>

#include "base/ascii.h"
#include "base/format.h"
#include "base/split.h"
#include "base/system_error.h"
#include "services/terminal/ssh/ssh_config_line.h"
#include "services/terminal/ssh/ssh_pattern.h"

namespace velmarine::services {

namespace {

// Bounds that keep a hostile or runaway config from holding memory or time: per file,
// for all files together, and for the number of files an Include tree may read.
constexpr size_t kMaxFileBytes = size_t{1} << 20;
constexpr size_t kMaxTotalBytes = size_t{4} << 20;
constexpr int kMaxFiles = 256;
// ssh's own limits: include nesting (READCONF_MAX_DEPTH) and identity files per host.
constexpr int kMaxIncludeDepth = 16;
constexpr size_t kMaxIdentityFiles = 100;

enum class Key {
  kHostName,
  kUser,
  kPort,
  kIdentityFile,
  kIdentitiesOnly,
  kProxyJump,
  kProxyCommand,
  kLocalCommand,
  kPermitLocalCommand,
  kKnownHostsCommand,
  kServerAliveInterval,
  kServerAliveCountMax,
  kConnectTimeout,
};

// How a keyword's value is checked and kept.
enum class ValueKind {
  kText,     // one argument
  kPort,     // 1-65535 or a TCP service name
  kFlag,     // yes/no/true/false
  kTime,     // ssh's time format, or "none"
  kCount,    // 0 to INT_MAX
  kCommand,  // the rest of the line, as ssh would hand it to the shell
};

struct KeyInfo {
  std::string_view keyword;  // lower case
  std::string_view name;     // as ssh_config(5) spells it, for messages
  Key key;
  ValueKind kind;
};

constexpr std::array kKeys = {
    KeyInfo{"hostname", "HostName", Key::kHostName, ValueKind::kText},
    KeyInfo{"user", "User", Key::kUser, ValueKind::kText},
    KeyInfo{"port", "Port", Key::kPort, ValueKind::kPort},
    KeyInfo{"identityfile", "IdentityFile", Key::kIdentityFile, ValueKind::kText},
    KeyInfo{"identitiesonly", "IdentitiesOnly", Key::kIdentitiesOnly, ValueKind::kFlag},
    KeyInfo{"proxyjump", "ProxyJump", Key::kProxyJump, ValueKind::kText},
    KeyInfo{"proxycommand", "ProxyCommand", Key::kProxyCommand, ValueKind::kCommand},
    KeyInfo{"localcommand", "LocalCommand", Key::kLocalCommand, ValueKind::kCommand},
    KeyInfo{"permitlocalcommand", "PermitLocalCommand", Key::kPermitLocalCommand, ValueKind::kFlag},
    KeyInfo{"knownhostscommand", "KnownHostsCommand", Key::kKnownHostsCommand, ValueKind::kCommand},
    KeyInfo{"serveraliveinterval", "ServerAliveInterval", Key::kServerAliveInterval, ValueKind::kTime},
    KeyInfo{"serveralivecountmax", "ServerAliveCountMax", Key::kServerAliveCountMax, ValueKind::kCount},
    KeyInfo{"connecttimeout", "ConnectTimeout", Key::kConnectTimeout, ValueKind::kTime},
};

const KeyInfo* FindKey(std::string_view keyword) {
  for (const KeyInfo& info : kKeys) {
    if (info.keyword == keyword) return &info;
  }
  return nullptr;
}

struct HostLine {
  std::vector<std::string> patterns;
};

struct MatchCriterion {
  std::string attribute;  // lower case
  bool negated = false;
  std::string patterns;  // empty for "all"
};

struct MatchLine {
  std::vector<MatchCriterion> criteria;
};

struct IncludeLine {
  std::vector<SshConfig::File> files;  // in glob order, missing ones left out
};

struct Setting {
  Key key;
  std::string text;
  std::optional<int> number;  // kPort, kTime (nullopt for "none"), kCount
  bool flag = false;
};

// Kept small: a hostile file may hold a million of them.
struct Directive {
  int line = 0;
  std::variant<HostLine, MatchLine, IncludeLine, Setting> what;
};

}  // namespace

struct SshConfig::File {
  std::string name;  // as messages show it
  std::vector<Directive> directives;
};

namespace {

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// How messages point at a line: "~/.ssh/config line 12".
std::string Where(const std::string& file, int line) {
  return Sprintf("%s line %d", file, line);
}

bool IsNone(std::string_view value) {
  return EqualsIgnoreAsciiCase(value, "none");
}

std::optional<int> ParseDecimal(std::string_view text, int64_t max) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < 0 || value > max) return std::nullopt;
  return static_cast<int>(value);
}

// A port number, or a TCP service name from the services database, as ssh accepts.
std::optional<int> ParsePort(const std::string& text) {
  if (std::optional<int> port = ParseDecimal(text, 65535); port.has_value()) {
    return *port == 0 ? std::nullopt : port;
  }
  struct servent entry {};
  struct servent* found = nullptr;
  std::array<char, 1024> buf{};
  if (getservbyname_r(text.c_str(), "tcp", &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return ntohs(static_cast<uint16_t>(found->s_port));
}

// ssh's time format: one or more numbers, each with an optional unit (s, m, h, d, w, in
// either case; seconds without one), added up: "90", "1m30s". At most INT_MAX seconds.
std::optional<int> ParseSshTime(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t total = 0;
  while (!text.empty()) {
    size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits])) ++digits;
    std::optional<int> amount = ParseDecimal(text.substr(0, digits), INT_MAX);
    if (!amount.has_value()) return std::nullopt;
    text.remove_prefix(digits);
    int64_t unit = 1;
    if (!text.empty()) {
      switch (AsciiLower(text.front())) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 60 * 60; break;
        case 'd': unit = 24 * 60 * 60; break;
        case 'w': unit = 7 * 24 * 60 * 60; break;
        default: return std::nullopt;
      }
      text.remove_prefix(1);
    }
    total += *amount * unit;
    if (total > INT_MAX) return std::nullopt;
  }
  return static_cast<int>(total);
}

std::optional<bool> ParseFlag(std::string_view text) {
  if (EqualsIgnoreAsciiCase(text, "yes") || EqualsIgnoreAsciiCase(text, "true")) return true;
  if (EqualsIgnoreAsciiCase(text, "no") || EqualsIgnoreAsciiCase(text, "false")) return false;
  return std::nullopt;
}

Result<Setting> ParseSetting(const KeyInfo& info, const SshConfigLine& line, const std::string& where) {
  Setting setting{.key = info.key};
  if (info.kind == ValueKind::kCommand) {
    setting.text = std::string(TrimLeadingChars(line.rest, " \t="));
    return setting;
  }
  if (line.args.empty() || line.args.front().empty()) return Fail(Sprintf("%s: %s needs a value", where, info.name));
  if (line.args.size() > 1) {
    return Fail(Sprintf("%s: %s takes one value, got %d", where, info.name, line.args.size()));
  }
  const std::string& value = line.args.front();
  switch (info.kind) {
    case ValueKind::kText: setting.text = value; break;
    case ValueKind::kPort:
      setting.number = ParsePort(value);
      if (!setting.number.has_value()) return Fail(Sprintf("%s: bad %s %q", where, info.name, value));
      break;
    case ValueKind::kFlag: {
      std::optional<bool> flag = ParseFlag(value);
      if (!flag.has_value()) return Fail(Sprintf("%s: bad %s %q (want yes or no)", where, info.name, value));
      setting.flag = *flag;
      break;
    }
    case ValueKind::kTime:
      // "none" is no value: like an absent line, it leaves the key open for a later one.
      if (IsNone(value)) break;
      setting.number = ParseSshTime(value);
      if (!setting.number.has_value()) return Fail(Sprintf("%s: bad %s %q", where, info.name, value));
      break;
    case ValueKind::kCount:
      setting.number = ParseDecimal(value, INT_MAX);
      if (!setting.number.has_value()) return Fail(Sprintf("%s: bad %s %q", where, info.name, value));
      break;
    case ValueKind::kCommand: break;
  }
  return setting;
}

// Match's criteria, checked as ssh checks them; "all" stands alone (after canonical or
// final at most), every other criterion but canonical and final takes an argument.
Result<MatchLine> ParseMatch(const std::vector<std::string>& args, const std::string& where) {
  MatchLine match;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view attribute = args[i];
    MatchCriterion criterion;
    criterion.negated = attribute.starts_with('!');
    if (criterion.negated) attribute.remove_prefix(1);
    criterion.attribute = AsciiLower(attribute);
    if (criterion.attribute == "all") {
      for (const MatchCriterion& before : match.criteria) {
        if (before.attribute != "canonical" && before.attribute != "final") {
          return Fail(Sprintf("%s: Match all cannot be combined with other criteria", where));
        }
      }
      if (i + 1 < args.size()) return Fail(Sprintf("%s: Match all cannot be combined with other criteria", where));
    } else if (criterion.attribute != "canonical" && criterion.attribute != "final") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        return Fail(Sprintf("%s: Match %s needs an argument", where, attribute));
      }
      criterion.patterns = args[++i];
    }
    match.criteria.push_back(std::move(criterion));
  }
  if (match.criteria.empty()) return Fail(Sprintf("%s: Match needs a criterion", where));
  return match;
}

// path with glob's special characters escaped, to prefix a pattern with.
std::string EscapeGlob(std::string_view path) {
  std::string escaped;
  for (char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// path with the home directory shown as "~", as messages name config files.
std::string ShortPath(const std::string& path, const std::string& home) {
  if (!home.empty() && path.starts_with(home) && path.size() > home.size() && path[home.size()] == '/') {
    return "~" + path.substr(home.size());
  }
  return path;
}

// Reads config files and the files they include, parsing each into its directives.
class Loader {
 public:
  explicit Loader(const SshConfigContext& ctx) : ctx_(ctx) {}

  // The text of the file at path; nullopt when it is missing or not a regular file (a
  // directory, a FIFO: ssh reads nothing from those either). Opened without blocking, so
  // a FIFO cannot stall the reader.
  Result<std::optional<std::string>> ReadConfigFile(const std::string& path, const std::string& name) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT) return std::nullopt;
      return Fail(PathError("open", name, errno));
    }
    Result<std::optional<std::string>> text = ReadOpenFile(fd, name);
    close(fd);
    return text;
  }

  Result<SshConfig::File> ParseText(std::string_view text, const std::string& name, int depth) {
    SshConfig::File file{.name = name};
    int number = 0;
    for (std::string_view raw : SplitString(text, '\n')) {
      ++number;
      const std::string where = Where(name, number);
      Result<std::optional<SshConfigLine>> split = SplitSshConfigLine(raw);
      if (!split.has_value()) return Fail(Sprintf("%s: %s", where, split.error()));
      const std::optional<SshConfigLine>& line = *split;
      if (!line.has_value()) continue;
      ASSIGN_OR_RETURN(std::optional<Directive> directive, ParseLine(*line, where, depth));
      if (directive.has_value()) {
        directive->line = number;
        file.directives.push_back(std::move(*directive));
      }
    }
    return file;
  }

 private:
  Result<std::optional<std::string>> ReadOpenFile(int fd, const std::string& name) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return Fail(PathError("stat", name, errno));
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    // Settings from a file others may write could send connections elsewhere.
    if ((st.st_uid != 0 && st.st_uid != getuid()) || (st.st_mode & 022) != 0) {
      return Fail(Sprintf("bad owner or permissions on %s", name));
    }
    std::string text;
    std::array<char, 65536> buf{};
    while (true) {
      const ssize_t n = read(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(PathError("read", name, errno));
      }
      if (n == 0) break;
      text.append(buf.data(), static_cast<size_t>(n));
      if (text.size() > kMaxFileBytes) return Fail(Sprintf("%s is larger than 1 MiB", name));
    }
    total_bytes_ += text.size();
    if (total_bytes_ > kMaxTotalBytes) return Fail(Sprintf("%s: the included files hold more than 4 MiB", name));
    return text;
  }

  Result<std::optional<Directive>> ParseLine(const SshConfigLine& line, const std::string& where, int depth) {
    if (line.keyword == "host") {
      for (const std::string& pattern : line.args) {
        if (pattern.empty()) return Fail(Sprintf("%s: empty Host pattern", where));
      }
      return Directive{.what = HostLine{line.args}};
    }
    if (line.keyword == "match") {
      ASSIGN_OR_RETURN(MatchLine match, ParseMatch(line.args, where));
      return Directive{.what = std::move(match)};
    }
    if (line.keyword == "include") {
      ASSIGN_OR_RETURN(IncludeLine include, ReadIncludes(line.args, where, depth));
      return Directive{.what = std::move(include)};
    }
    const KeyInfo* info = FindKey(line.keyword);
    if (info == nullptr) return std::nullopt;
    ASSIGN_OR_RETURN(Setting setting, ParseSetting(*info, line, where));
    return Directive{.what = std::move(setting)};
  }

  // The glob pattern an Include argument stands for: "~/" is the home directory, and a
  // relative path lives in ssh_dir. "~name/" is left to glob, which looks the user up.
  std::pair<std::string, int> IncludePattern(const std::string& arg) const {
    if (arg == "~" || arg.starts_with("~/")) return {EscapeGlob(ctx_.home) + arg.substr(1), 0};
    if (arg.starts_with('~')) return {arg, GLOB_TILDE};
    if (arg.starts_with('/')) return {arg, 0};
    return {EscapeGlob(ctx_.ssh_dir) + "/" + arg, 0};
  }

  Result<IncludeLine> ReadIncludes(const std::vector<std::string>& args, const std::string& where, int depth) {
    if (args.empty()) return Fail(Sprintf("%s: Include needs a path", where));
    IncludeLine include;
    for (const std::string& arg : args) {
      if (arg.empty()) return Fail(Sprintf("%s: empty Include path", where));
      auto [pattern, flags] = IncludePattern(arg);
      glob_t matches{};
      const int globbed = glob(pattern.c_str(), flags, nullptr, &matches);
      std::vector<std::string> paths(matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
      globfree(&matches);
      if (globbed == GLOB_NOMATCH) continue;
      if (globbed != 0) return Fail(Sprintf("%s: cannot expand Include %q", where, arg));
      for (const std::string& path : paths) {
        if (depth + 1 > kMaxIncludeDepth) {
          return Fail(Sprintf("%s: Include nested more than %d deep", where, kMaxIncludeDepth));
        }
        if (++files_read_ > kMaxFiles) return Fail(Sprintf("%s: Include reads more than %d files", where, kMaxFiles));
        const std::string name = ShortPath(path, ctx_.home);
        ASSIGN_OR_RETURN(std::optional<std::string> text, ReadConfigFile(path, name));
        if (!text.has_value()) continue;
        ASSIGN_OR_RETURN(SshConfig::File file, ParseText(*text, name, depth + 1));
        include.files.push_back(std::move(file));
      }
    }
    return include;
  }

  const SshConfigContext& ctx_;
  int files_read_ = 0;
  size_t total_bytes_ = 0;
};

// The home directory of the named user from the password database; nullopt when unknown.
std::optional<std::string> HomeOf(const std::string& user) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buf{};
  if (getpwnam_r(user.c_str(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

struct Token {
  char letter;
  std::string_view value;
};

// text with each "%x" whose letter is in tokens replaced by its value and "%%" by '%'.
// Any other '%' sequence is kept as written and the first one is stored in unknown.
std::string ExpandTokens(std::string_view text, std::initializer_list<Token> tokens, std::string* unknown) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      if (text[i] == '%' && unknown->empty()) *unknown = "%";
      out += text[i];
      continue;
    }
    const char letter = text[++i];
    if (letter == '%') {
      out += '%';
      continue;
    }
    bool known = false;
    for (const Token& token : tokens) {
      if (token.letter == letter) {
        out += token.value;
        known = true;
        break;
      }
    }
    if (!known) {
      if (unknown->empty()) *unknown = std::string{'%', letter};
      out += '%';
      out += letter;
    }
  }
  if (unknown->empty() && text.find("${") != std::string_view::npos) *unknown = "${...}";
  return out;
}

// Works out one alias's settings by walking the directives as ssh does for it.
class Resolver {
 public:
  Resolver(const SshConfigContext& ctx, std::string_view alias, std::string_view remote_user)
      : ctx_(ctx), alias_(alias) {
    if (!remote_user.empty()) user_ = std::string(remote_user);
  }

  // never_match: the directives come from an Include in a block that does not apply, so
  // none of their Host or Match lines can make them apply either.
  void Walk(const SshConfig::File& file, bool never_match, bool& active) {
    for (const Directive& directive : file.directives) {
      if (const auto* host = std::get_if<HostLine>(&directive.what)) {
        active = !never_match && HostMatches(*host);
      } else if (const auto* match = std::get_if<MatchLine>(&directive.what)) {
        // Evaluated even where it cannot apply: ssh still runs a Match exec there.
        const bool matched = Matches(*match, file.name, directive.line);
        active = !never_match && matched;
      } else if (const auto* include = std::get_if<IncludeLine>(&directive.what)) {
        // An included file starts in the including block's state and cannot change it.
        const bool outer = active;
        for (const SshConfig::File& included : include->files) {
          Walk(included, never_match || !outer, active);
          active = outer;
        }
      } else if (active) {
        Apply(std::get<Setting>(directive.what), file.name, directive.line);
      }
    }
  }

  SshHostConfig Finish() && {
    out_.alias = alias_;
    out_.host_name = AsciiLower(host_name_.has_value() ? ExpandHostName(*host_name_, host_name_where_) : alias_);
    out_.user = user_.value_or("");
    const std::string remote_user = user_.value_or(ctx_.local_user);
    const std::string port = std::to_string(out_.port != 0 ? out_.port : 22);
    for (const auto& [raw, where] : identity_files_) {
      out_.identity_files.push_back(ExpandPath(raw, where, remote_user, port));
    }
    if (proxy_jump_.has_value() && !IsNone(*proxy_jump_)) out_.proxy_jump = *proxy_jump_;
    if (proxy_command_.has_value() && !IsNone(*proxy_command_)) out_.refused_commands.emplace_back("ProxyCommand");
    if (local_command_.has_value() && !IsNone(*local_command_) && permit_local_command_.value_or(false)) {
      out_.refused_commands.emplace_back("LocalCommand");
    }
    if (known_hosts_command_.has_value() && !IsNone(*known_hosts_command_)) {
      out_.refused_commands.emplace_back("KnownHostsCommand");
    }
    if (match_exec_) out_.refused_commands.emplace_back("Match exec");
    return std::move(out_);
  }

 private:
  bool HostMatches(const HostLine& host) const {
    bool matched = false;
    for (std::string_view pattern : host.patterns) {
      const bool negated = pattern.starts_with('!');
      if (negated) pattern.remove_prefix(1);
      if (!MatchesSshPattern(alias_, pattern)) continue;
      if (negated) return false;
      matched = true;
    }
    return matched;
  }

  bool Matches(const MatchLine& match, const std::string& file, int line) {
    for (const MatchCriterion& criterion : match.criteria) {
      const std::string& attribute = criterion.attribute;
      bool hit = false;
      if (attribute == "all") {
        hit = true;
      } else if (attribute == "host") {
        // The host name so far, %h expanded but not yet folded: ssh folds both sides here.
        std::string ignored;
        const std::string host = host_name_.has_value() ? ExpandTokens(*host_name_, {{'h', alias_}}, &ignored) : alias_;
        hit = MatchesSshPatternList(AsciiLower(host), AsciiLower(criterion.patterns));
      } else if (attribute == "originalhost") {
        hit = MatchesSshPatternList(AsciiLower(alias_), AsciiLower(criterion.patterns));
      } else if (attribute == "user") {
        hit = MatchesSshPatternList(user_.value_or(ctx_.local_user), criterion.patterns);
      } else if (attribute == "localuser") {
        hit = MatchesSshPatternList(ctx_.local_user, criterion.patterns);
      } else if (attribute == "exec") {
        match_exec_ = true;
        out_.warnings.push_back(Sprintf("%s: Match exec is not run, so its block does not apply", Where(file, line)));
        return false;
      } else {
        out_.warnings.push_back(
            Sprintf("%s: Match %s is not supported, so its block does not apply", Where(file, line), attribute));
        return false;
      }
      // Like ssh, stop at the first criterion that fails: later ones (an exec) never run.
      if (hit == criterion.negated) return false;
    }
    return true;
  }

  void Apply(const Setting& setting, const std::string& file, int line) {
    switch (setting.key) {
      case Key::kHostName:
        if (!host_name_.has_value()) {
          host_name_ = setting.text;
          host_name_where_ = Where(file, line);
        }
        break;
      case Key::kUser:
        if (!user_.has_value()) user_ = setting.text;
        break;
      case Key::kPort:
        if (out_.port == 0) out_.port = setting.number.value_or(0);
        break;
      case Key::kIdentityFile: AddIdentityFile(setting.text, file, line); break;
      case Key::kIdentitiesOnly:
        if (!out_.identities_only.has_value()) out_.identities_only = setting.flag;
        break;
      case Key::kProxyJump:
        // ProxyJump and ProxyCommand share one slot: whichever comes first wins.
        if (!proxy_jump_.has_value() && !proxy_command_.has_value()) proxy_jump_ = setting.text;
        break;
      case Key::kProxyCommand:
        if (!proxy_jump_.has_value() && !proxy_command_.has_value()) proxy_command_ = setting.text;
        break;
      case Key::kLocalCommand:
        if (!local_command_.has_value()) local_command_ = setting.text;
        break;
      case Key::kPermitLocalCommand:
        if (!permit_local_command_.has_value()) permit_local_command_ = setting.flag;
        break;
      case Key::kKnownHostsCommand:
        if (!known_hosts_command_.has_value()) known_hosts_command_ = setting.text;
        break;
      case Key::kServerAliveInterval:
        if (!out_.server_alive_interval.has_value()) out_.server_alive_interval = setting.number;
        break;
      case Key::kServerAliveCountMax:
        if (!out_.server_alive_count_max.has_value()) out_.server_alive_count_max = setting.number;
        break;
      case Key::kConnectTimeout:
        if (!out_.connect_timeout.has_value()) out_.connect_timeout = setting.number;
        break;
    }
  }

  void AddIdentityFile(const std::string& raw, const std::string& file, int line) {
    for (const auto& [seen, unused] : identity_files_) {
      if (seen == raw) return;
    }
    if (identity_files_.size() == kMaxIdentityFiles) {
      if (!identity_files_capped_) {
        out_.warnings.push_back(Sprintf("%s: more than %d identity files; IdentityFile %q and later ones are ignored",
                                        Where(file, line), kMaxIdentityFiles, raw));
      }
      identity_files_capped_ = true;
      return;
    }
    identity_files_.emplace_back(raw, Where(file, line));
  }

  std::string ExpandHostName(const std::string& raw, const std::string& where) {
    std::string unknown;
    std::string host = ExpandTokens(raw, {{'h', alias_}}, &unknown);
    if (!unknown.empty()) out_.warnings.push_back(Sprintf("%s: HostName %q keeps %s as written", where, raw, unknown));
    return host;
  }

  // An IdentityFile as ssh opens it: "~" first, then the tokens, where %h is the host
  // name as resolved.
  std::string ExpandPath(const std::string& raw, const std::string& where, const std::string& remote_user,
                         const std::string& port) {
    std::string path = raw;
    if (path.starts_with('~')) {
      const size_t slash = path.find('/');
      const std::string name = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
      std::optional<std::string> home = name.empty() ? std::optional(ctx_.home) : HomeOf(name);
      if (home.has_value()) {
        path = *home + (slash == std::string::npos ? "" : path.substr(slash));
      } else {
        out_.warnings.push_back(Sprintf("%s: IdentityFile %q names an unknown user", where, raw));
      }
    }
    std::string unknown;
    path = ExpandTokens(path,
                        {{'d', ctx_.home},
                         {'h', out_.host_name},
                         {'n', alias_},
                         {'p', port},
                         {'r', remote_user},
                         {'u', ctx_.local_user}},
                        &unknown);
    if (!unknown.empty()) {
      out_.warnings.push_back(Sprintf("%s: IdentityFile %q keeps %s as written", where, raw, unknown));
    }
    return path;
  }

  const SshConfigContext& ctx_;
  const std::string alias_;
  SshHostConfig out_;
  // First values as written; expanded once everything they depend on is known.
  std::optional<std::string> host_name_;
  std::string host_name_where_;
  std::optional<std::string> user_;
  std::vector<std::pair<std::string, std::string>> identity_files_;  // value, where
  bool identity_files_capped_ = false;
  std::optional<std::string> proxy_jump_;
  std::optional<std::string> proxy_command_;
  std::optional<std::string> local_command_;
  std::optional<bool> permit_local_command_;
  std::optional<std::string> known_hosts_command_;
  bool match_exec_ = false;
};

void CollectAliases(const SshConfig::File& file, std::vector<std::string>& aliases) {
  for (const Directive& directive : file.directives) {
    if (const auto* host = std::get_if<HostLine>(&directive.what)) {
      for (const std::string& pattern : host->patterns) {
        if (pattern.find_first_of("*?!") != std::string::npos) continue;
        if (std::find(aliases.begin(), aliases.end(), pattern) == aliases.end()) aliases.push_back(pattern);
      }
    } else if (const auto* include = std::get_if<IncludeLine>(&directive.what)) {
      for (const SshConfig::File& included : include->files) CollectAliases(included, aliases);
    }
  }
}

}  // namespace

std::optional<std::string> CommandRefusal(const SshHostConfig& host) {
  if (host.refused_commands.empty()) return std::nullopt;
  std::string keys;
  for (const std::string& key : host.refused_commands) {
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return Sprintf("this host's ~/.ssh/config entry runs a command (%s); Velmarine does not run commands from ssh config",
                 keys);
}

Result<SshConfig> SshConfig::Load(const std::string& path, const SshConfigContext& ctx) {
  Loader loader(ctx);
  const std::string name = ShortPath(path, ctx.home);
  ASSIGN_OR_RETURN(std::optional<std::string> text, loader.ReadConfigFile(path, name));
  if (!text.has_value()) return SshConfig(std::make_shared<File>(), ctx);
  ASSIGN_OR_RETURN(File root, loader.ParseText(*text, name, 0));
  return SshConfig(std::make_shared<File>(std::move(root)), ctx);
}

Result<SshConfig> SshConfig::Parse(std::string_view text, const SshConfigContext& ctx, std::string_view source_name) {
  const std::string name(source_name);
  if (text.size() > kMaxFileBytes) return Fail(Sprintf("%s is larger than 1 MiB", name));
  Loader loader(ctx);
  ASSIGN_OR_RETURN(File root, loader.ParseText(text, name, 0));
  return SshConfig(std::make_shared<File>(std::move(root)), ctx);
}

SshHostConfig SshConfig::Resolve(std::string_view alias, std::string_view remote_user) const {
  Resolver resolver(ctx_, alias, remote_user);
  bool active = true;  // settings before the first Host line apply to every host
  resolver.Walk(*root_, false, active);
  return std::move(resolver).Finish();
}

std::vector<std::string> SshConfig::ConcreteAliases() const {
  std::vector<std::string> aliases;
  CollectAliases(*root_, aliases);
  return aliases;
}

}  // namespace velmarine::services
