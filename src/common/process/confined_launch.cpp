#include "common/process/confined_launch.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>

namespace quorvel::common::process::detail {

namespace {

constexpr std::string_view kSystemPath = "/usr/bin:/bin";
// The identity a root parent's child runs under.
constexpr std::string_view kNobody = "65534";

// Merged-usr links or directories of their own, as the host has them.
constexpr const char* kRootDirectories[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// What programs read of /etc to load, to tell the time and to find the
// alternatives /usr/bin links through; the rest of /etc stays out.
constexpr const char* kEtcAlways[] = {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d",
                                      "/etc/localtime",   "/etc/timezone",   "/etc/alternatives"};
constexpr const char* kEtcNetwork[] = {"/etc/resolv.conf", "/etc/hosts",     "/etc/nsswitch.conf",
                                       "/etc/host.conf",   "/etc/gai.conf",  "/etc/services",
                                       "/etc/protocols",   "/etc/ssl",       "/etc/ca-certificates"};

std::atomic<bool> g_probe_succeeded{false};

ChildError spawn_error(int err) { return ChildError{ChildErrorKind::Spawn, os_error_text(err)}; }

bool under(std::string_view path, std::string_view dir) {
  return path == dir || (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

// Paths bwrap shows anyway: /usr and the root directories beside it.
bool in_system_view(std::string_view path) {
  if (under(path, "/usr")) return true;
  for (const char* d : kRootDirectories) {
    if (under(path, d)) return true;
  }
  return false;
}

Result<std::string, ChildError> canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return Err(spawn_error(errno));
  return std::string(buf);
}

std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// The installation a program outside /usr belongs to: the directory above
// its bin (or pyenv-style shims) directory, else its own directory.
std::string installation_of(std::string_view program) {
  const std::string dir = parent_of(program);
  const std::string_view name = std::string_view(dir).substr(dir.rfind('/') + 1);
  if (name == "bin" || name == "sbin" || name == "shims") {
    const std::string up = parent_of(dir);
    if (up != "/") return up;
  }
  return dir;
}

class ArgsBuilder {
 public:
  explicit ArgsBuilder(std::vector<std::string>& args) : args_(args) {}
  void add(std::initializer_list<std::string_view> words) {
    for (auto w : words) args_.emplace_back(w);
  }
  // Every missing ancestor of `path` as a directory anyone may pass, so a
  // bind below a private host directory (/root/...) stays reachable inside.
  void ancestors(std::string_view path) {
    std::string dir = parent_of(path);
    std::vector<std::string> chain;
    while (dir != "/" && !in_system_view(dir) && dir != "/tmp" && made_.insert(dir).second) {
      chain.push_back(dir);
      dir = parent_of(dir);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) add({"--perms", "0755", "--dir", *it});
  }
  void made(std::string path) { made_.insert(std::move(path)); }

 private:
  std::vector<std::string>& args_;
  std::set<std::string> made_;
};

}  // namespace

Fd::~Fd() { reset(); }

void Fd::reset() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Result<ConfinedLaunch, ChildError> confined_launch(const ChildSpec& spec, const std::string& resolved, int first_fd) {
  const ChildConfinement& c = *spec.confinement;
  ConfinedLaunch launch;
  // bwrap and setpriv come from the system, whatever PATH the child gets.
  auto bwrap = resolve_program("bwrap", kSystemPath);
  if (!bwrap) return Err(ChildError{ChildErrorKind::Spawn, "bubblewrap (bwrap) is not installed"});
  launch.bwrap = std::move(*bwrap);
  const bool root = ::geteuid() == 0;
  std::optional<std::string> setpriv;
  if (root) {
    setpriv = resolve_program("setpriv", kSystemPath);
    if (!setpriv) return Err(ChildError{ChildErrorKind::Spawn, "setpriv (util-linux) is not installed"});
  }

  // The program: its path as the parent resolved it, which must be
  // executable by the child's user.
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return Err(spawn_error(errno));
  if (!S_ISREG(st.st_mode)) return Err(spawn_error(EACCES));
  if (root ? (st.st_mode & S_IXOTH) == 0 : ::access(resolved.c_str(), X_OK) != 0) return Err(spawn_error(EACCES));
  std::string program = resolved;
  if (program.front() != '/') {
    auto full = canonical(program);
    if (!full) return Err(std::move(full).error());
    program = std::move(full).value();
  }
  std::optional<std::string> working_dir;
  if (spec.working_dir) {
    auto dir = canonical(*spec.working_dir);
    if (!dir) return Err(std::move(dir).error());
    if (::stat(dir->c_str(), &st) != 0) return Err(spawn_error(errno));
    if (!S_ISDIR(st.st_mode)) return Err(spawn_error(ENOTDIR));
    working_dir = std::move(dir).value();
  }

  // Host paths shown inside, each at its canonical place.
  std::vector<std::pair<std::string, bool>> binds;  // path, writable
  auto show = [&](const std::string& path, bool writable) -> Result<void, ChildError> {
    auto full = canonical(path);
    if (!full) return Err(std::move(full).error());
    if (!writable && in_system_view(*full)) return {};
    binds.emplace_back(std::move(full).value(), writable);
    return {};
  };
  // The program's installation, found from its path and from the file it
  // links to (a link in ~/.local/bin to /opt/tool/bin/tool shows both).
  auto real_program = canonical(program);
  for (const std::string* p : {&program, real_program ? &real_program.value() : &program}) {
    if (in_system_view(*p)) continue;
    if (auto r = show(installation_of(*p), false); !r) return Err(std::move(r).error());
  }
  for (const auto& p : c.read_only_paths) {
    if (auto r = show(p, false); !r) return Err(std::move(r).error());
  }
  for (const auto& p : c.writable_paths) {
    if (auto r = show(p, true); !r) return Err(std::move(r).error());
  }
  if (working_dir) binds.emplace_back(*working_dir, true);
  // Parents first, so a bind inside another is not hidden by it; a path
  // shown twice is shown once, writable if either asks.
  std::sort(binds.begin(), binds.end());
  std::vector<std::pair<std::string, bool>> unique;
  for (auto& b : binds) {
    if (!unique.empty() && unique.back().first == b.first) {
      unique.back().second = unique.back().second || b.second;
    } else {
      unique.push_back(std::move(b));
    }
  }

  auto& a = launch.args;
  ArgsBuilder args(a);
  args.add({"--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try"});
  if (!c.network) args.add({"--unshare-net"});
  if (root) {
    // bwrap as root keeps every capability for the sandbox unless told:
    // only what setpriv needs to become nobody, which it then drops.
    args.add({"--cap-drop", "ALL", "--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID", "--cap-add", "CAP_SETPCAP"});
  } else {
    args.add({"--unshare-user", "--disable-userns"});
  }
  args.add({"--die-with-parent", "--new-session", "--hostname", "sandbox"});
  args.add({"--ro-bind", "/usr", "/usr"});
  for (const char* d : kRootDirectories) {
    struct stat ls {};
    if (::lstat(d, &ls) != 0) continue;
    if (S_ISLNK(ls.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlink(d, target, sizeof target - 1);
      if (n <= 0) continue;
      args.add({"--symlink", std::string_view(target, static_cast<std::size_t>(n)), d});
    } else if (S_ISDIR(ls.st_mode)) {
      args.add({"--ro-bind", d, d});
    }
  }
  args.add({"--perms", "0755", "--dir", "/etc"});
  args.made("/etc");
  for (const char* f : kEtcAlways) args.add({"--ro-bind-try", f, f});
  if (c.network) {
    for (const char* f : kEtcNetwork) args.add({"--ro-bind-try", f, f});
  }
  args.add({"--proc", "/proc", "--dev", "/dev"});
  const std::string temp_size = std::to_string(std::max<std::uint64_t>(c.temp_bytes, 4096));
  args.add({"--perms", "1777", "--size", temp_size, "--tmpfs", "/tmp"});
  for (const auto& [path, writable] : unique) {
    args.ancestors(path);
    args.add({writable ? "--bind" : "--ro-bind", path, path});
    args.made(path);
  }
  int next_fd = first_fd;
  for (const auto& file : c.copied_files) {
    // At the path the program is given, when it is absolute.
    std::string place = file;
    if (place.empty() || place.front() != '/') {
      auto full = canonical(file);
      if (!full) return Err(std::move(full).error());
      place = std::move(full).value();
    }
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return Err(spawn_error(errno));
    args.ancestors(place);
    args.add({"--perms", "0444", "--ro-bind-data", std::to_string(next_fd++), place});
    launch.fds.push_back(std::move(fd));
  }
  args.add({"--chdir", working_dir ? std::string_view(*working_dir) : std::string_view("/tmp")});
  args.add({"--setenv", "TMPDIR", "/tmp", "--"});
  if (root) {
    args.add({*setpriv, "--reuid", kNobody, "--regid", kNobody, "--clear-groups", "--inh-caps=-all",
              "--bounding-set=-all", "--no-new-privs", "--"});
  }
  a.push_back(program);
  for (const auto& arg : spec.args) a.push_back(arg);
  return launch;
}

bool probe_succeeded() noexcept { return g_probe_succeeded.load(std::memory_order_acquire); }

void remember_probe_success() noexcept { g_probe_succeeded.store(true, std::memory_order_release); }

ChildSpec probe_spec() {
  ChildSpec spec;
  spec.program = "true";
  spec.env = {{"PATH", std::string(kSystemPath)}};
  spec.time_limit = std::chrono::seconds(30);
  spec.confinement = ChildConfinement{};
  return spec;
}

std::string probe_failure_text(const Result<ChildOutcome, ChildError>& outcome) {
  std::string why;
  if (!outcome) {
    why = outcome.error().text;
  } else if (std::holds_alternative<ChildExpired>(outcome.value())) {
    why = "bwrap did not finish within 30 seconds";
  } else {
    const auto& exit = std::get<ChildExit>(outcome.value());
    why = exit.err;
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    if (why.empty()) why = "bwrap exited with status " + std::to_string(exit.code);
  }
  return "confinement is unavailable: " + why;
}

}  // namespace quorvel::common::process::detail
