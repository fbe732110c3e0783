// PathPolicy: which files the inference engine may hand to its model runtime.
// Unrestricted admits every path unchanged without looking at the disk;
// restricted admits only a regular file, itself no symbolic link, whose
// canonical path lies under one of its roots (whole path components, so
// /srv/models covers /srv/models/a.bin but not /srv/models2/a.bin), and
// admits it as that canonical path. Restricted with no roots admits nothing.
//
// A policy is an immutable value; check_load_path may run on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tools/align_serving/serving_error.hpp"

namespace quorvel::tools::align_serving {

class PathPolicy {
 public:
  // Admits every path unchanged.
  static PathPolicy unrestricted() { return PathPolicy(false, {}); }
  // Canonicalises each root in order and requires it to be a directory. The
  // first failing root refuses the whole list (PathNotAllowed):
  //   "allowed root could not be canonicalised: <root> (<system text>)"
  //   "allowed root is not a directory: <canonical root>"
  // An empty list gives a deny-all policy.
  static Result<PathPolicy, ServingError> with_roots(const std::vector<std::string>& roots);

  bool is_unrestricted() const noexcept { return !restricted_; }
  const std::vector<std::string>& roots() const noexcept { return roots_; }

  // The admitted path, or PathNotAllowed with one of:
  //   "no allowed roots configured; this policy is deny-all (configure PathPolicy::with_roots to permit loads)"
  //   "path metadata unavailable (symlink check): <system text>"
  //   "symlinks are rejected on the load path"
  //   "device, fifo, and socket files are rejected on the load path"
  //   "only regular files are accepted on the load path"
  //   "canonicalisation failed: <system text>"
  //   "canonical path is not contained in any allowed root"
  // The last one also logs a WARN (target "quorvel.align.path_policy",
  // field event="path.rejected"); the path itself is never logged.
  Result<std::string, ServingError> check_load_path(std::string_view path) const;

 private:
  PathPolicy(bool restricted, std::vector<std::string> roots) : restricted_(restricted), roots_(std::move(roots)) {}

  bool restricted_ = false;
  std::vector<std::string> roots_;
};

// Whether `path` is `root` or lies below it, comparing whole components of
// two canonical paths.
bool path_within_root(std::string_view path, std::string_view root) noexcept;

}  // namespace quorvel::tools::align_serving
