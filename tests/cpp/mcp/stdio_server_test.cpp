// The stdio server: lines in, lines out, in process over pipes and regular
// files (the run's result read directly), and the test handler served by
// mcp_stdio_fixture driven through its pipes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/clock.hpp"
#include "common/process/child_process.hpp"
#include "mcp/server/stdio_server.hpp"
#include "mcp/transport/stdio_transport.hpp"
#include "mcp/support/test_server_handler.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::Result;
using quorvel::core::Value;
using quorvel::mcp::McpError;
using quorvel::mcp::McpServerCore;
using quorvel::mcp::StdioServer;
using quorvel::mcp::testing::TestServerHandler;

// Builds a fresh handler and core per call, so no state passes from one run to the next. The echo
// tool gives back its arguments unchanged, which lets a test predict a reply from its request.
std::shared_ptr<McpServerCore> echo_core() {
  auto handler = std::make_unique<TestServerHandler>();
  handler->add_tool(quorvel::mcp::McpToolInfo{"echo", "", Value()},
                    [](const Value& a) { return Result<Value, std::string>(a); });
  return std::make_shared<McpServerCore>(std::move(handler));
}

// While the server runs, the drainer thread appends to output and the coroutine assigns result.
// Read either one after io.run() has returned and the drainer is joined.
struct Served {
  std::string output;
  Result<void, McpError> result = Result<void, McpError>();
};

// Runs a server over a pipe fed with `input` (or a regular file holding it)
// and collects everything it writes.
Served serve(const std::string& input, bool input_is_file = false, bool output_is_file = false) {
  int in_fds[2] = {-1, -1};
  int out_fds[2] = {-1, -1};
  std::string in_path, out_path;
  int in_fd = -1, out_fd = -1;
  std::thread feeder, drainer;
  Served served;
  // The name varies by process id but not by call, so two file-backed runs at the same time in one
  // process would share their files. The tests here run one after another, and the files are
  // removed at the end of each run.
  const std::string base = std::filesystem::temp_directory_path() / ("quorvel-stdio-" + std::to_string(::getpid()));
  if (input_is_file) {
    in_path = base + ".in";
    std::FILE* f = std::fopen(in_path.c_str(), "wb");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    in_fd = ::open(in_path.c_str(), O_RDONLY);
  } else {
    EXPECT_EQ(::pipe(in_fds), 0);
    in_fd = in_fds[0];
    // A pipe holds a limited amount, so the input is written from its own thread while the server
    // reads on this one. Writing a 64 MiB line from here before starting the server would block
    // for good. Closing the write end afterwards is what the server sees as end of input.
    feeder = std::thread([&, fd = in_fds[1]] {
      std::size_t at = 0;
      while (at < input.size()) {
        // A write may take just part of the buffer; the offset moves on by what was taken and the
        // loop goes back for the rest.
        const ssize_t n = ::write(fd, input.data() + at, input.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
  }
  if (output_is_file) {
    out_path = base + ".out";
    out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  } else {
    EXPECT_EQ(::pipe(out_fds), 0);
    out_fd = out_fds[1];
    // Reads until end of file, which comes when out_fd, the pipe's sole write end, is closed after
    // the server has finished. Reading alongside the server keeps a large output from filling the
    // pipe and stalling it.
    drainer = std::thread([&, fd = out_fds[0]] {
      char buf[65536];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        served.output.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  {
    // The inner scope destroys the io_context and then the server before the descriptors they
    // worked on are closed below.
    StdioServer server(echo_core());
    asio::io_context io;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { served.result = co_await server.run(in_fd, out_fd); }, asio::detached);
    // Runs the server on this thread and returns when its coroutine has ended and no work is left,
    // so served.result is set from here on.
    io.run();
  }
  ::close(in_fd);
  ::close(out_fd);
  if (feeder.joinable()) feeder.join();
  // This join must follow the close of out_fd: with the write end still open the drainer would
  // wait in read() and the join would not return.
  if (drainer.joinable()) drainer.join();
  // With a file as output no drainer was started, so this thread is the sole writer of
  // served.output. The file is read back after out_fd is closed.
  if (output_is_file) {
    std::FILE* f = std::fopen(out_path.c_str(), "rb");
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) served.output.append(buf, n);
    std::fclose(f);
    std::filesystem::remove(out_path);
  }
  if (input_is_file) std::filesystem::remove(in_path);
  return served;
}

// Forty bytes long; the framing and limit tests build on that size. Replies are compared byte for
// byte, so the key order in the expected texts matters too.
const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";
const std::string kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
// The id is null even where the refused message had a readable one: the "method and result" case
// sends id 1 and still expects this text.
const std::string kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";

TEST(StdioServer, LinesInLinesOut) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // An empty expected output asserts silence, as for a notification without an id or a message
  // shaped like a response. An id that is present but null still makes a request and gets a reply.
  // CRLF is accepted on input, while replies end in a bare line feed.
  const Case cases[] = {
      {"one ping", kPing + "\n", kPong + "\n"},
      {"crlf", kPing + "\r\n", kPong + "\n"},
      {"blank lines skipped", "\n   \t\n\r\n" + kPing + "\n\n", kPong + "\n"},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n", ""},
      {"last line without terminator", kPing, kPong + "\n"},
      {"nothing", "", ""},
      {"null id", R"({"jsonrpc":"2.0","method":"ping","id":null})" "\n", R"({"jsonrpc":"2.0","id":null,"result":{}})" "\n"},
      {"text id", R"({"jsonrpc":"2.0","method":"ping","id":"abc"})" "\n", R"({"jsonrpc":"2.0","id":"abc","result":{}})" "\n"},
      {"invalid text then more", "\xff\n" + kPing + "\n", kParseError + "\n" + kPong + "\n"},
      {"not json", "hello\n", kParseError + "\n"},
      {"response shaped", R"({"jsonrpc":"2.0","id":"x","result":{}})" "\n", ""},
      {"method and result", R"({"jsonrpc":"2.0","method":"ping","result":{},"id":1})" "\n", kParseError + "\n"},
      {"tool call", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","arguments":"hi"},"id":2})" "\n",
       R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"hi","type":"text"}],"isError":false}})" "\n"},
  };
  for (const Case& c : cases) {
    const Served s = serve(c.input);
    EXPECT_EQ(s.output, c.output) << c.name;
    // Success is expected for the malformed lines too: a bad line gets an error reply and does not
    // end the run with an error.
    EXPECT_TRUE(s.result) << c.name << ": " << (s.result ? "" : s.result.error().to_string());
  }
}

// Counts bytes, and adds no line feed after the body. For kPing this gives "Content-Length: 40"
// and two CRLFs, 22 bytes, then the 40 of the body, 62 in total.
std::string framed(const std::string& text) { return "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text; }

TEST(StdioServer, ContentLengthFramesAreAnsweredFramed) {
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // The framing of a reply follows the message it answers, not the first one of the stream, so
  // both kinds can alternate. Input that ends inside a header or a body gets no reply, yet the run
  // still ends in success.
  const Case cases[] = {
      {"one frame", framed(kPing), framed(kPong)},
      {"lower-case header, another header line", "content-length: " + std::to_string(kPing.size()) +
                                                    "\r\nContent-Type: application/json\r\n\r\n" + kPing,
       framed(kPong)},
      {"frames back to back", framed(kPing) + framed(kPing), framed(kPong) + framed(kPong)},
      {"a frame, then a line, each in its own framing", framed(kPing) + kPing + "\n", framed(kPong) + kPong + "\n"},
      {"a line, then a frame", kPing + "\n" + framed(kPing), kPong + "\n" + framed(kPong)},
      {"a body with a line feed inside", framed("{\"jsonrpc\":\"2.0\",\n\"method\":\"ping\",\"id\":1}"), framed(kPong)},
      {"invalid text in a frame", framed("\xff"), framed(kParseError)},
      {"a length without digits is a line", "Content-Length: x\n", kParseError + "\n"},
      {"input ending inside the body", "Content-Length: 100\r\n\r\n" + kPing, ""},
      {"input ending inside the header", "Content-Length: 10\r\n", ""},
  };
  for (const Case& c : cases) {
    const Served s = serve(c.input);
    EXPECT_EQ(s.output, c.output) << c.name;
    EXPECT_TRUE(s.result) << c.name << ": " << (s.result ? "" : s.result.error().to_string());
  }
  // One byte over the limit of 64 * 1024 * 1024 = 67108864. No body follows, so the refusal has to
  // come from the announced length alone. It stands apart from the table because here the run
  // itself ends with an error, after a reply in the framing of the request.
  const Served over = serve("Content-Length: 67108865\r\n\r\n");
  EXPECT_EQ(over.output, framed(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request","data":{"maxMessageBytes":67108864}}})"));
  ASSERT_FALSE(over.result);
}

TEST(StdioServer, RegularFilesServeAsPipesDo) {
  const std::string input = kPing + "\n\xff\n" + kPing;
  const std::string expected = kPong + "\n" + kParseError + "\n" + kPong + "\n";
  // Bit 0 selects a file for input and bit 1 a file for output: 1 is file to pipe, 2 pipe to file,
  // 3 file to file. Mode 0, pipes on both sides, is what the other tests use.
  for (int mode = 1; mode < 4; ++mode) {
    const Served s = serve(input, (mode & 1) != 0, (mode & 2) != 0);
    EXPECT_EQ(s.output, expected) << mode;
    EXPECT_TRUE(s.result) << mode << ": " << (s.result ? "" : s.result.error().to_string());
  }
}

TEST(StdioServer, TheLineLimitCountsTheLineEnd) {
  const std::size_t limit = StdioServer::kMaxMessageBytes;
  // A ping padded with spaces to exactly the limit, its line feed included.
  std::string exact = kPing + std::string(limit - kPing.size() - 1, ' ') + "\n";
  ASSERT_EQ(exact.size(), limit);
  // The second ping shows that the server goes on reading after a line of the full size. The
  // padding is JSON whitespace, so the long line is still a valid ping.
  Served fits = serve(exact + kPing + "\n");
  EXPECT_EQ(fits.output, kPong + "\n" + kPong + "\n");
  EXPECT_TRUE(fits.result);
  // One more space makes the line limit + 1 bytes while its JSON stays valid, so size is the sole
  // reason to refuse it. The ping behind it stays unanswered, because the run ends after the error
  // reply.
  exact.insert(0, " ");
  Served over = serve(exact + kPing + "\n");
  EXPECT_EQ(over.output,
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request","data":{"maxMessageBytes":67108864}}})"
            "\n");
  ASSERT_FALSE(over.result);
  EXPECT_EQ(over.result.error(), McpError::transport("inbound message exceeded max_message_bytes (67108864)"));
}

// Peak resident memory of this process in KiB since the last reset.
long peak_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  // Stays -1 when the file cannot be opened or has no VmHWM line.
  long kib = -1;
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  if (f != nullptr) std::fclose(f);
  return kib;
}

TEST(StdioServerSecurity, AGibibyteLineIsRefusedWithoutBeingHeld) {
  ::signal(SIGPIPE, SIG_IGN);
  int in_fds[2], out_fds[2];
  ASSERT_EQ(::pipe(in_fds), 0);
  ASSERT_EQ(::pipe(out_fds), 0);
  {
    // Writing 5 to clear_refs resets the peak to the current resident size. Without it an earlier
    // peak, such as that of the line limit test, could hide the growth measured here. The text is
    // buffered, so fclose() is what delivers it, before the baseline is read.
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    ASSERT_NE(reset, nullptr);
    std::fputs("5", reset);
    std::fclose(reset);
  }
  const long before = peak_kib();
  std::thread feeder([fd = in_fds[1]] {
    // A single 1 MiB chunk is sent 1024 times. The feeder shares the measured process, so building
    // the whole gibibyte here would itself raise the peak.
    const std::string chunk(1 << 20, 'a');
    for (int i = 0; i < 1024; ++i) {
      std::size_t at = 0;
      while (at < chunk.size()) {
        const ssize_t n = ::write(fd, chunk.data() + at, chunk.size() - at);
        // The expected way out: once the server has given up and the read end is closed, write()
        // fails with EPIPE. That relies on SIGPIPE being ignored, as its default action would end
        // the process.
        if (n <= 0) {
          ::close(fd);
          return;
        }
        at += static_cast<std::size_t>(n);
      }
    }
    ::close(fd);
  });
  std::string output;
  std::thread drainer([&, fd = out_fds[0]] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
  });
  Result<void, McpError> result = Result<void, McpError>();
  {
    StdioServer server(echo_core());
    asio::io_context io;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await server.run(in_fds[0], out_fds[1]); }, asio::detached);
    io.run();
  }
  ::close(in_fds[0]);
  ::close(out_fds[1]);
  // Both closes have to come before the joins. Closing the read end of the input releases a feeder
  // blocked on a full pipe, and closing the write end of the output gives the drainer its end of
  // file.
  feeder.join();
  drainer.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), McpError::transport("inbound message exceeded max_message_bytes (67108864)"));
  EXPECT_NE(output.find("\"maxMessageBytes\":67108864"), std::string::npos);
  // The line buffer stops one read past the limit; allow for its growth by
  // doubling, the feeder's chunk and a sanitizer's quarantine, far below the
  // gibibyte the line would take. ThreadSanitizer's shadow adds about four
  // bytes for every byte touched, to both sides of that comparison.
#if defined(__SANITIZE_THREAD__)
  constexpr long kShadowFactor = 5;
#else
  constexpr long kShadowFactor = 1;
#endif
  const long grown = peak_kib() - before;
  // The bound is 256 MiB, four times the message limit and a quarter of the line. With the factor
  // of 5 it is 1280 MiB, against some 5 GiB for a line held whole.
  EXPECT_LT(grown, kShadowFactor * 256L * 1024) << "peak grew by " << grown << " KiB";
}

TEST(StdioServer, TheFixtureAnswersPipelinedPingsInOrder) {
  asio::io_context io;
  quorvel::common::process::ChildSpec spec;
  spec.program = QUORVEL_MCP_STDIO_FIXTURE;
  spec.capture_stderr = false;
  // A server's limits: no address-space cap, which a sanitized build's
  // shadow memory would pass.
  spec.limits = quorvel::mcp::StdioTransportOptions::long_running_limits();
  auto child = quorvel::common::process::ChildSession::start(spec, io.get_executor());
  ASSERT_TRUE(child) << child.error().text;
  constexpr int kPings = 10000;
  std::string input;
  std::string expected;
  for (int i = 0; i < kPings; ++i) {
    input += R"({"jsonrpc":"2.0","method":"ping","id":)" + std::to_string(i) + "}\n";
    expected += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"result":{}})" "\n";
  }
  std::string output;
  bool exited = false;
  auto& session = **child;
  // Writing and reading are separate coroutines on one io_context because the input is over 400
  // kB. If it were all written before the first read, the child could block on its full output
  // pipe, stop reading, and leave the write waiting too.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto written = co_await session.write(input);
        EXPECT_TRUE(written);
        // Tells the child that no more input comes. The read loop below depends on this, as it
        // ends when the child closes its output.
        session.close_input();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        char buf[65536];
        for (;;) {
          auto n = co_await session.read_some(buf, sizeof buf);
          if (!n || *n == 0) break;
          output.append(buf, *n);
        }
        // Reached after the output has ended; the deadline turns a child that stays alive into a
        // failure after 30 seconds instead of a hang.
        exited = co_await session.wait_exit(quorvel::common::async::system_clock(),
                                            quorvel::common::async::system_clock().deadline_after(std::chrono::seconds(30)));
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(exited);
  EXPECT_EQ(output.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both texts, each over 350 kB.
  // The size check above gives the first hint.
  EXPECT_TRUE(output == expected);
}

// Hostile input through the line reader and the router: split reads, NUL
// bytes, huge numbers, deep nesting, stray responses. Every run ends with
// success and every output line is one JSON-RPC response.
TEST(StdioServerFuzz, RandomLinesGetWellFormedRepliesOrNone) {
  // A fixed seed makes the same inputs come up on each run, so a failure can be repeated.
  std::mt19937 rng(2133);
  // The NUL piece is built by count, since a plain "\0" literal would convert to an empty string.
  // No piece holds a Content-Length header, so replies are expected as lines and can be split at
  // line feeds below.
  const std::string pieces[] = {kPing, R"({"jsonrpc":"2.0","method":"ping","id":null})", "\n", "\r\n", " ",
                                std::string(1, '\0'), "\xff", "{", "}", "[", "]", "1e999999",
                                "123456789012345678901234567890", R"({"jsonrpc":"2.0","id":"r","result":1})",
                                R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"},"id":3})",
                                std::string(200, '[') + std::string(200, ']'), R"("id":)", ","};
  for (int round = 0; round < 150; ++round) {
    std::string input;
    const int n = static_cast<int>(rng() % 40);
    // Joins 0 to 39 pieces without separators, so a line is whatever falls between two line feed
    // pieces. Two pings in a row, for example, form one invalid line.
    for (int k = 0; k < n; ++k) input += pieces[rng() % std::size(pieces)];
    const Served s = serve(input);
    EXPECT_TRUE(s.result) << input;
    std::size_t start = 0;
    while (start < s.output.size()) {
      const std::size_t end = s.output.find('\n', start);
      ASSERT_NE(end, std::string::npos) << s.output;
      auto reply = quorvel::mcp::json_rpc_response_from_json(std::string_view(s.output).substr(start, end - start));
      EXPECT_TRUE(reply) << s.output.substr(start, end - start);
      start = end + 1;
    }
  }
}

}  // namespace
