/*
 * Decides which paths may be loaded by resolving both sides to canonical form and comparing them
 * as text. with_roots resolves the roots once, when the policy is built, and check_load_path
 * resolves each candidate on every call. The type tests run on the path as given, before it is
 * resolved, because realpath would already have replaced a final symlink with its target.
 */
#include "tools/align_serving/path_policy.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "common/log.hpp"

namespace quorvel::tools::align_serving {
namespace {

std::string system_text(int code) { return std::error_code(code, std::system_category()).message(); }

// realpath(3) of `path`, or the errno it failed with. A path with a NUL
// byte cannot be named to the system at all.
Result<std::string, int> canonical(std::string_view path) {
  // The copy supplies the terminator that a string_view lacks. An embedded NUL would make realpath
  // see only the shorter path before it.
  const std::string owned(path);
  if (owned.find('\0') != std::string::npos) return Err(EINVAL);
  // Given a null buffer, realpath allocates the result with malloc, so it has to go back through
  // free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(owned.c_str(), nullptr), &std::free);
  if (!resolved) return Err(errno);
  return std::string(resolved.get());
}

}  // namespace

bool path_within_root(std::string_view path, std::string_view root) noexcept {
  // An empty root would be a prefix of every path, and root.back() below needs at least one
  // character.
  if (root.empty()) return false;
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return false;
  if (path.size() == root.size()) return true;
  // With root /srv/models (11 characters), /srv/models/a.bin has '/' at index 11 and passes, while
  // /srv/models2/a.bin has '2' and fails. The root "/" already ends in the separator, so /a passes
  // on the first test.
  return root.back() == '/' || path[root.size()] == '/';
}

Result<PathPolicy, ServingError> PathPolicy::with_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> canonical_roots;
  canonical_roots.reserve(roots.size());
  for (const std::string& root : roots) {
    auto resolved = canonical(root);
    if (!resolved) {
      return Err(ServingError::path_not_allowed("allowed root could not be canonicalised: " + root + " (" +
                                                system_text(resolved.error()) + ")"));
    }
    struct stat st {};
    if (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Err(ServingError::path_not_allowed("allowed root is not a directory: " + *resolved));
    }
    canonical_roots.push_back(std::move(*resolved));
  }
  // The flag is true even for an empty list, which keeps "no roots" distinct from unrestricted.
  return PathPolicy(true, std::move(canonical_roots));
}

Result<std::string, ServingError> PathPolicy::check_load_path(std::string_view path) const {
  if (!restricted_) return std::string(path);
  if (roots_.empty()) {
    return Err(ServingError::path_not_allowed(
        "no allowed roots configured; this policy is deny-all (configure PathPolicy::with_roots to permit loads)"));
  }
  const std::string owned(path);
  struct stat st {};
  // Setting errno by hand lets a NUL in the path share the failure branch below. lstat leaves only
  // the last component unfollowed; links in parent directories are resolved by canonical and
  // judged by the root test.
  const int rc = owned.find('\0') != std::string::npos ? (errno = EINVAL, -1) : ::lstat(owned.c_str(), &st);
  if (rc != 0) {
    return Err(ServingError::path_not_allowed("path metadata unavailable (symlink check): " + system_text(errno)));
  }
  if (S_ISLNK(st.st_mode)) return Err(ServingError::path_not_allowed("symlinks are rejected on the load path"));
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)) {
    return Err(ServingError::path_not_allowed("device, fifo, and socket files are rejected on the load path"));
  }
  if (!S_ISREG(st.st_mode)) {
    return Err(ServingError::path_not_allowed("only regular files are accepted on the load path"));
  }
  auto resolved = canonical(owned);
  if (!resolved) return Err(ServingError::path_not_allowed("canonicalisation failed: " + system_text(resolved.error())));
  for (const std::string& root : roots_) {
    if (path_within_root(*resolved, root)) return std::move(*resolved);
  }
  common::log::warn("quorvel.align.path_policy", "load path rejected — canonical path not under any allowed root",
                    {{"event", "path.rejected"}});
  return Err(ServingError::path_not_allowed("canonical path is not contained in any allowed root"));
}

}  // namespace quorvel::tools::align_serving
