// A fuzz target for the server's request reading (the head checks and
// Beast's parser behind them), driven on buffers with no socket. In the test
// suite it runs a fixed corpus and a few thousand seeded random inputs; for
// long runs build it by hand with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -DQUORVEL_REQUEST_LIBFUZZER -Isrc -Itests/cpp
//     tests/cpp/net/server/request_fuzz_test.cpp src/net/server/request_reader.cpp ...
// and run the binary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "net/server/request_reader.hpp"

namespace {

using quorvel::net::server::ReadLimits;
using quorvel::net::server::RequestReader;
using quorvel::net::server::ServerRequest;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(std::string s) {
  for (char& c : s) c = lower(c);
  return s;
}

// What reading a byte stream gave: the requests in order, then how it
// stopped (refusal status, or 0 when it wants more bytes).
struct Outcome {
  std::vector<std::string> requests;
  int refusal = 0;
  std::string problem;
  bool operator==(const Outcome& o) const { return requests == o.requests && refusal == o.refusal; }
};

// Checks one finished request for framing that should never get through.
std::string check_request(const ServerRequest& r) {
  int lengths = 0;
  int encodings = 0;
  for (const auto& h : r.headers) {
    const std::string name = lowered(h.name);
    if (h.name.find_first_of("\r\n:") != std::string::npos || h.value.find_first_of("\r\n") != std::string::npos) {
      return "line break in a header";
    }
    if (name == "content-length") ++lengths;
    if (name == "transfer-encoding") {
      ++encodings;
      if (h.value != "chunked") return "transfer coding other than chunked passed";
    }
  }
  if (lengths > 1) return "two Content-Length headers passed";
  if (lengths > 0 && encodings > 0) return "Content-Length with Transfer-Encoding passed";
  if (r.version != 10 && r.version != 11) return "odd version passed";
  return {};
}

std::string describe(const ServerRequest& r) {
  std::string out = r.method + " " + r.target + " " + std::to_string(r.version) + "\n";
  for (const auto& h : r.headers) out += h.name + ": " + h.value + "\n";
  return out + "\n" + r.body;
}

// Reads `input` as a server would, handing it over in pieces whose sizes
// come from `next_size` (0: all at once).
template <class NextSize>
Outcome read_stream(std::string_view input, NextSize next_size) {
  ReadLimits limits;
  limits.max_head_bytes = 512;
  limits.max_body_bytes = 1024;
  RequestReader reader(limits);
  Outcome out;
  std::string buffer;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t n = reader.feed(buffer);
    if (n > buffer.size()) {
      out.problem = "consumed more than it was given";
      return out;
    }
    buffer.erase(0, n);
    if (reader.state() == RequestReader::State::Refused) {
      out.refusal = reader.refusal_status();
      if (out.refusal != 400 && out.refusal != 413 && out.refusal != 431) out.problem = "odd refusal status";
      return out;
    }
    if (reader.state() == RequestReader::State::Done) {
      ServerRequest r = reader.take();
      if (auto p = check_request(r); !p.empty()) {
        out.problem = p;
        return out;
      }
      if (r.body.size() > limits.max_body_bytes) {
        out.problem = "body over the cap";
        return out;
      }
      out.requests.push_back(describe(r));
      continue;
    }
    if (n > 0) continue;
    if (pos == input.size()) return out;
    std::size_t step = next_size(pos);
    if (step == 0) step = input.size() - pos;
    step = std::min(step, input.size() - pos);
    buffer.append(input.substr(pos, step));
    pos += step;
  }
}

// Reading whole and in pieces must agree, and neither may let a smuggling
// framing through.
std::string check_request_input(std::string_view input) {
  const Outcome whole = read_stream(input, [](std::size_t) { return std::size_t{0}; });
  if (!whole.problem.empty()) return "whole: " + whole.problem;
  const Outcome split = read_stream(input, [&](std::size_t pos) -> std::size_t {
    return pos == 0 ? 1 : static_cast<unsigned char>(input[pos - 1]) % 9 + 1;
  });
  if (!split.problem.empty()) return "split: " + split.problem;
  if (!(whole == split)) return "split input read differently";
  return {};
}

}  // namespace

extern "C" int quorvel_fuzz_request_reader(const std::uint8_t* data, std::size_t size) {
  const std::string problem = check_request_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}

#ifdef QUORVEL_REQUEST_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quorvel_fuzz_request_reader(data, size);
}
#else
#include <gtest/gtest.h>

namespace {

TEST(RequestReaderFuzz, CorpusAndRandomInputsKeepReadingConsistentAndSafe) {
  const std::string post = "POST /x HTTP/1.1\r\nHost: a\r\n";
  const std::vector<std::string> corpus = {
      "",
      "\r\n\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
      post + "Content-Length: 3\r\n\r\nabcGET / HTTP/1.0\r\n\r\n",
      post + "Transfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: t\r\n\r\n",
      post + "Transfer-Encoding: chunked\r\n\r\n3\nabc\n0\n\n",
      post + "Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
      post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      post + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx",
      post + "Transfer-Encoding: chunked\r\n\r\n" + std::string(2000, 'f'),
      post + "Content-Length: 2000\r\n\r\n" + std::string(2000, 'b'),
      "GET / HTTP/1.1\r\nX: " + std::string(600, 'h') + "\r\n\r\n",
      "GET / HTTP/1.1\r\n Folded: x\r\n\r\n",
      "GET / HTTP/1.1\nHost: a\n\n",
      "GET / HTTP/1.1\r\nHost: a\r\r\n\r\n",
      "GET / HTTP/2.0\r\n\r\n",
      std::string("GET /\0 HTTP/1.1\r\n\r\n", 19),
      "\r",
      "\r\n\r",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_request_input(input), "") << ::testing::PrintToString(input);

  // Inputs put together mostly from the pieces that matter to the grammar.
  const std::vector<std::string> pieces = {
      "GET ", "POST ", "/", "/p?q=1", " HTTP/1.1", " HTTP/1.0", "\r\n", "\r\n", "\r\n", "\n", "\r", " ", "\t", ":",
      ",", "Host: a", "Content-Length: ", "Transfer-Encoding: ", "content-length:", "chunked", "Chunked", "identity",
      "0", "1", "5", "a", "-", "99999999999999999999", "Connection: close", "Expect: 100-continue", "\x0b", "\xff",
      std::string(1, '\0'), "\r\n\r\n", "0\r\n\r\n", "3\r\nabc\r\n", "abcde"};
  std::mt19937 rng(20240612);
  for (int i = 0; i < 4000; ++i) {
    std::string input;
    const int count = static_cast<int>(rng() % 40);
    for (int k = 0; k < count; ++k) {
      if (rng() % 10 == 0) {
        input += static_cast<char>(rng() % 256);
      } else {
        input += pieces[rng() % pieces.size()];
      }
    }
    ASSERT_EQ(check_request_input(input), "") << ::testing::PrintToString(input);
  }
}

}  // namespace
#endif
