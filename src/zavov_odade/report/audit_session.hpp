// AuditSession: one directory tree watched during a piece of work: who
// and what it was at the start (a fresh id, the time, the Git commit
// checked out there, the SHA-256 of every regular file), so that the files
// changed since can be listed.
//
//   QV_TRY_ASSIGN(AuditSession session, AuditSession::start("work"));
//   ... work ...
//   QV_TRY_ASSIGN(std::vector<FileChange> changes, session.compute_diff());
//
// Snapshot keys are the scan root as given joined with each file's path
// below it. Below the root no link is followed and only regular files
// count; at most 10,000 files are kept, the first in component-wise path
// order (a/b before a.b), the rest announced on standard error.
//
// Thread safety: a plain value; const members from any thread. start and
// compute_diff block (a child process, every file read): callers holding
// an interpreter lock release it around them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "zavov_odade/error.hpp"

namespace quorvel::zavov_odade {

using common::time::UtcDateTime;

// File path -> 64 lowercase hexadecimal digits of its content's SHA-256.
using FileSnapshot = std::unordered_map<std::string, std::string>;

inline constexpr std::size_t kAuditSessionFileCap = 10000;

struct FileChange {
  enum class Kind : std::uint8_t { Added, Modified, Deleted };
  Kind kind = Kind::Added;
  std::string path;
  std::optional<std::string> old_hash;  // Modified only: the snapshot's
  std::optional<std::string> new_hash;  // Modified only: the current one

  // "added", "modified" or "deleted".
  std::string_view change_type() const noexcept;
  // "FileChange(type='<change_type>', path='<path>')".
  std::string to_string() const;
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

struct AuditSession {
  std::string session_id;  // random UUID v4, 36 characters
  std::filesystem::path scan_root;  // as given
  std::optional<std::string> git_head;
  FileSnapshot snapshot;
  UtcDateTime start_time;
  std::optional<UtcDateTime> end_time;

  // Session "scan root does not exist or is not a directory: <path>" when
  // the root (links followed) is not a directory; nothing else fails.
  // git_head is what `git rev-parse HEAD` printed in the root: 40 or 64
  // lowercase hexadecimal digits and a line feed exactly, else unset (no
  // git, not a work tree, an unborn HEAD, other output, 10 s passed).
  static Result<AuditSession, TrustDirectoryError> start(std::filesystem::path scan_root);

  // The regular files below `root` with their hashes (header). A walk or
  // read failure leaves the entry out; more than the cap prints "warning:
  // audit session file cap reached (10000), N files excluded" on standard
  // error. Never fails.
  static FileSnapshot snapshot_files(const std::filesystem::path& root);

  // What changed since the snapshot, sorted by path component-wise: Added,
  // Modified (both hashes) or Deleted; the same bytes rewritten are no
  // change. Session "scan root no longer exists: <path>" when the root is
  // gone or not a directory. The session is not changed.
  Result<std::vector<FileChange>, TrustDirectoryError> compute_diff() const;
};

}  // namespace quorvel::zavov_odade
