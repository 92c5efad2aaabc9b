// The addresses of one CIDR block, network and broadcast addresses included.
//
// Thread safety: see IPFeeder.
#pragma once

#include <memory>
#include <string_view>

#include "services/scanner/ip_feeder.h"

namespace velmarine::scanner {

class CIDRFeeder final : public IPFeeder {
 public:
  // Parses "a.b.c.d/n". Blocks above 65536 addresses need confirmed.
  static Result<std::unique_ptr<CIDRFeeder>> Create(std::string_view cidr, bool confirmed);

  bool HasNext() const override { return yielded_ < total_; }
  Result<IPv4Address> Next() override;
  double PercentageComplete() const override { return ClampPercent(yielded_, total_); }

 private:
  CIDRFeeder(uint64_t total, uint32_t current) : total_(total), current_(current) {}

  uint64_t total_;
  uint32_t current_;
  uint64_t yielded_ = 0;
};

}  // namespace velmarine::scanner
