#include "services/keychain/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "base/system_error.h"
#include "base/time_format.h"
#include "services/keychain/key_sanitizer.h"
#include "services/keychain/master_password_hash.h"
#include "services/keychain/wipe.h"

namespace velmarine::keychain {
namespace {

constexpr std::string_view kServiceName = "velmarine";
constexpr std::string_view kCanaryKey = "velmarine_probe";
constexpr std::string_view kCanaryData = "velmarine";
constexpr std::string_view kPasswordRequired =
    "master password required: call SetMasterPassword or VerifyMasterPassword first";

// The user named in debug-log lines: USERNAME as on Windows, else the POSIX USER.
std::string LogUserName() {
  for (const char* name : {"USERNAME", "USER"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return "";
}

// Appends one line to keychain_debug.log in the working directory; failures are ignored.
void LogProbe(std::string_view message) {
  std::string line = Sprintf("[%s] [%s] %s\n", FormatRFC3339(std::chrono::system_clock::now()), LogUserName(), message);
  int fd = open("keychain_debug.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  close(fd);
}

// The canary round trip: write, read back, compare, always remove.
bool ProbeBackend(Store* store) {
  if (store == nullptr) {
    LogProbe("probe failed before it began: keyring is nil");
    return false;
  }
  std::string key(kCanaryKey);
  if (Status set = store->Set(Item{key, std::string(kCanaryData), "", ""}); !set) {
    LogProbe(Sprintf("probe Set failed on canary key %q: %v", key, set.error()));
    return false;
  }
  struct RemoveCanary {
    Store* store;
    const std::string& key;
    ~RemoveCanary() {
      if (Status removed = store->Remove(key); !removed) {
        LogProbe(Sprintf("probe Remove (cleanup) failed on canary key %q: %v", key, removed.error()));
      }
    }
  } remove_canary{store, key};
  auto item = store->Get(key);
  if (!item) {
    LogProbe(Sprintf("probe Get (read-back) failed on canary key %q: %v", key, item.error()));
    return false;
  }
  if (item->data != kCanaryData) {
    LogProbe(
        Sprintf("probe read-back data mismatch on canary key %q: read-back data did not match expected marker", key));
    return false;
  }
  LogProbe("probe OK: canary Set/Get/Remove round-trip succeeded");
  return true;
}

}  // namespace

struct Client::State {
  StoreOpener open;
  std::string config_dir;

  std::mutex mu;
  std::string master_pw;                   // guarded by mu
  std::shared_ptr<Store> cached_ring;      // guarded by mu
  std::optional<Error> cached_ring_error;  // guarded by mu

  ~State() { Wipe(master_pw); }

  std::string FileDir() const { return JoinPath(config_dir, "keyring"); }
  std::string HashPath() const { return JoinPath(config_dir, "master_password.hash"); }

  StoreConfig OsConfig() const {
    return StoreConfig{StoreKind::kOperatingSystem, std::string(kServiceName), FileDir(), nullptr};
  }
  StoreConfig FileConfig(PasswordFn password) const {
    return StoreConfig{StoreKind::kEncryptedFile, std::string(kServiceName), FileDir(), std::move(password)};
  }

  // The file store's password function: the held master password, or a refusal.
  PasswordFn MasterPasswordFn() {
    return [this]() -> Result<std::string> {
      std::lock_guard lock(mu);
      if (master_pw.empty()) return Fail(std::string(kPasswordRequired));
      return master_pw;
    };
  }

  Result<std::shared_ptr<Store>> Ring() {
    std::lock_guard lock(mu);
    if (cached_ring) return cached_ring;
    if (cached_ring_error) return Fail(*cached_ring_error);
    if (auto os = open(OsConfig()); os && ProbeBackend(os->get())) {
      cached_ring = *os;
      return cached_ring;
    }
    // The password function locks mu itself, but only when a store operation calls it,
    // which happens after this selection has released mu.
    auto file = open(FileConfig(MasterPasswordFn()));
    if (file) {
      cached_ring = *file;
      return cached_ring;
    }
    cached_ring_error = file.error();
    return Fail(file.error());
  }

  void InvalidateRingCache() {
    std::lock_guard lock(mu);
    cached_ring.reset();
    cached_ring_error.reset();
  }

  void SetMasterPw(std::string_view password) {
    {
      std::lock_guard lock(mu);
      Wipe(master_pw);
      master_pw = password;
    }
    InvalidateRingCache();
  }

  Status ReencryptFileItems(std::string_view old_password, std::string_view new_password) {
    auto constant = [](std::string_view password) -> PasswordFn {
      return [p = std::string(password)]() -> Result<std::string> { return p; };
    };
    auto old_store = open(FileConfig(constant(old_password)));
    if (!old_store) return Fail(Errorf("open file keyring with old password: %w", old_store.error()));
    auto new_store = open(FileConfig(constant(new_password)));
    if (!new_store) return Fail(Errorf("open file keyring with new password: %w", new_store.error()));
    auto keys = (*old_store)->Keys();
    if (!keys) return Fail(Errorf("list file keyring keys: %w", keys.error()));
    for (const std::string& key : *keys) {
      auto item = (*old_store)->Get(key);
      if (item) {
        Status written = (*new_store)->Set(*item);
        Wipe(item->data);
        if (!written) return Fail(Errorf("re-encrypt item %q: %w", key, written.error()));
        continue;
      }
      // Readable with the new password: converted by an earlier, interrupted change.
      if (auto converted = (*new_store)->Get(key); converted) {
        Wipe(converted->data);
        continue;
      }
      return Fail(Errorf("read item %q under old password: %w", key, item.error()));
    }
    return Ok();
  }
};

Client::Client(StoreOpener open, std::string config_dir) : state_(std::make_unique<State>()) {
  state_->open = std::move(open);
  state_->config_dir = std::move(config_dir);
}

Client::~Client() = default;

Result<std::string> Client::Get(std::string_view key) {
  ASSIGN_OR_RETURN(std::shared_ptr<Store> ring, state_->Ring());
  auto item = ring->Get(SanitizeKey(key));
  if (!item) {
    if (item.error().Is(kItemNotFound)) return std::string();
    return Fail(item.error());
  }
  return std::move(item->data);
}

Status Client::Set(std::string_view key, std::string_view value) {
  ASSIGN_OR_RETURN(std::shared_ptr<Store> ring, state_->Ring());
  Item item{SanitizeKey(key), std::string(value), "", ""};
  Status status = ring->Set(item);
  Wipe(item.data);
  return status;
}

Status Client::Remove(std::string_view key) {
  ASSIGN_OR_RETURN(std::shared_ptr<Store> ring, state_->Ring());
  return ring->Remove(SanitizeKey(key));
}

Status Client::RemoveAll() {
  auto ring = state_->Ring();
  if (!ring) return Ok();
  auto keys = (*ring)->Keys();
  if (!keys) return Ok();
  std::string joined;
  std::optional<Error> first;
  for (const std::string& key : *keys) {
    Status removed = (*ring)->Remove(key);
    if (removed) continue;
    Error wrapped = Errorf("remove a stored credential: %w", removed.error());
    if (!joined.empty()) joined += '\n';
    joined += wrapped.message();
    if (!first) first = wrapped;
  }
  if (!first) return Ok();
  return Fail(Error::WithCause(joined, *first));
}

Result<bool> Client::NeedsMasterPassword() {
  auto os = state_->open(state_->OsConfig());
  if (!os) {
    if (os.error().Is(kNoStoreAvailable)) return true;
    return Fail(Errorf("probe OS keychain backends: %w", os.error()));
  }
  return !ProbeBackend(os->get());
}

bool Client::HasMasterPassword() {
  struct stat st {};
  return stat(state_->HashPath().c_str(), &st) == 0;
}

Status Client::SetMasterPassword(std::string_view password) {
  if (password.empty()) return Fail("master password must not be empty");
  std::string path = state_->HashPath();
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return Fail("master password already set: use ChangeMasterPassword to change it");
  if (errno != ENOENT) return Fail(Errorf("check master password hash: %w", Error(ErrnoText(errno))));
  RETURN_IF_ERROR(WriteMasterPasswordHash(path, password));
  state_->SetMasterPw(password);
  return Ok();
}

Result<bool> Client::VerifyMasterPassword(std::string_view password) {
  ASSIGN_OR_RETURN(bool match, VerifyMasterPasswordHash(state_->HashPath(), password));
  if (!match) return false;
  state_->SetMasterPw(password);
  return true;
}

Status Client::ChangeMasterPassword(std::string_view old_password, std::string_view new_password) {
  if (new_password.empty()) return Fail("new master password must not be empty");
  ASSIGN_OR_RETURN(bool match, VerifyMasterPasswordHash(state_->HashPath(), old_password));
  if (!match) return Fail("incorrect master password");
  RETURN_IF_ERROR(state_->ReencryptFileItems(old_password, new_password));
  RETURN_IF_ERROR(WriteMasterPasswordHash(state_->HashPath(), new_password));
  state_->SetMasterPw(new_password);
  return Ok();
}

}  // namespace velmarine::keychain
