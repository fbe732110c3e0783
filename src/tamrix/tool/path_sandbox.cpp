/*
 * Decides whether a path may be used by reducing it to a canonical form and comparing that,
 * component by component, with a root and a deny list. create fixes both once: the root through
 * realpath, the list from the home directory and the system trees. validate then turns each path
 * into a candidate, whole when something exists there and otherwise as canonical parent plus last
 * name, and tests the root first and the deny entries after it. The comparison is plain text, so
 * it holds only while both sides are in normalised absolute form.
 */
#include "tamrix/tool/path_sandbox.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>

namespace quorvel::tamrix {
namespace {

using Kind = SandboxError::Kind;

// The canonical absolute form of `path`, or "<path>: <system error>".
Result<std::string, std::string> canonical(std::string_view path) {
  // realpath takes a C string and would stop at an embedded NUL, judging a shorter path than the
  // one given, so such a path is refused first.
  const std::string text(path);
  if (text.find('\0') != std::string::npos) return Err(text + ": path contains a NUL byte");
  // With a null buffer realpath allocates the result by malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
  if (!resolved) return Err(text + ": " + std::system_category().message(errno));
  return std::string(resolved.get());
}

// The path's components as a path reads them: repeated and trailing
// slashes and "." steps after the first are no components.
struct Parts {
  bool absolute = false;
  std::vector<std::string_view> items;
};

// Splits without touching the file system, and keeps ".." as a component. "./a/./b//" gives ".",
// "a", "b"; "/a/./b" gives "a", "b" with absolute set. The views point into `path`, which must
// outlive the Parts.
Parts split(std::string_view path) {
  Parts out;
  out.absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  bool first = true;
  while (i <= path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view item = path.substr(i, end - i);
    if (!item.empty() && (item != "." || (first && !out.absolute))) out.items.push_back(item);
    // An empty item at position 0 is just the leading slash and does not use up the first place.
    if (!item.empty() || i > 0) first = false;
    i = end + 1;
  }
  return out;
}

// Joins the first `count` components, so size - 1 gives the parent; for "/f" that is count 0 and
// the result "/".
std::string join(const Parts& parts, std::size_t count) {
  std::string out = parts.absolute ? "/" : "";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts.items[i];
  }
  return out;
}

std::string normalised(std::string_view path) {
  const Parts parts = split(path);
  return join(parts, parts.items.size());
}

// The slash is added only when missing, so joining onto "/" gives "/name" and not "//name", which
// under() would not match.
std::string joined(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Component-wise containment of two normalised absolute paths.
bool under(std::string_view path, std::string_view prefix) {
  // "/" already ends in the separator, so the boundary test below would look one byte too far and
  // reject "/etc".
  if (prefix == "/") return !path.empty() && path.front() == '/';
  return path.size() >= prefix.size() && path.substr(0, prefix.size()) == prefix &&
         (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// stat follows links and fails on a dangling one; lstat still sees it. validate therefore
// canonicalises such a link, which fails, rather than taking it for a missing file that may be
// created.
bool exists_or_link(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 || ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no fixed limit, so a default size stands in.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry{};
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when there is no entry, leaving `found` null. The strings of an
  // entry lie in `buffer`, so the directory is copied out before returning.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

Result<PathSandbox, SandboxError> PathSandbox::create(std::string_view project_root) {
  auto root = canonical(project_root);
  if (!root) return Err(SandboxError::make(Kind::Creation, std::move(root).error()));
  std::vector<DenyEntry> deny;
  if (const std::optional<std::string> home = home_directory()) {
    auto real_home = canonical(*home);
    for (const std::string_view dir : {".ssh", ".gnupg", ".aws", ".kube"}) {
      std::string shown = joined(*home, dir);
      // When the home directory cannot be resolved, its cleaned-up spelling is compared instead.
      // Entries are added without checking that the directories exist.
      std::string match = real_home ? joined(*real_home, dir) : normalised(shown);
      deny.push_back({std::move(shown), std::move(match)});
    }
  }
  // Candidates are canonical, so the trees must be too: where /etc is a link, only its target
  // would ever match. One that does not resolve adds no entry.
  for (const std::string_view dir : {"/etc", "/proc", "/sys", "/dev"}) {
    if (auto real = canonical(dir)) deny.push_back({*real, *real});
  }
  return PathSandbox(std::move(*root), std::move(deny));
}

Result<std::string, SandboxError> PathSandbox::validate(std::string_view path) const {
  const std::string given(path);
  if (given.find('\0') != std::string::npos) {
    return Err(SandboxError::make(Kind::Resolution, given + ": path contains a NUL byte"));
  }
  std::string candidate;
  if (exists_or_link(given)) {
    auto real = canonical(given);
    if (!real) return Err(SandboxError::make(Kind::Resolution, std::move(real).error()));
    candidate = std::move(*real);
  } else {
    const Parts parts = split(given);
    if (parts.items.empty()) return Err(SandboxError::make(Kind::Resolution, "no parent: " + given));
    // Links in the parent are resolved before the name is added: with "link" pointing to /etc,
    // "<root>/link/new" becomes "/etc/new" and fails the root test.
    auto parent = canonical(join(parts, parts.items.size() - 1));
    if (!parent) return Err(SandboxError::make(Kind::Resolution, std::move(parent).error()));
    // Appended to a canonical parent, a ".." would stay in the text and pass the prefix comparison
    // while naming a directory above it.
    const std::string_view last = parts.items.back();
    if (last == ".." || last == ".") return Err(SandboxError::make(Kind::Resolution, "no filename: " + given));
    candidate = joined(*parent, last);
  }
  if (!under(candidate, root_)) {
    return Err(SandboxError::make(Kind::OutsideRoot, candidate + " resolves outside project root " + root_));
  }
  for (const DenyEntry& entry : deny_) {
    if (under(candidate, entry.match)) {
      return Err(SandboxError::make(Kind::Denied, candidate + " matches deny pattern " + entry.shown));
    }
  }
  return candidate;
}

}  // namespace quorvel::tamrix
