#include "services/scanner/ip_feeder.h"

#include <algorithm>

namespace velmarine::scanner {

double ClampPercent(uint64_t yielded, uint64_t total) {
  if (total == 0) return 100;
  return std::min(100.0, static_cast<double>(yielded) / static_cast<double>(total) * 100);
}

Collected Collect(IPFeeder& feeder) {
  Collected out;
  while (feeder.HasNext()) {
    auto next = feeder.Next();
    if (!next.has_value()) {
      out.error = std::move(next).error();
      break;
    }
    out.addresses.push_back(*next);
  }
  return out;
}

}  // namespace velmarine::scanner
