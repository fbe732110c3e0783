/*
 * Moves whole files between memory and disk with plain POSIX calls, handing failures back as errno
 * values. The durable replacement builds on the plain write: it fills a temporary, flushes it,
 * renames it over the target and then flushes the directory. That order matters, because a rename
 * made before the flush could leave the target's name on incomplete contents after a power loss.
 */
#include "tamrix/memory/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace quorvel::tamrix {

Result<std::string, int> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(errno);
  std::string out;
  struct stat st {};
  // The size only saves reallocations. If fstat fails or reports 0, the loop below still reads
  // until end of file.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Err(err);
  }
  ::close(fd);
  return out;
}

int write_whole_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    // A write may accept only part of the buffer: if 4 of 10 bytes go out, the next pass sends the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a delayed write error only at close, so its result counts as part of
  // the write.
  return ::close(fd) == 0 ? 0 : errno;
}

namespace {

int sync_path(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

std::optional<ReplaceFailure> replace_file_durably(const std::string& temp, const std::string& target,
                                                   std::string_view bytes) {
  if (const int err = write_whole_file(temp, bytes); err != 0) return ReplaceFailure{ReplaceStep::WriteTemp, err};
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReplaceFailure{ReplaceStep::OpenTempForSync, errno};
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return ReplaceFailure{ReplaceStep::SyncTemp, err};
  }
  ::close(fd);
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return ReplaceFailure{ReplaceStep::Rename, err};
  }
  // A bare name such as "agent.json" has an empty parent path, which stands for the current
  // directory; "data/agent.json" gives "data".
  std::string dir = std::filesystem::path(target).parent_path().string();
  if (dir.empty()) dir = ".";
  // A file system that cannot flush a directory (EINVAL) keeps its renames
  // by its own means; there is nothing more to ask of it.
  if (const int err = sync_path(dir, O_RDONLY | O_DIRECTORY); err != 0 && err != EINVAL) {
    // By now the rename has happened, so the target already shows the new bytes; this failure
    // means only that the rename may not survive a power loss.
    return ReplaceFailure{ReplaceStep::SyncDir, err};
  }
  return std::nullopt;
}

}  // namespace quorvel::tamrix
