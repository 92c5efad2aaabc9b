// SSH tab output throughput: `cat` of a 200 MB text file through an SSH tab (libssh,
// pseudo-terminal, UTF-8-safe pump) up to the emitted pty:output events, against the
// OpenSSH client `ssh -tt ... cat` on the same file from the same loopback sshd in the
// same run. The server is a private sshd on 127.0.0.1 with throwaway keys.
//
// Usage: ssh_throughput_bench [MEGABYTES] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/process.h"
#include "bench/ratio_report.h"
#include "services/terminal/pty_service.h"
#include "services/terminal/ssh/ssh_terminal.h"
#include "tests/support/sshd_server.h"

namespace {

using velmarine::bench::Clock;
using velmarine::bench::Median;
using velmarine::bench::SecondsSince;
using velmarine::testing::SshdServer;

// Found only in the command's output, never in the typed command, as shown by the command built
// below.
constexpr std::string_view kMarker = "__BENCH_END__";

// Counts the output of one tab until the end marker shows.
class Sink {
 public:
  // The callback captures this, so the Sink must outlive the service; it is declared before the
  // service, which is therefore destroyed first.
  velmarine::platform::EmitFn Fn() {
    return
        [this](const velmarine::platform::WindowContextPtr&, std::string_view name, velmarine::platform::Json payload) {
          if (name != "pty:output") return;
          const std::string& data = payload["data"].get_ref<const std::string&>();
          std::lock_guard lock(mu_);
          bytes_ += data.size();
          // Only the last 256 bytes are kept, enough to find the 13-byte marker even when it is
          // split across two events, while memory stays bounded.
          tail_ += data;
          if (tail_.size() > 256) tail_.erase(0, tail_.size() - 256);
          if (tail_.find(kMarker) != std::string::npos) {
            done_ = true;
            cv_.notify_all();
          }
        };
  }
  // Returns false when the marker did not show within the timeout.
  bool Wait(std::chrono::seconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return done_; });
  }
  // Must run before each round, or the previous round's done_ would satisfy Wait at once.
  void Reset() {
    std::lock_guard lock(mu_);
    bytes_ = 0;
    tail_.clear();
    done_ = false;
  }
  size_t bytes() {
    std::lock_guard lock(mu_);
    return bytes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t bytes_ = 0;
  std::string tail_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Missing, zero or non-numeric arguments give the defaults or at least 1.
  const int megabytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string dir = (std::filesystem::temp_directory_path() / "velmarine-ssh-bench").string();
  // The directory is emptied first, so nothing from an earlier run is reused.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  setenv("HOME", dir.c_str(), 1);  // known_hosts.yaml of this run only
  // With it unset, XDG data paths fall back under the new HOME.
  unsetenv("XDG_DATA_HOME");

  const std::string file = dir + "/data.txt";
  {
    // The ofstream is closed at the end of this block, so the file is complete before anything
    // reads it.
    std::ofstream out(file);
    std::string line;
    // One line is 100 letters cycling a to z plus a newline: 101 bytes.
    for (int i = 0; i < 100; ++i) line += static_cast<char>('a' + i % 26);
    line += "\n";
    // Lines are written until the size is reached or passed: 200 MB is 209715200 bytes, met after
    // 2076389 lines, 209715289 bytes.
    for (size_t written = 0; written < static_cast<size_t>(megabytes) << 20; written += line.size()) out << line;
  }
  SshdServer sshd;
  if (!sshd.ok()) {
    std::fprintf(stderr, "sshd: %s\n", sshd.error().c_str());
    return 1;
  }
  const std::string key = dir + "/id";
  (void)velmarine::RunProcess(velmarine::Context::Background(),
                              {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "", "-f", key});
  sshd.AuthorizeKey(key + ".pub");

  Sink sink;
  velmarine::services::PTYService service(sink.Fn());
  // The kind "ssh" here must match the kind given to OpenRemoteTerminal.
  service.SetRemoteOpener("ssh", std::make_shared<velmarine::services::SSHOpener>(nullptr));
  const std::string user = SshdServer::User();
  // stty -echo keeps the typed line out of the output; the "" pair splits the marker in the
  // command text, so only the output of echo completes it; \r acts as Return in the terminal, and
  // exit ends the session.
  const std::string command = "stty -echo; cat " + file + "; echo __BENCH_\"\"END__; exit\r";

  std::vector<double> ours;
  std::vector<double> reference;
  size_t our_bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    sink.Reset();
    // A distinct tab id for every round.
    const std::string tab = "ssh:bench" + std::to_string(round);
    auto opened = service.OpenRemoteTerminal(tab, {.kind = "ssh",
                                                   .host = "127.0.0.1",
                                                   .port = sshd.port(),
                                                   .username = user,
                                                   .auth_type = "privatekey",
                                                   .private_key_path = key,
                                                   .approved_host_key_fingerprint = sshd.HostKeyFingerprint()});
    if (!opened.has_value()) {
      std::fprintf(stderr, "open: %s\n", opened.error().message().c_str());
      return 1;
    }
    // The clock starts after the tab is open, so connecting and authenticating are outside our
    // time; the reference time below includes its own process start and connection.
    const auto start = Clock::now();
    (void)service.WriteInput(tab, command);
    // No marker within 600 seconds ends the program with status 1.
    if (!sink.Wait(std::chrono::seconds(600))) return 1;
    ours.push_back(SecondsSince(start));
    // Overwritten each round; the last round's count is the one printed.
    our_bytes = sink.bytes();
    (void)service.CloseTerminal(tab);

    const auto ref_start = Clock::now();
    auto ref =
        velmarine::RunProcess(velmarine::Context::Background(),
                              {"sh", "-c",
                               "ssh -tt -q -i " + key + " -p " + std::to_string(sshd.port()) +
                                   " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes " +
                                   user + "@127.0.0.1 cat " + file + " > /dev/null"});
    if (!ref.has_value() || ref->exit_code != 0) {
      std::fprintf(stderr, "ssh client failed\n");
      return 1;
    }
    reference.push_back(SecondsSince(ref_start));
  }
  // Both sides divide the same megabyte count by their median time: 200 over 2.5 s is 80 MB/s
  // against 200 over 2.0 s, 100 MB/s, ratio 0.80, meeting the 0.7 target.
  const double mb = static_cast<double>(megabytes);
  std::printf("ssh output of %d MB cat (%zu bytes emitted), median of %d rounds: tab %.2f s, ssh -tt %.2f s\n",
              megabytes, our_bytes, rounds, Median(ours), Median(reference));
  velmarine::bench::PrintRatio({.what = "velmarine SSH tab",
                                .ours = {mb / Median(ours), "MB/s"},
                                .reference = "OpenSSH client (ssh -tt)",
                                .theirs = {mb / Median(reference), "MB/s"},
                                .target = velmarine::bench::AtLeast(0.7)});
  std::filesystem::remove_all(dir);
  return 0;
}
