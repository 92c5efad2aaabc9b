#include "main/audit_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/system_error.h"
#include "services/audit/chain_verifier.h"
#include "services/audit/digest_hex.h"
#include "services/audit/directory_lock.h"
#include "services/audit/session_log.h"
#include "services/config/config_dir.h"

namespace velmarine::main {
namespace {

constexpr const char kAuditUsage[] =
    "Usage: velmarine audit verify [DIR]\n"
    "\n"
    "Reads every audit file (audit-*.jsonl*) in DIR in chain order, checks the hash chain\n"
    "as start-up does, and compares its end with the head record (audit-head.json) that\n"
    "Velmarine keeps beside the files. DIR defaults to the logs directory of the data\n"
    "directory. Side logs in DIR/sessions/*/ (written by a second Velmarine while another\n"
    "one held the log) are checked the same way, each as a chain of its own. Nothing is\n"
    "created, changed or deleted.\n"
    "\n"
    "Prints the number of entries and the hash of the last one (hex) when a chain is whole.\n"
    "Otherwise prints the first problem and where it is (file and line):\n"
    "  - a changed, removed, inserted or reordered row breaks a link (\"prev_hash does\n"
    "    not match\");\n"
    "  - a row that cannot be read, has no prev_hash, or carries fields beside its own\n"
    "    payload (which its hash would not cover);\n"
    "  - a log that ends before its head record: rows cut from its end, its newest file\n"
    "    removed, or the recorded last row changed.\n"
    "\n"
    "A broken chain found at start-up is kept as it is, and Velmarine starts a new file\n"
    "whose first row, \"audit_chain_broken\", continues from the last good hash and says\n"
    "what was wrong. verify reports such a restart together with the break it records,\n"
    "then verifies the chain from the restart on and prints its entries and head.\n"
    "\n"
    "Retention removes whole days whose files are all older than 30 days from the front\n"
    "of the log; the head record keeps the hash the oldest kept file continues from, and\n"
    "verify starts from there.\n"
    "\n"
    "Exit status: 0 when every chain is whole; 1 when any has a problem or a restart (the\n"
    "log has a gap, even when it verifies from the restart on); 2 for a usage error.\n";

std::string Where(const audit::RowLocation& at) {
  if (at.file.empty()) return "";
  if (at.line == 0) return Sprintf("  in %s\n", at.file);
  return Sprintf("  in %s, line %d\n", at.file, at.line);
}

std::string Count(size_t n, const char* one, const char* many) {
  return Sprintf("%d %s", n, n == 1 ? one : many);
}

int UsageError(const std::string& message) {
  std::fprintf(stderr, "velmarine audit: %s\n\n%s", message.c_str(), kAuditUsage);
  return 2;
}

void PrintProblem(const audit::ChainProblem& problem) {
  // A read error's text already says what failed; a link problem needs saying.
  std::string text = problem.read_error ? problem.message : "audit: chain is invalid: " + problem.message;
  std::fprintf(stderr, "%s\n%s", text.c_str(), Where(problem.at).c_str());
}

void PrintRestart(const audit::ChainRestart& restart) {
  if (restart.problem) {
    PrintProblem(*restart.problem);
    std::fprintf(stderr, "audit: the chain was restarted after this break\n");
  } else {
    std::fprintf(stderr, "audit: the chain was restarted after a break seen at the time\n");
  }
  std::fprintf(stderr, "%s  which records: %s\n", Where(restart.at).c_str(), Quote(restart.reason).c_str());
}

// Checks one log directory and reports on it; returns the exit status it deserves.
int Report(const std::string& dir) {
  auto check = audit::CheckLogDirectory(dir);
  if (!check) {
    std::fprintf(stderr, "%s\n", check.error().message().c_str());
    return 1;
  }
  const audit::ChainCheck& result = *check;
  if (audit::DirectoryLock::IsHeld(dir)) {
    std::fprintf(stderr,
                 "note: a running Velmarine is writing this log; a row it writes while it is read can show as "
                 "unreadable\n");
  }
  for (const std::string& name : result.leftovers) {
    std::fprintf(stderr,
                 "note: %s is older than the retention anchor, left by a removal that did not finish; not "
                 "verified\n",
                 name.c_str());
  }
  for (const audit::ChainRestart& restart : result.restarts) PrintRestart(restart);
  if (const auto& problem = result.problem) {
    PrintProblem(*problem);
    return 1;
  }
  size_t files = result.files - result.leftovers.size();
  if (result.restarts.empty()) {
    std::printf("audit chain valid: %s in %s\n", Count(result.entries, "entry", "entries").c_str(),
                Count(files, "file", "files").c_str());
  } else {
    std::printf("audit chain valid from the last restart on: %s in %s\n",
                Count(result.entries_since_restart, "entry", "entries").c_str(),
                Count(result.files_since_restart, "file", "files").c_str());
  }
  if (const auto& anchor = result.anchor) {
    std::printf("older days were removed by retention; the chain is verified from %s on\n", anchor->file.c_str());
  }
  const auto& head = result.head;
  std::printf("head: %s\n", head ? audit::DigestHex(*head).c_str() : "none (the chain is empty)");
  return result.restarts.empty() ? 0 : 1;
}

// The side logs of dir, by name.
Result<std::vector<std::string>> SideLogs(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::path folder = std::filesystem::path(dir) / audit::kSideLogsFolder;
  if (!std::filesystem::is_directory(folder, error)) return names;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    if (item.is_directory(error)) names.push_back(item.path().filename().string());
  }
  if (error) return Fail(Sprintf("audit: list side logs in %s: %s", folder.string(), error.message()));
  std::sort(names.begin(), names.end());
  return names;
}

int Verify(const std::string& dir) {
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      std::fprintf(stderr, "audit: log directory %s does not exist\n", dir.c_str());
    } else {
      std::fprintf(stderr, "audit: log directory: %s\n", PathError("stat", dir, errno).message().c_str());
    }
    return 1;
  }
  if (!S_ISDIR(info.st_mode)) {
    std::fprintf(stderr, "audit: log directory %s is not a directory\n", dir.c_str());
    return 1;
  }
  int status = Report(dir);
  auto sides = SideLogs(dir);
  if (!sides) {
    std::fprintf(stderr, "%s\n", sides.error().message().c_str());
    return 1;
  }
  for (const std::string& name : *sides) {
    std::string side = JoinPath(JoinPath(dir, audit::kSideLogsFolder), name);
    std::fflush(stdout);
    std::printf("\nside log %s/%s:\n", std::string(audit::kSideLogsFolder).c_str(), name.c_str());
    std::fflush(stdout);
    status = std::max(status, Report(side));
  }
  return status;
}

}  // namespace

int RunAuditCommand(std::span<char*> args) {
  if (args.empty()) return UsageError("missing subcommand");
  std::string_view sub = args[0];
  if (sub == "--help" || sub == "-h") {
    std::fputs(kAuditUsage, stdout);
    return 0;
  }
  if (sub != "verify") return UsageError(Sprintf("unknown subcommand %q", sub));
  std::string dir;
  bool have_dir = false;
  for (std::string_view arg : args.subspan(1)) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kAuditUsage, stdout);
      return 0;
    }
    if (arg.starts_with("-") && arg != "-") return UsageError(Sprintf("unknown option %q", arg));
    if (have_dir) return UsageError("more than one directory given");
    dir = arg;
    have_dir = true;
  }
  if (!have_dir) dir = JoinPath(config::ConfigDir(), "logs");
  return Verify(dir);
}

}  // namespace velmarine::main
