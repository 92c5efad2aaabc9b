#include "services/llm/filter/soft_wraps.h"

#include <algorithm>
#include <cstddef>

namespace velmarine::llm::filter {
namespace {

bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Columns of a row, one per character: every byte that does not continue a UTF-8 sequence.
size_t Columns(std::string_view row) {
  size_t columns = 0;
  for (char c : row) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

bool MayBeWrap(std::string_view text, size_t newline, size_t row_start, int width) {
  if (width > 0) return Columns(text.substr(row_start, newline - row_start)) == static_cast<size_t>(width);
  return newline > 0 && newline + 1 < text.size() && IsTokenChar(text[newline - 1]) && IsTokenChar(text[newline + 1]);
}

}  // namespace

SoftWraps::SoftWraps(std::string_view text, int width) : width_(width) {
  size_t row_start = 0;
  size_t copied = 0;
  for (size_t newline = text.find('\n'); newline != std::string_view::npos; newline = text.find('\n', row_start)) {
    if (MayBeWrap(text, newline, row_start, width)) {
      if (breaks_.empty()) joined_.reserve(text.size());
      joined_.append(text.substr(copied, newline - copied));
      breaks_.push_back(joined_.size());
      copied = newline + 1;
    }
    row_start = newline + 1;
  }
  joined_.append(text.substr(copied));
}

size_t SoftWraps::NextBreak(size_t at) const {
  const auto next = std::upper_bound(breaks_.begin(), breaks_.end(), at);
  return next == breaks_.end() ? std::string_view::npos : *next;
}

void SoftWraps::Follow(std::span<const ReplacedSpan> spans) {
  ptrdiff_t shift = 0;
  size_t next = 0;
  for (size_t& at : breaks_) {
    while (next < spans.size() && spans[next].end <= at) {
      shift += static_cast<ptrdiff_t>(spans[next].length) - static_cast<ptrdiff_t>(spans[next].end - spans[next].begin);
      ++next;
    }
    if (next < spans.size() && spans[next].begin < at) {
      at = static_cast<size_t>(static_cast<ptrdiff_t>(spans[next].begin) + shift) + spans[next].length;
    } else {
      at = static_cast<size_t>(static_cast<ptrdiff_t>(at) + shift);
    }
  }
}

std::string SoftWraps::Restore(std::string_view text) const {
  std::string out;
  out.reserve(text.size() + breaks_.size());
  size_t copied = 0;
  for (size_t at : breaks_) {
    out.append(text.substr(copied, at - copied));
    out.push_back('\n');
    copied = at;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace velmarine::llm::filter
