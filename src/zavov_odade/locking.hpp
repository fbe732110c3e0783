// The only ways trust-directory files are read, written, removed, counted
// and locked, and the check every record identifier passes before it
// becomes part of a file name.
//
// A file is named by a TrustPath. A trust-directory file is `below` its
// project directory: every component under that directory is opened from
// the directory's descriptor without following any link (openat2 with
// RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH where the kernel has it, else one
// O_NOFOLLOW open per component), so a linked record folder fails as a
// final link does, with ELOOP, and nothing outside the project is reached;
// ".." and absolute paths below a project fail with EXDEV. A caller's `own`
// file follows links in its directory part and refuses only a final link.
// A path holding a NUL byte fails with "file name contained an unexpected
// NUL byte".
//
//   auto guard = locking::acquire_lock(TrustPath::below(dir, ".lock"), std::chrono::seconds(10));
//   QV_TRY(guard);
//   QV_TRY(locking::atomic_write(TrustPath::below(dir, "manifest.json"), bytes));
//
// Writes replace a file whole: a temporary file beside the target
// ("." + name + ".tmp." + 32 hex digits, created O_EXCL|O_NOFOLLOW, 0600,
// removed on every failure) is written, synced, renamed over the target,
// and the directory is synced, so after a crash a reader sees the old or
// the new bytes and no temporary file is ever read (its name starts with
// "." and does not end in ".json").
//
// Thread safety: every function may be called from any thread; writers of
// one file serialise themselves with the project's lock. A LockGuard is a
// move-only owner of its descriptor.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "zavov_odade/error.hpp"

namespace quorvel::zavov_odade {

class TrustPath {
 public:
  // A file `relative` to the project directory `dir`.
  static TrustPath below(std::filesystem::path dir, std::filesystem::path relative);
  // A caller's own file (not part of a trust directory).
  static TrustPath own(std::filesystem::path path);

  // The same file with `suffix` appended to its name ("x.json" + ".pending").
  TrustPath with_suffix(std::string_view suffix) const;
  // The whole path: the directory joined with the relative part.
  std::filesystem::path full() const;
  // That path as text, bytes that are not UTF-8 becoming U+FFFD.
  std::string text() const;

  bool is_below() const noexcept { return below_; }
  const std::filesystem::path& dir() const noexcept { return dir_; }
  const std::filesystem::path& relative() const noexcept { return relative_; }

 private:
  TrustPath(std::filesystem::path dir, std::filesystem::path relative, bool below)
      : dir_(std::move(dir)), relative_(std::move(relative)), below_(below) {}

  std::filesystem::path dir_;
  std::filesystem::path relative_;  // the whole path of an own file
  bool below_ = false;
};

// `bytes` as text, each ill-formed UTF-8 sequence becoming U+FFFD.
std::string lossy_text(std::string_view bytes);

namespace locking {

// A held exclusive advisory lock. Ending it unlocks (a failure is ignored)
// and closes the descriptor; the lock file stays.
class LockGuard {
 public:
  LockGuard(LockGuard&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockGuard& operator=(LockGuard&& other) noexcept;
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  ~LockGuard();

 private:
  friend Result<LockGuard, TrustDirectoryError> acquire_lock(const TrustPath&, std::chrono::nanoseconds);
  explicit LockGuard(int fd) noexcept : fd_(fd) {}
  void release() noexcept;
  int fd_ = -1;
};

// Opens the lock file read-write, creating it 0600 (never truncated, never
// removed; a link there fails and its target is not created), and takes
// flock(LOCK_EX | LOCK_NB), retrying every 10 ms until `timeout` has passed
// (one attempt at least, so zero means exactly one). Waiters of this
// system line up first at a turnstile (an OFD lock on the file's first
// byte, dropped once the flock is held), so a writer that comes straight
// back cannot starve one that waits. Io when the file
// cannot be opened; LockTimeout with the timeout and the path otherwise.
Result<LockGuard, TrustDirectoryError> acquire_lock(const TrustPath& lock_file, std::chrono::nanoseconds timeout);

// Replaces the file with exactly `bytes`, as the header says. Io: "path has
// no parent directory" for a path without a file name, or the failing
// call's error; the target is then untouched. After the rename a failing
// directory sync is still reported.
Result<void, TrustDirectoryError> atomic_write(const TrustPath& path, std::string_view bytes);

// Replaces two files as a unit: an envelope (first) and its signature
// (second). Each is written with atomic_write to its name + ".pending";
// the staged signature is renamed over the second path, then the staged
// envelope over the first, each rename followed by a directory sync. A
// failed staging or first rename removes what was staged; a failed second
// rename leaves the staged envelope for recover_pending_envelope_pair.
Result<void, TrustDirectoryError> atomic_write_pair(const TrustPath& first, std::string_view first_bytes,
                                                    const TrustPath& second, std::string_view second_bytes);

// The whole content of a regular file. Opened O_NOFOLLOW | O_NONBLOCK: a
// link fails (ELOOP) and a FIFO, device or directory is refused at once
// with Io "not a regular file: <path>". Io otherwise as the calls fail.
Result<std::string, TrustDirectoryError> read_no_follow(const TrustPath& path);

// True when the name exists (a link counts, it is not followed below a
// project; an own path follows it). Unreadable metadata counts as absent.
bool exists(const TrustPath& path) noexcept;

// Creates the directory (one level, mode 0777 less the umask); one that
// is already there is kept. Io otherwise (a link there: ENOTDIR).
Result<void, TrustDirectoryError> create_dir(const TrustPath& dir);

// Renames `from` over `to` (links are renamed, never followed) and syncs
// the target's directory. Io on failure.
Result<void, TrustDirectoryError> rename_over(const TrustPath& from, const TrustPath& to);

// What shows that a file changed without reading it: its device, inode,
// size and modification and change times. The change time moves with
// every write and cannot be set back without privilege.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A record folder of a project (`anchors`, `decisions`, ...) opened once,
// as a TrustPath of it opens (below a project no link is followed), so
// that each of its files is then read with one open instead of a walk
// from the project directory: the scans that read every record of a
// folder pay that walk once.
//
// Move-only; a const folder may be listed and read from any thread.
class RecordFolder {
 public:
  // Io when the directory cannot be opened (a linked folder below a
  // project included).
  static Result<RecordFolder, TrustDirectoryError> open(const TrustPath& dir);
  RecordFolder(RecordFolder&& other) noexcept;
  RecordFolder& operator=(RecordFolder&& other) noexcept;
  RecordFolder(const RecordFolder&) = delete;
  RecordFolder& operator=(const RecordFolder&) = delete;
  ~RecordFolder();

  // As list_json_files: the "*.json" names in listing order, or Io.
  Result<std::vector<std::string>, TrustDirectoryError> json_files() const;
  // The file `name` (one path component) read as read_no_follow reads
  // entry(name), with its errors.
  Result<std::string, TrustDirectoryError> read(std::string_view name) const;
  // The same, giving also the identity of the file the bytes were read from.
  Result<std::string, TrustDirectoryError> read(std::string_view name, FileIdentity& identity) const;
  // The identity of the entry `name` now, links not followed; none when it
  // cannot be examined or is not a regular file.
  std::optional<FileIdentity> identity(std::string_view name) const;
  // Replaces each named entry (one path component) with its bytes, as
  // atomic_write does but as one batch: every temporary file is written
  // first, the file system is synced once, then each is renamed over its
  // entry in order and the folder is synced once, so a batch costs two
  // syncs rather than two a file. After a crash each entry holds its old or
  // its new bytes. The first failure ends the batch with its Io: the
  // temporaries not yet renamed are removed, the entries already renamed
  // stay replaced.
  Result<void, TrustDirectoryError> replace_all(std::span<const std::pair<std::string, std::string>> files) const;
  // The path of the entry `name`, for messages and writers.
  TrustPath entry(std::string_view name) const;
  const TrustPath& path() const noexcept { return dir_; }

 private:
  RecordFolder(TrustPath dir, int fd) noexcept : dir_(std::move(dir)), fd_(fd) {}
  TrustPath dir_;
  int fd_ = -1;
};

}  // namespace locking

// Removes the file, or the directory and everything in it (a link is
// removed, never followed); every error, "not found" included, is ignored.
void remove_path_best_effort(const TrustPath& path) noexcept;

// The entries of a directory whose names have the extension "json" (the
// text after the last ".", that "." not being the first character); 0
// when the directory cannot be opened or listed. Nothing is opened.
std::uint64_t count_json_files(const TrustPath& dir) noexcept;
// The names of those entries, in listing order. Io when the directory
// cannot be opened or read.
Result<std::vector<std::string>, TrustDirectoryError> list_json_files(const TrustPath& dir);

// Checks an identifier before it becomes part of a file name, stopping at
// the first failure (InvalidIdentifier with the text):
//   "identifier is empty"; "identifier contains null byte";
//   "identifier '<id>' contains path traversal" (".." anywhere);
//   "identifier '<id>' contains path separator" ("/" or "\");
//   "identifier is '.'";
//   "identifier '<id>' does not start with expected prefix '<prefix>'" (a
//   non-empty prefix, compared byte for byte);
//   "identifier '<id>' contains invalid characters (allowed: alphanumeric,
//   -, _)" for anything but Unicode letters and digits, "-" and "_".
Result<void, TrustDirectoryError> validate_identifier(std::string_view identifier, std::string_view expected_prefix);

}  // namespace quorvel::zavov_odade
