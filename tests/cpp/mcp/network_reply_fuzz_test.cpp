// A fuzz target for the readers of what a network peer sends back: the
// SSE-style endpoint's reply (sse_reply_text), the OAuth2 token reply
// (read_token_reply) and the OAuth error code of a refusal body. Whatever
// the bytes, the SSE reply is the input's own text with at most the one
// prefix removed and nothing white at its ends; a token that reads is
// written again and reads back the same; the error code is "unknown_error"
// or a text of the input. In the test suite it runs a fixed corpus and
// seeded random inputs; for long runs build it with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_MCP_LIBFUZZER -Isrc
//     tests/cpp/mcp/network_reply_fuzz_test.cpp src/mcp/auth/oauth2.cpp src/mcp/transport/http_transport.cpp ...
// and run the binary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"
#include "core/value/value.hpp"
#include "mcp/auth/oauth2.hpp"
#include "mcp/transport/http_transport.hpp"

namespace {

namespace mcp = quorvel::mcp;
using quorvel::core::Value;

std::string quoted(const std::string& text) { return quorvel::core::json::write(Value(text)); }

std::string optional_member(std::string_view key, const std::optional<std::string>& v) {
  return ",\"" + std::string(key) + "\":" + (v ? quoted(*v) : "null");
}

// What is wrong with how the readers handled `input`, or an empty text.
std::string check_reply_input(std::string_view input) {
  const std::string sse = mcp::sse_reply_text(input);
  if (input.find(sse) == std::string_view::npos) return "SSE reply is not a part of its input";
  if (quorvel::common::trim_white_space(sse) != sse) return "SSE reply keeps white space at an end";
  const std::string_view trimmed = quorvel::common::trim_white_space(input);
  if (!trimmed.starts_with("data:") && sse != trimmed) return "SSE reply without the prefix was changed";
  if (quorvel::common::is_valid_utf8(input) && !quorvel::common::is_valid_utf8(sse)) return "SSE reply cut a character";

  const std::string code = mcp::oauth_error_code(input);
  if (code != "unknown_error" && !quorvel::common::is_valid_utf8(code)) return "error code is not text";

  auto token = mcp::read_token_reply(input);
  if (!token) return {};
  const std::string again = "{\"access_token\":" + quoted(token->access_token) +
                            ",\"token_type\":" + quoted(token->token_type) +
                            ",\"expires_in\":" + std::to_string(token->expires_in) +
                            optional_member("refresh_token", token->refresh_token) +
                            optional_member("scope", token->scope) + optional_member("id_token", token->id_token) + "}";
  auto back = mcp::read_token_reply(again);
  if (!back) return "a token written again does not read: " + back.error();
  if (!(*back == *token)) return "a token written again reads differently";
  return {};
}

}  // namespace

#ifdef QUORVEL_MCP_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = check_reply_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

#include "support/random_json.hpp"

namespace {

constexpr const char* kNumbers[] = {"0", "1", "-1", "3600", "1e3", "7.5", "18446744073709551615",
                                    "18446744073709551616", "9223372036854775808", "-0", "01"};
constexpr const char* kKeys[] = {"\"access_token\"", "\"token_type\"", "\"expires_in\"", "\"refresh_token\"",
                                 "\"scope\"",        "\"id_token\"",   "\"error\"",      "\"error_description\"",
                                 "\"extra\""};
constexpr const char* kStrings[] = {"\"at\"", "\"Bearer\"", "\"\"", "\"\\u00e9\"", "\"\\ud83d\\ude00\"", "\"\xc3\xa9\"",
                                    "\"\\u0000\"", "\"\\udc00\"", "\"\xff\"", "\"invalid_grant\"", "\"data:\""};
const quorvel::testing::RandomJsonAlphabet kAlphabet{kNumbers, kStrings, kKeys, 4, 7};

// A random reply: JSON, JSON behind an event-stream prefix, or white space
// and prefixes around either.
std::string random_reply(std::mt19937& rng) {
  static const char* const kAround[] = {"", " ", "\n", "\r\n", "\t", "\xC2\xA0", "\xE2\x80\x83", "data:", "data: ",
                                        "event: message\n", "\n\n", "data:data:"};
  std::string out = kAround[rng() % std::size(kAround)];
  out += kAround[rng() % std::size(kAround)];
  out += quorvel::testing::random_json(rng, kAlphabet);
  out += kAround[rng() % std::size(kAround)];
  return out;
}

TEST(McpNetworkReplyFuzz, CorpusAndRandomInputsAreHandled) {
  const std::string corpus[] = {
      "",
      "data:",
      "data: {}\n\n",
      " \xC2\xA0 data: \xE2\x80\x83",
      "\xE2\x80",
      std::string("data:\0x", 7),
      R"({"access_token":"a"})",
      R"(["a","b",1,null,null,null])",
      R"(["a","b",1,null,null,null,7])",
      R"([])",
      R"({"access_token":"a","expires_in":18446744073709551615})",
      R"({"error":"invalid_grant"})",
      R"({"error":"\ud800"})",
      std::string(100000, '['),
      "data:" + std::string(100000, ' '),
  };
  for (const auto& input : corpus) EXPECT_EQ(check_reply_input(input), "") << ::testing::PrintToString(input);

  std::mt19937 rng(3302);
  for (int i = 0; i < 6000; ++i) {
    std::string input = random_reply(rng);
    quorvel::testing::damage_now_and_then(rng, input);
    ASSERT_EQ(check_reply_input(input), "") << ::testing::PrintToString(input);
  }
}

}  // namespace
#endif
