#include "zavov_odade/locking.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "common/uuid.hpp"

namespace quorvel::zavov_odade {
namespace {

using Error = TrustDirectoryError;

// An open descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Error last_os_error() { return Error::os(errno); }

bool holds_nul(const std::filesystem::path& p) { return p.native().find('\0') != std::string::npos; }

// The directory a file sits in, open, and the file's name in it.
struct Parent {
  Fd dir;
  std::string leaf;
};

// openat2 where the kernel has it; once it says ENOSYS the component walk
// is taken for the rest of the process.
std::atomic<bool> g_openat2_missing{false};

int open_beneath_openat2(int dirfd, const std::string& relative, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

// The directory `relative` below the open directory `base`, opened
// component by component without following a link.
Result<Fd, Error> open_dir_beneath(int base, const std::filesystem::path& relative) {
  // RESOLVE_NO_SYMLINKS refuses every link with ELOOP; O_NOFOLLOW beside
  // O_DIRECTORY would say ENOTDIR for a final one instead.
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (relative.is_absolute()) return Err(Error::os(EXDEV));
  for (const auto& part : relative) {
    if (part == "..") return Err(Error::os(EXDEV));
  }
  if (!g_openat2_missing.load(std::memory_order_relaxed)) {
    const int fd = open_beneath_openat2(base, relative.native(), kFlags);
    if (fd >= 0) return Fd(fd);
    if (errno != ENOSYS) return Err(last_os_error());
    g_openat2_missing.store(true, std::memory_order_relaxed);
  }
  Fd current(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (current.get() < 0) return Err(last_os_error());
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    Fd next(::openat(current.get(), part.c_str(), kFlags | O_NOFOLLOW));
    if (next.get() < 0) {
      const int e = errno;
      struct stat st {};
      if (e == ENOTDIR && ::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return Err(Error::os(ELOOP));
      }
      return Err(Error::os(e));
    }
    current = std::move(next);
  }
  return current;
}

// Opens the directory holding `path`. A path without a file name (the
// root, an empty path) fails with `no_parent_message`, or with ENOENT
// when it is empty.
Result<Parent, Error> open_parent(const TrustPath& path) {
  if (holds_nul(path.dir()) || holds_nul(path.relative())) {
    return Err(Error::io("file name contained an unexpected NUL byte"));
  }
  std::filesystem::path relative = path.relative();
  // "a/b/" names b, as "a/b" does.
  while (relative.has_relative_path() && !relative.has_filename()) relative = relative.parent_path();
  const std::filesystem::path name = relative.filename();
  if (name.empty() || name == "." || name == "..") return Err(Error::io("path has no parent directory"));
  const std::filesystem::path parent = relative.parent_path();
  Parent out{Fd(), name.native()};
  if (!path.is_below()) {
    const std::string dir = parent.empty() ? std::string(".") : parent.native();
    out.dir = Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (out.dir.get() < 0) return Err(last_os_error());
    return out;
  }
  const std::string base = path.dir().empty() ? std::string(".") : path.dir().native();
  Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (base_fd.get() < 0) return Err(last_os_error());
  if (parent.empty()) {
    out.dir = std::move(base_fd);
    return out;
  }
  QV_TRY_ASSIGN(out.dir, open_dir_beneath(base_fd.get(), parent));
  return out;
}

Result<void, Error> sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Err(last_os_error());
  }
  return {};
}

// The temporary name of an atomic write: "." + name + ".tmp." + 32 hex
// digits of a random version-4 UUID.
std::string temporary_name(std::string_view leaf) {
  std::string id = common::uuid_v4();
  std::erase(id, '-');
  std::string out;
  out.reserve(leaf.size() + 6 + id.size());
  out += '.';
  out += common::lossy_utf8(leaf);
  out += ".tmp.";
  out += id;
  return out;
}

Result<void, Error> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(last_os_error());
    }
    if (n == 0) return Err(Error::io("failed to write whole buffer"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the temporary file and renames it over the target; the caller
// syncs the directory.
Result<void, Error> write_and_rename(const Parent& parent, std::string_view bytes) {
  const std::string temp = temporary_name(parent.leaf);
  Fd file(::openat(parent.dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return Err(last_os_error());
  auto fail = [&](Error e) -> Result<void, Error> {
    file.reset();
    ::unlinkat(parent.dir.get(), temp.c_str(), 0);
    return Err(std::move(e));
  };
  if (auto w = write_all(file.get(), bytes); !w) return fail(std::move(w).error());
  if (auto s = sync_fd(file.get()); !s) return fail(std::move(s).error());
  if (::renameat(parent.dir.get(), temp.c_str(), parent.dir.get(), parent.leaf.c_str()) != 0) {
    return fail(last_os_error());
  }
  if (::close(file.release()) != 0 && errno != EINTR) return Err(last_os_error());
  return {};
}

// Removes the directory entry `name` of `dir` and, when it is a directory,
// everything below it, on a work list of open directories (no recursion,
// no link followed).
void remove_tree(int dir, const std::string& name) {
  if (::unlinkat(dir, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  struct Open {
    DIR* stream;
    int parent;  // the directory it is an entry of
    std::string name;
  };
  std::vector<Open> stack;
  auto descend = [&](int parent, const std::string& entry) {
    const int fd = ::openat(parent, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      ::close(fd);
      return;
    }
    stack.push_back({stream, parent, entry});
  };
  descend(dir, name);
  while (!stack.empty()) {
    DIR* stream = stack.back().stream;
    const dirent* e = ::readdir(stream);
    if (e == nullptr) {
      Open done = std::move(stack.back());
      stack.pop_back();
      ::closedir(done.stream);
      ::unlinkat(done.parent, done.name.c_str(), AT_REMOVEDIR);
      continue;
    }
    const std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    const int fd = ::dirfd(stream);
    if (::unlinkat(fd, e->d_name, 0) == 0 || (errno != EISDIR && errno != EPERM)) continue;
    descend(fd, std::string(entry));
  }
}

// The directory a TrustPath names, opened as a directory.
Result<Fd, Error> open_directory(const TrustPath& path) {
  if (!path.is_below()) {
    if (holds_nul(path.relative())) return Err(Error::io("file name contained an unexpected NUL byte"));
    Fd fd(::open(path.relative().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Err(last_os_error());
    return fd;
  }
  if (path.relative().empty()) {
    if (holds_nul(path.dir())) return Err(Error::io("file name contained an unexpected NUL byte"));
    Fd fd(::open(path.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Err(last_os_error());
    return fd;
  }
  QV_TRY_ASSIGN(Parent parent, open_parent(path));
  Fd fd(::openat(parent.dir.get(), parent.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return Err(last_os_error());
  return fd;
}

}  // namespace

TrustPath TrustPath::below(std::filesystem::path dir, std::filesystem::path relative) {
  return TrustPath(std::move(dir), std::move(relative), true);
}

TrustPath TrustPath::own(std::filesystem::path path) { return TrustPath({}, std::move(path), false); }

TrustPath TrustPath::with_suffix(std::string_view suffix) const {
  std::string relative = relative_.native();
  relative.append(suffix);
  return TrustPath(dir_, std::move(relative), below_);
}

std::filesystem::path TrustPath::full() const { return below_ ? dir_ / relative_ : relative_; }

std::string TrustPath::text() const { return lossy_text(full().native()); }

std::string lossy_text(std::string_view bytes) { return common::lossy_utf8(bytes); }

namespace locking {

LockGuard& LockGuard::operator=(LockGuard&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockGuard::~LockGuard() { release(); }

void LockGuard::release() noexcept {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

Result<LockGuard, Error> acquire_lock(const TrustPath& lock_file, std::chrono::nanoseconds timeout) {
  QV_TRY_ASSIGN(Parent parent, open_parent(lock_file));
  // 0600: a lock file others could open would let any local user hold the
  // project's lock for good.
  Fd fd(::openat(parent.dir.get(), parent.leaf.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return Err(last_os_error());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A writer that takes the lock again right after releasing it would win
  // every race against a waiter that polls, until the waiter times out.
  // Waiters therefore queue at a turnstile first: an open-file-description
  // lock on the file's first byte, which the one waiter polling for the
  // flock holds, so a writer coming back must wait behind it. The flock
  // alone is the exclusion; the turnstile only orders the polling, and a
  // file system without such locks simply goes without it.
  struct flock turnstile {};
  turnstile.l_type = F_WRLCK;
  turnstile.l_whence = SEEK_SET;
  turnstile.l_start = 0;
  turnstile.l_len = 1;
  bool queued = false;
  for (;;) {
    if (!queued) {
      if (::fcntl(fd.get(), F_OFD_SETLK, &turnstile) == 0 || (errno != EAGAIN && errno != EACCES)) queued = true;
    }
    if (queued && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      turnstile.l_type = F_UNLCK;
      ::fcntl(fd.get(), F_OFD_SETLK, &turnstile);
      return LockGuard(fd.release());
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Err(Error::lock_timeout(timeout, lock_file.text()));
}

Result<void, Error> atomic_write(const TrustPath& path, std::string_view bytes) {
  QV_TRY_ASSIGN(Parent parent, open_parent(path));
  QV_TRY(write_and_rename(parent, bytes));
  // Without it a power loss could bring back the old name after the new
  // bytes were reported written.
  return sync_fd(parent.dir.get());
}

Result<void, Error> rename_over(const TrustPath& from, const TrustPath& to) {
  QV_TRY_ASSIGN(Parent source, open_parent(from));
  QV_TRY_ASSIGN(Parent target, open_parent(to));
  if (::renameat(source.dir.get(), source.leaf.c_str(), target.dir.get(), target.leaf.c_str()) != 0) {
    return Err(last_os_error());
  }
  return sync_fd(target.dir.get());
}

Result<void, Error> atomic_write_pair(const TrustPath& first, std::string_view first_bytes, const TrustPath& second,
                                      std::string_view second_bytes) {
  const TrustPath staged_first = first.with_suffix(".pending");
  const TrustPath staged_second = second.with_suffix(".pending");
  QV_TRY(atomic_write(staged_first, first_bytes));
  if (auto w = atomic_write(staged_second, second_bytes); !w) {
    remove_path_best_effort(staged_first);
    return w;
  }
  // The signature goes first: a staged envelope left behind is published
  // later only if it verifies against the signature already in place.
  if (auto r = rename_over(staged_second, second); !r) {
    remove_path_best_effort(staged_first);
    remove_path_best_effort(staged_second);
    return r;
  }
  return rename_over(staged_first, first);
}

namespace {

// The regular file `leaf` in the open directory `dir`, whole; `shown` names
// it in the refusal of anything else.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

Result<std::string, Error> read_regular_at(int dir, const std::string& leaf, const TrustPath& shown,
                                           FileIdentity* identity = nullptr) {
  // O_NONBLOCK: a FIFO under a record's name must not stall the reader.
  Fd fd(::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return Err(last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(last_os_error());
  if (!S_ISREG(st.st_mode)) return Err(Error::io("not a regular file: " + shown.text()));
  if (identity != nullptr) *identity = identity_of(st);
  // The size is a hint: the file may grow or shrink while it is read.
  std::string out;
  std::size_t used = 0;
  try {
    // One byte past the size, so that the read meeting the end needs no
    // larger buffer.
    out.resize(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 8));
    for (;;) {
      if (used == out.size()) out.resize(out.size() * 2);
      const ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
      if (n > 0) {
        used += static_cast<std::size_t>(n);
      } else if (n == 0) {
        out.resize(used);
        return out;
      } else if (errno != EINTR) {
        return Err(last_os_error());
      }
    }
  } catch (const std::bad_alloc&) {
    return Err(Error::os(ENOMEM));
  } catch (const std::length_error&) {
    return Err(Error::os(ENOMEM));
  }
}

}  // namespace

Result<std::string, Error> read_no_follow(const TrustPath& path) {
  QV_TRY_ASSIGN(Parent parent, open_parent(path));
  return read_regular_at(parent.dir.get(), parent.leaf, path);
}

Result<void, Error> create_dir(const TrustPath& dir) {
  QV_TRY_ASSIGN(Parent parent, open_parent(dir));
  if (::mkdirat(parent.dir.get(), parent.leaf.c_str(), 0777) == 0) return sync_fd(parent.dir.get());
  const int e = errno;
  struct stat st {};
  if (e == EEXIST && ::fstatat(parent.dir.get(), parent.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Err(Error::os(ENOTDIR));
  }
  return Err(Error::os(e));
}

bool exists(const TrustPath& path) noexcept {
  auto parent = open_parent(path);
  if (!parent) return false;
  struct stat st {};
  const int flags = path.is_below() ? AT_SYMLINK_NOFOLLOW : 0;
  return ::fstatat(parent->dir.get(), parent->leaf.c_str(), &st, flags) == 0;
}

}  // namespace locking

void remove_path_best_effort(const TrustPath& path) noexcept {
  auto parent = open_parent(path);
  if (!parent) return;
  remove_tree(parent->dir.get(), parent->leaf);
}

namespace {

bool has_json_extension(std::string_view name) noexcept {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

// Calls `each` with the name of every entry with the extension "json";
// the error number of a failed open or read, else 0.
template <class Each>
int each_json_entry(Fd fd, Each&& each) {
  DIR* stream = ::fdopendir(fd.get());
  if (stream == nullptr) return errno;
  fd.release();
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(stream);
    if (e == nullptr) break;
    if (has_json_extension(e->d_name)) each(std::string_view(e->d_name));
  }
  const int failed = errno;
  ::closedir(stream);
  return failed;
}

template <class Each>
int each_json_file(const TrustPath& dir, Each&& each) {
  auto fd = open_directory(dir);
  if (!fd) {
    const auto* io = fd.error().get<Error::Io>();
    return io != nullptr && io->os_error != 0 ? io->os_error : EIO;
  }
  return each_json_entry(std::move(fd).value(), each);
}

}  // namespace

std::uint64_t count_json_files(const TrustPath& dir) noexcept {
  std::uint64_t count = 0;
  each_json_file(dir, [&](std::string_view) { ++count; });
  return count;
}

Result<std::vector<std::string>, Error> list_json_files(const TrustPath& dir) {
  std::vector<std::string> names;
  if (const int failed = each_json_file(dir, [&](std::string_view name) { names.emplace_back(name); }); failed != 0) {
    return Err(Error::os(failed));
  }
  return names;
}

namespace locking {

Result<RecordFolder, Error> RecordFolder::open(const TrustPath& dir) {
  QV_TRY_ASSIGN(Fd fd, open_directory(dir));
  return RecordFolder(dir, fd.release());
}

RecordFolder::RecordFolder(RecordFolder&& other) noexcept
    : dir_(std::move(other.dir_)), fd_(std::exchange(other.fd_, -1)) {}

RecordFolder& RecordFolder::operator=(RecordFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    dir_ = std::move(other.dir_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

RecordFolder::~RecordFolder() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<std::string>, Error> RecordFolder::json_files() const {
  // A descriptor of its own: a listing moves the position it reads from.
  Fd fd(::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return Err(last_os_error());
  std::vector<std::string> names;
  if (const int failed = each_json_entry(std::move(fd), [&](std::string_view name) { names.emplace_back(name); });
      failed != 0) {
    return Err(Error::os(failed));
  }
  return names;
}

Result<std::string, Error> RecordFolder::read(std::string_view name) const {
  FileIdentity unused;
  return read(name, unused);
}

Result<std::string, Error> RecordFolder::read(std::string_view name, FileIdentity& identity) const {
  const std::string leaf(name);
  if (leaf.find('\0') != std::string::npos) return Err(Error::io("file name contained an unexpected NUL byte"));
  // Only an entry of this folder: a path would leave it.
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos) {
    return Err(Error::os(EXDEV));
  }
  return read_regular_at(fd_, leaf, entry(name), &identity);
}

Result<void, Error> RecordFolder::replace_all(std::span<const std::pair<std::string, std::string>> files) const {
  for (const auto& [name, bytes] : files) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return Err(Error::os(EXDEV));
    if (name.find('\0') != std::string::npos) return Err(Error::io("file name contained an unexpected NUL byte"));
  }
  std::vector<std::string> temps;
  temps.reserve(files.size());
  std::size_t renamed = 0;
  auto fail = [&](Error e) -> Result<void, Error> {
    for (std::size_t i = renamed; i < temps.size(); ++i) ::unlinkat(fd_, temps[i].c_str(), 0);
    return Err(std::move(e));
  };
  for (const auto& [name, bytes] : files) {
    temps.push_back(temporary_name(name));
    Fd file(::openat(fd_, temps.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
      Error e = last_os_error();
      temps.pop_back();
      return fail(std::move(e));
    }
    if (auto w = write_all(file.get(), bytes); !w) return fail(std::move(w).error());
    if (::close(file.release()) != 0 && errno != EINTR) return fail(last_os_error());
  }
  // One sync of the file system makes every temporary durable before any
  // of them takes a real name.
  if (!files.empty() && ::syncfs(fd_) != 0) return fail(last_os_error());
  for (; renamed < files.size(); ++renamed) {
    if (::renameat(fd_, temps[renamed].c_str(), fd_, files[renamed].first.c_str()) != 0) return fail(last_os_error());
  }
  return files.empty() ? Result<void, Error>{} : sync_fd(fd_);
}

std::optional<FileIdentity> RecordFolder::identity(std::string_view name) const {
  const std::string leaf(name);
  if (leaf.empty() || leaf.find('/') != std::string::npos) return std::nullopt;
  struct stat st {};
  if (::fstatat(fd_, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of(st);
}

TrustPath RecordFolder::entry(std::string_view name) const {
  if (dir_.is_below()) return TrustPath::below(dir_.dir(), dir_.relative() / name);
  return TrustPath::own(dir_.relative() / name);
}

}  // namespace locking
}  // namespace quorvel::zavov_odade
