// A fuzz target for the WebSocket frame reader: raw bytes, after a valid
// upgrade request, go over a local socket pair into the server end of our
// WebSocket layer (Beast's stream under it), which reads messages until the
// input ends. In the test suite it runs a fixed corpus and a few thousand
// seeded random inputs; for long runs build it by hand with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -DQUORVEL_WS_FRAME_LIBFUZZER -Isrc -Itests/cpp
//     tests/cpp/net/server/websocket_frame_fuzz_test.cpp src/net/net_error.cpp ...
// and run the binary.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"
#include "net/websocket_io.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::net::NetError;
using quorvel::net::WsMessage;
using Endpoint = quorvel::net::detail::WsEndpoint<asio::local::stream_protocol::socket>;

constexpr std::uint64_t kCap = 256;
constexpr std::string_view kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: t\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// Feeds `frames` to the server end and gives what is wrong, or an empty
// text: reading must end (the input ends), every message must respect the
// cap, and text messages must be UTF-8.
std::string check_frames(std::string_view frames) {
  asio::io_context io;
  asio::local::stream_protocol::socket peer(io);
  asio::local::stream_protocol::socket ours(io);
  asio::local::connect_pair(peer, ours);
  std::string input(kUpgrade);
  input.append(frames);
  boost::system::error_code ec;
  asio::write(peer, asio::buffer(input), ec);
  if (ec) return "could not write the input";
  peer.shutdown(asio::socket_base::shutdown_send, ec);

  Endpoint endpoint(std::move(ours));
  endpoint.set_max_message_bytes(kCap);
  std::string problem;
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        boost::system::error_code accept_error;
        co_await endpoint.stream().async_accept(asio::redirect_error(asio::use_awaitable, accept_error));
        if (accept_error) {
          problem = "upgrade refused: " + accept_error.message();
          co_return;
        }
        for (int i = 0; i < 10000; ++i) {
          auto m = co_await endpoint.read();
          if (!m) {
            ended = true;
            co_return;
          }
          if (m->data.size() > kCap) problem = "message over the cap";
          if (!m->binary && !quorvel::common::is_valid_utf8(m->data)) problem = "text message not UTF-8";
        }
      },
      asio::detached);
  io.run();
  if (!problem.empty()) return problem;
  if (!ended) return "reading did not end with the input";
  return {};
}

}  // namespace

extern "C" int quorvel_fuzz_websocket_frames(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;  // the socket pair's buffer holds the whole input
  const std::string problem = check_frames(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}

#ifdef QUORVEL_WS_FRAME_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quorvel_fuzz_websocket_frames(data, size);
}
#else
#include <gtest/gtest.h>

namespace {

// One frame as a client sends it: masked, with the length in the form its
// size needs (or `length_override` to lie about it).
std::string frame(std::uint8_t first, std::string_view payload, std::uint32_t mask = 0x12345678,
                  bool masked = true, std::int64_t length_override = -1) {
  std::string out(1, static_cast<char>(first));
  const std::uint64_t n = length_override >= 0 ? static_cast<std::uint64_t>(length_override) : payload.size();
  const char mask_bit = masked ? '\x80' : '\0';
  if (n < 126) {
    out += static_cast<char>(mask_bit | static_cast<char>(n));
  } else if (n < 65536) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((n >> s) & 0xff);
  }
  const char key[4] = {static_cast<char>(mask >> 24), static_cast<char>(mask >> 16), static_cast<char>(mask >> 8),
                       static_cast<char>(mask)};
  if (masked) out.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return out;
}

TEST(WebSocketFrameFuzz, CorpusAndRandomFramesEndCleanlyWithinTheCap) {
  const std::vector<std::string> corpus = {
      "",
      frame(0x81, "hello"),
      frame(0x82, std::string("\0\xff", 2)),
      frame(0x01, "hel") + frame(0x80, "lo"),
      frame(0x89, "ping") + frame(0x81, "after ping"),
      frame(0x88, "\x03\xe8"),
      frame(0x88, "\x03\xe8" "bye"),
      frame(0x88, "\x00\x01"),
      frame(0x88, "x"),
      frame(0x81, "\xc3\x28"),
      frame(0x81, "\xed\xa0\x80"),
      frame(0x81, std::string(300, 'a')),
      frame(0x01, std::string(200, 'a')) + frame(0x80, std::string(200, 'a')),
      frame(0x81, "unmasked", 0, false),
      frame(0x83, "reserved opcode"),
      frame(0xc1, "rsv1 set"),
      frame(0x09, "fragmented ping"),
      frame(0x89, std::string(126, 'p')),
      frame(0x80, "continuation first"),
      frame(0x01, "a") + frame(0x81, "b"),
      frame(0x81, "short", 0x1, true, 1000),
      frame(0x82, "", 0x1, true, std::int64_t{1} << 40),
      frame(0x82, "", 0x1, true, INT64_MAX),
  };
  for (const auto& input : corpus) EXPECT_EQ(check_frames(input), "") << ::testing::PrintToString(input);

  // Sequences of mostly well-formed frames with random opcodes, flags,
  // lengths and payloads, sometimes cut short or followed by noise.
  std::mt19937 rng(20240613);
  const std::uint8_t firsts[] = {0x81, 0x82, 0x01, 0x02, 0x00, 0x80, 0x88, 0x89, 0x8a, 0x83, 0xc1, 0x09};
  for (int i = 0; i < 2500; ++i) {
    std::string input;
    const int frames = static_cast<int>(rng() % 5);
    for (int k = 0; k < frames; ++k) {
      std::string payload(rng() % 4 == 0 ? rng() % 400 : rng() % 20, '\0');
      for (char& c : payload) c = rng() % 3 == 0 ? static_cast<char>(rng() % 256) : static_cast<char>('a' + rng() % 26);
      const std::uint8_t first = rng() % 10 == 0 ? static_cast<std::uint8_t>(rng() % 256) : firsts[rng() % std::size(firsts)];
      input += frame(first, payload, static_cast<std::uint32_t>(rng()), rng() % 12 != 0,
                     rng() % 15 == 0 ? static_cast<std::int64_t>(rng() % 70000) : -1);
    }
    if (rng() % 4 == 0 && !input.empty()) input.resize(rng() % input.size());
    if (rng() % 6 == 0) {
      for (int k = static_cast<int>(rng() % 20); k > 0; --k) input += static_cast<char>(rng() % 256);
    }
    ASSERT_EQ(check_frames(input), "") << ::testing::PrintToString(input);
  }
}

}  // namespace
#endif
