/*
 * Wraps the POSIX calls that append, read, create and restrict the files behind the stores and
 * sinks. Append, touch and read go through open_private and hand the descriptor to an Fd, so an
 * early error return still closes it. Failures travel as plain errno values, which os_error_text
 * turns into text. No state or lock is kept between calls.
 */
#include "virn/audit/json_lines_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::virn {
namespace {

constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kOwnerOnlyDirectory = 0700;

// Closes on every path out of a call.
class Fd {
 public:
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const noexcept { return fd_; }
  // close(2)'s own error (after a sync it reports nothing new on Linux, but
  // a failure is still a failure).
  int close_now() noexcept {
    // The descriptor is given up even when close fails, so the destructor cannot close a number
    // that another thread has since been handed.
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Result<int, int> open_private(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFile);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Err(errno);
  return fd;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write only the rest is sent: with 10 bytes and 4 taken, the next call gets the
    // last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

Result<void, int> append_json_line(const std::string& path, std::string_view json_text) {
  // Read access is needed for the pread of the last byte; O_APPEND still sends the write to the
  // end of the file.
  QV_TRY_ASSIGN(int raw, open_private(path, O_RDWR | O_APPEND | O_CREAT));
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(errno);
  std::string record;
  // The two extra bytes are the closing line break and a possible repair one: after a torn line,
  // the record {} is written as "\n{}\n".
  record.reserve(json_text.size() + 2);
  if (st.st_size > 0) {
    char last = '\n';
    ssize_t n;
    do {
      n = ::pread(fd.get(), &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Err(errno);
    // A torn line from a crash keeps a line of its own; the new record
    // starts on the next.
    if (n == 1 && last != '\n') record += '\n';
  }
  record += json_text;
  record += '\n';
  if (int err = write_all(fd.get(), record)) return Err(err);
  int rc;
  do {
    rc = ::fdatasync(fd.get());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Err(errno);
  if (int err = fd.close_now()) return Err(err);
  return {};
}

Result<void, int> touch_private_file(const std::string& path) {
  QV_TRY_ASSIGN(int raw, open_private(path, O_WRONLY | O_APPEND | O_CREAT));
  Fd fd(raw);
  if (int err = fd.close_now()) return Err(err);
  return {};
}

Result<std::string, int> read_private_file(const std::string& path) {
  QV_TRY_ASSIGN(int raw, open_private(path, O_RDONLY));
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(errno);
  std::string out;
  // The size is only a hint for the buffer; the loop reads to end of file, so bytes appended
  // meanwhile can be included.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void, int> create_private_directories(const std::string& path) {
  if (path.empty()) return Err(ENOENT);
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    // Skips the empty parts made by a leading or doubled slash: "/a//b" makes "/a", then "/a//b".
    if (next > 0 && next > pos) {
      const std::string prefix = path.substr(0, next);
      if (::mkdir(prefix.c_str(), kOwnerOnlyDirectory) != 0) {
        const int err = errno;
        struct stat st {};
        // An existing entry is accepted if it is a directory; stat follows links, so a link to a
        // directory passes too.
        if (err != EEXIST || ::stat(prefix.c_str(), &st) != 0) return Err(err);
        if (!S_ISDIR(st.st_mode)) return Err(ENOTDIR);
      }
    }
    pos = next + 1;
  }
  return {};
}

Result<void, int> set_owner_only_mode(const std::string& path) {
  if (::fchmodat(AT_FDCWD, path.c_str(), kOwnerOnlyFile, AT_SYMLINK_NOFOLLOW) != 0) return Err(errno);
  return {};
}

}  // namespace quorvel::virn
