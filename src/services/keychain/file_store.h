// The encrypted-file store: one file per item in a directory of its own, each a JWE
// token (PBES2-HS256+A128KW, A256GCM) encrypted with the master password.
//
// Files are named by the key with "%" and "/" percent-encoded, written 0600 in a 0700
// directory; the payload is a JSON object with Key, Data (base64), Label, Description
// and the two keychain flags. A missing file reads as an absent item without asking
// for the password; the first read of an existing item or the first write asks the
// password function, and its first answer that is not a failure is kept for the
// store's lifetime.
//
// Thread safety: every member may be called from any thread; the kept password is
// guarded by a mutex, file operations run outside it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/keychain/store.h"

namespace velmarine::keychain {

class FileStore : public Store {
 public:
  // Opening touches nothing on disk; the directory is made at the first write or listing.
  FileStore(std::string dir, PasswordFn password);
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  Result<Item> Get(const std::string& key) override;
  Status Set(const Item& item) override;
  Status Remove(const std::string& key) override;
  // Percent-decoded names of the directory's item files.
  Result<std::vector<std::string>> Keys() override;

  // The file name of a key.
  static std::string FileName(const std::string& key);

 private:
  Result<std::string> Password();
  Status EnsureDir();

  const std::string dir_;
  const PasswordFn password_fn_;
  std::mutex mu_;
  std::string password_;  // guarded by mu_; empty until the password function answered
};

}  // namespace velmarine::keychain
