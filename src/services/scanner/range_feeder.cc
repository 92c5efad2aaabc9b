#include "services/scanner/range_feeder.h"

#include "base/format.h"

namespace velmarine::scanner {

namespace {

// The address number of one end; which names the end in the error texts.
Result<uint32_t> ParseEnd(std::string_view text, std::string_view which) {
  const std::optional<ParsedIP> ip = ParseIP(text);
  if (!ip.has_value()) return Fail(Sprintf("parse %s IP %q: invalid address", which, text));
  const std::optional<uint32_t> value = IPToUint32(*ip);
  if (!value.has_value()) return Fail(Errorf("%s IP %q: %w", which, text, kIPv6NotSupported()));
  return *value;
}

}  // namespace

Result<std::unique_ptr<RangeFeeder>> RangeFeeder::Create(std::string_view start, std::string_view end, bool confirmed) {
  ASSIGN_OR_RETURN(const uint32_t s, ParseEnd(start, "start"));
  ASSIGN_OR_RETURN(const uint32_t e, ParseEnd(end, "end"));
  const bool descending = e < s;
  const uint64_t total = descending ? uint64_t{s} - e + 1 : uint64_t{e} - s + 1;
  if (!confirmed && total > kMaxAddressesPerTarget) {
    return Fail(Sprintf(
        "range %s..%s yields %d addresses, exceeding the /16 limit (%d); pass confirmed=true to scan ranges larger "
        "than a /16",
        start, end, total, kMaxAddressesPerTarget));
  }
  return std::unique_ptr<RangeFeeder>(new RangeFeeder(total, s, descending));
}

Result<IPv4Address> RangeFeeder::Next() {
  if (yielded_ >= total_) return Fail("RangeFeeder is exhausted");
  const IPv4Address out = Uint32ToIP(current_);
  ++yielded_;
  if (yielded_ < total_) {
    if (descending_) {
      --current_;
    } else {
      ++current_;
    }
  }
  return out;
}

}  // namespace velmarine::scanner
