#include "services/llm/providers/sse_reader.h"

#include <optional>

namespace velmarine::llm {

SseReader::SseReader(ResponseBody* body) : lines_(body) {}

Result<const SseEvent*> SseReader::Next() {
  while (true) {
    std::string_view line;
    if (has_pending_) {
      line = pending_;
      has_pending_ = false;
    } else {
      ASSIGN_OR_RETURN(std::optional<std::string_view> next, lines_.Next());
      if (!next.has_value()) return nullptr;
      line = *next;
      if (first_line_) {
        first_line_ = false;
        if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
      }
    }
    // A lone CR also ends a line (the line reader splits at LF only); the rest of the
    // text, even when empty, is the next line.
    if (size_t cr = line.find('\r'); cr != std::string_view::npos) {
      pending_ = line.substr(cr + 1);
      has_pending_ = true;
      line = line.substr(0, cr);
    }
    if (Apply(line)) return &event_;
  }
}

bool SseReader::Apply(std::string_view line) {
  if (line.empty()) {
    if (!has_data_) {
      type_.clear();
      return false;
    }
    event_.type = type_.empty() ? std::string("message") : std::move(type_);
    if (!data_.empty() && data_.back() == '\n') data_.pop_back();
    event_.data = std::move(data_);
    type_.clear();
    data_.clear();
    has_data_ = false;
    return true;
  }
  if (line.front() == ':') return false;
  std::string_view field = line;
  std::string_view value;
  if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    data_.append(value);
    data_.push_back('\n');
    has_data_ = true;
  } else if (field == "event") {
    type_.assign(value);
  }
  return false;
}

}  // namespace velmarine::llm
