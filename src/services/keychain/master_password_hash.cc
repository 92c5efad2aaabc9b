#include "services/keychain/master_password_hash.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "base/ascii.h"
#include "base/files.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/split.h"
#include "base/system_error.h"
#include "services/keychain/encoding.h"
#include "services/keychain/wipe.h"

namespace velmarine::keychain {
namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;
constexpr std::string_view kTempPrefix = ".master_password.hash-";

Error SystemError(int errnum) {
  return Error(ErrnoText(errnum));
}

Result<uint64_t> ParseDecimal(std::string_view field) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || ec == std::errc::invalid_argument || end != field.data() + field.size()) {
    return Fail(Sprintf("invalid decimal integer %q", field));
  }
  if (ec == std::errc::result_out_of_range) return Fail(Sprintf("decimal integer %q out of range", field));
  return value;
}

Result<std::string> Scrypt(std::string_view password, std::string_view salt, uint64_t n, uint64_t r, uint64_t p,
                           size_t length) {
  std::string out(length, '\0');
  // Room for the largest parameters the file may name at r <= 8; more is refused by the
  // library rather than allowed to take the machine's memory.
  constexpr uint64_t kMaxMemory = 1100ULL * 1024 * 1024;
  if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     n, r, p, kMaxMemory, reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1) {
    Wipe(out);
    return Fail(Sprintf("scrypt refused N=%d r=%d p=%d", n, r, p));
  }
  return out;
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<MasterPasswordHash> ParseMasterPasswordHash(std::string_view text) {
  const std::vector<std::string_view> fields = SplitString(text, '$');
  if (fields.size() != 6) {
    return Fail(Sprintf("malformed master password hash: expected 6 '$'-separated fields, got %d", fields.size()));
  }
  if (fields[0] != "scrypt") return Fail(Sprintf("unsupported hash algorithm %q (want \"scrypt\")", fields[0]));
  MasterPasswordHash parsed;
  auto n = ParseDecimal(fields[1]);
  if (!n) return Fail(Errorf("parse scrypt N: %w", n.error()));
  auto r = ParseDecimal(fields[2]);
  if (!r) return Fail(Errorf("parse scrypt r: %w", r.error()));
  auto p = ParseDecimal(fields[3]);
  if (!p) return Fail(Errorf("parse scrypt p: %w", p.error()));
  parsed.n = *n;
  parsed.r = *r;
  parsed.p = *p;
  if (parsed.n < 16384 || parsed.n > 1048576 || parsed.r < 1 || parsed.r > 64 || parsed.p < 1 || parsed.p > 8) {
    return Fail(Sprintf("unsupported scrypt parameters N=%d r=%d p=%d", parsed.n, parsed.r, parsed.p));
  }
  auto salt = HexDecode(fields[4]);
  if (!salt) return Fail(Errorf("parse salt: %w", salt.error()));
  if (salt->empty()) return Fail("empty salt in master password hash");
  auto hash = HexDecode(fields[5]);
  if (!hash) return Fail(Errorf("parse hash: %w", hash.error()));
  if (hash->size() != kHashSize) return Fail(Sprintf("unexpected hash length %d (want %d)", hash->size(), kHashSize));
  parsed.salt = std::move(*salt);
  parsed.hash = std::move(*hash);
  return parsed;
}

Status WriteMasterPasswordHash(const std::string& path, std::string_view password, const HashFileCalls& calls) {
  std::string salt(kSaltSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    return Fail(Errorf("generate salt: %w", Error("the random source failed")));
  }
  auto derived = Scrypt(password, salt, kScryptN, kScryptR, kScryptP, kHashSize);
  if (!derived) return Fail(Errorf("derive scrypt hash: %w", derived.error()));
  std::string text =
      Sprintf("scrypt$%d$%d$%d$%s$%s", kScryptN, kScryptR, kScryptP, HexEncode(salt), HexEncode(*derived));

  std::string dir = DirName(path);
  if (Status made = MakeDirs(dir, 0700); !made) return Fail(Errorf("create %s: %w", dir, made.error()));
  std::string temp = JoinPath(dir, std::string(kTempPrefix) + "XXXXXX");
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(Errorf("create temporary hash file: %w", SystemError(errno)));
  // On every way out the temporary name goes; after the rename it no longer exists and
  // this unlink fails harmlessly.
  struct RemoveTemp {
    const std::string& name;
    ~RemoveTemp() { unlink(name.c_str()); }
  } remove_temp{temp};

  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = calls.write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error cause = SystemError(n < 0 ? errno : EIO);
      calls.close(fd);
      return Fail(Errorf("write hash: %w", cause));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (calls.fchmod(fd, 0600) != 0) {
    Error cause = SystemError(errno);
    calls.close(fd);
    return Fail(Errorf("restrict hash file permissions: %w", cause));
  }
  if (calls.fsync(fd) != 0) {
    Error cause = SystemError(errno);
    calls.close(fd);
    return Fail(Errorf("sync hash file: %w", cause));
  }
  if (calls.close(fd) != 0) return Fail(Errorf("close hash file: %w", SystemError(errno)));
  if (calls.rename(temp.c_str(), path.c_str()) != 0) return Fail(Errorf("install hash file: %w", SystemError(errno)));
  return Ok();
}

Result<bool> VerifyMasterPasswordHash(const std::string& path, std::string_view password) {
  auto content = ReadFile(path);
  if (!content) {
    if (content.error().Is(kNotFound)) return false;
    return Fail(Errorf("read master password hash: %w", content.error()));
  }
  auto parsed = ParseMasterPasswordHash(TrimAsciiWhitespace(*content));
  if (!parsed) return Fail(Errorf("%s: %w", path, parsed.error()));
  auto derived = Scrypt(password, parsed->salt, parsed->n, parsed->r, parsed->p, parsed->hash.size());
  if (!derived) return Fail(Errorf("derive scrypt hash: %w", derived.error()));
  WipeOnExit wipe_derived(*derived);
  if (derived->size() != parsed->hash.size()) return false;
  // Every byte is examined whatever the outcome, so timing tells nothing about where
  // the first difference lies.
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < derived->size(); ++i) {
    diff = diff | static_cast<unsigned char>((*derived)[i] ^ parsed->hash[i]);
  }
  return diff == 0;
}

}  // namespace velmarine::keychain
