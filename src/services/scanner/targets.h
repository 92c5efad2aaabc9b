// What the user typed in the network finder, turned into the list of IPv4 addresses a
// scan probes: single addresses, CIDR blocks, ranges with a full or shorthand end, or the
// host's own local networks when nothing was typed.
//
// Thread safety: pure functions (BuildTargets with no targets reads the interface slot).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "services/scanner/ip_address.h"

namespace velmarine::scanner {

// The addresses of every target, in target order, each address once (where it first
// appears); the local networks when targets is empty. Texts are used as given (nothing is trimmed). The first
// failing target fails the whole list.
Result<std::vector<IPv4Address>> BuildTargets(const std::vector<std::string>& targets);

// The full end address of a range: end itself when it is an address, else start's first
// three octets with end as a bare octet 0-255 ("10.0.0.5", "20" gives "10.0.0.20").
Result<std::string> CompleteRangeEnd(std::string_view start, std::string_view end);

}  // namespace velmarine::scanner
