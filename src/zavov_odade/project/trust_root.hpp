// The trust root: the one place on disk a process holding the operational
// signing key may sign into, and the resolution that confines a requested
// trust directory to it.
//
//   const auto& root = configured_trust_root();   // ZAVOV_ODADE_TRUST_DIR, read once
//   if (root) QV_TRY_ASSIGN(dir, resolve_trust_dir(requested, *root, /*containment=*/true));
//
// A root is pinned at its first successful resolution in the process to
// the canonical path, device and inode it then names; a root that later
// resolves to anything else refuses every resolution until the process
// restarts, so replacing the folder at the configured path cannot redirect
// the signer. Paths are compared component by component after
// canonicalisation (links, "." and ".." resolved).
//
// Thread safety: a TrustRoot is immutable apart from its pin, which is set
// once under std::call_once and shared by every copy; the process root is
// built once (from the environment, or by pin_host_trust_root first) and
// read-only afterwards. Every function may be called from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "zavov_odade/error.hpp"

namespace quorvel::zavov_odade {

inline constexpr std::string_view kTrustDirVariable = "ZAVOV_ODADE_TRUST_DIR";

// What a root resolved to.
struct TrustRootPin {
  std::filesystem::path path;  // canonical
  dev_t device = 0;
  ino_t inode = 0;

  // "<path> (device <d>, inode <i>)".
  std::string describe() const;
  friend bool operator==(const TrustRootPin&, const TrustRootPin&) = default;
};

class TrustRoot {
 public:
  // `path` as configured (not canonicalised). multi_project false admits
  // exactly the root; true admits the root and what lies beneath it.
  explicit TrustRoot(std::string path, bool multi_project = false);

  // The root named by ZAVOV_ODADE_TRUST_DIR now, trimmed of white space,
  // with multi_project off; none when the variable is unset, not UTF-8 or
  // blank. Reads the environment on every call: the process root is
  // configured_trust_root().
  static std::optional<TrustRoot> from_env();

  const std::string& path() const noexcept { return path_; }
  bool multi_project() const noexcept { return multi_project_; }
  // The pin, none before the first resolution that read the identity.
  std::optional<TrustRootPin> pin() const;

 private:
  friend Result<std::filesystem::path, TrustDirectoryError> resolve_trust_dir(const std::filesystem::path&,
                                                                               const TrustRoot&, bool);
  struct PinCell;
  std::string path_;
  bool multi_project_ = false;
  std::shared_ptr<PinCell> pin_;
};

// The process root: TrustRoot::from_env() at the first call, or the root
// pin_host_trust_root declared before it; the same value for the life of
// the process.
const std::optional<TrustRoot>& configured_trust_root();

// Declares the process root programmatically, for a host that cannot use
// the environment. True when it took effect; false when the process root
// was already settled (by an earlier call or a first configured_trust_root).
bool pin_host_trust_root(TrustRoot root);

// The canonical path of `requested` if the root admits it: the root itself
// (exact scope, containment false) or the root or anything beneath it
// (containment true). ConstraintViolation otherwise, in this order: the
// root cannot be canonicalised; it is the filesystem root; its device and
// inode cannot be read; it no longer resolves to the pinned object; the
// requested path cannot be canonicalised; it lies outside the root
// (containment) or is not the root (exact scope). The texts name
// ZAVOV_ODADE_TRUST_DIR as the variable to set.
Result<std::filesystem::path, TrustDirectoryError> resolve_trust_dir(const std::filesystem::path& requested,
                                                                     const TrustRoot& root, bool containment);

}  // namespace quorvel::zavov_odade
