/*
 * Pulls bytes from a response body into one buffer and hands out lines as views into it. start_,
 * end_ and scanned_ mark the unconsumed window, so a partial line is never rescanned, and the
 * buffer is compacted or grown only when it is full.
 */
#include "services/llm/providers/line_reader.h"

#include <algorithm>
#include <cstring>

#include "base/format.h"

namespace velmarine::llm {

LineReader::LineReader(ResponseBody* body, size_t max_line) : body_(body), max_line_(max_line) {
  // The buffer is never larger than the limit plus CR LF, so a small max_line gives a small
  // buffer.
  buffer_.resize(std::min(kInitialLineBuffer, max_line_ + 2));
}

Result<std::optional<std::string_view>> LineReader::Next() {
  // Room for the longest line plus its CR LF.
  const size_t limit = max_line_ + 2;
  while (true) {
    const char* base = buffer_.data();
    const char* from = base + start_ + scanned_;
    // Searching only past scanned_ keeps the cost linear when one long line arrives over many
    // reads.
    if (const void* found = std::memchr(from, '\n', end_ - start_ - scanned_)) {
      size_t length = static_cast<const char*>(found) - (base + start_);
      std::string_view line(base + start_, length);
      start_ += length + 1;
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The length is checked after the CR is dropped, so a line of exactly max_line bytes
      // followed by CR LF still passes.
      if (line.size() > max_line_) return Fail(Sprintf("stream line longer than %d bytes", max_line_));
      return std::optional<std::string_view>(line);
    }
    scanned_ = end_ - start_;
    if (eof_) {
      if (start_ == end_) return std::optional<std::string_view>();
      std::string_view line(base + start_, end_ - start_);
      start_ = end_;
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.size() > max_line_) return Fail(Sprintf("stream line longer than %d bytes", max_line_));
      return std::optional<std::string_view>(line);
    }
    // When the buffer is full, dropping the consumed prefix comes first, and growth happens only
    // when the pending line already starts at offset 0; doubling stops at limit, so the sizes run
    // 64 KiB, 128 KiB and so on up to 1 MiB + 2.
    if (end_ == buffer_.size()) {
      if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      } else if (buffer_.size() < limit) {
        buffer_.resize(std::min(buffer_.size() * 2, limit));
      } else {
        return Fail(Sprintf("stream line longer than %d bytes", max_line_));
      }
    }
    ASSIGN_OR_RETURN(size_t n, body_->Read(buffer_.data() + end_, buffer_.size() - end_));
    if (n == 0) {
      eof_ = true;
    } else {
      end_ += n;
    }
  }
}

}  // namespace velmarine::llm
