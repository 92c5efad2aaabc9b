// Verifying the audit chain (what start-up and `velmarine audit verify` do) on about
// 200 MB of rows, against sha256sum and openssl dgst -sha256 reading the same files in
// the same run. The rows are written by the logger itself into a temporary directory
// (rotating at 100 MiB as in use) and deleted afterwards.
//
// Usage: audit_verify_bench [MEGABYTES] [ROUNDS]
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "services/audit/audit_logger.h"
#include "services/audit/chain_verifier.h"
#include "services/audit/log_files.h"

namespace {

using velmarine::audit::AuditEntry;
using velmarine::bench::AtLeast;
using velmarine::bench::Clock;
using velmarine::bench::PrintRatio;
using velmarine::bench::SecondsSince;

// Text that looks like an assistant's answer: words, code, quotes, line breaks, accents.
std::string Prose(std::mt19937_64& rng, size_t size) {
  static const char* kWords[] = {"the",          "command",   "failed",     "because",         "permission",
                                 "denied",       "`sudo`",    "\"quoted\"", "directory",       "caf\xc3\xa9",
                                 "\xe2\x86\x92", "```bash\n", "\n",         "ls -la /var/log", "systemctl",
                                 "restart",      "\t",        "{\"k\": 1}", "C:\\\\Users",     "naïve"};
  std::string text;
  while (text.size() < size) {
    text += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
    text += ' ';
  }
  return text;
}

AuditEntry NextEntry(std::mt19937_64& rng, int i) {
  AuditEntry e;
  e.session_id = "0b5e0a56-4a6f-4c55-9a57-6d6f1c2f3f10";
  switch (i % 10) {
    case 0: e.event = "session_start"; break;
    case 1:
    case 2:
    case 3: {
      e.event = "user_message";
      e.terminal_id = "ssh:7d1c9f0e-2b3a-4c5d-8e9f-0a1b2c3d4e5f";
      e.content = Prose(rng, 40 + rng() % 400);
      e.context_lines = 200;
      e.context_bytes = static_cast<int64_t>(4000 + rng() % 12000);
      e.redactions = {{"aws_access_key", 1}, {"github_token", static_cast<int64_t>(rng() % 3)}};
      e.scope_provider = "openai";
      e.scope_model = "gpt-4o";
      e.scope_decision = "allowed";
      break;
    }
    case 9:
      e.event = "command_copied";
      e.content = "journalctl -u nginx --since \"1 hour ago\" | tail -n 50";
      break;
    default:
      e.event = "ai_response";
      e.terminal_id = "ssh:7d1c9f0e-2b3a-4c5d-8e9f-0a1b2c3d4e5f";
      e.content = Prose(rng, 300 + rng() % 6000);
  }
  return e;
}

// Runs a shell command line (fixed tool name and our own file names), returning its time.
double TimeCommand(const std::string& command) {
  auto start = Clock::now();
  int status = std::system(command.c_str());
  double elapsed = SecondsSince(start);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench: %s failed\n", command.c_str());
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  double megabytes = argc > 1 ? std::atof(argv[1]) : 200;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  auto target = static_cast<uintmax_t>(megabytes * 1e6);

  std::string tmpl = (std::filesystem::temp_directory_path() / "audit-bench-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  std::string dir = tmpl + "/logs";

  // Generate the rows through the logger.
  uintmax_t bytes = 0;
  size_t rows = 0;
  {
    auto logger = velmarine::audit::NewAuditLogger(dir);
    if (!logger) {
      std::fprintf(stderr, "bench: %s\n", logger.error().message().c_str());
      return 1;
    }
    std::mt19937_64 rng(42);
    auto start = Clock::now();
    for (int i = 0; bytes < target; ++i) {
      AuditEntry e = NextEntry(rng, i);
      bytes += e.content.size() + 260;  // estimate; the real size is measured below
      (void)(*logger)->Write(e);
      ++rows;
    }
    (void)(*logger)->Close();
    std::printf("generated %zu rows in %.1f s\n", rows, SecondsSince(start));
  }
  auto names = velmarine::audit::ListAuditLogFiles(dir);
  if (!names) return 1;
  std::string files;
  bytes = 0;
  for (const auto& name : *names) {
    files += " '" + dir + "/" + name + "'";
    bytes += std::filesystem::file_size(dir + "/" + name);
  }
  double mb = static_cast<double>(bytes) / 1e6;
  std::printf("%.1f MB in %zu files\n", mb, names->size());

  // Warm the page cache alike for every reader, then take each one's best of the rounds.
  TimeCommand("cat" + files + " > /dev/null");
  double ours = 1e9, command = 1e9, sha256sum = 1e9, openssl = 1e9;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto check = velmarine::audit::CheckLogDirectory(dir);
    double elapsed = SecondsSince(start);
    if (!check || check->problem || check->entries != rows) {
      std::fprintf(stderr, "bench: verification failed\n");
      return 1;
    }
    ours = std::min(ours, elapsed);
    command = std::min(command, TimeCommand(std::string(VELMARINE_BINARY) + " audit verify '" + dir + "' > /dev/null"));
    sha256sum = std::min(sha256sum, TimeCommand("sha256sum" + files + " > /dev/null"));
    openssl = std::min(openssl, TimeCommand("openssl dgst -sha256" + files + " > /dev/null"));
  }
  std::printf("best of %d rounds: velmarine audit verify %.3f s, in process %.3f s, sha256sum %.3f s, openssl %.3f s\n",
              rounds, command, ours, sha256sum, openssl);
  PrintRatio({.what = "velmarine audit verify",
              .ours = {mb / command, "MB/s"},
              .reference = "sha256sum",
              .theirs = {mb / sha256sum, "MB/s"},
              .target = AtLeast(0.25)});
  PrintRatio({.what = "velmarine audit verify",
              .ours = {mb / command, "MB/s"},
              .reference = "openssl dgst -sha256",
              .theirs = {mb / openssl, "MB/s"}});
  PrintRatio({.what = "verification in process",
              .ours = {mb / ours, "MB/s"},
              .reference = "sha256sum",
              .theirs = {mb / sha256sum, "MB/s"}});

  std::filesystem::remove_all(tmpl);
  return 0;
}
