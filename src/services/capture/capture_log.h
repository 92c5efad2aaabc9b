// The capture subsystem's log: every line carries component=capture. Debug lines go to
// the sink only; the default sink writes errors to the process log and drops debug lines,
// as the program logs at the informational level.
#pragma once

#include <functional>
#include <string_view>

#include "base/log.h"

namespace velmarine::capture {

enum class LogLevel { kDebug, kError };

using LogSink = std::function<void(LogLevel level, std::string_view message, const LogAttrs& attrs)>;

class CaptureLog {
 public:
  CaptureLog();
  explicit CaptureLog(LogSink sink) : sink_(std::move(sink)) {}

  void Debug(std::string_view message, LogAttrs attrs = {}) const;
  void Error(std::string_view message, LogAttrs attrs = {}) const;

 private:
  void Write(LogLevel level, std::string_view message, LogAttrs attrs) const;
  LogSink sink_;
};

}  // namespace velmarine::capture
