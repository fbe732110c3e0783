// The stdio client transport against a scripted python3 peer
// (tests/python/mcp/mcp_peer.py): the frames it writes, a whole session,
// the broken transport after an abandoned exchange, and children that end
// with their client whatever they do.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/clock.hpp"
#include "core/value/json.hpp"
#include "mcp/client/client.hpp"
#include "mcp/transport/stdio_transport.hpp"

namespace {

namespace asio = boost::asio;
namespace json = quorvel::core::json;
using quorvel::Result;
using quorvel::common::async::ManualClock;
using quorvel::core::Value;
using quorvel::mcp::McpClient;
using quorvel::mcp::McpClientOptions;
using quorvel::mcp::McpError;
using quorvel::mcp::McpTask;
using quorvel::mcp::StdioTransport;
using quorvel::mcp::StdioTransportOptions;

// An absolute path: open() refuses a bare name or a relative path, as
// ARefusedCommandStartsNoProcess checks.
constexpr const char* kPython = "/usr/bin/python3";

// Passes the script and the scenario as arguments to the interpreter. A failed open is recorded
// and gives null, since EXPECT_TRUE does not leave the function.
std::shared_ptr<StdioTransport> open_peer(asio::io_context& io, const std::string& scenario,
                                          StdioTransportOptions options = {}) {
  auto opened = StdioTransport::open(io.get_executor(), kPython, {QUORVEL_MCP_PEER, scenario}, std::move(options));
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_string());
  return opened ? *opened : nullptr;
}

// Drives one task to its end on the calling thread. The io_context must have no other lasting
// work, or run() would not return. The result is taken out unchecked, which relies on the task
// having finished by then.
template <class T>
Result<T, McpError> run(asio::io_context& io, McpTask<T> task) {
  std::optional<Result<T, McpError>> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); }, asio::detached);
  // An io_context that ran out of work stays stopped. Without the restart a second call on the
  // same one would return at once and leave `out` empty.
  io.restart();
  io.run();
  return std::move(*out);
}

// Signal 0 delivers nothing and just checks that the process exists. A child that has died but was
// not waited for still exists, so ESRCH proves that it was reaped too.
bool gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Our children as the kernel lists them.
std::string children() {
  // The kernel lists children under the thread that created them, so the lists of the process's
  // threads are joined. The text is meant for comparing before and after.
  std::string all;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    all += std::string(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

TEST(StdioTransport, WritesExactFramesAndReadsReplies) {
  asio::io_context io;
  auto transport = open_peer(io, "capture");
  ASSERT_TRUE(transport);
  auto reply = run(io, transport->send(R"({"jsonrpc":"2.0","method":"ping","id":1})"));
  ASSERT_TRUE(reply) << reply.error().to_string();
  auto raw = json::read(*reply);
  ASSERT_TRUE(raw);
  // The capture scenario sends back the bytes it received as result.raw, so the frame is checked
  // as it arrived at the peer.
  const std::string frame = raw->as_object()->get("result")->as_object()->get("raw")->as_string()->str();
  EXPECT_EQ(frame, "Content-Length: 40\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}");
  EXPECT_EQ(frame.size(), 62U);
  EXPECT_TRUE(run(io, transport->close()));
}

TEST(StdioTransport, AWholeSessionThroughTheClient) {
  asio::io_context io;
  auto transport = open_peer(io, "serve");
  ASSERT_TRUE(transport);
  // Taken before the close, after which the transport reports -1.
  const int pid = transport->pid();
  McpClient client(transport);
  auto info = run(io, client.initialize());
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->name, "peer");
  EXPECT_TRUE(info->capabilities.tools.has_value());
  auto tools = run(io, client.list_tools());
  ASSERT_TRUE(tools);
  ASSERT_EQ(tools->size(), 1U);
  EXPECT_EQ((*tools)[0].name, "echo");
  auto called = run(io, client.call_tool("echo", *json::read(R"({"a":1})")));
  ASSERT_TRUE(called);
  // The tool's arguments come back as JSON text inside a string, hence the escaped quotes.
  EXPECT_EQ(json::write(*called), R"({"content":[{"text":"{\"a\":1}","type":"text"}],"isError":false})");
  auto missing = run(io, client.call_tool("nope", Value()));
  EXPECT_EQ(missing.error().to_string(), "MCP tool not found: nope: no such tool");
  // A notification the server never answers does not hold up the next
  // exchange's own reply.
  EXPECT_TRUE(run(io, transport->send_one_way(R"({"jsonrpc":"2.0","method":"notifications/x"})")));
  auto resources = run(io, client.list_resources());
  ASSERT_TRUE(resources);
  EXPECT_EQ(resources->at(0).uri, "mem://a");
  auto read = run(io, client.read_resource("mem://a"));
  EXPECT_EQ(json::write(*read), R"({"contents":[{"text":"A","uri":"mem://a"}]})");
  EXPECT_TRUE(run(io, client.ping()));
  EXPECT_TRUE(run(io, client.close()));
  // Holds right after close() has completed, with no wait in between, so closing includes reaping
  // the child.
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(transport->pid(), -1);
  EXPECT_EQ(run(io, client.ping()).error(), McpError::connection("stdio transport is closed"));
}

TEST(StdioTransport, RefusesAnUnsupportedVersionAndADeadPeer) {
  asio::io_context io;
  auto transport = open_peer(io, "version=2025-06-19");
  McpClient client(transport);
  EXPECT_EQ(run(io, client.initialize()).error().to_string(),
            "MCP protocol error: server negotiated unsupported protocolVersion '2025-06-19'; this client supports: "
            "2024-11-05, 2025-03-26, 2025-06-18");
  run(io, client.close());

  auto dead = open_peer(io, "exit");
  auto reply = run(io, dead->send(R"({"jsonrpc":"2.0","method":"ping","id":1})"));
  ASSERT_FALSE(reply);
  const std::string text = reply.error().to_string();
  // Which error appears depends on timing. If the peer has already exited the write fails; if the
  // write still lands in the pipe, the read of the reply meets end of file. The rfind at position
  // 0 tests for a prefix, as the rest of that message varies.
  EXPECT_TRUE(text == "MCP connection error: EOF while reading headers" ||
              text.rfind("MCP connection error: failed to write header: ", 0) == 0)
      << text;
  run(io, dead->close());
}

TEST(StdioTransportSecurity, ARefusedCommandStartsNoProcess) {
  asio::io_context io;
  const std::string before = children();
  auto opened = StdioTransport::open(io.get_executor(), "bash", {"-c", "true"});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), McpError::Kind::Transport);
  auto relative = StdioTransport::open(io.get_executor(), "./python3", {});
  ASSERT_FALSE(relative);
  // An error alone would not show that nothing was started, so the kernel's list of children must
  // be the same as before both attempts.
  EXPECT_EQ(children(), before);
}

TEST(StdioTransportSecurity, AnAbandonedExchangeBreaksTheTransport) {
  ManualClock clock;
  asio::io_context io;
  auto transport = open_peer(io, "slow=0.3");
  // The timeout runs on the manual clock, so it expires when the test advances the time and not by
  // waiting.
  McpClient client(transport, McpClientOptions{.timeout = std::chrono::seconds(1), .clock = &clock});
  std::optional<Result<void, McpError>> first;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { first.emplace(co_await client.ping()); }, asio::detached);
  // Starts the ping without blocking, so that its deadline is set from the current time. If the
  // clock moved first, the deadline would lie a second further off and the advance would not reach
  // it.
  io.poll();
  clock.advance(std::chrono::seconds(1));
  while (!first) io.run_one();
  EXPECT_EQ(first->error(), McpError::timeout(1000));
  EXPECT_TRUE(transport->broken());
  // The late reply to the ping is on its way; the next exchange never reads
  // it as its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Goes through the transport directly, which shows that the refusal comes from the transport and
  // not from the client above it.
  auto next = run(io, transport->send(R"({"jsonrpc":"2.0","method":"tools/list","id":2})"));
  ASSERT_FALSE(next) << "read as its own: " << *next;
  EXPECT_EQ(next.error(),
            McpError::connection("stdio transport is broken: an earlier exchange was abandoned before its reply was "
                                 "read; open a new client"));
  EXPECT_TRUE(run(io, transport->close()));
}

TEST(StdioTransportSecurity, AStubbornPeerIsTerminatedThenKilledAndReaped) {
  ManualClock clock;
  asio::io_context io;
  // Keeps run() from returning while nothing is pending, since this test posts its work from
  // another thread in several steps.
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  StdioTransportOptions options;
  options.clock = &clock;
  auto transport = open_peer(io, "stubborn", std::move(options));
  ASSERT_TRUE(transport);
  const int pid = transport->pid();
  // Its answer says SIGTERM is ignored by now.
  std::atomic<bool> ready{false};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await transport->send(R"({"jsonrpc":"2.0","method":"ping","id":1})");
        EXPECT_TRUE(r);
        ready = true;
      },
      asio::detached);
  while (!ready.load()) std::this_thread::yield();
  std::atomic<bool> closed{false};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        (void)co_await transport->close();
        closed = true;
      },
      asio::detached);
  // The first grace period: the closed input is ignored.
  while (clock.sleepers() == 0) std::this_thread::yield();
  // Real time for the peer to exit if it were going to, while the manual clock stands still.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(gone(pid));
  // Ends the grace period. The wait for a sleeper above has to come first: time advanced before
  // the sleep is registered would not count towards it.
  clock.advance(std::chrono::seconds(5));
  // The second: SIGTERM is trapped.
  while (clock.sleepers() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(gone(pid));
  // close() must not report completion while the child is still alive.
  EXPECT_FALSE(closed.load());
  clock.advance(std::chrono::seconds(5));
  while (!closed.load()) std::this_thread::yield();
  EXPECT_TRUE(gone(pid));
  // Without dropping the guard first, run() would keep waiting and the join would not return.
  work.reset();
  runner.join();
}

TEST(StdioTransportSecurity, HundredClientsLeaveNoChildBehind) {
  asio::io_context io;
  const std::string before = children();
  std::vector<int> pids;
  for (int i = 0; i < 100; ++i) {
    auto transport = open_peer(io, i % 2 == 0 ? "serve" : "stubborn");
    ASSERT_TRUE(transport);
    pids.push_back(transport->pid());
    // Even rounds close in an orderly way; odd ones let the last reference go at the end of the
    // loop body.
    if (i % 2 == 0) {
      McpClient client(transport);
      ASSERT_TRUE(run(io, client.ping()));
      ASSERT_TRUE(run(io, client.close()));
    }
    // The stubborn half is dropped without close: killed and reaped.
  }
  // The last round is a dropped stubborn peer and the io_context is not run after it, so the drop
  // itself has to kill and reap the child.
  for (int pid : pids) EXPECT_TRUE(gone(pid)) << pid;
  EXPECT_EQ(children(), before);
}

}  // namespace
