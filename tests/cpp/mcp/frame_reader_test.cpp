// The Content-Length frame reader against scripted byte streams: header
// rules, the bounds, body faults, and a fuzz target. For long runs build the
// fuzz target with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_MCP_FRAME_LIBFUZZER -Isrc
//     tests/cpp/mcp/frame_reader_test.cpp src/mcp/transport/frame_reader.cpp src/mcp/mcp_error.cpp
//     src/common/utf8.cpp src/common/redact/url_mask.cpp -lboost_url
// and run the binary.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp/transport/frame_reader.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::Err;
using quorvel::Result;
using quorvel::mcp::FrameReader;
using quorvel::mcp::McpError;

// Serves `bytes` in pieces of at most `chunk`, then the end of the stream
// (or `failure` as a read error). Counts the bytes handed out.
struct Script {
  // Position and data live in the Script itself, so one Script is one stream: reading it a second
  // time carries on from `at` rather than from the start.
  std::string bytes;
  // Must be at least 1. A chunk of 0 would make the source return 0 bytes, which is how it signals
  // the end of the stream.
  std::size_t chunk = 1 << 20;
  std::optional<std::string> failure;
  std::size_t at = 0;

  // The lambda holds `this`, so the Script must stay where it is and outlive the reader built from
  // it.
  FrameReader::Source source() {
    return [this](char* buf, std::size_t size) -> asio::awaitable<Result<std::size_t, std::string>> {
      // The failure comes only after every byte has been served, so a test can place it exactly:
      // with "ab" scripted, the reader gets both bytes first and the error on the following read.
      if (at == bytes.size() && failure) co_return Err(*failure);
      // Once `at` reaches the end, the last term is 0 and so is n. With no failure set, that
      // zero-byte read is the end of the stream.
      const std::size_t n = std::min({size, chunk, bytes.size() - at});
      std::memcpy(buf, bytes.data() + at, n);
      at += n;
      co_return n;
    };
  }
};

// Each frame read in turn until the first failure: the bodies, then
// "error <display text>".
std::vector<std::string> read_all(Script& script, int frames) {
  FrameReader reader(script.source());
  std::vector<std::string> out;
  asio::io_context io;
  // The coroutine uses `reader`, `out` and `frames` by reference. That holds because io.run()
  // below drives it to its end before this function returns, and the scripted source never waits
  // on anything outside.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < frames; ++i) {
          auto got = co_await reader.read_frame();
          if (!got) {
            // Bodies and errors share one list, told apart only by this prefix. The fuzz test
            // relies on it, so a change of the wording must be made there too.
            out.push_back("error " + got.error().to_string());
            co_return;
          }
          out.push_back(*got);
        }
      },
      asio::detached);
  io.run();
  return out;
}

}  // namespace

#ifdef QUORVEL_MCP_FRAME_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is needed for the chunk size, so an empty input has nothing to run.
  if (size == 0) return 0;
  // The first input byte picks a chunk of 1 to 256 and the rest is the stream, which lets the
  // fuzzer vary the read boundaries as well as the content. The added 1 keeps the chunk from being
  // 0.
  Script script{std::string(reinterpret_cast<const char*>(data) + 1, size - 1), std::size_t{data[0]} + 1};
  read_all(script, 4);
  return 0;
}
#else
#include <gtest/gtest.h>

namespace {

// Takes the stream by const reference and builds a fresh Script each time, so the same bytes can
// be read again with another chunk size. One requested frame gives one entry, a body or an error.
std::string first(const std::string& bytes, std::size_t chunk = 1 << 20) {
  Script script{bytes, chunk};
  return read_all(script, 1).at(0);
}

TEST(FrameReader, HeaderRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  // The two prefixes separate kinds of fault: a broken header rule or a body with bad text is a
  // protocol error, while a stream that ends early, fails or yields an undecodable header line is
  // a connection error.
  const std::string protocol = "error MCP protocol error: ";
  const std::string connection = "error MCP connection error: ";
  // Exactly one space belongs to the header name, so a second one ends up in the quoted value ' 2'
  // and fails as a digit. 18446744073709551616 is 2^64 and does not fit, while one less parses and
  // is then refused by the size bound. That bound is 64 * 1024 * 1024 = 67108864: this length
  // passes the header check and fails only for want of a body. In "ab\xe2\x82x" the bytes e2 82
  // begin a three-byte character that x cannot finish, hence 2 bytes from index 2.
  const Case cases[] = {
      {"plain", "Content-Length: 2\r\n\r\n{}", "{}"},
      {"bare line feeds", "Content-Length: 2\n\n{}", "{}"},
      {"other headers around", "X-A: 1\r\nContent-Length: 2\r\nContent-Type: json\r\n\r\n{}", "{}"},
      {"carriage returns stripped however many", "Content-Length: 2\r\r\n\r\r\n{}", "{}"},
      {"plus sign", "Content-Length: +2\r\n\r\n{}", "{}"},
      {"later length wins", "Content-Length: 5\r\nContent-Length: 2\r\n\r\n{}", "{}"},
      {"empty body", "Content-Length: 0\r\n\r\n", ""},
      {"second space", "Content-Length:  2\r\n\r\n{}",
       protocol + "invalid Content-Length value ' 2': invalid digit found in string"},
      {"trailing space", "Content-Length: 2 \r\n\r\n{}",
       protocol + "invalid Content-Length value '2 ': invalid digit found in string"},
      {"no value", "Content-Length: \r\n\r\n{}",
       protocol + "invalid Content-Length value '': cannot parse integer from empty string"},
      {"sign alone", "Content-Length: +\r\n\r\n",
       protocol + "invalid Content-Length value '+': invalid digit found in string"},
      {"minus", "Content-Length: -2\r\n\r\n",
       protocol + "invalid Content-Length value '-2': invalid digit found in string"},
      {"overflow", "Content-Length: 18446744073709551616\r\n\r\n",
       protocol + "invalid Content-Length value '18446744073709551616': number too large to fit in target type"},
      {"lower case only", "content-length: 2\r\n\r\n{}", protocol + "missing Content-Length header"},
      {"no space only", "Content-Length:2\r\n\r\n{}", protocol + "missing Content-Length header"},
      {"largest allowed is no fault of the header", "Content-Length: 67108864\r\n\r\n",
       connection + "failed to read message body (67108864 bytes): early eof"},
      {"too large", "Content-Length: 67108865\r\n\r\n",
       protocol + "Content-Length 67108865 exceeds maximum allowed size (67108864 bytes)"},
      {"huge", "Content-Length: 18446744073709551615\r\n\r\n",
       protocol + "Content-Length 18446744073709551615 exceeds maximum allowed size (67108864 bytes)"},
      {"body cut short", "Content-Length: 5\r\n\r\nabc", connection + "failed to read message body (5 bytes): early eof"},
      {"nothing", "", connection + "EOF while reading headers"},
      {"end inside headers", "Content-Length: 2\r\n", connection + "EOF while reading headers"},
      {"end after a cut header line", "Content-Length: 2", connection + "EOF while reading headers"},
      {"bad utf-8 body", "Content-Length: 2\r\n\r\n\xc3\x28",
       protocol + "message body is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"body ends inside a character", "Content-Length: 3\r\n\r\na\xe2\x82",
       protocol + "message body is not valid UTF-8: incomplete utf-8 byte sequence from index 1"},
      {"three-byte lead, bad third", "Content-Length: 5\r\n\r\nab\xe2\x82x",
       protocol + "message body is not valid UTF-8: invalid utf-8 sequence of 2 bytes from index 2"},
      {"header line not utf-8", "X: \xff\r\nContent-Length: 2\r\n\r\n{}",
       connection + "failed to read header line: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first(c.bytes), c.expected) << c.name;
    // Single-byte reads put a boundary between a carriage return and its line feed, and inside
    // multi-byte characters. The outcome must not depend on how the stream was split.
    EXPECT_EQ(first(c.bytes, 1), c.expected) << c.name << ", a byte at a time";
  }
}

TEST(FrameReader, HeaderBoundsRefuseBeforeHoldingTheWholeLine) {
  const std::string connection = "error MCP connection error: ";
  // "X: " is 3 bytes, so the line is exactly 8192 long. The case passes only because the line
  // ending is not counted against the bound.
  const std::string at_limit = "X: " + std::string(8192 - 3, 'a');
  EXPECT_EQ(first(at_limit + "\r\nContent-Length: 2\r\n\r\n{}"), "{}");
  // A line one byte past the bound fails once that byte is seen: the reader
  // has taken at most one buffer past it.
  Script longer{"X: " + std::string(1 << 20, 'a') + "\r\n\r\n"};
  EXPECT_EQ(read_all(longer, 1).at(0),
            connection + "failed to read header line: header line longer than 8192 bytes");
  // `at` is what the source handed out, and it stays readable here since read_all takes the Script
  // by reference. Without an early refusal it would be above a million.
  EXPECT_LE(longer.at, 8192U + 8192U);

  std::string many;
  // These 32 lines are within the bound by themselves; the Content-Length line added below is the
  // 33rd and tips it over.
  for (int i = 0; i < 32; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(first(many + "Content-Length: 2\r\n\r\n{}"), "error MCP protocol error: frame has more than 32 header lines");
  // Cutting after the first line feed drops the X-0 line, leaving 31 lines plus Content-Length.
  // That is exactly 32, which is accepted.
  EXPECT_EQ(first(many.substr(many.find('\n') + 1) + "Content-Length: 2\r\n\r\n{}"), "{}");
}

TEST(FrameReader, FramesFollowEachOtherAndFaultsStopWhereFound) {
  // With the default chunk one read can deliver both frames, so the reader has to keep the bytes
  // after the first body for the next call. An end exactly between frames is still an error, as
  // the third entry shows.
  Script two{"Content-Length: 2\r\n\r\n{}Content-Length: 3\r\n\r\n[1]"};
  EXPECT_EQ(read_all(two, 3), (std::vector<std::string>{"{}", "[1]", "error MCP connection error: EOF while reading headers"}));
  // A large body arrives across many reads and keeps what follows it.
  const std::string big(100000, 'z');
  // At 4096 bytes a read, the 100000-byte body needs at least 25 reads. The final "q" comes out
  // right only if the second frame's bytes were neither lost nor counted into the first body.
  Script large{"Content-Length: 100000\r\n\r\n" + big + "Content-Length: 1\r\n\r\nq", 4096};
  EXPECT_EQ(read_all(large, 2), (std::vector<std::string>{big, "q"}));
  // Two of four body bytes arrive before the read error, whose own text then takes the place of
  // "early eof".
  Script failing{"Content-Length: 4\r\n\r\nab", 1 << 20, std::string("Broken pipe (os error 32)")};
  EXPECT_EQ(read_all(failing, 1).at(0),
            "error MCP connection error: failed to read message body (4 bytes): Broken pipe (os error 32)");
  Script failing_header{"Content-Len", 1 << 20, std::string("Input/output error (os error 5)")};
  EXPECT_EQ(read_all(failing_header, 1).at(0),
            "error MCP connection error: failed to read header line: Input/output error (os error 5)");
}

TEST(FrameReader, FrameHeaderIsTheExactBytes) {
  EXPECT_EQ(quorvel::mcp::frame_header(40), "Content-Length: 40\r\n\r\n");
  // The header is 16 bytes of name, colon and space, 2 digits and 4 bytes of line endings: 22, and
  // 22 + 40 = 62.
  EXPECT_EQ(quorvel::mcp::frame_header(40).size() + 40, 62U);
}

// Random and hostile streams: split reads, NUL bytes, huge numbers, many
// headers. Every read ends in a body or an error; nothing crashes.
TEST(FrameReaderFuzz, RandomStreamsEndInABodyOrAnError) {
  // The fixed seed repeats the same streams on every run, so a failing case can be reproduced.
  std::mt19937 rng(2470);
  // The entry at index 12 is the NUL byte and is handled by its position below; adding or moving
  // pieces ahead of it means changing that index as well. No piece contains a lower-case r, so no
  // body can begin with "error " and be mistaken for a fault.
  const char* const pieces[] = {"Content-Length: ", "content-length: ", "\r\n", "\n", "\r", "0", "2", "+", "-",
                                "99999999999999999999", "67108864", "{}", std::string_view("\0", 1).data(), "\xff",
                                "\xc3", "X: y", " ", "Content-Length: 1\r\n\r\n"};
  for (int i = 0; i < 3000; ++i) {
    std::string bytes;
    // Gives 0 to 23 pieces. An empty stream is a valid case too, since it still yields an
    // end-of-stream error and so a non-empty list.
    const int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) {
      const std::size_t p = rng() % std::size(pieces);
      // Building a string from a char pointer stops at the first NUL and would add nothing, so
      // that byte is made with an explicit length.
      bytes += p == 12 ? std::string(1, '\0') : std::string(pieces[p]);
    }
    Script script{bytes, 1 + rng() % 9};
    const auto out = read_all(script, 4);
    ASSERT_FALSE(out.empty()) << bytes;
    // rfind from position 0 tests for a prefix. Only the last entry may be an error, because
    // reading stops there; writing k + 1 < size avoids subtracting from an unsigned size.
    for (std::size_t k = 0; k + 1 < out.size(); ++k) EXPECT_NE(out[k].rfind("error ", 0), 0U);
  }
}

}  // namespace
#endif
