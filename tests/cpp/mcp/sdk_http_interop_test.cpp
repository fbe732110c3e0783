// Our HTTP transport against a Streamable HTTP server no one here wrote: the
// official TypeScript SDK (@modelcontextprotocol/sdk 1.32.3 on Debian's
// nodejs 20, installed with npm into a folder of its own), served stateful
// (a session id handed out by initialize and required after it), stateless
// (a fresh server per request) and with plain JSON replies. The client
// initializes, lists the tools and calls one. The SDK replies as an event
// stream unless told otherwise and refuses a client that does not accept
// one, so this holds the transport's Accept header, its event-stream reading
// and its session id. Without node or npm the test skips, except under
// CI=true, where it fails.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/async/run_blocking.hpp"
#include "core/value/json.hpp"
#include "mcp/client/client.hpp"
#include "mcp/transport/http_transport.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace quorvel::mcp {
namespace {

namespace asio = boost::asio;

constexpr const char* kSdk = "@modelcontextprotocol/sdk@1.32.3";

constexpr const char* kServer = R"(
import http from "node:http";
import { randomUUID } from "node:crypto";
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { z } from "zod";

const mode = process.argv[2];  // stateful | stateless | json (stateless, plain JSON replies)
function makeServer() {
  const server = new McpServer({ name: "sdk-interop", version: "1.2.3" });
  server.tool("echo", { text: z.string() }, async ({ text }) => ({ content: [{ type: "text", text: `echo: ${text}` }] }));
  return server;
}
function readBody(req) {
  return new Promise((resolve) => {
    let data = "";
    req.on("data", (c) => (data += c));
    req.on("end", () => resolve(data ? JSON.parse(data) : undefined));
  });
}
let shared = null;
if (mode === "stateful") {
  shared = new StreamableHTTPServerTransport({ sessionIdGenerator: () => randomUUID() });
  await makeServer().connect(shared);
}
const httpServer = http.createServer(async (req, res) => {
  const body = await readBody(req);
  if (shared) return shared.handleRequest(req, res, body);
  const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined, enableJsonResponse: mode === "json" });
  const server = makeServer();
  res.on("close", () => { transport.close(); server.close(); });
  await server.connect(transport);
  await transport.handleRequest(req, res, body);
});
httpServer.listen(0, "127.0.0.1", () => console.log(`port ${httpServer.address().port}`));
)";

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

// The SDK server of one mode, on a loopback port it picks; stopped and
// reaped with the object.
class SdkServer {
 public:
  SdkServer(const std::string& script, const std::string& mode) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> args = {"node", script, mode};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 30000) == 1) {
      char buf[256];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.starts_with("port ")) port_ = std::atoi(line.c_str() + 5);
  }
  ~SdkServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

TEST(McpSdkHttpInterop, InitializeListAndCallAgainstTheOfficialServer) {
  if (!on_path("node") || !on_path("npm")) {
    if (in_ci()) FAIL() << "node and npm are needed in CI";
    GTEST_SKIP() << "node and npm are needed";
  }
  testing::TempDir dir;
  const std::string folder = dir.file("");
  const std::string install = "timeout 300 npm install --no-audit --no-fund --prefix '" + folder + "' " + kSdk + " > '" + folder +
                              "/npm.log' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << "npm install " << kSdk << " failed; see " << folder << "/npm.log";
  const std::string script = folder + "/server.mjs";
  std::ofstream(script) << kServer;

  for (const std::string mode : {"stateful", "stateless", "json"}) {
    SCOPED_TRACE(mode);
    SdkServer server(script, mode);
    ASSERT_GT(server.port(), 0) << "the SDK server did not start";
    asio::io_context io;
    McpClient client(HttpTransport::create(io, "http://127.0.0.1:" + std::to_string(server.port()) + "/mcp"));
    auto info = common::async::run_blocking(io, client.initialize());
    ASSERT_TRUE(info) << info.error().to_string();
    EXPECT_EQ(info->name, "sdk-interop");
    EXPECT_EQ(info->version, "1.2.3");
    io.restart();
    auto tools = common::async::run_blocking(io, client.list_tools());
    ASSERT_TRUE(tools) << tools.error().to_string();
    ASSERT_EQ(tools->size(), 1u);
    EXPECT_EQ((*tools)[0].name, "echo");
    io.restart();
    auto args = core::json::read(R"({"text":"hi"})");
    auto called = common::async::run_blocking(io, client.call_tool("echo", std::move(args).value()));
    ASSERT_TRUE(called) << called.error().to_string();
    EXPECT_EQ(core::json::write(*called), R"({"content":[{"text":"echo: hi","type":"text"}]})");
    io.restart();
    auto missing = common::async::run_blocking(io, client.call_tool("nope", core::Value(core::ValueMap{})));
    // The SDK answers an unknown tool with a result flagged isError (newer
    // releases) or a JSON-RPC error; either way it is no success of echo.
    if (missing) {
      EXPECT_NE(core::json::write(*missing).find("\"isError\":true"), std::string::npos) << core::json::write(*missing);
    }
  }
}

}  // namespace
}  // namespace quorvel::mcp
