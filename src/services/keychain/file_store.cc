#include "services/keychain/file_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/files.h"
#include "base/format.h"
#include "base/system_error.h"
#include "base/time_format.h"
#include "platform/locked_memory.h"
#include "services/keychain/encoding.h"
#include "services/keychain/item_payload.h"
#include "services/keychain/jwe_compact.h"
#include "services/keychain/wipe.h"

namespace velmarine::keychain {
namespace {

// Listing skips the directory's own entries and the temporary files an interrupted
// atomic write may leave (".NAME.tmp-XXXXXX").
bool IsItemFileName(std::string_view name) {
  if (name == "." || name == "..") return false;
  return !(name.starts_with('.') && name.find(".tmp-") != std::string_view::npos);
}

}  // namespace

FileStore::FileStore(std::string dir, PasswordFn password) : dir_(std::move(dir)), password_fn_(std::move(password)) {}

FileStore::~FileStore() = default;

std::string FileStore::FileName(const std::string& key) {
  return PercentEncode(key, "%/");
}

Result<std::unique_ptr<platform::LockedBuffer>> FileStore::Password() {
  auto& memory = platform::LockedMemory::Process();
  {
    std::lock_guard lock(mu_);
    if (!password_.empty()) return memory.Open(password_);
  }
  if (!password_fn_) return Fail("no password function");
  ASSIGN_OR_RETURN(std::string answer, password_fn_());
  WipeOnExit wipe_answer(answer);
  ASSIGN_OR_RETURN(platform::SealedSecret sealed, memory.Seal(answer));
  std::lock_guard lock(mu_);
  if (password_.empty()) password_ = std::move(sealed);
  return memory.Open(password_);
}

Status FileStore::EnsureDir() {
  if (Status made = MakeDirs(dir_, 0700); !made) return Fail(Error::Wrap("create keyring directory", made.error()));
  return Ok();
}

Result<Item> FileStore::Get(const std::string& key) {
  std::string path = JoinPath(dir_, FileName(key));
  auto token = ReadFile(path);
  if (!token) {
    if (token.error().Is(kNotFound)) return Fail(kItemNotFound);
    return Fail(Error::Wrap("read keyring item", token.error()));
  }
  ASSIGN_OR_RETURN(auto password, Password());
  auto plaintext = DecryptJwe(password->view(), *token);
  if (!plaintext) return Fail(Error::Wrap(Sprintf("decrypt keyring item %q", key), plaintext.error()));
  WipeOnExit wipe_plaintext(*plaintext);
  return DecodeItemPayload(*plaintext);
}

Status FileStore::Set(const Item& item) {
  ASSIGN_OR_RETURN(auto password, Password());
  std::string plaintext = EncodeItemPayload(item);
  WipeOnExit wipe_plaintext(plaintext);
  ASSIGN_OR_RETURN(std::string token, EncryptJwe(password->view(), plaintext,
                                                 {{"created", FormatRFC3339(std::chrono::system_clock::now())}}));
  RETURN_IF_ERROR(EnsureDir());
  std::string path = JoinPath(dir_, FileName(item.key));
  if (Status written = WriteFileAtomic(path, token, 0600); !written) {
    return Fail(Error::Wrap("write keyring item", written.error()));
  }
  // An existing file keeps its mode through the atomic write; items are owner-only.
  chmod(path.c_str(), 0600);
  return Ok();
}

Status FileStore::Remove(const std::string& key) {
  std::string path = JoinPath(dir_, FileName(key));
  if (unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return Fail(kItemNotFound);
    return Fail(Error::Wrap("remove keyring item", Error(ErrnoText(errno))));
  }
  return Ok();
}

Result<std::vector<std::string>> FileStore::Keys() {
  RETURN_IF_ERROR(EnsureDir());
  DIR* dir = opendir(dir_.c_str());
  if (dir == nullptr) return Fail(Error::Wrap("list keyring directory", Error(ErrnoText(errno))));
  std::vector<std::string> keys;
  while (dirent* entry = readdir(dir)) {
    if (!IsItemFileName(entry->d_name)) continue;
    keys.push_back(PercentDecode(entry->d_name));
  }
  closedir(dir);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace velmarine::keychain
