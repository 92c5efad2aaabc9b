#include "services/scanner/scan_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/config/config_file.h"
#include "services/scanner/probe_host_key.h"
#include "services/scanner/probe_ssh.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/sshd_server.h"
#include "tests/support/temp_home.h"

namespace velmarine::scanner {
namespace {

using std::chrono_literals::operator""ms;
using platform::Json;
using std::chrono_literals::operator""s;
using testing::LoopbackListener;
using testing::UnacceptedListener;

struct Event {
  std::string name;
  Json payload;
};

// Every event the service emits, in order, with a way to wait for a scan's final one.
class EventLog {
 public:
  platform::EmitFn Emitter() {
    return [this](const platform::WindowContextPtr&, std::string_view name, Json payload) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), std::move(payload)});
      cv_.notify_all();
    };
  }
  // The events of one scan up to and including its final event; fails the test when no
  // final event arrives in time.
  std::vector<Event> WaitForEnd(const std::string& id, std::chrono::milliseconds timeout = 20000ms) {
    std::unique_lock lock(mu_);
    const bool ended = cv_.wait_for(lock, timeout, [&] { return FinalIndex(id) >= 0; });
    EXPECT_TRUE(ended) << "no final event for " << id;
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.payload.value("scanID", "") == id) out.push_back(e);
    }
    return out;
  }
  std::vector<Event> All() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  int FinalIndex(const std::string& id) const {
    for (size_t i = 0; i < events_.size(); ++i) {
      const std::string& n = events_[i].name;
      if ((n == "scan:done" || n == "scan:error" || n == "scan:cancelled") && events_[i].payload["scanID"] == id) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

config::AppConfig Enabled() {
  config::AppConfig cfg;
  cfg.scanner_enabled = true;
  return cfg;
}

std::vector<Event> Named(const std::vector<Event>& events, const std::string& name) {
  std::vector<Event> out;
  for (const Event& e : events) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

class ScanServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProbeTimeout(400ms);
    SetHostKeyProbeTimeout(2000ms);
  }
  void TearDown() override {
    SetProbeTimeout(std::chrono::seconds(5));
    SetHostKeyProbeTimeout(std::chrono::seconds(10));
  }
  EventLog log_;
};

TEST(ScanHelpers, PortsAndProbeBounds) {
  EXPECT_EQ(NormalizePorts({}), std::vector<int>{22});
  EXPECT_EQ(NormalizePorts({22, 2222, 22}), (std::vector<int>{22, 2222}));
  EXPECT_EQ(NormalizePorts({0, 70000, 0}), (std::vector<int>{0, 70000}));
  const std::pair<int, int> bounds[] = {{0, 64}, {-3, 64}, {5, 16}, {16, 16}, {100, 100}, {256, 256}, {1000, 256}};
  for (const auto& [given, want] : bounds) EXPECT_EQ(ClampMaxProbes(given), want) << given;
}

TEST(ScanHelpers, ScanIDsAreRandomHex) {
  auto a = NewScanID();
  auto b = NewScanID();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_TRUE(std::regex_match(*a, std::regex("scan-[0-9a-f]{16}"))) << *a;
  EXPECT_NE(*a, *b);
}

TEST_F(ScanServiceTest, LiveSettingGatesEveryStart) {
  testing::TempHome home;
  config::AppConfig off;
  ASSERT_TRUE(config::SaveAppConfig(off).has_value());
  // The snapshot says enabled, but the file is read afresh at each Start.
  ScanService service(Enabled(), log_.Emitter());
  service.SetLiveCfgFn(config::LoadAppConfig);
  auto refused = service.Start({.targets = {"127.0.0.1"}, .ports = {1}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "network scanning is disabled in settings");
  EXPECT_TRUE(log_.All().empty());

  ASSERT_TRUE(config::SaveAppConfig(Enabled()).has_value());
  auto id = service.Start({.targets = {"127.0.0.1"}, .ports = {testing::SshdServer::FreePort()}});
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_EQ(log_.WaitForEnd(*id).back().name, "scan:done");
}

TEST_F(ScanServiceTest, SnapshotGatesWhenLiveLoaderFails) {
  ScanService service(config::AppConfig{}, log_.Emitter());
  service.SetLiveCfgFn([] { return Result<config::AppConfig>(Fail("broken file")); });
  auto refused = service.Start({});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "network scanning is disabled in settings");
}

TEST_F(ScanServiceTest, MixedTargetsStreamRowsThenDone) {
  testing::SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  LoopbackListener ftp(LoopbackListener::Mode::kGreetAndClose, "220 ready\r\n");
  LoopbackListener mute(LoopbackListener::Mode::kCloseAtOnce);
  const int refused = testing::SshdServer::FreePort();
  ScanService service(Enabled(), log_.Emitter());
  auto id = service.Start({.targets = {"127.0.0.1", "127.0.0.2-127.0.0.1"},
                           .max_probes = 0,
                           .ports = {sshd.port(), ftp.port(), mute.port(), refused, sshd.port()}});
  ASSERT_TRUE(id.has_value());
  const std::vector<Event> events = log_.WaitForEnd(*id);
  ASSERT_FALSE(events.empty());
  const Event& done = events.back();
  ASSERT_EQ(done.name, "scan:done");
  const std::vector<Event> hosts = Named(events, "scan:host");
  // Two addresses (127.0.0.1, named twice, is probed once) × four distinct ports; the
  // listeners are on 127.0.0.1 only, so 127.0.0.2 refuses every port.
  EXPECT_EQ(done.payload["stats"]["total"], 8);
  EXPECT_EQ(hosts.size(), 8u);
  EXPECT_EQ(done.payload["stats"]["ssh"], 2);
  EXPECT_EQ(done.payload["stats"]["filtered"], 1);
  EXPECT_EQ(done.payload["stats"]["closed"], 5);
  EXPECT_GE(done.payload["stats"]["durationMs"].get<int64_t>(), 0);
  EXPECT_EQ(done.payload.begin().key(), "scanID");

  int with_key = 0;
  for (const Event& e : hosts) {
    const Json& row = e.payload["row"];
    const int port = row["port"];
    if (row["ip"] == "127.0.0.2") {
      EXPECT_EQ(row["state"], "closed");
    } else if (port == sshd.port()) {
      EXPECT_EQ(row["state"], "ssh");
      EXPECT_EQ(row["ssh"]["hostKeyType"], "ssh-ed25519");
      EXPECT_EQ(row["ssh"]["hostKeyFingerprint"], sshd.HostKeyFingerprint());
      EXPECT_EQ(row["ssh"]["software"].get<std::string>().rfind("OpenSSH ", 0), 0u);
      ++with_key;
    } else if (port == ftp.port()) {
      EXPECT_EQ(row["state"], "ssh");
      EXPECT_EQ(row["ssh"]["banner"], "220 ready");
      EXPECT_EQ(row["ssh"]["hostKeyFingerprint"], "");
    } else if (port == mute.port()) {
      EXPECT_EQ(row["state"], "filtered");
      EXPECT_FALSE(row.contains("ssh"));
    } else {
      EXPECT_EQ(row["state"], "closed");
      EXPECT_EQ(port, refused);
    }
  }
  EXPECT_EQ(with_key, 1);
  // One row per address and port.
  std::set<std::pair<std::string, int>> keys;
  for (const Event& e : hosts) keys.emplace(e.payload["row"]["ip"], e.payload["row"]["port"]);
  EXPECT_EQ(keys.size(), hosts.size());
  for (const Event& e : Named(events, "scan:progress")) {
    EXPECT_EQ(e.payload["total"], 8);
    EXPECT_LE(e.payload["done"].get<int>(), 8);
  }
}

TEST_F(ScanServiceTest, ActiveProbesNeverExceedTheClampedBound) {
  // A hundred ports that accept and never greet: every probe waits out the read time-out.
  std::vector<std::unique_ptr<UnacceptedListener>> silent;
  std::vector<int> ports;
  for (int i = 0; i < 100; ++i) {
    silent.push_back(std::make_unique<UnacceptedListener>(UnacceptedListener::Mode::kQueue));
    ports.push_back(silent.back()->port());
  }
  struct Case {
    int asked;
    int bound;
  };
  for (const Case c : {Case{5, 16}, Case{0, 64}}) {
    SetProbeTimeout(700ms);
    EventLog log;
    ScanService service(Enabled(), log.Emitter());
    auto id = service.Start({.targets = {"127.0.0.1"}, .max_probes = c.asked, .ports = ports});
    ASSERT_TRUE(id.has_value());
    const std::vector<Event> events = log.WaitForEnd(*id);
    int most = 0;
    for (const Event& e : Named(events, "scan:progress")) most = std::max(most, e.payload["activeProbes"].get<int>());
    EXPECT_EQ(most, c.bound) << "maxProbes " << c.asked;
    EXPECT_EQ(events.back().payload["stats"]["filtered"], 100);
  }
}

TEST_F(ScanServiceTest, StopCancelsWithoutDone) {
  LoopbackListener silent(LoopbackListener::Mode::kSilent);
  ScanService service(Enabled(), log_.Emitter());
  auto id = service.Start({.targets = {"127.0.0.1-127.0.0.64"}, .max_probes = 16, .ports = {silent.port()}});
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(service.Stop(*id).has_value());
  ASSERT_TRUE(service.Stop(*id).has_value());  // twice before it ends is fine
  const std::vector<Event> events = log_.WaitForEnd(*id);
  EXPECT_EQ(events.back().name, "scan:cancelled");
  EXPECT_EQ(events.back().payload, Json({{"scanID", *id}}));
  EXPECT_TRUE(Named(events, "scan:done").empty());
  EXPECT_TRUE(Named(events, "scan:host").empty());

  auto again = service.Stop(*id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "Stop(\"" + *id + "\"): no running scan with that id");
  EXPECT_EQ(service.Stop("nope").error().message(), "Stop(\"nope\"): no running scan with that id");
}

TEST_F(ScanServiceTest, BadTargetsGiveOnlyAnError) {
  const std::pair<const char*, const char*> cases[] = {
      {"fileserver", "invalid target \"fileserver\""},
      {"::1", "target \"::1\": IPv6 is not supported in v1; only IPv4 targets are accepted"},
  };
  ScanService service(Enabled(), log_.Emitter());
  for (const auto& [target, message] : cases) {
    auto id = service.Start({.targets = {"127.0.0.1", target}});
    ASSERT_TRUE(id.has_value());
    const std::vector<Event> events = log_.WaitForEnd(*id);
    ASSERT_EQ(events.size(), 1u) << target;
    EXPECT_EQ(events[0].name, "scan:error");
    EXPECT_EQ(events[0].payload, Json({{"scanID", *id}, {"message", message}}));
  }
}

TEST_F(ScanServiceTest, ScansRunSideBySide) {
  LoopbackListener silent(LoopbackListener::Mode::kSilent);
  const int refused = testing::SshdServer::FreePort();
  ScanService service(Enabled(), log_.Emitter());
  auto slow = service.Start({.targets = {"127.0.0.1"}, .ports = {silent.port()}});
  auto fast = service.Start({.targets = {"127.0.0.1-127.0.0.20"}, .ports = {refused}});
  ASSERT_TRUE(slow.has_value() && fast.has_value());
  EXPECT_NE(*slow, *fast);
  const auto fast_events = log_.WaitForEnd(*fast);
  EXPECT_EQ(fast_events.back().payload["stats"]["closed"], 20);
  EXPECT_EQ(log_.WaitForEnd(*slow).back().payload["stats"]["filtered"], 1);
}

// A probe in flight ends with its scan: a Stop, or the service going away with the
// window, finishes within a second whatever the probe waits for — a connect to a host
// that drops every packet, a greeting that never comes, or a key exchange that stalls
// after the greeting — with the probe time-outs at their full 5 and 10 seconds.
TEST_F(ScanServiceTest, ProbesInFlightEndSoonAfterAStopOrTheWindowClosing) {
  SetProbeTimeout(5s);
  SetHostKeyProbeTimeout(10s);
  enum class Wait { kConnect, kGreeting, kKeyExchange };
  enum class End { kStop, kWindowClosed };
  for (const Wait wait : {Wait::kConnect, Wait::kGreeting, Wait::kKeyExchange}) {
    for (const End end : {End::kStop, End::kWindowClosed}) {
      SCOPED_TRACE(::testing::Message() << "wait " << static_cast<int>(wait) << ", end " << static_cast<int>(end));
      UnacceptedListener dropping(UnacceptedListener::Mode::kFull);
      UnacceptedListener mute(UnacceptedListener::Mode::kQueue);
      LoopbackListener stalling(LoopbackListener::Mode::kGreetAndHold, "SSH-2.0-stalls\r\n");
      const int port = wait == Wait::kConnect    ? dropping.port()
                       : wait == Wait::kGreeting ? mute.port()
                                                 : stalling.port();
      EventLog log;
      auto service = std::make_unique<ScanService>(Enabled(), log.Emitter());
      auto id = service->Start({.targets = {"127.0.0.1"}, .ports = {port}});
      ASSERT_TRUE(id.has_value());
      // Into the wait: the key exchange starts on a second connection, after the greeting.
      if (wait == Wait::kKeyExchange) {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (stalling.accepted() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(stalling.accepted(), 2);
      }
      std::this_thread::sleep_for(300ms);
      const auto stopped = std::chrono::steady_clock::now();
      if (end == End::kStop) {
        ASSERT_TRUE(service->Stop(*id).has_value());
        EXPECT_EQ(log.WaitForEnd(*id, 5000ms).back().name, "scan:cancelled");
      } else {
        service.reset();
      }
      EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
      EXPECT_TRUE(Named(log.All(), "scan:host").empty());
      if (service) service.reset();
    }
  }
}

// A probe that is not cancelled still waits out its time-outs: a dropped connect is
// "filtered" after the probe time-out.
TEST_F(ScanServiceTest, ADroppedConnectIsFilteredAfterTheProbeTimeout) {
  UnacceptedListener dropping(UnacceptedListener::Mode::kFull);
  const ProbeResult probe = ProbeSSH("127.0.0.1", dropping.port(), true);
  EXPECT_EQ(probe.state, ProbeState::kFiltered);
  ASSERT_TRUE(probe.error.has_value());
  EXPECT_TRUE(probe.error->Is(kIOTimeout)) << probe.error->message();
}

}  // namespace
}  // namespace velmarine::scanner
