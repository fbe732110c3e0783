// Waiting nodes of a run driven on a calling thread's own loop (the way a
// blocking run from Python goes): their requests complete on that loop, the
// run's level workers are never needed, the kept-alive connection the run
// leaves ties nothing to the loop, and other loops on other threads reuse it.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/node/node_registry.hpp"
#include "core/runtime/execute_opts.hpp"
#include "core/runtime/in_flight.hpp"
#include "core/runtime/run_handles.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "nodes/http/http_nodes.hpp"
#include "net/support/fake_http_server.hpp"

namespace {

namespace asio = boost::asio;
namespace core = quorvel::core;
using core::Runtime;
using core::Value;
using core::ValueMap;
using quorvel::net::testing::FakeHttpServer;
using quorvel::net::testing::Reply;
using namespace std::chrono_literals;

asio::awaitable<void> store_run(asio::awaitable<Runtime::RunResult> run, std::optional<Runtime::RunResult>& out) {
  out.emplace(co_await std::move(run));
}

// Reads every request and answers none: a connection stays open until its
// client closes it, which the server then closes too. open() counts the
// connections still open, so a stopped request's socket left open by the
// client shows.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 512) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentServer() {
    stop_.store(true);
    thread_.join();
    ::close(listener_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hang"; }
  int open() const { return open_.load(); }
  int accepted() const { return accepted_.load(); }

 private:
  void serve() {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    char buf[4096];
    while (!stop_.load()) {
      if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
      for (std::size_t i = fds.size(); i-- > 1;) {
        if (fds[i].revents == 0) continue;
        if (::recv(fds[i].fd, buf, sizeof buf, 0) > 0) continue;
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        open_.fetch_sub(1);
      }
      if ((fds[0].revents & POLLIN) != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          fds.push_back({fd, POLLIN, 0});
          open_.fetch_add(1);
          accepted_.fetch_add(1);
        }
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<int> accepted_{0};
};

class CallerLoopWaitsTest : public ::testing::Test {
 protected:
  CallerLoopWaitsTest() {
    auto reg = std::make_shared<core::NodeRegistry>();
    quorvel::nodes::http::register_http_nodes(*reg);
    registry = std::move(reg);
    runtime = std::make_unique<Runtime>(core::RuntimeConfig{}, registry);
  }

  std::shared_ptr<const core::Workflow> requests(int n) {
    core::WorkflowBuilder b;
    for (int i = 0; i < n; ++i) b.add_node("HTTPRequestNode", "get" + std::to_string(i), {{"max_retries", Value(0)}});
    auto wf = b.build(*registry);
    EXPECT_TRUE(wf.ok()) << (wf.ok() ? "" : wf.error().to_string());
    return wf.ok() ? *wf : nullptr;
  }

  // One run on `io`, driven by this thread, with level workers no thread
  // ever runs: a run that handed anything to them would never end. True
  // once the run succeeded and `io` ran out of work: a connection left
  // registered on it, or a timer still armed, would keep it running.
  ::testing::AssertionResult run_here(asio::io_context& io, std::shared_ptr<const core::Workflow> wf,
                                      const std::string& path) {
    core::RunHandles handles;
    handles.level_workers = never_run.get_executor();
    std::optional<Runtime::RunResult> result;
    asio::co_spawn(io, store_run(runtime->execute(std::move(wf), ValueMap{{"url", Value(server.url(path))}}, handles),
                                 result),
                   asio::detached);
    io.restart();
    io.run_for(30s);
    if (!result) return ::testing::AssertionFailure() << "the run did not end";
    if (!result->ok()) return ::testing::AssertionFailure() << result->error().to_string();
    if (!io.stopped()) return ::testing::AssertionFailure() << "the loop still has work after the run";
    for (const auto& [node, outputs] : (*result)->results) {
      const Value* status = outputs.get("status_code");
      if (status == nullptr || *status != Value(std::int64_t{200})) {
        return ::testing::AssertionFailure() << node << " did not get 200";
      }
    }
    return ::testing::AssertionSuccess();
  }

  // The runtime's in-flight runs.
  std::size_t in_flight() const { return runtime->in_flight().size(); }

  FakeHttpServer server;
  std::shared_ptr<const core::NodeRegistry> registry;
  std::unique_ptr<Runtime> runtime;
  asio::io_context never_run;
};

TEST_F(CallerLoopWaitsTest, RequestsCompleteOnTheCallingLoopAndItsIdleConnectionTiesNothing) {
  auto one = requests(1);
  ASSERT_NE(one, nullptr);
  asio::io_context mine;
  ASSERT_TRUE(run_here(mine, one, "/a"));
  // Another thread's loop takes the connection `mine` left, while `mine` is
  // not run; then `mine` takes it back.
  std::thread other([&] {
    asio::io_context theirs;
    EXPECT_TRUE(run_here(theirs, one, "/b"));
  });
  other.join();  // its loop is gone with the thread
  ASSERT_TRUE(run_here(mine, one, "/c"));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) EXPECT_EQ(r.remote_port, seen[0].remote_port) << r.target;
  EXPECT_EQ(never_run.poll(), 0u);
}

// A level of waiting nodes on one calling thread waits for all of them at
// once, not one after another.
TEST_F(CallerLoopWaitsTest, WaitingNodesOfOneLevelWaitTogetherOnTheCallingLoop) {
  Reply slow;
  slow.delay = 400ms;
  server.route("/slow", slow);
  auto four = requests(4);
  ASSERT_NE(four, nullptr);
  asio::io_context mine;
  ASSERT_TRUE(run_here(mine, four, "/slow"));
  EXPECT_EQ(server.max_in_flight(), 4);
  EXPECT_EQ(never_run.poll(), 0u);
}

// A waiting node on the calling thread's loop stopped mid-wait over and
// over, after random delays: cancelled from another thread, by the run's
// time limit, by the node's time limit. Each run ends with its cause, none
// stays in flight, the loop is left with no work, the stopped request's
// connection is closed (the server sees it go), and a plain run still
// works.
TEST_F(CallerLoopWaitsTest, WaitsStoppedMidWayOverAndOverLeaveNothingBehind) {
  SilentServer silent;
  core::RuntimeConfig limited_config;
  limited_config.node_timeout = std::chrono::milliseconds(3);
  Runtime limited(limited_config, registry);
  auto one = requests(1);
  ASSERT_NE(one, nullptr);
  asio::io_context mine;
  ASSERT_TRUE(run_here(mine, one, "/first"));
  std::mt19937 rng(105);
  std::uniform_int_distribution<int> delay_us(0, 2000);
  constexpr int kRuns = 1000;
  int stopped[3] = {0, 0, 0};
  for (int i = 0; i < kRuns; ++i) {
    const int kind = i % 3;
    const auto delay = std::chrono::microseconds(delay_us(rng));
    const ValueMap inputs{{"url", Value(silent.url())}, {"timeout", Value(std::int64_t{60})}};
    core::RunHandles handles;
    handles.level_workers = never_run.get_executor();
    asio::awaitable<Runtime::RunResult> op = [&]() {
      if (kind == 1) {
        core::ExecuteOpts opts;
        opts.time_limit = delay + std::chrono::microseconds(100);
        return runtime->execute_with_opts(one, inputs, opts, handles);
      }
      return (kind == 0 ? *runtime : limited).execute(one, inputs, handles);
    }();
    std::optional<Runtime::RunResult> result;
    asio::co_spawn(mine, store_run(std::move(op), result), asio::detached);
    std::thread canceller;
    if (kind == 0) {
      canceller = std::thread([handles, delay] {
        std::this_thread::sleep_for(delay);
        handles.cancel_with(core::CancelCause::Requested);
      });
    }
    mine.restart();
    mine.run_for(30s);
    if (canceller.joinable()) canceller.join();
    ASSERT_TRUE(result) << "run " << i << " did not end";
    ASSERT_FALSE(result->ok()) << "run " << i << " of kind " << kind << " returned";
    using Kind = core::RuntimeExecutionError::Kind;
    const Kind want[3] = {Kind::Cancelled, Kind::Timeout, Kind::NodeFailed};
    ASSERT_EQ(result->error().kind(), want[kind]) << i << ": " << result->error().to_string();
    ++stopped[kind];
    ASSERT_TRUE(mine.stopped()) << "run " << i << " left work on the loop";
    ASSERT_EQ(in_flight(), 0u) << i;
    ASSERT_EQ(limited.in_flight().size(), 0u) << i;
    if (i % 100 == 99) {
      ASSERT_TRUE(run_here(mine, one, "/next"));
    }
  }
  EXPECT_EQ(stopped[0] + stopped[1] + stopped[2], kRuns);
  ASSERT_TRUE(run_here(mine, one, "/last"));
  // Every stopped request's connection closed (the server saw each go).
  const auto settle_by = std::chrono::steady_clock::now() + 10s;
  while (silent.open() > 0 && std::chrono::steady_clock::now() < settle_by) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(silent.open(), 0) << "of " << silent.accepted() << " accepted";
  EXPECT_GT(silent.accepted(), 0);
  EXPECT_EQ(never_run.poll(), 0u);
}

}  // namespace
