// One child process, started hardened and collected under a deadline.
//
// The child is started with execve and an argument vector (never a shell),
// after a vfork, in a process group of its own, with SIGKILL as its parent-
// death signal, no_new_privs set, every descriptor but its three standard
// streams closed, all signal dispositions and the signal mask reset, and the
// resource limits of ChildLimits. The environment is exactly the one given:
// nothing of the host's reaches the child unless the caller copies it in
// (base_environment()).
//
// run_child writes the standard input while both outputs are read, all
// under the deadline; its exit is awaited on a pidfd through the caller's
// io_context, so no thread blocks on the child. At the deadline, when an
// output passes its cap, or when the awaiting coroutine is destroyed, the
// whole process group gets SIGKILL and the child is reaped.
//
// What this does not stop: a grandchild that leaves the group (setsid)
// outlives the kill; RLIMIT_NPROC does not bind a root parent; the child
// sees the whole file system its user can see.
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
};

struct ChildExit {
  int code = 0;  // the exit status 0..255, or -1 when a signal ended it
  std::string out;
  std::string err;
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
// A session belongs to one coroutine at a time; at most one read and one
// write may be outstanding.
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
  // Reads what the child's standard output has ready into `buf`, waiting
  // for at least one byte; 0 when the child closed its output.
  boost::asio::awaitable<Result<std::size_t, ChildError>> read_some(char* buf, std::size_t size);

 private:
  struct State;
  explicit ChildSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::common::process
