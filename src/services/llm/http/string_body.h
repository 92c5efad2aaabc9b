// A response body held in memory, handed out in reads of at most a given size. Lets the
// line and event readers run over text that is already at hand (replayed streams,
// decoders fed from elsewhere) exactly as over the network.
//
// Thread safety: one reader thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "services/llm/http/http_response.h"

namespace velmarine::llm {

class StringBody : public ResponseBody {
 public:
  explicit StringBody(std::string data, size_t max_read = std::numeric_limits<size_t>::max())
      : data_(std::move(data)), max_read_(std::max<size_t>(max_read, 1)) {}

  Result<size_t> Read(char* buffer, size_t size) override {
    size_t n = std::min({size, max_read_, data_.size() - offset_});
    if (n > 0) std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return n;
  }

  void Close() override { offset_ = data_.size(); }

 private:
  std::string data_;
  size_t max_read_;
  size_t offset_ = 0;
};

}  // namespace velmarine::llm
