// nats-server for the bus tests.
//
// shared_nats_url() is the server scripts/services.sh starts
// (QUORVEL_TEST_NATS_URL). TestServer runs a private nats-server with
// JetStream, for tests that need their own settings or must stop, freeze or
// kill the server. Without a server binary or URL, tests fail in CI and are
// skipped elsewhere.
#pragma once

#include <gtest/gtest.h>

#include "../common/postgres_env.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves the declaration of environ to the program. start() hands it to posix_spawn, so the
// server inherits the environment of the test process.
extern char** environ;

namespace quorvel::testing {

// An unset variable and one set to an empty string look the same to callers: both give "", which
// QV_REQUIRE_NATS takes as having no server.
inline std::string shared_nats_url() {
  const char* url = std::getenv("QUORVEL_TEST_NATS_URL");
  return url != nullptr ? std::string(url) : std::string();
}

// Tries four fixed directories in order and ignores PATH; the first executable file wins. An empty
// result means not installed, so tests run QV_REQUIRE_NATS_BINARY before they build a TestServer.
inline std::string nats_server_binary() {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/bin", "/usr/local/sbin"}) {
    const std::string path = std::string(dir) + "/nats-server";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Gives the shared server's URL, or ends the test: a failure in CI, a skip
// elsewhere.
#define QV_REQUIRE_NATS(url_var)                                                              \
  std::string url_var = ::quorvel::testing::shared_nats_url();                                \
  if (url_var.empty()) {                                                                      \
    if (::quorvel::testing::in_ci()) FAIL() << "QUORVEL_TEST_NATS_URL is not set in CI"; \
    GTEST_SKIP() << "QUORVEL_TEST_NATS_URL is not set; run `make test` or source "            \
                    "scripts/services.sh and call services_start_nats";                       \
  }

// FAIL and GTEST_SKIP return from the function they stand in, so this belongs directly in a test
// body or another void function.
#define QV_REQUIRE_NATS_BINARY()                                                                 \
  if (::quorvel::testing::nats_server_binary().empty()) {                                        \
    if (::quorvel::testing::in_ci()) FAIL() << "nats-server is not installed in CI";        \
    GTEST_SKIP() << "nats-server is not installed; run scripts/deps.sh";                         \
  }

// Binding with port 0 lets the kernel choose a free port, and getsockname reads the choice back.
// The socket is closed before returning so that the server can bind the number itself.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline bool port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Owns one server process and its temporary directory. The port, store and log path outlive a
// kill, so kill_now() followed by start() brings back the same server with its stored data.
class TestServer {
 public:
  // `config` is the text of a server configuration file ("" for none);
  // `args` are further command-line arguments.
  explicit TestServer(std::string config = {}, std::vector<std::string> args = {})
      : config_(std::move(config)), args_(std::move(args)) {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("qv-nats-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    // Chosen once, not in start(), so url() stays valid across restarts.
    port_ = free_loopback_port();
    start();
  }
  ~TestServer() {
    // The server must be gone before its directory is removed, or it could still write there. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    kill_now();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  bool running() const { return pid_ > 0; }

  // Starts again on the same port and store.
  void start() {
    std::vector<std::string> argv = {nats_server_binary(), "-a", "127.0.0.1", "-p", std::to_string(port_), "-js",
                                     "-sd", (dir_ / "store").string(), "-l", (dir_ / "server.log").string()};
    if (!config_.empty()) {
      const auto path = dir_ / "server.conf";
      std::ofstream(path) << config_;
      argv.push_back("-c");
      argv.push_back(path.string());
    }
    argv.insert(argv.end(), args_.begin(), args_.end());
    std::vector<char*> cargv;
    // cargv points into the strings of argv, so argv must not change from here until the spawn.
    // The closing null pointer marks the end of the list.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    if (::posix_spawn(&pid_, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) {
      // pid_ has no defined value after a failed spawn; -1 makes running() false and
      // signal_and_reap() do nothing.
      pid_ = -1;
      ADD_FAILURE() << "cannot start nats-server";
      return;
    }
    // Polls until the port accepts a connection, sleeping at most 200 times 25 ms, about 5
    // seconds.
    for (int i = 0; i < 200 && !port_open(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  void kill_now() { signal_and_reap(SIGKILL); }
  // SIGSTOP, returning once every thread of the server has stopped (the
  // signal only starts the stop).
  void freeze() const {
    ::kill(pid_, SIGSTOP);
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (int i = 0; i < 2000; ++i) {
      bool all_stopped = true;
      std::error_code ec;
      for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The state letter follows the command name, which stands in parentheses and may hold some
        // itself, hence the search for the last one. In "12 (nats-server) T" it is at index 15,
        // and the state at 17.
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'T') all_stopped = false;
      }
      // If the listing failed, all_stopped proves nothing, so the loop tries again, for about 10
      // seconds in all.
      if (all_stopped && !ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "nats-server did not stop";
  }
  void thaw() const { ::kill(pid_, SIGCONT); }

 private:
  // SIGCONT comes first because a stopped process would not act on signals other than SIGKILL.
  // waitpid blocks until the process has ended, so a later start() does not meet the old one on
  // its port. Resetting pid_ makes a second call, such as the destructor's after kill_now(), a
  // no-op.
  void signal_and_reap(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string config_;
  std::vector<std::string> args_;
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace quorvel::testing
