/*
 * Records the state of a directory tree at one moment and later lists what differs. start checks
 * the root, takes an id, the time and the Git commit, then hashes the files; compute_diff hashes
 * the same root again and compares the two maps by path. Both go through snapshot_files, so key
 * spelling, order and file cap follow the same rules on each side. A git that fails leaves the
 * commit unset and does not stop the start.
 */
#include "zavov_odade/report/audit_session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/hash.hpp"
#include "common/process/child_process.hpp"
#include "common/uuid.hpp"
#include "zavov_odade/locking.hpp"

extern char** environ;

namespace quorvel::zavov_odade {
namespace {

namespace fs = std::filesystem;

bool is_directory_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string path_text(const fs::path& path) { return lossy_text(path.native()); }

// A commit id as git prints one: 40 or 64 lowercase hexadecimal digits and
// a line feed, nothing else.
std::optional<std::string> commit_id(std::string_view out) {
  // 41 is 40 digits plus the line feed, 65 is 64 plus it; the size test also keeps back() off an
  // empty string.
  if ((out.size() != 41 && out.size() != 65) || out.back() != '\n') return std::nullopt;
  out.remove_suffix(1);
  for (const char c : out) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::string(out);
}

std::optional<std::string> git_head_of(const fs::path& root) {
  common::process::ChildSpec spec;
  spec.program = "git";
  spec.args = {"rev-parse", "HEAD"};
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view pair(*e);
    // Split at the first "=", since a value may contain more of them: "A=b=c" gives "A" and "b=c".
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    spec.env.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  spec.working_dir = root.string();
  spec.capture_stderr = false;
  // A hung git must not hold the start for ever; a commit id is short.
  spec.time_limit = std::chrono::seconds(10);
  spec.limits.output_cap_bytes = 4096;
  boost::asio::io_context io;
  std::optional<std::string> head;
  // The spec is taken by value and so lives in the coroutine's own frame. head is a reference,
  // which stays valid because io.run() returns only once the coroutine is done, before this
  // function leaves.
  auto ask = [](common::process::ChildSpec spec, std::optional<std::string>& head) -> boost::asio::awaitable<void> {
    auto r = co_await common::process::run_child(std::move(spec));
    if (!r) co_return;
    const auto* exit = std::get_if<common::process::ChildExit>(&r.value());
    if (exit != nullptr && exit->code == 0) head = commit_id(exit->out);
  };
  // An exception is dropped here and leaves head unset, like any other failure.
  boost::asio::co_spawn(io, ask(std::move(spec), head), [](std::exception_ptr) {});
  io.run();
  return head;
}

// Component-wise path order on the text: "/" ranks below every other
// byte, so a/b comes before a.b and a-b/c.
bool component_less(std::string_view a, std::string_view b) {
  // In a/b against a.b the first difference is "/" against ".". Plain byte order would put "."
  // (0x2E) before "/" (0x2F); the two tests for "/" reverse that. Other bytes are compared
  // unsigned, so non-ASCII ones rank above ASCII.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// The whole file into `out` when `path` still names a regular file: a link
// put there since the walk is refused and a FIFO never waited on.
bool read_regular(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The type is taken from the open descriptor, not the path, so it holds for the very file that
  // is read.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  out.clear();
  if (ok) {
    // One byte beyond the size lets the closing read return 0 without growing the buffer: a
    // 100-byte file gets 101, the first read can fill 100 and the next finds the end. A file that
    // has grown since is covered by the resize in the loop.
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
      if (used == out.size()) out.resize(out.size() * 2 + 4096);
      const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    out.resize(used);
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::string_view FileChange::change_type() const noexcept {
  switch (kind) {
    case Kind::Added: return "added";
    case Kind::Modified: return "modified";
    case Kind::Deleted: return "deleted";
  }
  return "added";
}

std::string FileChange::to_string() const {
  return "FileChange(type='" + std::string(change_type()) + "', path='" + path + "')";
}

FileSnapshot AuditSession::snapshot_files(const fs::path& root) {
  // The walk reads entry types from the listing itself and keeps plain
  // strings: a stat and a path object per entry cost more than the hashing.
  std::vector<std::string> files;
  // Directories wait on an explicit stack, so a deep tree does not use up the call stack.
  std::vector<std::string> pending{root.native()};
  while (!pending.empty()) {
    const std::string dir = std::move(pending.back());
    pending.pop_back();
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) continue;
    // A root given as "work/" yields "work/a", not "work//a"; the root "work" gets the slash
    // added.
    const bool slash = !dir.empty() && dir.back() == '/';
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      std::string path = dir;
      if (!slash) path += '/';
      path += name;
      unsigned char type = entry->d_type;
      // Some file systems do not fill in d_type, so the entry itself is asked, links not followed.
      // DT_LNK stands here for whatever is neither a directory nor a regular file, which the test
      // below passes over.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) pending.push_back(std::move(path));
      else if (type == DT_REG) files.push_back(std::move(path));
    }
    ::closedir(listing);
  }
  // Sorted before the cut because listing order is unspecified: an unchanged tree gives the same
  // choice each time. With 10,003 files the last 3 in this order are excluded.
  std::sort(files.begin(), files.end(), component_less);
  if (files.size() > kAuditSessionFileCap) {
    const std::string line = "warning: audit session file cap reached (" + std::to_string(kAuditSessionFileCap) +
                             "), " + std::to_string(files.size() - kAuditSessionFileCap) + " files excluded\n";
    std::fputs(line.c_str(), stderr);
    files.resize(kAuditSessionFileCap);
  }
  FileSnapshot snapshot;
  snapshot.reserve(files.size());
  std::string bytes;
  for (std::string& file : files) {
    if (!read_regular(file, bytes)) continue;
    snapshot.emplace(std::move(file), common::sha256_hex(bytes));
  }
  return snapshot;
}

Result<AuditSession, TrustDirectoryError> AuditSession::start(fs::path scan_root) {
  if (!is_directory_following_links(scan_root)) {
    return Err(TrustDirectoryError(TrustDirectoryError::Session{
        "scan root does not exist or is not a directory: " + path_text(scan_root)}));
  }
  AuditSession session;
  session.session_id = common::uuid_v4();
  session.start_time = UtcDateTime::from_system(std::chrono::system_clock::now());
  session.git_head = git_head_of(scan_root);
  session.snapshot = snapshot_files(scan_root);
  // Moved last, as the lines above still read scan_root.
  session.scan_root = std::move(scan_root);
  return session;
}

Result<std::vector<FileChange>, TrustDirectoryError> AuditSession::compute_diff() const {
  if (!is_directory_following_links(scan_root)) {
    return Err(TrustDirectoryError(TrustDirectoryError::Session{"scan root no longer exists: " + path_text(scan_root)}));
  }
  const FileSnapshot current = snapshot_files(scan_root);
  // Each change is paired with a view of its map key to sort by. The views stay valid because
  // neither map is changed before the return.
  std::vector<std::pair<std::string_view, FileChange>> changes;
  for (const auto& [path, old_hash] : snapshot) {
    const auto now = current.find(path);
    if (now == current.end()) {
      changes.push_back({path, FileChange{FileChange::Kind::Deleted, path, std::nullopt, std::nullopt}});
    } else if (now->second != old_hash) {
      changes.push_back({path, FileChange{FileChange::Kind::Modified, path, old_hash, now->second}});
    }
  }
  for (const auto& [path, hash] : current) {
    if (!snapshot.contains(path)) {
      changes.push_back({path, FileChange{FileChange::Kind::Added, path, std::nullopt, std::nullopt}});
    }
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const auto& a, const auto& b) { return component_less(a.first, b.first); });
  std::vector<FileChange> out;
  out.reserve(changes.size());
  for (auto& [path, change] : changes) out.push_back(std::move(change));
  return out;
}

}  // namespace quorvel::zavov_odade
