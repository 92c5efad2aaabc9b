// The host's own IPv4 /24 networks: every host number 1 to 254 of each, without the
// host's own addresses. Built completely at construction.
//
// Thread safety: see IPFeeder.
#pragma once

#include <memory>
#include <vector>

#include "services/scanner/ip_feeder.h"

namespace velmarine::scanner {

struct IPv4Network {
  IPv4Address ip;
  IPv4Address mask;
};

class LocalNetsFeeder final : public IPFeeder {
 public:
  // Reads the interfaces through ListNetworkInterfaces.
  static Result<std::unique_ptr<LocalNetsFeeder>> Create();

  bool HasNext() const override { return yielded_ < total_; }
  Result<IPv4Address> Next() override;
  double PercentageComplete() const override { return ClampPercent(yielded_, total_); }
  // The /24 networks the addresses come from, in the order found.
  std::vector<IPv4Network> Networks() const { return networks_; }

 private:
  LocalNetsFeeder(std::vector<IPv4Address> targets, std::vector<IPv4Network> networks)
      : targets_(std::move(targets)), total_(targets_.size()), networks_(std::move(networks)) {}

  std::vector<IPv4Address> targets_;
  uint64_t total_;
  uint64_t yielded_ = 0;
  std::vector<IPv4Network> networks_;
};

}  // namespace velmarine::scanner
