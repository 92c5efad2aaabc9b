#include "main/audit_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/system_error.h"
#include "services/audit/chain_verifier.h"
#include "services/config/config_dir.h"

namespace velmarine::main {
namespace {

constexpr const char kAuditUsage[] =
    "Usage: velmarine audit verify [DIR]\n"
    "\n"
    "Reads every audit file (audit-*.jsonl*) in DIR in chain order and checks the hash\n"
    "chain, as start-up does. DIR defaults to the logs directory of the data directory.\n"
    "Nothing is created, changed or deleted.\n"
    "\n"
    "Prints the number of entries and the hash of the last one (hex) and exits 0 when\n"
    "the chain is intact; prints the first problem and where it is, and exits 1, when not.\n";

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
  audit::RowLocation error_at;
  auto check = audit::CheckLogDirectory(dir, &error_at);
  if (!check) {
    std::fprintf(stderr, "%s\n%s", check.error().message().c_str(), Where(error_at).c_str());
    return 1;
  }
  const audit::ChainCheck& result = *check;
  if (const auto& problem = result.problem) {
    std::fprintf(stderr, "audit: chain is invalid: %s\n%s", problem->c_str(), Where(result.problem_at).c_str());
    return 1;
  }
  std::printf("audit chain valid: %s in %s\n", Count(result.entries, "entry", "entries").c_str(),
              Count(result.files, "file", "files").c_str());
  const auto& head = result.head;
  std::printf("head: %s\n", head ? HexEncode(*head).c_str() : "none (the chain is empty)");
  return 0;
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
