// Splits a response body into lines: a line ends at a line feed and a carriage return
// before it is dropped; the last line needs no line feed. The buffer starts at 64 KiB
// and grows to at most 1 MiB: a longer line fails the read.
//
// Thread safety: one reader thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "services/llm/http/http_response.h"

namespace velmarine::llm {

inline constexpr size_t kInitialLineBuffer = 64 * 1024;
inline constexpr size_t kMaxLineLength = 1024 * 1024;

class LineReader {
 public:
  // Reads from body, which must outlive the reader.
  explicit LineReader(ResponseBody* body, size_t max_line = kMaxLineLength);

  // The next line, valid until the next call; nullopt at the end of the body. Fails on
  // a read error or a line longer than the limit.
  Result<std::optional<std::string_view>> Next();

 private:
  ResponseBody* body_;
  size_t max_line_;
  std::string buffer_;
  size_t start_ = 0;    // first unconsumed byte
  size_t end_ = 0;      // one past the last byte read
  size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
  bool eof_ = false;
};

}  // namespace velmarine::llm
