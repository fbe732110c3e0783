#include "common/process/child_process.hpp"

#include "common/process/confined_launch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/async/clock.hpp"
#include "common/async/on_strand.hpp"

extern char** environ;

namespace quorvel::common::process {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
constexpr std::chrono::nanoseconds kNoLimit = std::chrono::hours(24 * 365 * 30);

using detail::Fd;

// At most this many descriptors beyond the standard three reach a child.
constexpr int kMaxPassed = 16;

// Everything the child needs, prepared before the vfork so that the child
// only makes system calls.
struct ExecPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Placed at 3, 4, ...; every other descriptor closes at the exec.
  int passed[kMaxPassed] = {};
  int passed_count = 0;
  int report_fd = -1;  // gets errno when the exec fails
  pid_t parent = 0;
  rlimit cpu{}, as{}, fsize{}, nproc{};
  sigset_t empty_mask{};
};

// Puts `from` at `to` without the close-on-exec flag.
int place(int from, int to) {
  if (from == to) {
    const int flags = ::fcntl(to, F_GETFD);
    return flags < 0 ? -1 : ::fcntl(to, F_SETFD, flags & ~FD_CLOEXEC);
  }
  return ::dup2(from, to) < 0 ? -1 : 0;
}

[[noreturn]] void fail_in_child(const ExecPlan& p) {
  const int err = errno;
  [[maybe_unused]] auto n = ::write(p.report_fd, &err, sizeof err);
  ::_exit(127);
}

// Runs in the vfork child: system calls only, then execve or _exit.
[[noreturn]] __attribute__((noinline)) void exec_child(const ExecPlan& p) {
  // Handlers belong to the parent's memory; the child starts from defaults.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &p.empty_mask, nullptr);
  if (::setpgid(0, 0) != 0) fail_in_child(p);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(p);
  // The parent may have died before the death signal was armed.
  if (::getppid() != p.parent) ::_exit(127);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail_in_child(p);
  if (place(p.stdin_fd, 0) != 0 || place(p.stdout_fd, 1) != 0 || place(p.stderr_fd, 2) != 0) fail_in_child(p);
  // The parent raised every source above the targets, so no placement
  // overwrites a descriptor still to be placed.
  for (int i = 0; i < p.passed_count; ++i) {
    if (::dup2(p.passed[i], 3 + i) < 0) fail_in_child(p);
  }
  // Every inherited descriptor closes at the exec; the report pipe stays
  // usable until then.
  const unsigned first_closed = 3U + static_cast<unsigned>(p.passed_count);
  if (::syscall(SYS_close_range, first_closed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = static_cast<int>(first_closed); fd < 65536; ++fd) {
      if (fd != p.report_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  if (::setrlimit(RLIMIT_CPU, &p.cpu) != 0 || ::setrlimit(RLIMIT_AS, &p.as) != 0 ||
      ::setrlimit(RLIMIT_FSIZE, &p.fsize) != 0 || ::setrlimit(RLIMIT_NPROC, &p.nproc) != 0) {
    fail_in_child(p);
  }
  if (p.working_dir != nullptr && ::chdir(p.working_dir) != 0) fail_in_child(p);
  ::execve(p.path, p.argv, p.envp);
  fail_in_child(p);
}

rlimit both(std::uint64_t v) {
  rlimit r{};
  r.rlim_cur = r.rlim_max = v >= RLIM_INFINITY ? RLIM_INFINITY : static_cast<rlim_t>(v);
  return r;
}

// A started child: its pid, pidfd and the parent's ends of its streams.
struct Started {
  pid_t pid = -1;
  Fd pidfd;
  Fd in;      // socket end of the child's standard input, or none
  Fd out;     // read end of standard output
  Fd err;     // read end of standard error, or none
  Fd result;  // read end of the result channel, or none
};

// `fd` moved to a number at or above `floor`, keeping close-on-exec.
int raised(Fd& fd, int floor) {
  if (fd.fd < 0 || fd.fd >= floor) return 0;
  const int moved = ::fcntl(fd.fd, F_DUPFD_CLOEXEC, floor);
  if (moved < 0) return errno;
  fd = Fd(moved);
  return 0;
}

Result<Started, ChildError> spawn(const ChildSpec& spec, bool interactive = false) {
  auto fail = [](int e) { return Err(ChildError{ChildErrorKind::Spawn, os_error_text(e)}); };
  if (interactive && (spec.confinement || spec.result_channel)) return fail(EINVAL);
  const std::string path_var = path_of(spec.env);
  auto resolved = resolve_program(spec.program, path_var);
  if (!resolved) return fail(ENOENT);

  // Descriptors the child holds from 3 on: the result channel, then what
  // the confined launch hands bwrap.
  std::vector<Fd> passed;
  Fd result_read;
  if (spec.result_channel) {
    int pr[2];
    if (::pipe2(pr, O_CLOEXEC) != 0) return fail(errno);
    result_read = Fd(pr[0]);
    passed.emplace_back(pr[1]);
  }
  std::string exec_path = *resolved;
  std::vector<std::string> arg_texts;
  if (spec.confinement) {
    auto launch = detail::confined_launch(spec, *resolved, 3 + static_cast<int>(passed.size()));
    if (!launch) return Err(std::move(launch).error());
    exec_path = std::move(launch->bwrap);
    arg_texts.reserve(launch->args.size() + 1);
    arg_texts.push_back("bwrap");
    for (auto& a : launch->args) arg_texts.push_back(std::move(a));
    for (auto& fd : launch->fds) passed.push_back(std::move(fd));
  } else {
    arg_texts.reserve(spec.args.size() + 1);
    arg_texts.push_back(spec.program);
    for (const auto& a : spec.args) arg_texts.push_back(a);
  }
  if (passed.size() > static_cast<std::size_t>(kMaxPassed)) return fail(EMFILE);
  std::vector<std::string> env_texts;
  env_texts.reserve(spec.env.size() + 1);
  for (std::size_t i = 0; i < spec.env.size(); ++i) {
    if (spec.result_channel && spec.env[i].first == kResultFdVariable) continue;
    bool later = false;
    for (std::size_t j = i + 1; j < spec.env.size(); ++j) later = later || spec.env[j].first == spec.env[i].first;
    if (!later) env_texts.push_back(spec.env[i].first + "=" + spec.env[i].second);
  }
  if (spec.result_channel) env_texts.push_back(std::string(kResultFdVariable) + "=" + std::to_string(kResultFd));
  for (const auto& t : arg_texts) {
    if (t.find('\0') != std::string::npos) return fail(EINVAL);
  }
  for (const auto& t : env_texts) {
    if (t.find('\0') != std::string::npos) return fail(EINVAL);
  }
  std::vector<char*> argv;
  for (auto& t : arg_texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& t : env_texts) envp.push_back(t.data());
  envp.push_back(nullptr);

  Started s;
  Fd child_in, child_out, child_err, null_fd;
  auto open_null = [&]() -> int {
    if (null_fd.fd < 0) null_fd = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    return null_fd.fd;
  };
  if (spec.stdin_data || interactive) {
    // A socket, so a write to a child that stopped reading fails with EPIPE
    // instead of raising SIGPIPE in this process.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return fail(errno);
    s.in = Fd(sv[0]);
    child_in = Fd(sv[1]);
    ::shutdown(sv[1], SHUT_WR);
  } else if (open_null() < 0) {
    return fail(errno);
  }
  int po[2];
  if (::pipe2(po, O_CLOEXEC) != 0) return fail(errno);
  s.out = Fd(po[0]);
  child_out = Fd(po[1]);
  if (spec.capture_stderr && !interactive) {
    int pe[2];
    if (::pipe2(pe, O_CLOEXEC) != 0) return fail(errno);
    s.err = Fd(pe[0]);
    child_err = Fd(pe[1]);
  } else if (open_null() < 0) {
    return fail(errno);
  }
  int pr[2];
  if (::pipe2(pr, O_CLOEXEC) != 0) return fail(errno);
  Fd report_read(pr[0]), report_write(pr[1]);

  // Every descriptor the child places must lie above the places it fills.
  const int floor = 3 + static_cast<int>(passed.size());
  for (Fd* fd : {&child_in, &child_out, &child_err, &null_fd, &report_write}) {
    if (const int e = raised(*fd, floor); e != 0) return fail(e);
  }
  for (Fd& fd : passed) {
    if (const int e = raised(fd, floor); e != 0) return fail(e);
  }

  ExecPlan plan;
  plan.path = exec_path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  // A confined child's working directory is set inside, by bwrap.
  plan.working_dir = spec.working_dir && !spec.confinement ? spec.working_dir->c_str() : nullptr;
  for (const Fd& fd : passed) plan.passed[plan.passed_count++] = fd.fd;
  plan.stdin_fd = child_in.fd >= 0 ? child_in.fd : null_fd.fd;
  plan.stdout_fd = child_out.fd;
  plan.stderr_fd = child_err.fd >= 0 ? child_err.fd : null_fd.fd;
  plan.report_fd = report_write.fd;
  plan.parent = ::getpid();
  plan.cpu = both(spec.limits.cpu_seconds);
  plan.as = both(spec.limits.address_space_bytes);
  plan.fsize = both(spec.limits.file_size_bytes);
  plan.nproc = both(spec.limits.max_processes);
  sigemptyset(&plan.empty_mask);

  // No handler of this process may run in the child before its reset.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::vfork();
  if (pid == 0) exec_child(plan);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(fork_errno);

  report_write.reset();
  child_in.reset();
  child_out.reset();
  child_err.reset();
  passed.clear();
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_read.fd, &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(child_errno);
  }
  s.pid = pid;
  const long pidfd = ::syscall(SYS_pidfd_open, pid, 0);
  if (pidfd < 0) {
    const int e = errno;
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(e);
  }
  s.pidfd = Fd(static_cast<int>(pidfd));
  s.result = std::move(result_read);
  for (int fd : {s.in.fd, s.out.fd, s.err.fd, s.result.fd}) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return s;
}

// Kills the group and reaps the child unless it was collected: the guard of
// every path out of run_child, the destruction of its frame included.
struct Reaper {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
  ~Reaper() {
    if (pid > 0 && !reaped) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      collect();
    }
  }
  void collect() {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
  // Only before the reap: afterwards the group id may name another group.
  void kill_group() const {
    if (reaped) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
};

struct RunState {
  Reaper reaper;
  bool over_cap = false;
};

asio::awaitable<Result<std::string, int>> read_all(asio::posix::stream_descriptor& d, std::size_t cap,
                                                   RunState& state) {
  std::string data;
  char buf[65536];
  for (;;) {
    auto [ec, n] = co_await d.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      if (data.size() + n > cap) {
        state.over_cap = true;
        state.reaper.kill_group();
        co_return Err(EFBIG);
      }
      data.append(buf, n);
    }
    if (ec == asio::error::eof) co_return data;
    if (ec) co_return Err(ec.value());
  }
}

asio::awaitable<void> write_all(asio::local::stream_protocol::socket& s, const std::string& data) {
  // A failed write, a child that closed its input included, is ignored.
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
  (void)ec;
  (void)n;
  boost::system::error_code ignored;
  s.shutdown(asio::socket_base::shutdown_send, ignored);
  s.close(ignored);
}

asio::awaitable<Result<int, int>> wait_exit(asio::posix::stream_descriptor& pidfd, RunState& state) {
  for (;;) {
    auto [ec] =
        co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Err(ec.value());
    // The reactor may hand over a readiness left by an earlier descriptor of
    // the same number (a run just before on this io_context): only an exit
    // the kernel reports ends the wait.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(state.reaper.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      break;
    }
  }
  // The child is a zombie, so its group id is still its own: whatever it
  // left running in the group goes with it, and the pipes those held close.
  ::kill(-state.reaper.pid, SIGKILL);
  state.reaper.collect();
  co_return state.reaper.status;
}

asio::awaitable<Result<std::string, int>> read_if(std::optional<asio::posix::stream_descriptor>& d, std::size_t cap,
                                                  RunState& state) {
  if (!d) co_return std::string();
  co_return co_await read_all(*d, cap, state);
}

asio::awaitable<int> write_if(std::optional<asio::local::stream_protocol::socket>& s,
                              const std::optional<std::string>& data) {
  if (s && data) co_await write_all(*s, *data);
  co_return 0;
}

using Collected =
    std::tuple<Result<std::string, int>, Result<std::string, int>, Result<std::string, int>, Result<int, int>>;

asio::awaitable<Collected> collect_all(asio::posix::stream_descriptor& out,
                                       std::optional<asio::posix::stream_descriptor>& err,
                                       std::optional<asio::posix::stream_descriptor>& result,
                                       std::optional<asio::local::stream_protocol::socket>& in,
                                       const std::optional<std::string>& data, asio::posix::stream_descriptor& pidfd,
                                       std::size_t cap, RunState& state) {
  using namespace asio::experimental::awaitable_operators;
  auto a = read_all(out, cap, state);
  auto b = read_if(err, cap, state);
  auto r = read_if(result, cap, state);
  auto c = write_if(in, data);
  auto d = wait_exit(pidfd, state);
  auto [out_bytes, err_bytes, result_bytes, written, status] =
      co_await (std::move(a) && std::move(b) && std::move(r) && std::move(c) && std::move(d));
  (void)written;
  co_return Collected(std::move(out_bytes), std::move(err_bytes), std::move(result_bytes), std::move(status));
}

asio::awaitable<Result<ChildOutcome, ChildError>> run_started(ChildSpec spec);

}  // namespace

struct ChildSession::State {
  Reaper reaper;
  asio::posix::stream_descriptor pidfd;
  asio::local::stream_protocol::socket in;
  asio::posix::stream_descriptor out;
  State(asio::any_io_executor ex) : pidfd(ex), in(ex), out(ex) {}
  // The streams close before the reaper kills and reaps (members go in
  // reverse order), so a child blocked on a full pipe is not left waiting.

  // The kernel holds the child's exit (a zombie), not yet collected.
  bool exited() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(reaper.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
  }
};

ChildSession::ChildSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildSession::~ChildSession() {
  if (!state_) return;
  boost::system::error_code ignored;
  state_->in.close(ignored);
  state_->out.close(ignored);
}

Result<std::unique_ptr<ChildSession>, ChildError> ChildSession::start(const ChildSpec& spec,
                                                                      asio::any_io_executor executor) {
  auto started = spawn(spec, true);
  if (!started) return Err(std::move(started).error());
  Started s = std::move(started).value();
  auto state = std::make_unique<State>(executor);
  state->reaper.pid = s.pid;
  boost::system::error_code ec;
  state->pidfd.assign(s.pidfd.release(), ec);
  if (!ec) state->in.assign(asio::local::stream_protocol(), s.in.release(), ec);
  if (!ec) state->out.assign(s.out.release(), ec);
  if (ec) return Err(ChildError{ChildErrorKind::Io, os_error_text(ec.value())});
  return std::unique_ptr<ChildSession>(new ChildSession(std::move(state)));
}

void ChildSession::close_input() noexcept {
  boost::system::error_code ignored;
  state_->in.close(ignored);
}

void ChildSession::terminate_group() noexcept {
  if (state_->reaper.reaped) return;
  ::kill(-state_->reaper.pid, SIGTERM);
  ::kill(state_->reaper.pid, SIGTERM);
}

void ChildSession::kill_group() noexcept { state_->reaper.kill_group(); }

bool ChildSession::reaped() const noexcept { return state_->reaper.reaped; }

asio::awaitable<bool> ChildSession::wait_exit(async::Clock& clock, async::SteadyTime deadline) {
  using namespace asio::experimental::awaitable_operators;
  State& state = *state_;
  auto readable = [](asio::posix::stream_descriptor& pidfd) -> asio::awaitable<void> {
    co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read, asio::as_tuple(asio::use_awaitable));
  };
  for (;;) {
    if (state.reaper.reaped) co_return true;
    if (state.exited()) {
      // Still a zombie, so the group id is its own: what it left running
      // in the group goes with it.
      ::kill(-state.reaper.pid, SIGKILL);
      state.reaper.collect();
      co_return true;
    }
    if (clock.steady_now() >= deadline) co_return false;
    co_await async::on_strand(readable(state.pidfd) || clock.sleep_until(deadline));
  }
}

int ChildSession::pid() const noexcept { return state_->reaper.pid; }

namespace {

// True once the child behind `pidfd` has exited, waiting at most until
// `deadline` for it.
bool exited_by(int pidfd, pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0) {
      return true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{pidfd, POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX)));
  }
}

}  // namespace

void ChildSession::end_in_background(std::unique_ptr<ChildSession> session, std::chrono::nanoseconds grace) noexcept {
  State& state = *session->state_;
  boost::system::error_code ignored;
  state.in.close(ignored);
  state.out.close(ignored);
  if (state.reaper.reaped) return;
  const pid_t pid = state.reaper.pid;
  const int pidfd = state.pidfd.release();
  const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::clamp<std::chrono::nanoseconds>(grace, std::chrono::nanoseconds::zero(), std::chrono::hours(24)));
  try {
    std::thread([pid, pidfd, step] {
      if (!exited_by(pidfd, pid, std::chrono::steady_clock::now() + step)) {
        ::kill(-pid, SIGTERM);
        ::kill(pid, SIGTERM);
        if (!exited_by(pidfd, pid, std::chrono::steady_clock::now() + step)) {
          ::kill(-pid, SIGKILL);
          ::kill(pid, SIGKILL);
        }
      }
      // Exited or killed; while it is a zombie its group id is still its
      // own, so whatever it left running in the group goes with it.
      Reaper reaper{pid};
      (void)exited_by(pidfd, pid, std::chrono::steady_clock::time_point::max());
      ::kill(-pid, SIGKILL);
      reaper.collect();
      ::close(pidfd);
    }).detach();
  } catch (...) {
    // The session's own reaper kills and reaps as it goes.
    ::close(pidfd);
    return;
  }
  // The thread reaps it now.
  state.reaper.reaped = true;
}

asio::awaitable<Result<void, ChildError>> ChildSession::write(std::string data) {
  auto [ec, n] = co_await asio::async_write(state_->in, asio::buffer(data), asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) co_return Err(ChildError{ChildErrorKind::Io, os_error_text(ec.value())});
  co_return Result<void, ChildError>();
}

asio::awaitable<Result<void, ChildSession::PartialWrite>> ChildSession::write(std::string_view first,
                                                                              std::string_view second) {
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(first), asio::buffer(second)};
  auto [ec, n] = co_await asio::async_write(state_->in, buffers, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Err(PartialWrite{ChildError{ChildErrorKind::Io, os_error_text(ec.value())}, n});
  co_return Result<void, PartialWrite>();
}

asio::awaitable<Result<std::size_t, ChildError>> ChildSession::read_some(char* buf, std::size_t size) {
  auto [ec, n] = co_await state_->out.async_read_some(asio::buffer(buf, size), asio::as_tuple(asio::use_awaitable));
  if (n > 0) co_return n;
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return Err(ChildError{ChildErrorKind::Io, os_error_text(ec.value())});
  co_return std::size_t{0};
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string path_of(const std::vector<std::pair<std::string, std::string>>& env) {
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (it->first == "PATH") return it->second;
  }
  return std::string(kDefaultPath);
}

std::optional<std::string> resolve_program(std::string_view program, std::string_view path) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string_view::npos) return std::string(program);
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    std::string_view dir = path.substr(start, colon == std::string_view::npos ? path.npos : colon - start);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    start = colon + 1;
  }
}

std::vector<std::pair<std::string, std::string>> base_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name : {"PATH", "HOME", "LANG", "TZ", "TMPDIR"}) {
    if (const char* v = std::getenv(name)) env.emplace_back(name, v);
  }
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("LC_")) continue;
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

asio::awaitable<Result<ChildOutcome, ChildError>> run_child(ChildSpec spec) {
  if (spec.confinement && !detail::probe_succeeded()) {
    auto probe = co_await run_started(detail::probe_spec());
    const auto* exit = probe ? std::get_if<ChildExit>(&probe.value()) : nullptr;
    if (exit == nullptr || exit->code != 0) {
      co_return Err(ChildError{ChildErrorKind::Spawn, detail::probe_failure_text(probe)});
    }
    detail::remember_probe_success();
  }
  co_return co_await run_started(std::move(spec));
}

namespace {

asio::awaitable<Result<ChildOutcome, ChildError>> run_started(ChildSpec spec) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  const auto start = std::chrono::steady_clock::now();

  auto started = spawn(spec);
  if (!started) co_return Err(std::move(started).error());
  Started s = std::move(started).value();

  RunState state;
  state.reaper.pid = s.pid;
  asio::posix::stream_descriptor pidfd(executor, s.pidfd.release());
  asio::posix::stream_descriptor out(executor, s.out.release());
  std::optional<asio::posix::stream_descriptor> err;
  if (s.err.fd >= 0) err.emplace(executor, s.err.release());
  std::optional<asio::posix::stream_descriptor> result;
  if (s.result.fd >= 0) result.emplace(executor, s.result.release());
  std::optional<asio::local::stream_protocol::socket> in;
  if (s.in.fd >= 0) in.emplace(executor, asio::local::stream_protocol(), s.in.release());

  const std::size_t cap = spec.limits.output_cap_bytes;
  std::optional<Collected> collected;
  if (!spec.time_limit || spec.time_limit->count() > 0) {
    asio::steady_timer timer(executor);
    const auto limit = spec.time_limit.value_or(kNoLimit);
    const auto max_left = std::chrono::steady_clock::time_point::max() - start;
    timer.expires_at(limit >= max_left ? start + kNoLimit
                                       : start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
    auto work = collect_all(out, err, result, in, spec.stdin_data, pidfd, cap, state);
    // A cancelled wait gives its error code rather than throwing it.
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto raced = co_await (std::move(work) || std::move(wait));
    if (raced.index() == 0) collected.emplace(std::move(std::get<0>(raced)));
  }
  if (!collected) {
    state.reaper.kill_group();
    if (!state.reaper.reaped) state.reaper.collect();
    co_return ChildOutcome(ChildExpired{});
  }
  auto& [o, e, r, w] = *collected;
  if (state.over_cap) {
    state.reaper.kill_group();
    if (!state.reaper.reaped) state.reaper.collect();
    co_return Err(ChildError{ChildErrorKind::Io,
                             "output exceeded the limit of " + std::to_string(cap) + " bytes per stream"});
  }
  for (const Result<std::string, int>* bytes : {&o, &e, &r}) {
    if (!*bytes) co_return Err(ChildError{ChildErrorKind::Io, os_error_text(bytes->error())});
  }
  if (!w) co_return Err(ChildError{ChildErrorKind::Io, os_error_text(w.error())});
  const int status = *w;
  ChildExit exit;
  exit.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // bwrap passes on a death by signal N as the status 128 + N.
  if (spec.confinement && exit.code > 128 && exit.code <= 128 + 64) exit.code = -1;
  exit.out = std::move(o).value();
  exit.err = std::move(e).value();
  exit.result = std::move(r).value();
  co_return ChildOutcome(std::move(exit));
}

}  // namespace

}  // namespace quorvel::common::process
