/*
 * Decides which directory this process may use as its trust project. The root comes from the
 * environment or from the host program, whichever settles it first, and then stays fixed for the
 * life of the process. resolve_trust_dir turns root and requested path into canonical paths, pins
 * the root's path, device and inode at its first successful resolution, and compares later calls
 * with that pin. Only then is the requested path checked, either for lying within the root or for
 * being exactly the root. Copies of a TrustRoot share one pin, so they are held to the same
 * directory.
 */
#include "zavov_odade/project/trust_root.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/utf8.hpp"
#include "common/white_space.hpp"

namespace quorvel::zavov_odade {

// Held through a shared pointer: a once_flag can be neither copied nor moved, and sharing the cell
// lets copied roots see the same pin.
struct TrustRoot::PinCell {
  std::once_flag once;
  TrustRootPin pin;
  // Stored (release) inside the call_once after `pin`, so a reader that
  // sees it true sees the pin; resolve_trust_dir reads after its own
  // call_once returned, which publishes both.
  std::atomic<bool> set{false};
};

namespace {

namespace fs = std::filesystem;

TrustDirectoryError refused(std::string text) {
  return TrustDirectoryError(TrustDirectoryError::ConstraintViolation{std::move(text)});
}

std::string os_text(int error_number) {
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

// Paths are raw bytes and need not be UTF-8; this form is for messages only, not for opening
// files.
std::string shown(const fs::path& p) { return common::lossy_utf8(p.native()); }

// realpath(3): links, "." and ".." resolved, the result absolute; a path
// holding a NUL byte cannot name anything.
Result<fs::path, std::string> canonicalize(const fs::path& p) {
  // c_str() would end at the NUL, so without this check realpath would resolve a shorter path than
  // the one given.
  if (p.native().find('\0') != std::string::npos) {
    return Err(std::string("file name contained an unexpected NUL byte"));
  }
  char buffer[PATH_MAX];
  if (::realpath(p.c_str(), buffer) == nullptr) return Err(os_text(errno));
  return fs::path(buffer);
}

// Whether `inner` is `outer` or lies beneath it, component by component.
bool starts_with_components(const fs::path& inner, const fs::path& outer) {
  // Both paths must already be canonical. Comparing whole components matters: /srv/app2 begins
  // with the text /srv/app, yet its last component app2 differs from app, so the result is false.
  // Equal paths give true.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

struct ProcessRoot {
  std::once_flag once;
  std::optional<TrustRoot> root;
};

ProcessRoot& process_root() {
  // A function-local static is built on first use, and that is thread-safe, so it works even when
  // called during static initialization.
  static ProcessRoot instance;
  return instance;
}

}  // namespace

std::string TrustRootPin::describe() const {
  return shown(path) + " (device " + std::to_string(device) + ", inode " + std::to_string(inode) + ")";
}

TrustRoot::TrustRoot(std::string path, bool multi_project)
    : path_(std::move(path)), multi_project_(multi_project), pin_(std::make_shared<PinCell>()) {}

// An unset variable, text that is not UTF-8 and a value of white space alone all mean that no root
// is configured. The trimmed view points into the environment, so it is copied into the root.
std::optional<TrustRoot> TrustRoot::from_env() {
  const char* raw = std::getenv(kTrustDirVariable.data());
  if (raw == nullptr || !common::is_valid_utf8(raw)) return std::nullopt;
  const std::string_view trimmed = common::trim_white_space(raw);
  if (trimmed.empty()) return std::nullopt;
  return TrustRoot(std::string(trimmed));
}

std::optional<TrustRootPin> TrustRoot::pin() const {
  // Empty until resolve_trust_dir has resolved the root once. The acquire load pairs with the
  // release store there, so pin is not read half written.
  if (!pin_->set.load(std::memory_order_acquire)) return std::nullopt;
  return pin_->pin;
}

const std::optional<TrustRoot>& configured_trust_root() {
  ProcessRoot& p = process_root();
  // The environment is read once; later changes to the variable have no effect, even if it was
  // unset the first time.
  std::call_once(p.once, [&] { p.root = TrustRoot::from_env(); });
  return p.root;
}

// Takes effect only if called before the first configured_trust_root(). Otherwise it returns false
// and the given root is not used, even when the environment had supplied none.
bool pin_host_trust_root(TrustRoot root) {
  ProcessRoot& p = process_root();
  bool took = false;
  std::call_once(p.once, [&] {
    p.root = std::move(root);
    took = true;
  });
  return took;
}

Result<fs::path, TrustDirectoryError> resolve_trust_dir(const fs::path& requested, const TrustRoot& root,
                                                        bool containment) {
  const std::string variable(kTrustDirVariable);
  auto canonical_root = canonicalize(fs::path(root.path()));
  if (!canonical_root) {
    return Err(refused("the configured trust root " + root.path() + " cannot be resolved: " + canonical_root.error() +
                       ". Refusing to operate on any trust directory while the boundary is unresolvable (" + variable +
                       ")"));
  }
  // True of "/" alone among absolute paths: /srv still has the relative part srv. Tested on the
  // canonical path, so a link to the root directory is caught too.
  if (!canonical_root->has_relative_path()) {
    return Err(refused("the configured trust root " + root.path() + " resolves to the filesystem root " +
                       shown(*canonical_root) +
                       ", which bounds nothing: every path on the volume is contained by it, so the boundary would "
                       "admit exactly what it exists to refuse (#2160). Set " +
                       variable +
                       " to the trust project directory this process serves — not a filesystem root, and not a "
                       "symlink to one."));
  }
  struct stat st {};
  if (::stat(canonical_root->c_str(), &st) != 0) {
    return Err(refused("the configured trust root " + root.path() + " resolved to " + shown(*canonical_root) +
                       " but its identity could not be read: " + os_text(errno) +
                       ". Refusing to operate on a boundary this process cannot pin (" + variable + ")"));
  }
  // Device and inode are kept beside the path because a directory replaced under the same name
  // would still match by path.
  const TrustRootPin now{*canonical_root, st.st_dev, st.st_ino};
  TrustRoot::PinCell& cell = *root.pin_;
  // The first caller stores its own values and so passes the comparison below. Callers arriving at
  // the same time wait here and then compare against that pin. The pin stays even if the requested
  // path is refused afterwards.
  std::call_once(cell.once, [&] {
    cell.pin = now;
    cell.set.store(true, std::memory_order_release);
  });
  if (!(cell.pin.path == now.path && cell.pin.device == now.device && cell.pin.inode == now.inode)) {
    return Err(refused(
        "the configured trust root " + root.path() +
        " no longer resolves to the object this process pinned at its first successful resolution: pinned " +
        cell.pin.describe() + ", now " + now.describe() +
        ". REFUSING (#2129). Every other gate is content-keyed and path-independent — a copied genesis block and its "
        "detached authority signature verify wherever they sit, and the operational signer is matched against the "
        "key that genesis DECLARES — so containment is the only gate that can tell the real project from a "
        "replacement, and it can only do so while the object at the configured path is the one it bound to. Restart "
        "against the intended project."));
  }
  auto canonical_requested = canonicalize(requested);
  if (!canonical_requested) {
    return Err(refused("the requested trust directory " + shown(requested) + " cannot be resolved: " +
                       canonical_requested.error() + ". Refusing to operate on an unresolvable path"));
  }
  // With a root of /srv/p, a request for /srv/p/sub passes when containment is true and is refused
  // when it is false, where only /srv/p itself is accepted.
  if (containment) {
    if (!starts_with_components(*canonical_requested, *canonical_root)) {
      return Err(refused(
          "the requested trust directory " + shown(*canonical_requested) +
          " resolves outside the configured trust root " + shown(*canonical_root) +
          " and is REFUSED (#2129). A process holding the operational signing key must not sign into a directory the "
          "caller named: any directory whose genesis block quotes this project's operational PUBLIC key would "
          "otherwise receive the genuine signer. Set " +
          variable + " to the project you intend to serve."));
    }
  } else if (*canonical_requested != *canonical_root) {
    return Err(refused(
        "the requested trust directory " + shown(*canonical_requested) + " is not the configured trust project " +
        shown(*canonical_root) +
        " and is REFUSED for signing (#2129). A caller that can create directories under the root can plant one "
        "holding a verbatim copy of this project's genesis block and its authority signature — both verify, because "
        "the signature is over genesis CONTENT and nothing binds it to a path — so the signing scope is the exact "
        "project directory. To sign into the project you meant, set " +
        variable +
        " to THAT project's directory (not a parent of it) and pass the same path as --trust-dir. Serving several "
        "projects from one process is a programmatic opt-in (TrustRoot::multi_project), not reachable from the CLI, "
        "and is safe only when the caller can create neither files under the root nor a replacement for the root "
        "itself."));
  }
  // The canonical path is what was checked, so callers should go on with this one and not with the
  // path they passed in.
  return std::move(canonical_requested).value();
}

}  // namespace quorvel::zavov_odade
