// The hardened child run: no shell, exactly the given environment, no
// inherited descriptors, limits in force, the deadline and the output cap
// ending the whole process group, and a dropped run killing its child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/clock.hpp"
#include "common/process/child_process.hpp"

namespace {

namespace process = quorvel::common::process;
using process::ChildExit;
using process::ChildSpec;

using Outcome = quorvel::Result<process::ChildOutcome, process::ChildError>;

Outcome run(ChildSpec spec) {
  boost::asio::io_context io;
  std::optional<Outcome> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await process::run_child(std::move(spec))); },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

ChildSpec sh(std::string script, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  ChildSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(script)};
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  spec.time_limit = limit;
  return spec;
}

ChildExit exited(const Outcome& o) {
  EXPECT_TRUE(o) << (o ? "" : o.error().text);
  if (!o) return {};
  auto* e = std::get_if<ChildExit>(&o.value());
  EXPECT_NE(e, nullptr) << "the run expired";
  return e != nullptr ? *e : ChildExit{};
}

// A zombie counts as gone: only its parent (init here) can reap it.
bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(stat_path.c_str(), "r");
  if (f == nullptr) return false;
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  const std::string text(buf, n);
  const auto paren = text.rfind(')');
  return paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'Z';
}

// A pidfd names one process: opened while it runs, it cannot be mistaken
// for a later process given the same number. -1 when the process is gone.
int watch(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Whether the watched process ends (a zombie counts) within a bound no
// scheduling delay reaches. Only a direct child dies before its reap
// returns; the rest of a killed group acts on its SIGKILL whenever it next
// runs, which on a loaded machine is not at once. Closes `pidfd`.
bool ends(int pidfd) {
  if (pidfd < 0) return true;
  pollfd p{pidfd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 30000);
  } while (n < 0 && errno == EINTR);
  ::close(pidfd);
  return n == 1 && (p.revents & POLLIN) != 0;
}

std::string pid_file() {
  char path[] = "/tmp/quorvel_child_pid_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd >= 0) ::close(fd);
  return path;
}

pid_t read_pid(const std::string& path) {
  long pid = 0;
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
    std::fclose(f);
  }
  ::unlink(path.c_str());
  return static_cast<pid_t>(pid);
}

TEST(ChildRun, ArgumentsReachTheProgramUnexpanded) {
  ChildSpec spec = sh("printf '%s|' \"$@\"");
  spec.args.insert(spec.args.end(), {"x", "$HOME; echo pwned", "a b", "*"});
  EXPECT_EQ(exited(run(spec)).out, "$HOME; echo pwned|a b|*|");
}

TEST(ChildRun, EnvironmentIsExactlyTheGivenPairs) {
  ::setenv("QUORVEL_CHILD_SECRET", "leak", 1);
  ChildSpec spec = sh("env | sort");
  spec.env.emplace_back("A", "1");
  spec.env.emplace_back("A", "2");
  const ChildExit e = exited(run(spec));
  ::unsetenv("QUORVEL_CHILD_SECRET");
  EXPECT_EQ(e.out.find("QUORVEL_CHILD_SECRET"), std::string::npos);
  EXPECT_NE(e.out.find("A=2\n"), std::string::npos) << e.out;
  EXPECT_EQ(e.out.find("A=1\n"), std::string::npos) << e.out;
}

TEST(ChildRun, BaseEnvironmentKeepsOnlyTheFixedNames) {
  ::setenv("QUORVEL_CHILD_SECRET", "leak", 1);
  ::setenv("LC_QUORVEL_TEST", "x", 1);
  auto env = process::base_environment();
  ::unsetenv("QUORVEL_CHILD_SECRET");
  ::unsetenv("LC_QUORVEL_TEST");
  bool lc = false;
  for (const auto& [k, v] : env) {
    EXPECT_NE(k, "QUORVEL_CHILD_SECRET");
    lc = lc || k == "LC_QUORVEL_TEST";
  }
  EXPECT_TRUE(lc);
}

TEST(ChildRun, InheritedDescriptorsAreClosed) {
  // Opened without close-on-exec, as a careless library would.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 200), 200);
  ::close(fd);
  const ChildExit e = exited(run(sh("ls /proc/self/fd")));
  ::close(200);
  EXPECT_EQ(e.out.find("200"), std::string::npos) << e.out;
  int count = 0;
  for (char c : e.out) count += c == '\n';
  // 0, 1, 2 and the one ls opens to list the directory.
  EXPECT_EQ(count, 4) << e.out;
}

TEST(ChildRun, LimitsAndPrivilegeFlagsAreSet) {
  ChildSpec spec = sh("ulimit -v; ulimit -f; ulimit -t; grep NoNewPrivs /proc/self/status");
  spec.limits.address_space_bytes = 1ULL << 30;
  spec.limits.file_size_bytes = 1 << 20;
  spec.limits.cpu_seconds = 7;
  const ChildExit e = exited(run(spec));
  // ulimit -f counts 512-byte blocks in dash.
  EXPECT_EQ(e.out.substr(0, e.out.find("NoNewPrivs")), "1048576\n2048\n7\n");
  EXPECT_NE(e.out.find("NoNewPrivs:\t1"), std::string::npos) << e.out;
}

TEST(ChildRun, OwnProcessGroup) {
  const ChildExit e = exited(run(sh("echo $$; ps -o pgid= -p $$")));
  const auto nl = e.out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(std::stol(e.out.substr(0, nl)), std::stol(e.out.substr(nl + 1)));
}

TEST(ChildRun, InputIsWrittenWhileOutputsAreRead) {
  // Far beyond a pipe's capacity both ways: writing first, or reading one
  // stream only, would deadlock.
  ChildSpec spec = sh("cat; cat /dev/null >&2");
  spec.stdin_data = std::string(8 << 20, 'x');
  spec.capture_stderr = true;
  const ChildExit e = exited(run(spec));
  EXPECT_EQ(e.out.size(), 8u << 20);
}

TEST(ChildRun, ExitStatusAndSignal) {
  EXPECT_EQ(exited(run(sh("exit 3"))).code, 3);
  EXPECT_EQ(exited(run(sh("kill -9 $$"))).code, -1);
}

TEST(ChildRun, DeadlineKillsTheWholeGroup) {
  // The background sleep keeps stdout open; only a group kill ends it.
  const std::string file = pid_file();
  auto o = run(sh("sleep 60 & echo $! > " + file + "; sleep 60", std::chrono::milliseconds(500)));
  ASSERT_TRUE(o);
  EXPECT_TRUE(std::holds_alternative<process::ChildExpired>(o.value()));
  const pid_t left = read_pid(file);
  ASSERT_GT(left, 0);
  EXPECT_TRUE(ends(watch(left)));
}

TEST(ChildRun, LeaderExitTakesItsGroupAlong) {
  // A child that leaves a process behind in its group returns at once, and
  // what it left is gone.
  const auto start = std::chrono::steady_clock::now();
  const ChildExit e = exited(run(sh("sleep 60 >/dev/null 2>&1 & echo $!")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  const pid_t left = static_cast<pid_t>(std::stol(e.out));
  EXPECT_TRUE(ends(watch(left)));
}

TEST(ChildRun, BackToBackRunsOnOneContextEachWaitForTheirExit) {
  // The second run's pidfd reuses the number of the first one's; a
  // readiness left over from the first must not end the second's wait.
  boost::asio::io_context io;
  std::vector<std::string> outs;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 20; ++i) {
          (void)co_await process::run_child(sh("true"));
          auto o = co_await process::run_child(sh("sleep 0.05; echo ok"));
          auto* e = o ? std::get_if<ChildExit>(&o.value()) : nullptr;
          outs.push_back(e != nullptr ? e->out + std::to_string(e->code) : "no exit");
        }
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(outs, std::vector<std::string>(20, "ok\n0"));
}

TEST(ChildRun, ZeroLimitExpiresAtOnce) {
  auto o = run(sh("echo hi", std::chrono::milliseconds(0)));
  ASSERT_TRUE(o);
  EXPECT_TRUE(std::holds_alternative<process::ChildExpired>(o.value()));
}

TEST(ChildRun, OutputPastTheCapFailsAndKills) {
  ChildSpec spec = sh("yes");
  spec.limits.output_cap_bytes = 1 << 20;
  auto o = run(spec);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().kind, process::ChildErrorKind::Io);
  EXPECT_NE(o.error().text.find("1048576"), std::string::npos) << o.error().text;
}

TEST(ChildRun, StartFailures) {
  ChildSpec missing = sh("true");
  missing.program = "no-such-program-quorvel";
  auto a = run(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, process::ChildErrorKind::Spawn);
  EXPECT_EQ(a.error().text, "No such file or directory (os error 2)");
  ChildSpec dir = sh("true");
  dir.working_dir = "/no/such/dir/quorvel";
  auto b = run(dir);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, process::ChildErrorKind::Spawn);
}

TEST(ChildRun, DroppedRunKillsItsChild) {
  const std::string file = pid_file();
  {
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [spec = sh("echo $$ > " + file + "; exec sleep 60")]() mutable -> boost::asio::awaitable<void> {
          (void)co_await process::run_child(std::move(spec));
        },
        boost::asio::detached);
    // Run until the child has written its pid, then drop everything.
    for (int i = 0; i < 500; ++i) {
      io.run_for(std::chrono::milliseconds(10));
      struct stat st {};
      if (::stat(file.c_str(), &st) == 0 && st.st_size > 0) break;
    }
  }
  const pid_t pid = read_pid(file);
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(alive(pid));
}

TEST(ChildRun, ResolveProgramSearchesThePath) {
  EXPECT_EQ(process::resolve_program("sh", "/nonexistent:/bin"), "/bin/sh");
  EXPECT_EQ(process::resolve_program("sh", "/nonexistent"), std::nullopt);
  EXPECT_EQ(process::resolve_program("./x/y", "/bin"), "./x/y");
}

}  // namespace

// The streaming mode: request and response over the open pipes.
std::string read_until(boost::asio::io_context& io, process::ChildSession& session, std::string_view marker) {
  std::string got;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        char buf[4096];
        while (got.find(marker) == std::string::npos) {
          auto n = co_await session.read_some(buf, sizeof buf);
          if (!n || *n == 0) break;
          got.append(buf, *n);
        }
        done = true;
      },
      boost::asio::detached);
  for (int i = 0; i < 2000 && !done; ++i) io.run_for(std::chrono::milliseconds(10));
  io.restart();
  return got;
}

void write_all(boost::asio::io_context& io, process::ChildSession& session, std::string data) {
  bool ok = false;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { ok = static_cast<bool>(co_await session.write(std::move(data))); },
      boost::asio::detached);
  io.run();
  io.restart();
  EXPECT_TRUE(ok);
}

TEST(ChildSession, ExchangesOverOpenPipesWithOnlyTheThreeStreams) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 201), 201);
  ::close(fd);
  boost::asio::io_context io;
  auto session = process::ChildSession::start(sh("ls /proc/self/fd; echo ready; exec cat"), io.get_executor());
  ::close(201);
  ASSERT_TRUE(session) << session.error().text;
  const std::string listing = read_until(io, **session, "ready\n");
  int count = 0;
  for (char c : listing) count += c == '\n';
  EXPECT_EQ(count, 5) << listing;  // 0, 1, 2, ls's own, "ready"
  for (const char* line : {"one\n", "two\n"}) {
    write_all(io, **session, line);
    EXPECT_EQ(read_until(io, **session, line), line);
  }
}

// Ending a session gently: closed input first, then SIGTERM, each with its
// deadline on a manual clock, the reap when the child exits.
TEST(ChildSession, ClosedInputThenTerminationEndTheChild) {
  quorvel::common::async::ManualClock clock;
  boost::asio::io_context io;
  auto wait = [&](process::ChildSession& s) {
    std::optional<bool> exited;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          exited = co_await s.wait_exit(clock, clock.deadline_after(std::chrono::seconds(5)));
        },
        boost::asio::detached);
    for (int i = 0; i < 2000 && !exited; ++i) {
      io.run_for(std::chrono::milliseconds(10));
      if (i == 50) clock.advance(std::chrono::seconds(5));
    }
    io.restart();
    return exited;
  };
  auto reader = process::ChildSession::start(sh("exec cat"), io.get_executor());
  ASSERT_TRUE(reader) << reader.error().text;
  (*reader)->close_input();
  EXPECT_EQ(wait(**reader), std::optional<bool>(true));
  EXPECT_TRUE((*reader)->reaped());

  auto stubborn = process::ChildSession::start(sh("trap '' TERM; echo up; while :; do sleep 1; done"),
                                               io.get_executor());
  ASSERT_TRUE(stubborn) << stubborn.error().text;
  EXPECT_EQ(read_until(io, **stubborn, "up\n"), "up\n");
  (*stubborn)->close_input();
  EXPECT_EQ(wait(**stubborn), std::optional<bool>(false));
  (*stubborn)->terminate_group();
  EXPECT_EQ(wait(**stubborn), std::optional<bool>(false));
  const pid_t pid = (*stubborn)->pid();
  (*stubborn)->kill_group();
  EXPECT_EQ(wait(**stubborn), std::optional<bool>(true));
  EXPECT_FALSE(alive(pid));
}

TEST(ChildSession, DroppedSessionKillsAndReapsTheGroup) {
  const std::string leader_file = pid_file();
  const std::string member_file = pid_file();
  pid_t session_pid = 0;
  pid_t member = 0;
  int member_fd = -1;
  {
    boost::asio::io_context io;
    auto session = process::ChildSession::start(
        sh("echo $$ > " + leader_file + "; sleep 120 & echo $! > " + member_file + "; echo up; wait"),
        io.get_executor());
    ASSERT_TRUE(session) << session.error().text;
    session_pid = (*session)->pid();
    EXPECT_EQ(read_until(io, **session, "up\n"), "up\n");
    member = read_pid(member_file);
    ASSERT_GT(member, 0);
    member_fd = watch(member);
    ASSERT_GE(member_fd, 0) << "the member ended before the session was dropped";
    // A read is pending when everything is dropped.
    boost::asio::co_spawn(
        io,
        [s = session->get()]() -> boost::asio::awaitable<void> {
          char buf[16];
          (void)co_await s->read_some(buf, sizeof buf);
        },
        boost::asio::detached);
    io.run_for(std::chrono::milliseconds(20));
  }
  const pid_t leader = read_pid(leader_file);
  EXPECT_EQ(leader, session_pid);
  // Reaped, not merely killed, by the time the drop returns: this process
  // has no child left to wait for.
  errno = 0;
  EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(ends(member_fd));
}

TEST(ChildSession, StartFailureNamesTheSystemError) {
  boost::asio::io_context io;
  ChildSpec spec;
  spec.program = "no-such-program-quorvel";
  spec.env = {{"PATH", "/usr/bin:/bin"}};
  auto session = process::ChildSession::start(spec, io.get_executor());
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().text, "No such file or directory (os error 2)");
}

namespace {

// --- the result channel and confinement ---------------------------------------

ChildSpec confined(std::string script, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  ChildSpec spec = sh(std::move(script), limit);
  spec.confinement = process::ChildConfinement{};
  return spec;
}

TEST(ChildRun, ResultChannelIsApartFromStandardOutput) {
  for (bool confine : {false, true}) {
    ChildSpec spec = confine ? confined("echo out; printf 'res' >&$QUORVEL_RESULT_FD; ls /proc/self/fd | wc -l")
                             : sh("echo out; printf 'res' >&$QUORVEL_RESULT_FD; ls /proc/self/fd | wc -l");
    spec.result_channel = true;
    // A pair of the same name from the caller does not move the channel.
    spec.env.emplace_back("QUORVEL_RESULT_FD", "9");
    const ChildExit e = exited(run(spec));
    // 0, 1, 2, the channel and the directory ls reads.
    EXPECT_EQ(e.out, "out\n5\n") << confine << " code " << e.code << " err " << e.err;
    EXPECT_EQ(e.result, "res") << confine;
  }
  EXPECT_EQ(exited(run(sh("printf x >&3 2>/dev/null; echo $?"))).out, "2\n");
}

TEST(ChildRun, ConfinedViewAndIdentity) {
  const std::string host_file = pid_file();  // a 0600 file of this user in /tmp
  const std::string root = ::geteuid() == 0 ? "65534\n" : std::to_string(::geteuid()) + "\n";
  struct Case {
    std::string script;
    std::string expected;
  } cases[] = {
      // Its own PID namespace: the sandbox's init and the shell.
      {"echo $$", "2\n"},
      {"id -u", root},
      {"test -e " + host_file + " && echo seen || echo unseen", "unseen\n"},
      {"cat /etc/hostname 2>/dev/null || echo unseen", "unseen\n"},
      // A loopback of its own, the one interface.
      {"grep -c : /proc/net/dev", "1\n"},
      {"pwd; echo $TMPDIR; echo x > f && cat f", "/tmp\n/tmp\nx\n"},
      // Nothing of the root but the system's directories and the sandbox's own.
      {"ls / | grep -cvxE 'bin|dev|etc|lib|lib32|lib64|libx32|proc|sbin|tmp|usr'", "0\n"},
      {"ls /etc | grep -cvxE 'alternatives|ld.so.cache|ld.so.conf|ld.so.conf.d|localtime|timezone'", "0\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exited(run(confined(c.script))).out, c.expected) << c.script;
  }
  ::unlink(host_file.c_str());
}

TEST(ChildRun, ConfinedCopiesAndPaths) {
  char dir[] = "/tmp/quorvel_confined_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string base = dir;
  const std::string copied = base + "/script", shown = base + "/shown", work = base + "/work";
  for (const auto& [path, text] : {std::pair{copied, "copied"}, std::pair{shown, "shown"}}) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    ::chmod(path.c_str(), 0600);
  }
  ::mkdir(work.c_str(), 0777);
  ::chmod(work.c_str(), 0777);
  ChildSpec spec = confined("cat " + copied + "; echo; echo made > out; pwd; cat " + shown + " || echo hidden");
  spec.working_dir = work;
  spec.confinement->copied_files = {copied};
  const ChildExit e = exited(run(spec));
  // A 0600 file is handed in whoever the child is; the working directory
  // is shown writable; a file only named nowhere stays out.
  EXPECT_EQ(e.out, "copied\n" + work + "\nhidden\n");
  EXPECT_EQ(exited(run(sh("cat " + work + "/out"))).out, "made\n");
  std::filesystem::remove_all(base);
}

TEST(ChildRun, ConfinedExitStatusesAndStartFailures) {
  EXPECT_EQ(exited(run(confined("exit 3"))).code, 3);
  EXPECT_EQ(exited(run(confined("exit 200"))).code, 200);
  EXPECT_EQ(exited(run(confined("kill -9 $$"))).code, -1);
  ChildSpec dir = confined("true");
  dir.working_dir = "/no/such/dir/quorvel";
  auto b = run(dir);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text, "No such file or directory (os error 2)");
  ChildSpec missing = confined("true");
  missing.program = "no-such-program-quorvel";
  auto a = run(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text, "No such file or directory (os error 2)");
}

TEST(ChildRun, ConfinedDeadlineEndsTheNamespace) {
  // A grandchild in a session of its own, beyond any group kill.
  const std::string tag = "301." + std::to_string(::getpid());
  auto o = run(confined("setsid sleep " + tag + " & sleep 60", std::chrono::milliseconds(500)));
  ASSERT_TRUE(o);
  EXPECT_TRUE(std::holds_alternative<process::ChildExpired>(o.value()));
  bool gone = false;
  for (int i = 0; i < 600 && !gone; ++i) {
    // Anchored, so the shell running pgrep does not match.
    gone = std::system(("pgrep -f '^sleep " + tag + "$' > /dev/null").c_str()) != 0;
    if (!gone) ::usleep(50000);
  }
  EXPECT_TRUE(gone);
}

TEST(ChildSession, RefusesConfinementAndResultChannel) {
  boost::asio::io_context io;
  ChildSpec spec = confined("cat");
  EXPECT_FALSE(process::ChildSession::start(spec, io.get_executor()));
  spec.confinement.reset();
  spec.result_channel = true;
  EXPECT_FALSE(process::ChildSession::start(spec, io.get_executor()));
}

}  // namespace
