/*
 * Does the blocking file work behind the file nodes. Reading opens a path, judges the opened
 * descriptor and gathers its bytes under a limit; writing pushes bytes to a descriptor that its
 * caller opened and closes. The write and directory helpers return a bare errno, which callers
 * word with os_error_text and failed_with, while the reader builds the finished NodeError itself.
 * Apart from the pool, no state outlives a call.
 */
#include "nodes/file/file_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace quorvel::nodes::file {

// The thread count is clamped to 2 through 8: an unknown concurrency, reported as 0, gives 2, and
// 16 gives 8.
boost::asio::thread_pool& file_blocking_pool() {
  // Never destroyed: a task still queued at exit must not be joined from a
  // static destructor.
  static auto* pool = new boost::asio::thread_pool(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8));
  return *pool;
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

core::NodeError failed_with(std::string prefix, std::string detail) {
  // Appended first, because detail is moved into the error's source below.
  prefix += detail;
  return core::NodeError::execution_failed(std::move(prefix), core::source_text(std::move(detail)));
}

core::NodeError file_size_limit(std::uint64_t limit) {
  return core::NodeError::resource_limit("file_size", std::to_string(limit) + " bytes");
}

namespace {

// The kind of a file a whole read is refused on.
std::string_view irregular_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "an unknown kind of file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string, core::NodeError> read_regular_file(const std::string& path, std::uint64_t limit,
                                                      std::string_view failure_prefix) {
  const auto os_failure = [&](int err) { return failed_with(std::string(failure_prefix), os_error_text(err)); };
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Err(os_failure(errno));
  struct stat st {};
  // Asks the open descriptor, not the path, so the file judged is the file read even if the path
  // is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return Err(os_failure(errno));
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return Err(os_failure(EISDIR));
  if (!S_ISREG(st.st_mode)) {
    return Err(failed_with(std::string(failure_prefix),
                           "not a regular file (" + std::string(irregular_kind(st.st_mode)) + ")"));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return Err(file_size_limit(limit));
  // A regular file after all: its reads may wait as usual.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Err(os_failure(errno));
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(size) + 1);
  char buf[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(os_failure(errno));
    }
    if (n == 0) break;
    // Checked before appending, so out never exceeds the limit: with a limit of 100, 90 bytes held
    // and 20 more read, the call fails.
    if (out.size() + static_cast<std::size_t>(n) > limit) return Err(file_size_limit(limit));
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno);
    }
    // Without this a write that takes nothing would loop forever.
    if (n == 0) return Err(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Trailing slashes are dropped first: "a/b/" gives "a", "/x" gives "/", and "x" gives an empty
// view. The result points into the argument's storage.
std::string_view parent_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

Result<void, int> create_directories(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Err(EEXIST);
  }
  const std::string_view parent = parent_of(dir);
  // The recursion makes ancestors first and ends at an existing directory, an empty parent, or a
  // path that is its own parent, as "/" is.
  if (!parent.empty() && parent != dir) {
    if (auto r = create_directories(std::string(parent)); !r) return r;
  }
  // EEXIST is accepted because another task may create the directory after the stat above.
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return Err(errno);
  return {};
}

}  // namespace quorvel::nodes::file
