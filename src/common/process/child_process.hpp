// One child process, started hardened and collected under a deadline.
//
// The child is started with execve and an argument vector (never a shell),
// after a vfork, in a process group of its own, with SIGKILL as its parent-
// death signal, no_new_privs set, every descriptor but its three standard
// streams (and the result channel) closed, all signal dispositions and the
// signal mask reset, and the resource limits of ChildLimits. The environment
// is exactly the one given: nothing of the host's reaches the child unless
// the caller copies it in (base_environment()).
//
// run_child writes the standard input while both outputs are read, all
// under the deadline; its exit is awaited on a pidfd through the caller's
// io_context, so no thread blocks on the child. At the deadline, when an
// output passes its cap, or when the awaiting coroutine is destroyed, the
// whole process group gets SIGKILL and the child is reaped.
//
// Confinement (ChildSpec::confinement) puts the program under bubblewrap
// (bwrap from /usr/bin or /bin, whatever the child's PATH) in namespaces of
// its own:
// - a PID namespace, so nothing the program starts outlives it: when the
//   program exits, or bwrap is killed at the deadline (its sandbox init
//   holds SIGKILL as parent-death signal), the kernel ends every process of
//   the namespace, setsid or not;
// - a network namespace with only a loopback of its own, unless
//   `network` is set; IPC and UTS namespaces, a new session (no terminal);
// - a mount namespace whose view is /usr and its merged-usr links, the
//   dynamic loader's cache, time zone and alternatives links of /etc (the
//   resolver and certificate files too with `network`), a fresh /proc and
//   minimal /dev, the program's installation when it lies outside /usr (the
//   parent of its bin or shims directory, else its own directory), the
//   caller's read-only and writable paths, copies of the caller's files, and
//   a private tmpfs on /tmp of `temp_bytes` (TMPDIR names it; it is also
//   the working directory unless one is given). Nothing else of the host's
//   file system is there.
// - Started as root, the program runs as nobody (65534:65534, no
//   supplementary groups, no capabilities, bounding set empty) through
//   setpriv, so the process-count limit binds it; bwrap itself runs as root
//   and drops every capability but the three setpriv needs. Started as
//   another user, bwrap makes an unprivileged user namespace (nested user
//   namespaces refused) and the program keeps that user's identity.
// Before the first confined run of the process, a probe runs bwrap with the
// same namespaces; when bwrap is missing or the kernel refuses one of them,
// every confined run fails to start (ChildErrorKind::Spawn) with the reason,
// never falling back to an unconfined child. The program runs under its
// resolved path, which is also its argv[0]; the parent checks beforehand
// that it and the working directory exist (and that a root parent's child
// may execute it), so those failures keep their system error. A program
// killed by signal N is reported by bwrap as the exit status 128 + N, so
// under confinement an exit status of 129 to 192 reads as death by a signal
// (code -1).
//
// Unconfined, a grandchild that leaves the group (setsid) outlives the kill,
// RLIMIT_NPROC does not bind a root parent and the child sees the whole file
// system its user can see.
//
// The result channel (ChildSpec::result_channel) is a pipe the program finds
// as descriptor 3, named by the environment variable QUORVEL_RESULT_FD;
// what it writes there comes back as ChildExit::result, apart from standard
// output.
//
// Thread safety: every function is reentrant; run_child's coroutine must
// stay on one thread or strand while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/async/clock.hpp"
#include "common/result.hpp"

namespace quorvel::common::process {

// Resource limits of a child, set as both its soft and hard rlimits.
struct ChildLimits {
  std::uint64_t cpu_seconds = 300;                  // RLIMIT_CPU
  std::uint64_t address_space_bytes = 4ULL << 30;   // RLIMIT_AS
  std::uint64_t file_size_bytes = 256ULL << 20;     // RLIMIT_FSIZE
  std::uint64_t max_processes = 256;                // RLIMIT_NPROC (per user)
  std::size_t output_cap_bytes = 64U << 20;         // per captured stream
};

// How a confined child sees the host (see the front comment).
struct ChildConfinement {
  // The host's network namespace instead of a loopback of its own.
  bool network = false;
  // Host directories or files visible at the same path, read-only or
  // writable (with the permissions of the child's user).
  std::vector<std::string> read_only_paths;
  std::vector<std::string> writable_paths;
  // Host files copied read-only (mode 0444) to the same path inside: the
  // parent opens them, so a file only the parent may read can be handed in.
  std::vector<std::string> copied_files;
  // The size of the private /tmp.
  std::uint64_t temp_bytes = 512ULL << 20;
};

// The name of the result channel's environment variable and its descriptor.
inline constexpr std::string_view kResultFdVariable = "QUORVEL_RESULT_FD";
inline constexpr int kResultFd = 3;

struct ChildSpec {
  // A name without "/" is looked up in the PATH of `env` (else the default
  // "/usr/local/bin:/usr/bin:/bin"); a name with "/" is used as a path.
  std::string program;
  std::vector<std::string> args;
  // The child's whole environment, in order; a later pair of a name wins.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> working_dir;
  // Written to the child's standard input, which is then closed; without
  // it the child reads the null device.
  std::optional<std::string> stdin_data;
  // Standard error is captured when true, else sent to the null device.
  bool capture_stderr = true;
  // From the start; none means no practical limit. Zero expires at once.
  std::optional<std::chrono::nanoseconds> time_limit;
  ChildLimits limits;
  // None runs the program with the hardening above only.
  std::optional<ChildConfinement> confinement;
  // Descriptor 3 is the write end of a pipe read into ChildExit::result.
  bool result_channel = false;
};

struct ChildExit {
  int code = 0;  // the exit status 0..255, or -1 when a signal ended it
  std::string out;
  std::string err;
  std::string result;  // what the result channel received
};
struct ChildExpired {};
using ChildOutcome = std::variant<ChildExit, ChildExpired>;

enum class ChildErrorKind {
  Spawn,  // not started: missing program or directory, refused permission
  Io,     // waiting or reading failed, or an output passed its cap
};
struct ChildError {
  ChildErrorKind kind;
  std::string text;  // "<strerror text> (os error N)" or the cap's text
};

// "<strerror text> (os error N)".
std::string os_error_text(int err);

// The PATH value of an environment list (the last pair named PATH), or the
// default search path.
std::string path_of(const std::vector<std::pair<std::string, std::string>>& env);

// `program` resolved as the child's start resolves it: a name with "/" as it
// stands, else the first executable regular file of that name in `path`.
// None when nothing is found.
std::optional<std::string> resolve_program(std::string_view program, std::string_view path);

// The host's PATH, HOME, LANG, TZ, TMPDIR and LC_* variables, in that order
// (those that are set): the fixed base every code child starts from.
std::vector<std::pair<std::string, std::string>> base_environment();

boost::asio::awaitable<Result<ChildOutcome, ChildError>> run_child(ChildSpec spec);

// The streaming mode: a child started as run_child starts it (same
// hardening, same limits), whose standard input and output stay open for
// an exchange of messages; standard error goes to the null device and
// `stdin_data` is ignored. The session sets no deadline of its own: the
// caller bounds each exchange (a timer raced against the read or write) and
// drops the session when it gives up. Dropping it, whether after a deadline,
// a failure or the destruction of the coroutine that owns it, kills the
// whole process group and reaps the child before the destructor returns.
//
// Ending it gently: close_input, then wait_exit under a deadline, then
// terminate_group (SIGTERM) and wait again; dropping the session is the
// SIGKILL that always works.
//
// A session belongs to one coroutine at a time; at most one read and one
// write may be outstanding. A spec with a confinement or a result channel is
// refused (Spawn, "Invalid argument (os error 22)").
class ChildSession {
 public:
  static Result<std::unique_ptr<ChildSession>, ChildError> start(const ChildSpec& spec,
                                                                 boost::asio::any_io_executor executor);
  ~ChildSession();
  ChildSession(const ChildSession&) = delete;
  ChildSession& operator=(const ChildSession&) = delete;

  // The child's process id (also its process group id).
  int pid() const noexcept;
  // Writes all of `data` to the child's standard input.
  boost::asio::awaitable<Result<void, ChildError>> write(std::string data);
  // Writes all of `first` then all of `second` as one gathered write (one
  // wake-up of the reader, no copy into one buffer); on failure, how many
  // bytes went out before it. Both must stay alive until it returns.
  struct PartialWrite {
    ChildError error;
    std::size_t written = 0;
  };
  boost::asio::awaitable<Result<void, PartialWrite>> write(std::string_view first, std::string_view second);
  // Reads what the child's standard output has ready into `buf`, waiting
  // for at least one byte; 0 when the child closed its output.
  boost::asio::awaitable<Result<std::size_t, ChildError>> read_some(char* buf, std::size_t size);

  // Closes the child's standard input: a server that ends on end of input
  // ends now.
  void close_input() noexcept;
  // SIGTERM to the child's process group, while the child is not reaped.
  void terminate_group() noexcept;
  // SIGKILL to the group, while the child is not reaped; wait_exit reaps.
  void kill_group() noexcept;
  // True once the child has exited and been reaped (its group killed as
  // run_child kills it); false when `deadline` on `clock` came first. The
  // clock must outlive the wait.
  boost::asio::awaitable<bool> wait_exit(async::Clock& clock, async::SteadyTime deadline);
  bool reaped() const noexcept;

  // Ends the child away from the caller and the session's executor: its
  // input closed, `grace` for it to exit, SIGTERM to its group, `grace`
  // again, then SIGKILL; reaped either way. A thread of its own does it on
  // the real clock, so this returns at once and the child still ends when
  // no one drives the executor again; a thread that cannot be made kills
  // and reaps at once instead. No read or write may be pending.
  static void end_in_background(std::unique_ptr<ChildSession> session, std::chrono::nanoseconds grace) noexcept;

 private:
  struct State;
  explicit ChildSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::common::process
