// FilesystemStore: the trust store as a directory tree, which also keeps
// key material encrypted at rest.
//
//   <base>/chain/        trust blocks, one <name>.json file each
//   <base>/delegations/  delegation records
//   <base>/keys/         <key id>.key.age, the key bytes in age v1 under the
//                        store's passphrase (scrypt recipient; age_file.hpp);
//                        for an id too long for a file name (past the file
//                        system's name limit with the suffix: 248 bytes and
//                        up on most), sha256.<SHA-256 hex of the id>.key.age
//                        whose plaintext is the id, a line feed, the bytes
//
// create() makes the four directories with mode 0700 from the start (missing
// parents too, so no moment exists where they are open to others) and sets
// 0700 again on chain/, delegations/ and keys/, existing ones included,
// through descriptors opened without following a link: one of them that is
// a symbolic link fails, its target untouched. The base keeps the mode it
// had unless create() made it or it already holds the three (a store's
// base), since "." or a home directory is other programs' too. Errors:
// "failed to create dir <path>: <os error>", "failed to set dir perms
// <path>: <os error>".
//
// block_count() counts the entries of chain/ whose extension (the text after
// the last '.', where a name whose only '.' leads has none) is exactly
// "json"; whether an entry is a file is not checked; no chain/ counts 0. It
// walks the directory on a blocking thread.
//
// Key identifiers are 1 to 255 bytes of A-Z a-z 0-9 - _ (validate_id), and
// appear in no message: "Invalid ID characters (fingerprint=xxxx)" carries
// the low 16 bits of SipHash-1-3 (zero keys) over the id and a 0xFF byte.
// A key file's path is kept inside the base directory (safe_join).
//
// store_key writes a key file whole: it encrypts in memory, writes a temp
// file (0600) in keys/, syncs it, renames it over the old file and syncs the
// directory, so a write that fails or is killed at any point leaves the old
// key readable (the temp file may stay behind; its name holds no id).
// load_key opens the file without following a link or waiting on it, and
// reads only a regular file ("failed to open key file: <os error>" or "...:
// not a regular file", a FIFO included), under a shared advisory lock, and
// decrypts: "age decryption init failed: ...", "age decryption failed: ..."
// (wrong passphrase, a work factor above 20, a bad MAC), "age decryption
// read failed: ...", and for a hashed name "key file does not hold the key
// of this id". Every failure is OvexError::StoreError.
//
// The passphrase is wiped when the store goes, and when create() fails; no
// message, log or debug form ever holds it or key bytes.
//
// Thread safety: shared freely; key files are replaced atomically, so a
// reader in this or another process sees the old or the new key whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ovex/store/age_file.hpp"
#include "ovex/store/trust_store.hpp"

namespace quorvel::ovex::store {

struct FilesystemStoreOptions {
  // The scrypt work factor of key files written (age's default; tests use
  // less, since each write and read then costs 256 MiB and about a second).
  std::uint8_t work_factor = kAgeDefaultWorkFactor;
  // Runs after a key's temp file is written and synced and before it
  // replaces the key file: the point where a killed writer is tested.
  std::function<void()> before_replace = {};
};

// StoreError "ID length must be 1-255 chars" or "Invalid ID characters
// (fingerprint=xxxx)", the id's text_fingerprint (ovex/error.hpp).
Result<void, OvexError> validate_id(std::string_view key_id);
// base / "keys" / file_name, once its resolved form is shown to lie inside
// the resolved base: StoreError "path has no parent", "failed to
// canonicalize <dir>: <err>", "path has no filename", "failed to
// canonicalize base dir <dir>: <err>", "path traversal detected: resolved
// path escapes base directory".
Result<std::filesystem::path, OvexError> safe_join(const std::filesystem::path& base, std::string_view file_name);

class FilesystemStore final : public TrustStore {
 public:
  static Result<std::shared_ptr<FilesystemStore>, OvexError> create(std::filesystem::path base_dir,
                                                                    std::string passphrase,
                                                                    FilesystemStoreOptions options = {});
  ~FilesystemStore() override;
  FilesystemStore(const FilesystemStore&) = delete;
  FilesystemStore& operator=(const FilesystemStore&) = delete;

  boost::asio::awaitable<Result<std::uint64_t, OvexError>> block_count() override;
  // The same, on the calling thread.
  Result<std::uint64_t, OvexError> block_count_blocking() const;

  Result<void, OvexError> store_key(std::string_view key_id, std::string_view key_bytes) const;
  Result<std::string, OvexError> load_key(std::string_view key_id) const;

  const std::filesystem::path& base_dir() const noexcept { return base_; }

 private:
  FilesystemStore(std::filesystem::path base, std::string passphrase, FilesystemStoreOptions options);

  std::filesystem::path base_;
  std::string passphrase_;
  FilesystemStoreOptions options_;
};

}  // namespace quorvel::ovex::store
