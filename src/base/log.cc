#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include "base/format.h"
#include "base/time_format.h"
#include "base/utf8.h"

namespace velmarine {
namespace {

// Whether a key or value must be quoted to read back unambiguously: empty, or holding a
// space, '=', '"', a control character, invalid UTF-8 or a non-printable code point.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20) return true;
      ++i;
      continue;
    }
    DecodedRune rune = DecodeUtf8(s.substr(i));
    if (!rune.valid || !IsPrintable(rune.code_point)) return true;
    i += rune.length;
  }
  return false;
}

void AppendText(std::string& line, std::string_view s) {
  if (NeedsQuoting(s)) {
    line += Quote(s);
  } else {
    line += s;
  }
}

std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

void Emit(const char* level, std::string_view message, const LogAttrs& attrs) {
  std::string line = "time=";
  line += FormatRFC3339Milli(std::chrono::system_clock::now());
  line += " level=";
  line += level;
  line += " msg=";
  AppendText(line, message);
  for (const auto& [key, value] : attrs) {
    line += ' ';
    AppendText(line, key);
    line += '=';
    AppendText(line, value);
  }
  line += '\n';

  // One write per line under one lock, so concurrent lines never interleave.
  std::lock_guard lock(OutputMutex());
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void LogInfo(std::string_view message, const LogAttrs& attrs) {
  Emit("INFO", message, attrs);
}

void LogWarn(std::string_view message, const LogAttrs& attrs) {
  Emit("WARN", message, attrs);
}

void LogError(std::string_view message, const LogAttrs& attrs) {
  Emit("ERROR", message, attrs);
}

}  // namespace velmarine
