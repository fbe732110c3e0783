/*
 * Keeps key bytes encrypted in a directory tree and counts the trust blocks beside them, through
 * POSIX calls that control modes, links and syncs. create() lays out the tree before any object
 * exists, and the key methods rely on keys/ being there. Storing and loading a key begin alike
 * (check the id, derive the file name, confine the path), which is how both reach the same file.
 * They then part: encrypt, temp file and rename on one side, open, lock, read and decrypt on the
 * other. The members stay as constructed until the destructor, and concurrent calls meet only in
 * the file system.
 */
#include "ovex/store/filesystem_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/hash.hpp"
#include "ovex/store/blocking_work.hpp"

namespace quorvel::ovex::store {
namespace fs = std::filesystem;
namespace {

// Counted in bytes. The message in validate_id spells the bound out as text, so the two change
// together.
constexpr std::size_t kMaxIdLength = 255;

OvexError store_error(std::string text) { return OvexError(OvexError::StoreError{std::move(text)}); }

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// A file descriptor closed when it goes (closing releases a lock it holds).
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the destructor then sees -1 and closes nothing. store_key needs this to
  // check close() itself without a second close of the same number.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// mkdir -p where every directory made is 0700 from its first moment.
Result<void, OvexError> make_private_dirs(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Err(store_error("failed to create dir " + dir.string() + ": " + os_error(EEXIST)));
  }
  // Recurses up to the nearest existing ancestor, then creates downwards: with only /a present,
  // /a/b/c makes /a/b, then /a/b/c. The comparison with the parent ends the recursion at the root,
  // which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) QV_TRY(make_private_dirs(dir.parent_path()));
  // EEXIST passes because another process may create the directory after the stat above, and
  // because "/a/b/" has the parent "/a/b", which the recursion has just made under the same name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err(store_error("failed to create dir " + dir.string() + ": " + os_error(errno)));
  }
  return {};
}

// A symbolic link answers false even when it points at a directory, so a base with linked
// subdirectories does not count as a store's base.
bool is_dir_at(int dirfd, const char* name) {
  struct stat st {};
  return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// 0700 on the directory `fd` holds; the path only names it in the error.
Result<void, OvexError> set_private_mode(int fd, const fs::path& dir) {
  // A negative descriptor is reported with the errno of the caller's failed open, so nothing that
  // may change errno can come between that open and this call.
  if (fd < 0 || ::fchmod(fd, 0700) != 0) {
    return Err(store_error("failed to set dir perms " + dir.string() + ": " + os_error(errno)));
  }
  return {};
}

// The base and its three directories. Modes go through descriptors, and
// the three are opened without following a symbolic link, so a link placed
// there fails rather than having its target's mode changed. The base is the
// caller's choice: one that existed keeps its mode ("." or a home directory
// shared with other programs) unless it already is a store's base.
Result<void, OvexError> make_store_dirs(const fs::path& base) {
  struct stat st {};
  // Has to be read before make_private_dirs, after which the base exists in every successful case.
  const bool existed = ::stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  QV_TRY(make_private_dirs(base));
  Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base_fd.get() < 0) return Err(store_error("failed to set dir perms " + base.string() + ": " + os_error(errno)));
  constexpr const char* kSubdirs[] = {"chain", "delegations", "keys"};
  bool holds_store = true;
  // All three must be present: a home directory that merely has a "keys" folder gives false and
  // keeps its mode.
  for (const char* sub : kSubdirs) holds_store = holds_store && is_dir_at(base_fd.get(), sub);
  if (!existed || holds_store) QV_TRY(set_private_mode(base_fd.get(), base));
  for (const char* sub : kSubdirs) {
    const fs::path dir = base / sub;
    // A link is let through this check on purpose of the open below, where O_NOFOLLOW makes it
    // fail. A directory that appears between the lookup and mkdirat is accepted too, since the
    // open then verifies what is there.
    if (::fstatat(base_fd.get(), sub, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (::mkdirat(base_fd.get(), sub, 0700) != 0 && errno != EEXIST) {
        return Err(store_error("failed to create dir " + dir.string() + ": " + os_error(errno)));
      }
    } else if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return Err(store_error("failed to create dir " + dir.string() + ": " + os_error(EEXIST)));
    }
    Fd fd(::openat(base_fd.get(), sub, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Needed for new directories as well as old ones: the umask can take bits away from the mode
    // given to mkdirat, while fchmod sets exactly 0700.
    QV_TRY(set_private_mode(fd.get(), dir));
  }
  return {};
}

Result<fs::path, int> canonical_path(const fs::path& p) {
  char buf[PATH_MAX];
  // realpath needs every component to exist, so a key file not yet written is an error here;
  // safe_join then resolves its parent instead.
  if (::realpath(p.c_str(), buf) == nullptr) return Err(int{errno});
  return fs::path(buf);
}

// The text after the last '.', none for "..", a name without '.', or one
// whose only '.' leads.
bool has_json_extension(std::string_view name) {
  if (name == "..") return false;
  // "a.b.json" has its last dot at 3 and matches; ".json" has it at 0 and does not; "a.JSON" fails
  // the case-sensitive comparison.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "json";
}

Result<std::uint64_t, OvexError> count_json_entries(const fs::path& chain) {
  struct stat st {};
  if (::stat(chain.c_str(), &st) != 0) return std::uint64_t{0};
  DIR* dir = ::opendir(chain.c_str());
  if (dir == nullptr) return Err(store_error("failed to read dir " + chain.string() + ": " + os_error(errno)));
  std::uint64_t n = 0;
  while (true) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it before each call is what tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      // Saved before closedir, which may overwrite errno.
      const int err = errno;
      ::closedir(dir);
      if (err != 0) return Err(store_error("failed to read dir entry: " + os_error(err)));
      return n;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (has_json_extension(name)) ++n;
  }
}

Result<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered, so the loop drops what was taken and offers the
    // rest; an interrupted call is repeated with the same bytes.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(int{errno});
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string, int> read_all(int fd) {
  std::string out;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(int{errno});
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// A key file's name: "<id>.key.age", or, for an id the file system cannot
// name that way, "sha256.<SHA-256 hex of the id>.key.age" with the id kept
// inside the encrypted file ("<id>\n" before the key bytes). No id can
// spell the second form, which holds '.'.
struct KeyFileName {
  std::string name;
  // Tells store_key to put the id before the key bytes and load_key to check and strip it.
  bool hashed = false;
};

// Expects an id that passed validate_id. With a limit of 255 and the 8-byte suffix, an id of 247
// bytes still fits (247 + 8 = 255) and one of 248 is hashed, giving 7 + 64 + 8 = 79 bytes. When
// pathconf reports no limit, NAME_MAX stands in.
KeyFileName key_file_name(const fs::path& base, std::string_view key_id) {
  constexpr std::string_view kSuffix = ".key.age";
  const long limit = ::pathconf((base / "keys").c_str(), _PC_NAME_MAX);
  const std::size_t max_name = limit > 0 ? static_cast<std::size_t>(limit) : std::size_t{NAME_MAX};
  if (key_id.size() + kSuffix.size() <= max_name) return {std::string(key_id) + std::string(kSuffix), false};
  return {"sha256." + common::sha256_hex(key_id) + std::string(kSuffix), true};
}

int flock_retrying(int fd, int op) {
  while (::flock(fd, op) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Result<void, OvexError> validate_id(std::string_view key_id) {
  if (key_id.empty() || key_id.size() > kMaxIdLength) return Err(store_error("ID length must be 1-255 chars"));
  for (const char c : key_id) {
    // Explicit ranges keep the locale out of it. Without '/' and '.', an id cannot form a path of
    // its own, and without a line feed it cannot blur the separator used in hashed key files.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return Err(store_error("Invalid ID characters (fingerprint=" + text_fingerprint(key_id) + ")"));
  }
  return {};
}

Result<fs::path, OvexError> safe_join(const fs::path& base, std::string_view file_name) {
  const fs::path candidate = base / "keys" / fs::path(std::string(file_name));
  fs::path resolved;
  // An existing file is resolved whole, so a link in its last component is followed and its target
  // is what gets compared. Otherwise only the parent is resolved and the file name is appended
  // unchanged.
  if (auto whole = canonical_path(candidate)) {
    resolved = std::move(*whole);
  } else {
    if (!candidate.has_parent_path()) return Err(store_error("path has no parent"));
    const fs::path parent = candidate.parent_path();
    auto resolved_parent = canonical_path(parent);
    if (!resolved_parent) {
      return Err(store_error("failed to canonicalize " + parent.string() + ": " + os_error(resolved_parent.error())));
    }
    if (!candidate.has_filename()) return Err(store_error("path has no filename"));
    resolved = *resolved_parent / candidate.filename();
  }
  auto resolved_base = canonical_path(base);
  if (!resolved_base) {
    return Err(store_error("failed to canonicalize base dir " + base.string() + ": " + os_error(resolved_base.error())));
  }
  auto r = resolved.begin();
  // Compares component by component, not as text: for the base /srv/t, the path /srv/t2/x shares a
  // text prefix but differs at "t2" and is refused.
  for (auto b = resolved_base->begin(); b != resolved_base->end(); ++b, ++r) {
    if (r == resolved.end() || *r != *b) {
      return Err(store_error("path traversal detected: resolved path escapes base directory"));
    }
  }
  // The unresolved path is returned, so load_key's O_NOFOLLOW still sees a link in the last
  // component.
  return candidate;
}

FilesystemStore::FilesystemStore(fs::path base, std::string passphrase, FilesystemStoreOptions options)
    : base_(std::move(base)), passphrase_(std::move(passphrase)), options_(std::move(options)) {}

FilesystemStore::~FilesystemStore() { OPENSSL_cleanse(passphrase_.data(), passphrase_.size()); }

Result<std::shared_ptr<FilesystemStore>, OvexError> FilesystemStore::create(fs::path base_dir, std::string passphrase,
                                                                          FilesystemStoreOptions options) {
  if (auto made = make_store_dirs(base_dir); !made) {
    // The constructor never runs on this path, so its destructor cannot do the wiping.
    OPENSSL_cleanse(passphrase.data(), passphrase.size());
    return Err(std::move(made).error());
  }
  return std::shared_ptr<FilesystemStore>(
      new FilesystemStore(std::move(base_dir), std::move(passphrase), std::move(options)));
}

Result<std::uint64_t, OvexError> FilesystemStore::block_count_blocking() const {
  return count_json_entries(base_ / "chain");
}

boost::asio::awaitable<Result<std::uint64_t, OvexError>> FilesystemStore::block_count() {
  // A named task: GCC 12 may destroy a temporary in a co_await expression
  // twice.
  const fs::path chain = base_ / "chain";
  // Captures a path held in this coroutine's frame, which outlives the awaited work, so the pool
  // thread does not read the store object.
  auto task = [&chain] { return count_json_entries(chain); };
  auto counted = co_await detail::run_blocking_work(task);
  // Two layers of failure: the outer one carries the text of an exception thrown during the walk,
  // the inner one the directory error, passed on unchanged below.
  if (!counted) co_return Err(store_error("task join failed: " + counted.error()));
  co_return std::move(counted).value();
}

Result<void, OvexError> FilesystemStore::store_key(std::string_view key_id, std::string_view key_bytes) const {
  QV_TRY(validate_id(key_id));
  const KeyFileName file_name = key_file_name(base_, key_id);
  QV_TRY_ASSIGN(const fs::path path, safe_join(base_, file_name.name));
  std::string plain;
  if (file_name.hashed) {
    // Reserving the full size (248 + 1 + 32 = 281 bytes for a 248-byte id and a 32-byte key) keeps
    // the appends from reallocating, which would leave key bytes in freed memory beyond the wipe
    // below.
    plain.reserve(key_id.size() + 1 + key_bytes.size());
    plain.append(key_id).append(1, '\n').append(key_bytes);
  }
  auto sealed = age_encrypt(file_name.hashed ? std::string_view(plain) : key_bytes, passphrase_,
                            AgeEncryptOptions{.work_factor = options_.work_factor});
  // Comes before the check of the result, so the plaintext copy is wiped when encryption fails
  // too.
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!sealed) return Err(store_error("age encryption write failed: " + sealed.error()));

  // The temp file's name holds no id, so no message below shows one.
  std::string temp = (path.parent_path() / ".tmp-key-XXXXXX").string();
  // mkostemp writes the chosen name back into temp, which the cleanup and the rename then use. The
  // file shares keys/ with its target, so the rename stays within one file system.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return Err(store_error("failed to open file " + temp + ": " + os_error(errno)));
  // The message is built before the call, so errno is read before unlink can change it.
  auto fail = [&temp](std::string text) {
    ::unlink(temp.c_str());
    return Err(store_error(std::move(text)));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail("failed to open file " + temp + ": " + os_error(errno));
  if (auto w = write_all(fd.get(), *sealed); !w) return fail("failed to write key file: " + os_error(w.error()));
  // Must precede the rename: otherwise a crash could leave the key's name on a file whose contents
  // never reached the disk.
  if (::fsync(fd.get()) != 0) return fail("failed to flush key file: " + os_error(errno));
  if (::close(fd.release()) != 0) return fail("failed to flush key file: " + os_error(errno));
  if (options_.before_replace) options_.before_replace();
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("failed to replace key file: " + os_error(errno));
  // Syncing the directory makes the rename itself durable. An error from here on is returned with
  // the new key already in place.
  Fd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
    return Err(store_error("failed to sync key directory: " + os_error(errno)));
  }
  return {};
}

Result<std::string, OvexError> FilesystemStore::load_key(std::string_view key_id) const {
  QV_TRY(validate_id(key_id));
  const KeyFileName file_name = key_file_name(base_, key_id);
  QV_TRY_ASSIGN(const fs::path path, safe_join(base_, file_name.name));
  // Neither a link nor a FIFO (whose open would wait for a writer for ever)
  // nor any other non-regular file is read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return Err(store_error("failed to open key file: " + os_error(errno)));
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the name
  // is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return Err(store_error("failed to open key file: " + os_error(errno)));
  if (!S_ISREG(st.st_mode)) return Err(store_error("failed to open key file: not a regular file"));
  // store_key takes no lock; a load that overlaps it goes on reading the old file, which its
  // descriptor keeps alive after the rename.
  if (const int err = flock_retrying(fd.get(), LOCK_SH); err != 0) {
    return Err(store_error("failed to lock key file: " + os_error(err)));
  }
  auto file = read_all(fd.get());
  if (!file) return Err(store_error("failed to read key file: " + os_error(file.error())));
  if (const int err = flock_retrying(fd.get(), LOCK_UN); err != 0) {
    return Err(store_error("failed to unlock key file: " + os_error(err)));
  }
  auto plain = age_decrypt(*file, passphrase_, {});
  if (!plain) {
    const AgeError& e = plain.error();
    switch (e.stage) {
      case AgeStage::Header:
        return Err(store_error("age decryption init failed: " + e.text));
      case AgeStage::Unwrap:
        return Err(store_error("age decryption failed: " + e.text));
      case AgeStage::Payload:
        return Err(store_error("age decryption read failed: " + e.text));
    }
  }
  if (!file_name.hashed) return std::move(plain).value();
  std::string& held = *plain;
  const std::size_t prefix = key_id.size() + 1;
  // The size test comes first and keeps the index of the line feed in bounds. A file moved to
  // another id's hashed name decrypts under the same passphrase, and this comparison is what
  // rejects it. A file of exactly prefix bytes yields an empty key.
  if (held.size() < prefix || std::string_view(held).substr(0, key_id.size()) != key_id ||
      held[key_id.size()] != '\n') {
    OPENSSL_cleanse(held.data(), held.size());
    return Err(store_error("key file does not hold the key of this id"));
  }
  std::string key = held.substr(prefix);
  OPENSSL_cleanse(held.data(), held.size());
  return key;
}

}  // namespace quorvel::ovex::store
