// A fuzz target for the inbound road of a request body: the optional JSON
// body reader with its content-type and length checks, the arguments
// walker, the response walker and the writer. An input's first byte picks
// the Content-Type, its second the body limit, the rest is the body. In the
// test suite it runs a fixed corpus and a few thousand seeded random
// inputs; for long runs build it by hand with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address -DQUORVEL_JSON_BODY_LIBFUZZER -Isrc
//     tests/cpp/vorda/json_body_fuzz_test.cpp src/vorda/extract/*.cpp src/vorda/router/*.cpp ...
// and run the binary.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "vorda/extract/value_bridge.hpp"
#include "vorda/router/body.hpp"

namespace {

namespace json = quorvel::core::json;
namespace extract = quorvel::vorda::extract;
using quorvel::core::Value;
using quorvel::vorda::Request;
using quorvel::vorda::Response;
using quorvel::vorda::VordaError;

// Small, so that the response walker refuses often.
constexpr std::size_t kResponseCeiling = 16;

struct ContentTypeCase {
  std::optional<std::string_view> header;  // nothing: no Content-Type at all
  bool json;                               // whether the reader must take it as JSON
};

const std::array<ContentTypeCase, 14> kContentTypes = {{
    {std::nullopt, false},
    {"application/json", true},
    {"application/json; charset=utf-8", true},
    {"Application/JSON", true},
    {" application/json\t;x=1", true},
    {"application/problem+json", true},
    {"application/+json", false},
    {"application/jsonl", false},
    {"text/plain", false},
    {"text/json", false},
    {"application/x-www-form-urlencoded", false},
    {"", false},
    {"application", false},
    {"json", false},
}};

const std::array<std::size_t, 4> kBodyLimits = {quorvel::vorda::kDefaultBodyLimit, 0, 16, 256};

std::string answer_problem(const Response& r, int status, std::string_view text) {
  if (r.status != status) return "status " + std::to_string(r.status) + " where " + std::to_string(status) + " was due";
  if (r.body != text) return "rejection text " + r.body;
  if (r.header("content-type") != "text/plain; charset=utf-8") return "rejection not plain text";
  return {};
}

// What the walkers do with a parsed body, or "" when every property held.
std::string check_walk(const Value& doc) {
  auto map = extract::json_object_to_value_map(doc);
  if (!map) {
    const VordaError& e = map.error();
    switch (e.kind()) {
      case VordaError::Kind::InvalidInput:
        if (doc.is_null() || doc.as_object() != nullptr) return "InvalidInput for an object or null";
        if (e.to_string() != "invalid input: request body must be a JSON object")
          return "non-object text " + e.to_string();
        return {};
      case VordaError::Kind::FanoutExceeded:
        if (e.get<VordaError::FanoutExceeded>()->limit != 1024) return "inbound fanout limit is not 1024";
        return {};
      case VordaError::Kind::DepthExceeded:
        // The parser stops at 127 levels, far short of the walker's 256.
        return "a parsed document reached the depth refusal";
      default: return "inbound refusal of kind " + std::string(e.kind_name());
    }
  }
  const Value accepted(*map);
  // A parsed document is JSON already: the map is the document's own.
  if (!doc.is_null() && !(accepted == doc)) return "accepted map differs from the document";
  const std::string written = json::write(accepted);
  auto reread = json::read(written);
  if (!reread) return "written map does not parse: " + reread.error().to_string();
  if (!(*reread == accepted)) return "map does not round-trip: " + written;

  auto out = extract::value_to_json_with_fanout(accepted, 0, kResponseCeiling);
  if (!out) {
    const VordaError& e = out.error();
    if (e.kind() != VordaError::Kind::FanoutExceeded) return "response refusal of kind " + std::string(e.kind_name());
    if (e.get<VordaError::FanoutExceeded>()->limit != kResponseCeiling) return "response ceiling not reported";
    return {};
  }
  if (!(*out == accepted)) return "response walk changed a JSON value";
  if (json::write(*out) != written) return "response writes differently";
  return {};
}

// One request through the body reader and on, or "" when every property held.
std::string check_body(const ContentTypeCase& type, std::size_t limit, std::string_view body) {
  Request request;
  request.method = "POST";
  request.target = "/api/echo";
  if (type.header) request.headers.push_back({"Content-Type", std::string(*type.header)});
  request.body = std::string(body);
  request.body_limit = limit;
  auto read = quorvel::vorda::read_optional_json_body(request);

  if (const auto* answer = std::get_if<Response>(&read)) {
    if (!type.header) return "a request without Content-Type was refused";
    if (!type.json) return answer_problem(*answer, 415, "Expected request with `Content-Type: application/json`");
    if (body.size() > limit)
      return answer_problem(*answer, 413, "Failed to buffer the request body: length limit exceeded");
    auto doc = json::read(body);
    if (doc) return "a body that parses was refused: " + answer->body;
    return answer_problem(*answer, 400, "Failed to parse the request body as JSON: " + doc.error().to_string());
  }
  const auto& value = std::get<std::optional<Value>>(read);
  if (!type.header) return value ? "a body was read without Content-Type" : "";
  if (!type.json) return "a body under " + std::string(*type.header) + " was read";
  if (body.size() > limit) return "a body above the limit was read";
  if (!value) return "a JSON body gave nothing";
  auto doc = json::read(body);
  if (!doc) return "a body that does not parse was read";
  if (!(*value == *doc)) return "the body read differs from the document";
  return check_walk(*value);
}

std::string check_input(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return {};
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  return check_body(kContentTypes[data[0] % kContentTypes.size()], kBodyLimits[data[1] % kBodyLimits.size()], body);
}

}  // namespace

extern "C" int quorvel_fuzz_json_body(const std::uint8_t* data, std::size_t size) {
  if (!check_input(data, size).empty()) std::abort();
  return 0;
}

#ifdef QUORVEL_JSON_BODY_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quorvel_fuzz_json_body(data, size);
}
#else
#include <gtest/gtest.h>

namespace {

std::string repeated(std::string_view item, std::size_t n) {
  std::string out = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += item;
  }
  return out + "]";
}

std::string keys(std::size_t n) {
  std::string out = "{";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return out + "}";
}

// A random document: mostly well formed, so that the walkers see it, with
// the widths around both ceilings and the numbers at the edges of int64.
// `budget` bounds the containers it may still open.
void random_document(std::mt19937& rng, std::string& out, int depth, int& budget) {
  static const std::vector<std::string> scalars = {"null",
                                                   "true",
                                                   "false",
                                                   "0",
                                                   "-0",
                                                   "-0.0",
                                                   "1.5",
                                                   "1e308",
                                                   "-1e-308",
                                                   "18446744073709551615",
                                                   "9223372036854775807",
                                                   "-9223372036854775808",
                                                   "-9223372036854775809",
                                                   "\"\"",
                                                   "\"a\"",
                                                   "\"\\u00e9\"",
                                                   "\"\\ud83d\\ude00\"",
                                                   "\"\\\"\\\\\\n\"",
                                                   "\"\xc3\xa9\"",
                                                   "123456789012345678901234567890"};
  const unsigned pick = rng() % 10;
  if (budget <= 0 || depth > 130 || pick < 4) {
    out += scalars[rng() % scalars.size()];
    return;
  }
  --budget;
  const bool array = pick < 7;
  std::size_t n = rng() % 6;
  if (rng() % 12 == 0) n = 14 + rng() % 5;  // around the response ceiling
  if (rng() % 25 == 0) n = 1;               // a long thin chain
  const bool wide = rng() % 40 == 0;        // around the inbound ceiling, of scalars
  if (wide) n = 1020 + rng() % 10;
  out += array ? '[' : '{';
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    if (!array) out += "\"" + std::to_string(rng() % (n + 2)) + "\":";  // repeats some keys
    if (wide) {
      out += scalars[rng() % scalars.size()];
    } else {
      random_document(rng, out, depth + 1, budget);
    }
  }
  out += array ? ']' : '}';
}

// Mostly a JSON body under the default limit, so that the walkers see it.
std::string check_random_body(std::mt19937& rng, std::string_view body) {
  const auto& type = rng() % 10 < 7 ? kContentTypes[1] : kContentTypes[rng() % kContentTypes.size()];
  const std::size_t limit = rng() % 10 < 8 ? kBodyLimits[0] : kBodyLimits[rng() % kBodyLimits.size()];
  return check_body(type, limit, body);
}

TEST(JsonBodyFuzz, CorpusAndRandomInputsKeepTheRoadTypedAndLossless) {
  // Thousands of refusals, each a WARN, would only bury the test's output.
  quorvel::common::log::set_stderr_level(quorvel::common::log::Level::Error);
  const std::vector<std::string> corpus = {
      "",
      "null",
      "{}",
      "[]",
      "[1, 2]",
      "\"s\"",
      "3",
      R"({"a":1,"b":[true,null,{"c":"d"}]})",
      R"({"big":18446744073709551615,"neg":-9223372036854775808})",
      R"({"a":1,"a":2})",
      "{\"a\":" + repeated("0", 1024) + "}",
      "{\"a\":" + repeated("0", 1025) + "}",
      "{\"a\":[" + keys(1025) + "]}",
      keys(5000),
      "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}",
      "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}",
      std::string(200, '['),
      R"({"s":"\u0000\ud800"})",
      "{\"s\":\"\xff\xfe\"}",
      std::string("{\"a\":1}\0", 8),
      "{\"a\":1e400}",
      "{\"a\":-}",
  };
  // Every corpus body under every content type and limit.
  for (const auto& input : corpus) {
    for (const auto& type : kContentTypes) {
      for (const std::size_t limit : kBodyLimits) {
        EXPECT_EQ(check_body(type, limit, input), "") << ::testing::PrintToString(input.substr(0, 200)) << " under "
                                                      << type.header.value_or("(none)") << " limit " << limit;
      }
    }
  }

  std::mt19937 rng(20250611);
  // Documents, whole and with a few bytes mutated.
  for (int i = 0; i < 3000; ++i) {
    std::string input = "{\"m\":";
    int budget = 200;
    random_document(rng, input, 1, budget);
    input += '}';
    if (rng() % 3 == 0) {
      for (int k = static_cast<int>(rng() % 4); k >= 0; --k) {
        input[rng() % input.size()] = static_cast<char>(rng() % 256);
      }
    }
    ASSERT_EQ(check_random_body(rng, input), "") << ::testing::PrintToString(input.substr(0, 400));
  }
  // Token soup and raw bytes, as the fuzzer hands them: two selector bytes
  // for the content type and the limit, then the body.
  const std::vector<std::string> pieces = {"{",  "}",   "[",     "]",    ",",    ":", "\"a\"", "\"b\"", "1",
                                           "-1", "1.0", "1e999", "null", "true", " ", "\"\\u", "\\",    "\""};
  for (int i = 0; i < 3000; ++i) {
    std::string input;
    input += static_cast<char>(rng() % 3 == 0 ? rng() % 256 : 1);
    input += static_cast<char>(rng() % 3 == 0 ? rng() % 256 : 0);
    const int count = static_cast<int>(rng() % 60);
    for (int k = 0; k < count; ++k) {
      if (rng() % 8 == 0) {
        input += static_cast<char>(rng() % 256);
      } else {
        input += pieces[rng() % pieces.size()];
      }
    }
    ASSERT_EQ(check_input(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), "")
        << ::testing::PrintToString(input);
  }
}

}  // namespace
#endif
