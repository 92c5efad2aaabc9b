// Keep-alives: a tab on a link that stopped answering closes, saying why.
#include "services/terminal/ssh/ssh_keepalive.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/services/terminal/ssh/ssh_tab_fixture.h"
#include "tests/support/sshd_server.h"

namespace velmarine::services {
namespace {

using std::chrono::milliseconds;
using testing::SshdServer;

// A KeepAlive is driven by hand here: each Tick is given an explicit time, so no real clock or
// link is involved.
TEST(KeepAlive, SendsAfterEachSilentIntervalAndGivesUpAfterCountMax) {
  std::atomic<uint64_t> received{0};
  const KeepAlive::Clock::time_point t0{};
  // Interval 1000 ms and at most 2 unanswered keep-alives; received is the byte counter the link
  // raises, and each Tick compares it with the last value seen to tell whether anything came back.
  KeepAlive alive(milliseconds(1000), 2, received, t0);
  using A = KeepAlive::Action;
  EXPECT_EQ(alive.Tick(t0 + milliseconds(900)), A::kNone);
  // A full interval of silence since t0 asks for a keep-alive.
  EXPECT_EQ(alive.Tick(t0 + milliseconds(1000)), A::kSend);
  // Only 500 ms have passed since that send, so the next one is not due yet.
  EXPECT_EQ(alive.Tick(t0 + milliseconds(1500)), A::kNone);
  // A reply (any byte) starts the count again.
  received += 40;
  EXPECT_EQ(alive.Tick(t0 + milliseconds(1600)), A::kNone);
  EXPECT_EQ(alive.unanswered(), 0);
  // The reply seen at 1600 ms restarts the interval there: 1600 + 1000 = 2600 is the next send.
  EXPECT_EQ(alive.Tick(t0 + milliseconds(2600)), A::kSend);
  EXPECT_EQ(alive.Tick(t0 + milliseconds(3600)), A::kSend);
  // The sends at 2600 and 3600 got nothing back, so with count max 2 the next due tick reports the
  // link dead instead of sending a third.
  EXPECT_EQ(alive.Tick(t0 + milliseconds(4600)), A::kDead);
  EXPECT_EQ(alive.unanswered(), 2);
  EXPECT_EQ(DeadLinkText(2), "the server stopped answering (no reply to 2 keep-alives)");

  // An interval of zero turns keep-alives off: there is no action even an hour later.
  KeepAlive off(milliseconds(0), 3, received, t0);
  EXPECT_EQ(off.Tick(t0 + std::chrono::hours(1)), A::kNone);
}

class SshKeepAlive : public SshTabTest {};

TEST_F(SshKeepAlive, AFrozenServerClosesTheTabWithTheReason) {
  SshdServer sshd;
  ASSERT_TRUE(sshd.ok()) << sshd.error();
  const std::string key = MakeKeyIn(home_.path() + "/keys", "id", {"-t", "ed25519", "-N", ""});
  sshd.AuthorizeKey(key + ".pub");
  WriteFastKeepAliveConfig();
  RemoteConnectParams params{.kind = "ssh",
                             .host = "127.0.0.1",
                             .port = sshd.port(),
                             .username = SshdServer::User(),
                             .auth_type = "privatekey",
                             .private_key_path = key,
                             .approved_host_key_fingerprint = sshd.HostKeyFingerprint()};
  ASSERT_TRUE(service_.OpenRemoteTerminal("ssh:k", params).has_value());
  ASSERT_TRUE(ShellAnswers("ssh:k")) << events_.Output("ssh:k");
  // An idle tab on a live link stays open past several intervals: the replies count.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  ASSERT_TRUE(events_.For("pty:closed", "ssh:k").empty()) << events_.Output("ssh:k");

  ASSERT_TRUE(ClosesWhenFrozen(sshd, "ssh:k")) << events_.Output("ssh:k");
  // The reason is written into the tab itself, bracketed on a line of its own.
  EXPECT_NE(events_.Output("ssh:k").find("\r\n[the server stopped answering (no reply to 2 keep-alives)]\r\n"),
            std::string::npos)
      << events_.Output("ssh:k");
}

}  // namespace
}  // namespace velmarine::services
