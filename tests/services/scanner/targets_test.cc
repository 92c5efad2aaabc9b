#include "services/scanner/targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/scanner/cidr_feeder.h"
#include "services/scanner/local_nets_feeder.h"
#include "services/scanner/network_interfaces.h"
#include "services/scanner/range_feeder.h"

namespace velmarine::scanner {
namespace {

std::vector<std::string> Texts(const std::vector<IPv4Address>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) out.push_back(IPText(a));
  return out;
}

TEST(BuildTargets, ExpandsEachKindOfTargetInOrder) {
  struct Case {
    std::vector<std::string> targets;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"10.0.0.5"}, {"10.0.0.5"}},
      {{"10.0.0.5/32"}, {"10.0.0.5"}},
      {{"10.0.0.4/31"}, {"10.0.0.4", "10.0.0.5"}},
      {{"10.0.0.1-10.0.0.3"}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
      {{"10.0.0.3-10.0.0.1"}, {"10.0.0.3", "10.0.0.2", "10.0.0.1"}},
      {{"192.168.1.10-12"}, {"192.168.1.10", "192.168.1.11", "192.168.1.12"}},
      {{"192.168.1.12-10"}, {"192.168.1.12", "192.168.1.11", "192.168.1.10"}},
      {{"192.168.1.1-+2"}, {"192.168.1.1", "192.168.1.2"}},
      {{"::ffff:10.0.0.9"}, {"10.0.0.9"}},
      // An address named twice, or by overlapping targets, is listed once, where it first
      // appears.
      {{"10.0.0.1", "10.0.0.0/31"}, {"10.0.0.1", "10.0.0.0"}},
      {{"10.0.0.3-1", "10.0.0.2", "10.0.0.0/30"}, {"10.0.0.3", "10.0.0.2", "10.0.0.1", "10.0.0.0"}},
  };
  for (const Case& c : cases) {
    auto got = BuildTargets(c.targets);
    ASSERT_TRUE(got.has_value()) << c.targets.front() << ": " << got.error().message();
    EXPECT_EQ(Texts(*got), c.want) << c.targets.front();
  }
}

TEST(BuildTargets, CoversWholeBlockWhateverHostBitsAreGiven) {
  for (const char* cidr : {"10.0.0.0/24", "10.0.0.77/24"}) {
    auto got = BuildTargets({cidr});
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->size(), 256u);
    EXPECT_EQ(IPText(got->front()), "10.0.0.0");
    EXPECT_EQ(IPText(got->back()), "10.0.0.255");
  }
}

TEST(BuildTargets, SixteenBitLimitIsInclusive) {
  auto block = BuildTargets({"10.0.0.0/16"});
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(block->size(), 65536u);
  auto range = BuildTargets({"10.0.0.0-10.1.0.0"});
  ASSERT_FALSE(range.has_value());
  EXPECT_EQ(range.error().message(),
            "range 10.0.0.0..10.1.0.0 yields 65537 addresses, exceeding the /16 limit (65536); pass confirmed=true to "
            "scan ranges larger than a /16");
}

TEST(BuildTargets, RejectsBadTargetsWithTheirMessages) {
  struct Case {
    std::string target;
    std::string message;
    bool ipv6;
  };
  const Case cases[] = {
      {"10.0.0.0/15",
       "CIDR \"10.0.0.0/15\" yields 131072 addresses, exceeding the /16 limit (65536); pass confirmed=true to scan "
       "ranges larger than a /16",
       false},
      {"10.0.0.250-256", "invalid shorthand range end \"256\" (want a bare octet 0-255)", false},
      {"10.0.0.250--1", "invalid shorthand range end \"-1\" (want a bare octet 0-255)", false},
      {"fe80::1", "target \"fe80::1\": IPv6 is not supported in v1; only IPv4 targets are accepted", true},
      {"fe80::/64", "CIDR \"fe80::/64\": IPv6 is not supported in v1; only IPv4 targets are accepted", true},
      {"fileserver", "invalid target \"fileserver\"", false},
      {" 10.0.0.1", "invalid target \" 10.0.0.1\"", false},
      {"10.0.0.1\t", "invalid target \"10.0.0.1\\t\"", false},
      {"host-5", "invalid range start \"host\"", false},
      {"10.0.0.1-fe80::1", "end IP \"fe80::1\": IPv6 is not supported in v1; only IPv4 targets are accepted", true},
      {"10.0.0.1-10.0.0.300", "invalid shorthand range end \"10.0.0.300\" (want a bare octet 0-255)", false},
      {"10.0.0.0/33", "parse CIDR \"10.0.0.0/33\": invalid CIDR address: 10.0.0.0/33", false},
      {"010.0.0.1", "invalid target \"010.0.0.1\"", false},
  };
  for (const Case& c : cases) {
    // An earlier good target does not survive a later bad one.
    auto got = BuildTargets({"10.0.0.1", c.target});
    ASSERT_FALSE(got.has_value()) << c.target;
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(got.error().Is(kIPv6NotSupported), c.ipv6) << c.target;
  }
}

TEST(RangeFeeder, EndsMustBeAddresses) {
  auto bad_start = RangeFeeder::Create("x", "10.0.0.1", false);
  ASSERT_FALSE(bad_start.has_value());
  EXPECT_EQ(bad_start.error().message(), "parse start IP \"x\": invalid address");
  auto v6_start = RangeFeeder::Create("::1", "10.0.0.1", false);
  ASSERT_FALSE(v6_start.has_value());
  EXPECT_EQ(v6_start.error().message(),
            "start IP \"::1\": IPv6 is not supported in v1; only IPv4 targets are accepted");
  auto bad_end = RangeFeeder::Create("10.0.0.1", "y", false);
  ASSERT_FALSE(bad_end.has_value());
  EXPECT_EQ(bad_end.error().message(), "parse end IP \"y\": invalid address");
}

TEST(Feeders, ConfirmedLiftsTheLimit) {
  auto cidr = CIDRFeeder::Create("10.0.0.0/8", true);
  ASSERT_TRUE(cidr.has_value());
  auto range = RangeFeeder::Create("0.0.0.0", "255.255.255.255", true);
  ASSERT_TRUE(range.has_value());
  ASSERT_TRUE((*range)->HasNext());
  EXPECT_EQ(IPText(*(*range)->Next()), "0.0.0.0");
  EXPECT_LT((*range)->PercentageComplete(), 0.001);
}

TEST(Feeders, ExhaustedFeederFailsWithoutMoving) {
  auto cidr = *CIDRFeeder::Create("255.255.255.254/31", false);
  auto range = *RangeFeeder::Create("0.0.0.1", "0.0.0.0", false);
  struct Named {
    IPFeeder* feeder;
    std::string last;
    std::string exhausted;
  };
  for (const Named& n : {Named{cidr.get(), "255.255.255.255", "CIDRFeeder is exhausted"},
                         Named{range.get(), "0.0.0.0", "RangeFeeder is exhausted"}}) {
    EXPECT_DOUBLE_EQ(n.feeder->PercentageComplete(), 0);
    ASSERT_TRUE(n.feeder->Next().has_value());
    EXPECT_DOUBLE_EQ(n.feeder->PercentageComplete(), 50);
    EXPECT_EQ(IPText(*n.feeder->Next()), n.last);
    EXPECT_FALSE(n.feeder->HasNext());
    for (int i = 0; i < 2; ++i) {
      auto extra = n.feeder->Next();
      ASSERT_FALSE(extra.has_value());
      EXPECT_EQ(extra.error().message(), n.exhausted);
      EXPECT_DOUBLE_EQ(n.feeder->PercentageComplete(), 100);
    }
  }
}

class LocalNets : public ::testing::Test {
 protected:
  void Use(std::vector<NetworkInterface> interfaces) {
    SetInterfaceLister([interfaces] { return Result<std::vector<NetworkInterface>>(interfaces); });
  }
  void TearDown() override { SetInterfaceLister(nullptr); }

  static NetworkInterface Up(std::string name, std::vector<InterfaceAddress> addresses) {
    return {.name = std::move(name), .up = true, .addresses = std::move(addresses)};
  }
  static InterfaceAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, std::optional<ParsedIP> mask = {}) {
    return {.ip = {a, b, c, d}, .mask = std::move(mask)};
  }
  static InterfaceAddress V6() {
    ParsedIP ip(16, 0);
    ip[0] = 0xfe;
    ip[1] = 0x80;
    ip[15] = 1;
    return {.ip = ip};
  }
};

TEST_F(LocalNets, SlashTwentyFourOfEachInterfaceWithoutOwnAddress) {
  Use({Up("eth0", {V4(192, 168, 1, 37, ParsedIP{255, 255, 0, 0}), V6()})});
  auto got = BuildTargets({});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_EQ(got->size(), 253u);
  EXPECT_EQ(IPText(got->front()), "192.168.1.1");
  EXPECT_EQ(IPText(got->back()), "192.168.1.254");
  for (const auto& a : *got) EXPECT_NE(IPText(a), "192.168.1.37");
}

TEST_F(LocalNets, SkipsDownLoopbackAndPointToPointAndMergesSameNetwork) {
  NetworkInterface down = Up("eth1", {V4(10, 9, 9, 9)});
  down.up = false;
  NetworkInterface lo = Up("lo", {V4(127, 0, 0, 1)});
  lo.loopback = true;
  NetworkInterface tun = Up("tun0", {V4(10, 8, 0, 2)});
  tun.point_to_point = true;
  NetworkInterface unlisted = Up("eth3", {});
  unlisted.addresses.reset();
  Use({down, lo, tun, unlisted, Up("eth0", {V4(10, 0, 5, 10)}), Up("wlan0", {V4(10, 0, 5, 20), V4(172, 16, 0, 1)})});
  auto feeder = LocalNetsFeeder::Create();
  ASSERT_TRUE(feeder.has_value()) << feeder.error().message();
  const auto networks = (*feeder)->Networks();
  ASSERT_EQ(networks.size(), 2u);
  EXPECT_EQ(IPText(networks[0].ip), "10.0.5.0");
  EXPECT_EQ(IPText(networks[0].mask), "255.255.255.0");
  EXPECT_EQ(IPText(networks[1].ip), "172.16.0.0");
  const auto all = Texts(Collect(**feeder).addresses);
  ASSERT_EQ(all.size(), 252u + 253u);
  for (const char* own : {"10.0.5.10", "10.0.5.20", "172.16.0.1"}) {
    EXPECT_EQ(std::count(all.begin(), all.end(), own), 0) << own;
  }
  EXPECT_EQ(all.front(), "10.0.5.1");
  EXPECT_EQ(all.back(), "172.16.0.254");
  auto extra = (*feeder)->Next();
  ASSERT_FALSE(extra.has_value());
  EXPECT_EQ(extra.error().message(), "LocalNetsFeeder is exhausted");
}

TEST_F(LocalNets, OnlyLoopbackAndIPv6IsAnError) {
  NetworkInterface lo = Up("lo", {V4(127, 0, 0, 1), V6()});
  lo.loopback = true;
  Use({lo, Up("eth0", {V6()})});
  auto got = BuildTargets({});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "no local IPv4 /24 networks found; IPv6 addresses exist but are out of scope for v1: IPv6 is not supported "
            "in v1; only IPv4 targets are accepted");
  EXPECT_TRUE(got.error().Is(kIPv6NotSupported));
}

TEST_F(LocalNets, EnumerationFailureIsWrapped) {
  SetInterfaceLister([] { return Result<std::vector<NetworkInterface>>(Fail("permission denied")); });
  auto got = BuildTargets({});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "enumerate network interfaces: permission denied");
}

TEST(SystemNetworkInterfaces, ListsTheLoopbackInterface) {
  auto interfaces = SystemNetworkInterfaces();
  ASSERT_TRUE(interfaces.has_value());
  bool found = false;
  for (const auto& iface : *interfaces) {
    if (!iface.loopback) continue;
    for (const auto& a : *iface.addresses) found = found || a.ip == ParsedIP{127, 0, 0, 1};
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace velmarine::scanner
