/*
 * Debug and Error both go through Write, which puts component=capture first among the attributes
 * and passes the line to sink_.
 */
#include "services/capture/capture_log.h"

#include <utility>

namespace velmarine::capture {

CaptureLog::CaptureLog()
    : sink_([](LogLevel level, std::string_view message, const LogAttrs& attrs) {
        if (level == LogLevel::kError) LogError(message, attrs);
      }) {}

void CaptureLog::Debug(std::string_view message, LogAttrs attrs) const {
  Write(LogLevel::kDebug, message, std::move(attrs));
}

void CaptureLog::Error(std::string_view message, LogAttrs attrs) const {
  Write(LogLevel::kError, message, std::move(attrs));
}

void CaptureLog::Write(LogLevel level, std::string_view message, LogAttrs attrs) const {
  attrs.insert(attrs.begin(), {"component", "capture"});
  // A sink given empty to the explicit constructor drops every line.
  if (sink_) sink_(level, message, attrs);
}

}  // namespace velmarine::capture
