// The executor's MCP tool call over stdio, dropped in the middle of a call:
// the peer's whole process group is killed and reaped, and the next call
// works. The peer is a module started by an allowed launcher ("python3 -m"
// from the directory holding it).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "nodes/enterprise/mcp_tool_call.hpp"

namespace {

namespace ent = quorvel::nodes::enterprise;
using quorvel::core::Value;
using quorvel::core::ValueMap;

// A minimal peer: answers initialize; on tools/call writes its pid, then
// either answers or sleeps, as its argument says.
constexpr const char* kPeer = R"(import json, os, sys, time
def read():
    n = None
    while True:
        line = sys.stdin.buffer.readline()
        if not line:
            return None
        if not line.strip():
            break
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            n = int(v)
    return json.loads(sys.stdin.buffer.read(n))
def send(m):
    b = json.dumps(m).encode()
    sys.stdout.buffer.write(b"Content-Length: %d\r\n\r\n" % len(b) + b)
    sys.stdout.buffer.flush()
while True:
    m = read()
    if m is None:
        break
    if m.get("method") == "initialize":
        send({"jsonrpc": "2.0", "id": m["id"], "result": {"protocolVersion": "2024-11-05"}})
    elif m.get("method") == "tools/call":
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer.pid"), "w") as f:
            f.write(str(os.getpid()))
        if sys.argv[1] == "busy":
            time.sleep(3600)
        send({"jsonrpc": "2.0", "id": m["id"], "result": {"ok": True}})
)";

class McpToolCallDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorvel_mcp_peer_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ + "/quorvel_test_mcp_peer.py") << kPeer;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }
  pid_t peer_pid() const {
    long pid = 0;
    if (FILE* f = std::fopen((dir_ + "/peer.pid").c_str(), "r")) {
      if (std::fscanf(f, "%ld", &pid) != 1) pid = 0;
      std::fclose(f);
    }
    return static_cast<pid_t>(pid);
  }
  std::string dir_;
  std::filesystem::path old_cwd_;
};

TEST_F(McpToolCallDrop, DroppedCallReapsThePeerAndTheNextCallWorks) {
  {
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        []() -> boost::asio::awaitable<void> {
          (void)co_await ent::mcp_tool_caller().call_tool("stdio://python3/-m/quorvel_test_mcp_peer/busy", "t",
                                                               Value(ValueMap{}), 60);
        },
        boost::asio::detached);
    for (int i = 0; i < 1000 && peer_pid() == 0; ++i) io.run_for(std::chrono::milliseconds(10));
    ASSERT_GT(peer_pid(), 0);
  }
  // Reaped: not even a zombie answers a signal.
  EXPECT_NE(::kill(peer_pid(), 0), 0);

  std::optional<quorvel::Result<ent::McpToolCompletion, std::string>> got;
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        got.emplace(co_await ent::mcp_tool_caller().call_tool("stdio:python3/-m/quorvel_test_mcp_peer/answer", "t",
                                                                    Value(ValueMap{}), 30));
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(*got) << got->error();
  const Value* result = std::get_if<Value>(&got->value());
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(*result, Value(ValueMap{{"ok", Value(true)}}));
  EXPECT_NE(::kill(peer_pid(), 0), 0);
}

}  // namespace
