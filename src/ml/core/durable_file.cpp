/*
 * Writes files so that their bytes reach the disk before anything depends on them.
 * write_file_durably fills a temporary, syncs it, renames it over the target and then syncs the
 * directory, so the target name never shows a half-written file. PendingFile splits the work for
 * several files: writing only starts the disk I/O, and sync or rename_to waits for it later. A
 * PendingFile owns its descriptor and, while marked temporary, the file's name as well.
 */
#include "ml/core/durable_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "ml/core/rng.hpp"

namespace quorvel::ml {

namespace {

// Reads errno as it stands, so it must run before another call, such as close, can change it.
std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr int kTemporaryNameAttempts = 65536;

std::string temporary_name(const std::filesystem::path& target, bool name_after_target) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // A new generator is seeded on each call, so a retry after a name clash draws a different
  // suffix.
  MlRng rng(entropy_u64());
  // A file name is at most 255 bytes: the target's part is cut so that the
  // temporary of a long name can still be made.
  constexpr std::size_t kTargetPart = 255 - std::string_view(".").size() - std::string_view(".tmp").size() - 6;
  // The longest result is 1 + 244 + 4 + 6 = 255 bytes. A target "model.bin" gives ".model.bin.tmp"
  // and six random characters.
  std::string name = name_after_target ? "." + target.filename().string().substr(0, kTargetPart) + ".tmp"
                                       : std::string(".tmp");
  // 62 counts the letters and digits of kChars and leaves out the terminating zero.
  for (int i = 0; i < 6; ++i) name += kChars[rng.below(62)];
  return name;
}

Result<void, MlError> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    // write may take fewer bytes than asked: if it accepts 4 of 10, the next round starts at p + 4
    // with 6 left.
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Err(MlError::io(last_error()));
    }
    // No progress and no error would repeat the loop forever, so it is reported as an I/O error.
    if (w == 0) return Err(MlError::io(std::make_error_code(std::errc::io_error)));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// 0, or the errno of the failure; EEXIST when the target was there.
int rename_keeping_existing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The kernel checks for the target and renames in one step, so a file created by another process
  // in between is not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
  // A file system without the flag: a hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Queues the dirty pages for writing without waiting, so several files'
// I/O overlaps and one later fsync commits their allocations together.
void start_write_back(int fd) { (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

// O_EXCL makes an existing path an error, so a caller that later unlinks the path after a failure
// removes only a file it made itself.
Result<int, MlError> create_exclusive(const std::filesystem::path& path) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Err(MlError::io(last_error()));
  }
}

struct OpenTemporary {
  std::filesystem::path path;
  int fd;
};

// A fresh temporary file in `dir` (named after `target` when asked), open
// for writing; names already taken are drawn again a bounded number of times.
Result<OpenTemporary, MlError> open_temporary(const std::filesystem::path& dir, const std::filesystem::path& target,
                                              bool name_after_target) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::filesystem::path temporary = dir / temporary_name(target, name_after_target);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return OpenTemporary{std::move(temporary), fd};
    // A taken name or an interrupted call leads to another draw; any other error, such as a
    // missing directory, would only repeat and is returned at once.
    if (errno != EEXIST && errno != EADDRINUSE && errno != EINTR) return Err(MlError::io(last_error()));
  }
  return Err(MlError::io_text("too many temporary files exist"));
}

}  // namespace

Result<PendingFile, MlError> PendingFile::write(const std::filesystem::path& path,
                                                std::span<const std::string_view> pieces) {
  QV_TRY_ASSIGN(const int fd, create_exclusive(path));
  // Not marked temporary, so the destructor closes the file but leaves it in place; the failure
  // branch below has to unlink it itself.
  PendingFile file(path, fd, false);
  for (const std::string_view bytes : pieces) {
    if (auto w = write_all(fd, bytes); !w) {
      ::close(file.fd_);
      // Stops the destructor from closing the same number again, which by then could belong to a
      // file opened elsewhere in the process.
      file.fd_ = -1;
      ::unlink(path.c_str());
      return Err(std::move(w).error());
    }
  }
  start_write_back(fd);
  return file;
}

Result<PendingFile, MlError> PendingFile::write_temporary(const std::filesystem::path& dir, std::string_view bytes) {
  const std::filesystem::path base = dir.empty() ? std::filesystem::path(".") : dir;
  // With naming after the target switched off, the file name "x" is never used.
  QV_TRY_ASSIGN(OpenTemporary opened, open_temporary(base, base / "x", false));
  PendingFile file(std::move(opened.path), opened.fd, true);
  QV_TRY(write_all(opened.fd, bytes));  // the destructor removes the temporary
  start_write_back(opened.fd);
  return file;
}

// Descriptor and temporary mark are taken from the source, whose destructor would otherwise close
// and delete the file the new object now owns.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), temporary_(std::exchange(other.temporary_, false)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (temporary_) ::unlink(path_.c_str());
}

Result<void, MlError> PendingFile::sync() {
  if (fd_ < 0) return {};
  const int synced = ::fsync(fd_);
  // Saved before close, which may overwrite errno.
  const std::error_code code = last_error();
  const int closed = ::close(fd_);
  // The descriptor is given up whether or not fsync succeeded, so a later sync, or the one inside
  // rename_to, returns at once.
  fd_ = -1;
  if (synced != 0) return Err(MlError::io(code));
  if (closed != 0) return Err(MlError::io(last_error()));
  return {};
}

Result<void, MlError> PendingFile::rename_to(const std::filesystem::path& target, std::string_view context) {
  // The data must be on disk before the new name points to it. The directory is not synced here;
  // sync_directory makes the rename itself durable.
  QV_TRY(sync());
  if (::rename(path_.c_str(), target.c_str()) != 0) return Err(MlError::io(last_error(), context));
  // Cleared only after the rename succeeded: on failure the destructor still removes the
  // temporary, and on success it must not delete the file at its new name.
  temporary_ = false;
  path_ = target;
  return {};
}

Result<void, MlError> sync_together(std::initializer_list<PendingFile*> files) {
  // Stops at the first failure, leaving the files after it unsynced.
  for (PendingFile* file : files) QV_TRY(file->sync());
  return {};
}

Result<void, MlError> sync_directory(const std::filesystem::path& dir) {
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return Err(MlError::io(last_error(), "failed to sync the directory: "));
  const int synced = ::fsync(dir_fd);
  // Kept from before the close, which could replace it.
  const int sync_errno = errno;
  ::close(dir_fd);
  if (synced != 0) return Err(MlError::io({sync_errno, std::generic_category()}, "failed to sync the directory: "));
  return {};
}

Result<bool, MlError> write_file_durably(const std::filesystem::path& target, std::string_view bytes,
                                         const DurableWriteOptions& options) {
  const std::string_view pieces[] = {bytes};
  return write_file_durably(target, pieces, options);
}

Result<bool, MlError> write_file_durably(const std::filesystem::path& target,
                                         std::span<const std::string_view> pieces,
                                         const DurableWriteOptions& options) {
  std::filesystem::path dir = target.parent_path();
  // A bare file name has no parent path. The temporary goes in the target's own directory because
  // rename cannot cross file systems.
  if (dir.empty()) dir = ".";
  QV_TRY_ASSIGN(OpenTemporary opened, open_temporary(dir, target, options.name_after_target));
  const std::filesystem::path temporary = std::move(opened.path);
  int fd = opened.fd;

  // Callers build the error before entering, so the close and unlink here cannot disturb the errno
  // it was made from. fd is set to -1 once closed, which keeps this from closing it twice.
  auto fail = [&](MlError e) -> Result<bool, MlError> {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return Err(std::move(e));
  };
  for (const std::string_view bytes : pieces) {
    if (auto w = write_all(fd, bytes); !w) return fail(std::move(w).error());
  }
  // The other files are synced before this one is renamed, so a target that refers to them does
  // not appear ahead of their contents. Starting this file's own write-back first lets it proceed
  // during those waits.
  if (!options.sync_with.empty()) {
    start_write_back(fd);
    for (PendingFile* other : options.sync_with) {
      if (auto synced = other->sync(); !synced) return fail(std::move(synced).error());
    }
  }
  if (::fsync(fd) != 0) return fail(MlError::io(last_error()));
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(MlError::io(last_error()));
  // The hook sees a complete, synced and closed temporary while the target is still untouched.
  if (options.before_rename) options.before_rename(temporary);

  if (options.keep_existing) {
    const int err = rename_keeping_existing(temporary, target);
    // An existing target is not an error here: the temporary is dropped and false tells the caller
    // that nothing was written.
    if (err == EEXIST) {
      ::unlink(temporary.c_str());
      return false;
    }
    if (err != 0) return fail(MlError::io({err, std::generic_category()}));
  } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return fail(MlError::io(last_error(), options.rename_context));
  }
  // The rename is durable only once the directory entry is.
  if (!options.sync_directory) return true;
  // The target is already in place by now, so an error from here does not undo the rename.
  QV_TRY(sync_directory(dir));
  return true;
}

Result<std::string, MlError> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(MlError::io(last_error()));
  std::string out;
  char buffer[16384];
  for (;;) {
    // Reads until end of file without asking for the size first, so a file that grows meanwhile is
    // still read to its end.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const std::error_code code = last_error();
      ::close(fd);
      return Err(MlError::io(code));
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

}  // namespace quorvel::ml
