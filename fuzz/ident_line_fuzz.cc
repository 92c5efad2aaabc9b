// The identification-line reader and the banner parser on any bytes a server might send,
// delivered in reads of varying size: the line never exceeds the limit, never holds a
// line feed, never ends in CR or LF, and parsing it never fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/scanner/probe_ssh.h"

namespace {

// A peer that sends input in pieces whose sizes come from the first byte, then ends.
class ScriptedConn final : public velmarine::scanner::Conn {
 public:
  ScriptedConn(std::string_view data, size_t step) : data_(data), step_(step) {}
  velmarine::Status SetReadDeadline(Clock::time_point /*deadline*/) override { return velmarine::Ok(); }
  velmarine::Result<size_t> Read(char* buffer, size_t size) override {
    if (data_.empty()) return size_t{0};
    const size_t n = std::min({size, step_, data_.size()});
    data_.copy(buffer, n);
    data_.remove_prefix(n);
    return n;
  }
  void Close() override {}

 private:
  std::string_view data_;
  size_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  ScriptedConn conn(input, step);
  auto line =
      velmarine::scanner::ReadIdentLine(conn, std::chrono::milliseconds(1), velmarine::scanner::kIdentLineLimit);
  if (!line.has_value()) {
    if (!input.empty()) std::abort();  // bytes arrived, so a line must come back
    return 0;
  }
  if (line->size() > velmarine::scanner::kIdentLineLimit || line->find('\n') != std::string::npos) std::abort();
  if (!line->empty() && line->back() == '\r') std::abort();
  if (input.substr(0, line->size()) != *line) std::abort();
  const std::string software = velmarine::scanner::ParseSoftware(*line);
  if (software.size() > line->size() || software.find('_') != std::string::npos) std::abort();
  return 0;
}
