// The address sources of a scan: small iterators behind one interface, so that every kind
// of target is drained the same way.
//
// Thread safety: a feeder is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "services/scanner/ip_address.h"

namespace velmarine::scanner {

// The size limit of one CIDR block or range unless the caller confirms a larger one.
inline constexpr uint64_t kMaxAddressesPerTarget = 0x10000;

class IPFeeder {
 public:
  virtual ~IPFeeder() = default;
  // True while addresses remain.
  virtual bool HasNext() const = 0;
  // The next address; an "... is exhausted" error once none remains (counters unchanged).
  virtual Result<IPv4Address> Next() = 0;
  // Percentage of the addresses yielded so far, 0 to 100.
  virtual double PercentageComplete() const = 0;
};

// yielded / total × 100, at most 100; 100 for an empty feeder.
double ClampPercent(uint64_t yielded, uint64_t total);

// Every remaining address. The first Next error ends it; the addresses collected so far
// come back with it.
struct Collected {
  std::vector<IPv4Address> addresses;
  std::optional<Error> error;
};
Collected Collect(IPFeeder& feeder);

}  // namespace velmarine::scanner
