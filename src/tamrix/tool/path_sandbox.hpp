// PathSandbox: confines the paths a file tool (read, write, edit, glob,
// grep) is given to one project root, and keeps them out of key and
// credential stores and system trees even inside it. A path is judged by
// its canonical form (links, "." and ".." resolved), never by its spelling.
//
//   auto box = PathSandbox::create("/home/u/proj");           // or SandboxError Creation
//   box->validate("/home/u/proj/src/a.cpp")                    -> "/home/u/proj/src/a.cpp"
//   box->validate("/home/u/proj/../other/f")                   -> OutsideRoot
//     "path traversal blocked: /home/u/other/f resolves outside project root /home/u/proj"
//
// The deny list, in order: <home>/.ssh, .gnupg, .aws, .kube (home from HOME
// when set and not empty, else the password database; shown as joined),
// then the canonical /etc, /proc, /sys, /dev that exist. Containment is
// component-wise ("/a/bc" is not under "/a/b"). A home entry also matches
// under the home directory's canonical form, so a home reached through a
// link is still covered.
//
// The check is made at call time only: the file system may change before
// the tool uses the path. validate creates and changes nothing. Immutable
// after create; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::tamrix {

struct SandboxErrorKinds {
  enum class Kind : std::uint8_t { Creation, Resolution, OutsideRoot, Denied };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Creation, "Creation", "sandbox creation failed: "},
      {Kind::Resolution, "Resolution", "path resolution failed: "},
      {Kind::OutsideRoot, "OutsideRoot", "path traversal blocked: "},
      {Kind::Denied, "Denied", "access denied: "},
  };
};

// Creation and Resolution carry "<path>: <system error>" (or "no parent:
// <path>", "no filename: <path>"); OutsideRoot "<path> resolves outside
// project root <root>"; Denied "<path> matches deny pattern <entry>".
// A NUL byte in a path is a resolution failure of that path, never a
// shorter path.
class SandboxError : public common::MessageError<SandboxErrorKinds> {
 public:
  static SandboxError make(Kind kind, std::string text) { return SandboxError(kind, std::move(text)); }
  // OutsideRoot and Denied: the path is refused by policy.
  bool is_permission() const noexcept { return kind() == Kind::OutsideRoot || kind() == Kind::Denied; }

 private:
  using MessageError::MessageError;
};

class PathSandbox {
 public:
  // The root canonicalised (relative to the working directory; it need not
  // be a directory) and the deny list built. Err: Creation "<root as
  // given>: <system error>".
  static Result<PathSandbox, SandboxError> create(std::string_view project_root);

  // The canonical form of `path` when it lies under the root and under no
  // deny entry. An existing path (or a link, dangling or not) is
  // canonicalised whole; a missing one is its canonical parent joined with
  // its last component, which must be a plain name. Relative paths resolve
  // against the working directory. Err: Resolution, OutsideRoot, Denied.
  Result<std::string, SandboxError> validate(std::string_view path) const;

  // Canonical, as bytes (not necessarily UTF-8).
  const std::string& project_root() const noexcept { return root_; }

 private:
  struct DenyEntry {
    std::string shown;  // as built, for messages
    std::string match;  // the form compared
  };
  PathSandbox(std::string root, std::vector<DenyEntry> deny) : root_(std::move(root)), deny_(std::move(deny)) {}

  std::string root_;
  std::vector<DenyEntry> deny_;
};

}  // namespace quorvel::tamrix
