// The addresses from one address to another, both included, upwards or downwards.
//
// Thread safety: see IPFeeder.
#pragma once

#include <memory>
#include <string_view>

#include "services/scanner/ip_feeder.h"

namespace velmarine::scanner {

class RangeFeeder final : public IPFeeder {
 public:
  // Both ends are full IPv4 addresses. Ranges above 65536 addresses need confirmed.
  static Result<std::unique_ptr<RangeFeeder>> Create(std::string_view start, std::string_view end, bool confirmed);

  bool HasNext() const override { return yielded_ < total_; }
  Result<IPv4Address> Next() override;
  double PercentageComplete() const override { return ClampPercent(yielded_, total_); }

 private:
  RangeFeeder(uint64_t total, uint32_t current, bool descending)
      : total_(total), current_(current), descending_(descending) {}

  uint64_t total_;
  uint32_t current_;
  uint64_t yielded_ = 0;
  bool descending_;
};

}  // namespace velmarine::scanner
