// Internal to common/process: the bubblewrap command line of a confined
// child (child_process.hpp describes the view it gives) and the probe that
// tells whether this kernel lets bwrap make its namespaces.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/process/child_process.hpp"
#include "common/result.hpp"

namespace quorvel::common::process::detail {

// A descriptor closed once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd();
  void reset();
  int release() { return std::exchange(fd, -1); }
};

// What the launch executes instead of the program.
struct ConfinedLaunch {
  std::string bwrap;                  // the resolved bwrap
  std::vector<std::string> args;      // its arguments, the program and its arguments last
  // Descriptors the child must hold at first_fd, first_fd + 1, ... (the
  // copied files, in order): bwrap reads and closes each.
  std::vector<Fd> fds;
};

// bwrap's command line for `resolved` (the program as the launch resolved
// it) with `spec`'s arguments, confinement and working directory; the
// copied files take the descriptors from `first_fd` on. The error is
// the errno of a path that cannot be opened or resolved (the working
// directory included), or of a missing bwrap or setpriv (ENOENT).
Result<ConfinedLaunch, ChildError> confined_launch(const ChildSpec& spec, const std::string& resolved, int first_fd);

// The probe: `true` run confined once before the first confined child of
// the process. A success is remembered for the life of the process; a
// failure is probed again next time (bubblewrap may be installed since).
bool probe_succeeded() noexcept;
void remember_probe_success() noexcept;
ChildSpec probe_spec();
// "confinement is unavailable: <why>", where why is bwrap's own message
// when it gave one.
std::string probe_failure_text(const Result<ChildOutcome, ChildError>& outcome);

}  // namespace quorvel::common::process::detail
