// A fuzz target for the MCP readers over JSON text: whatever the bytes, each
// reader (request, response, error object, tool, resource, server info,
// capabilities) either refuses them with an error or gives a record whose
// written form reads back as the same record and is a fixed point (written
// again it is byte-identical). The parsed-value readers are held to the same
// when the bytes are a JSON document. In the test suite it runs a fixed corpus
// and seeded random inputs; for long runs build it with libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_MCP_LIBFUZZER -Isrc
//     tests/cpp/mcp/wire_fuzz_test.cpp src/mcp/*.cpp src/core/value/*.cpp src/common/*.cpp
//     src/common/redact/url_mask.cpp -lboost_url -lfmt
// and run the binary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/json.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/server_records.hpp"

namespace {

namespace json = quorvel::core::json;
namespace mcp = quorvel::mcp;

// What is wrong with how one reader handled `input`, or an empty text.
template <class Record, class FromText>
std::string check_reader(std::string_view input, std::string_view name, FromText from_text) {
  auto record = from_text(input);
  if (!record) {
    if (record.error().reason.empty()) return std::string(name) + ": an error without a reason";
    return {};
  }
  const std::string text = record->to_json();
  auto again = from_text(text);
  if (!again) return std::string(name) + ": written form did not read back: " + again.error().to_string();
  if (!(*again == *record)) return std::string(name) + ": written form read back as another record";
  if (again->to_json() != text) return std::string(name) + ": written form is not a fixed point";
  return {};
}

template <class Record, class FromValue>
std::string check_value_reader(const quorvel::core::Value& value, std::string_view name, FromValue from_value) {
  auto record = from_value(value);
  if (!record) return record.error().line == 0 ? "" : std::string(name) + ": a value error with a position";
  auto again = from_value(*json::read(record->to_json()));
  if (!again || !(*again == *record)) return std::string(name) + ": value reader's record did not read back";
  return {};
}

std::string check_mcp_input(std::string_view input) {
  std::string problem;
  auto check = [&](std::string p) {
    if (problem.empty()) problem = std::move(p);
  };
  check(check_reader<mcp::JsonRpcRequest>(input, "request", mcp::json_rpc_request_from_json));
  check(check_reader<mcp::JsonRpcResponse>(input, "response", mcp::json_rpc_response_from_json));
  check(check_reader<mcp::JsonRpcError>(input, "error", mcp::json_rpc_error_from_json));
  check(check_reader<mcp::McpToolInfo>(input, "tool", mcp::McpToolInfo::from_json));
  check(check_reader<mcp::McpResourceInfo>(input, "resource", mcp::McpResourceInfo::from_json));
  check(check_reader<mcp::ServerInfo>(input, "server info", mcp::ServerInfo::from_json));
  check(check_reader<mcp::ServerCapabilities>(input, "capabilities", mcp::ServerCapabilities::from_json));
  if (auto value = json::read(input)) {
    check(check_value_reader<mcp::JsonRpcRequest>(*value, "request value", mcp::json_rpc_request_from_value));
    check(check_value_reader<mcp::JsonRpcResponse>(*value, "response value", mcp::json_rpc_response_from_value));
    check(check_value_reader<mcp::JsonRpcError>(*value, "error value", mcp::json_rpc_error_from_value));
    check(check_value_reader<mcp::ServerInfo>(*value, "server info value", mcp::ServerInfo::from_value));
  }
  return problem;
}

}  // namespace

#ifdef QUORVEL_MCP_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = check_mcp_input(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

#include "support/random_json.hpp"

namespace {

// A random JSON text made mostly of the records' own member names and of
// what matters to the grammar: nesting, escapes, number shapes, bad bytes.
constexpr const char* kNumbers[] = {"0",
                                    "-0",
                                    "1",
                                    "-1",
                                    "7.0",
                                    "1e3",
                                    "-32601",
                                    "2147483647",
                                    "2147483648",
                                    "-2147483648",
                                    "-2147483649",
                                    "9223372036854775807",
                                    "9223372036854775808",
                                    "18446744073709551615",
                                    "-1.5",
                                    "1e400",
                                    "01"};
constexpr const char* kKeys[] = {
    "\"jsonrpc\"",      "\"method\"",       "\"params\"",    "\"id\"",        "\"result\"",      "\"error\"",
    "\"code\"",         "\"message\"",      "\"data\"",      "\"name\"",      "\"description\"", "\"inputSchema\"",
    "\"input_schema\"", "\"uri\"",          "\"mimeType\"",  "\"mime_type\"", "\"version\"",     "\"capabilities\"",
    "\"tools\"",        "\"resources\"",    "\"prompts\"",   "\"logging\"",   "\"completions\"", "\"elicitation\"",
    "\"listChanged\"",  "\"list_changed\"", "\"subscribe\"", "\"extra\""};
constexpr const char* kStrings[] = {"\"2.0\"",
                                    "\"ping\"",
                                    "\"\"",
                                    "\"\\u00e9\"",
                                    "\"\\ud83d\\ude00\"",
                                    "\"\xc3\xa9\"",
                                    "\"\\t\\n\\\\\\\"/\"",
                                    "\"\\u0000\"",
                                    "\"\\udc00\"",
                                    "\"\xff\"",
                                    "\"https://u:p@h/?token=t\""};
const quorvel::testing::RandomJsonAlphabet kAlphabet{kNumbers, kStrings, kKeys, 5, 6};

// An object or array shaped like one of the records: its members mostly
// present and mostly of the right type, so that reading gets past the first
// member often enough to reach the later rules.
std::string record_json(std::mt19937& rng) {
  struct Member {
    const char* key;
    const char* typed[3];
  };
  static const std::vector<std::vector<Member>> kShapes = {
      {{"\"jsonrpc\"", {"\"2.0\"", "\"1.0\"", "\"\""}},
       {"\"method\"", {"\"ping\"", "\"tools/call\"", "\"\\u00e9\""}},
       {"\"params\"", {"{\"a\":1}", "[1,\"b\"]", "null"}},
       {"\"id\"", {"1", "\"7\"", "-9223372036854775808"}}},
      {{"\"jsonrpc\"", {"\"2.0\"", "\"x\"", "\"\""}},
       {"\"id\"", {"7", "\"a\"", "null"}},
       {"\"result\"", {"{}", "[true]", "null"}},
       {"\"error\"", {"{\"code\":-32601,\"message\":\"m\"}", "[1,\"m\",{\"d\":[]}]", "null"}}},
      {{"\"name\"", {"\"t\"", "\"srv\"", "\"\""}},
       {"\"description\"", {"\"d\"", "\"\"", "null"}},
       {"\"inputSchema\"", {"{\"type\":\"object\"}", "null", "3"}},
       {"\"input_schema\"", {"{}", "[]", "\"s\""}}},
      {{"\"uri\"", {"\"file:///a\"", "\"u\"", "\"\""}},
       {"\"name\"", {"\"n\"", "\"\"", "\"x\""}},
       {"\"description\"", {"\"d\"", "null", "\"\""}},
       {"\"mime_type\"", {"\"text/plain\"", "null", "\"\""}}},
      {{"\"name\"", {"\"s\"", "\"\"", "\"n\""}},
       {"\"version\"", {"\"1\"", "\"2.0\"", "\"\""}},
       {"\"capabilities\"",
        {"{\"tools\":{\"listChanged\":true},\"prompts\":[false]}", "{\"resources\":{\"subscribe\":true}}",
         "{\"logging\":{},\"completions\":[],\"elicitation\":{\"z\":1}}"}}},
  };
  const auto& shape = kShapes[rng() % kShapes.size()];
  const bool as_array = rng() % 4 == 0;
  std::string out = as_array ? "[" : "{";
  bool first = true;
  for (const Member& m : shape) {
    if (!as_array && rng() % 5 == 0) continue;
    if (!first) out += ',';
    first = false;
    if (!as_array) out += std::string(m.key) + ":";
    out += rng() % 5 == 0 ? quorvel::testing::random_json(rng, kAlphabet, 1) : m.typed[rng() % 3];
  }
  return out + (as_array ? "]" : "}");
}

TEST(McpWireFuzz, CorpusAndRandomInputsAreRefusedOrReadBack) {
  const std::string corpus[] = {
      "",
      "{}",
      "[]",
      R"({"jsonrpc":"2.0","method":"ping","id":1})",
      R"(["2.0","ping",{"a":[1,2.5,"x"]},"id-1"])",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error","data":"T"}})",
      R"(["2.0",null,null,[-32601,"m",{"b":1,"a":2}]])",
      R"({"name":"t","input_schema":{"type":"object"}})",
      R"({"uri":"u","name":"n","mime_type":"text/plain","description":null})",
      R"({"name":"s","version":"1","capabilities":{"tools":{"list_changed":true},"logging":{"x":1}}})",
      R"({"tools":[],"resources":[true,false],"elicitation":[]})",
      R"({"jsonrpc":"2.0","method":"x","params":)" + std::string(126, '[') + std::string(126, ']') + "}",
      R"({"jsonrpc":"2.0","method":"x","params":)" + std::string(127, '[') + std::string(127, ']') + "}",
      std::string(100000, '['),
      std::string(100000, '{'),
      "[" + std::string(50000, '[') + "\"",
      std::string("{\"jsonrpc\":\"\0\",\"method\":\"m\"}", 29),
      "{\"jsonrpc\":\"2.0\",\"method\":\"\xed\xa0\x80\"}",
  };
  for (const auto& input : corpus) EXPECT_EQ(check_mcp_input(input), "") << ::testing::PrintToString(input);

  std::mt19937 rng(2803);
  for (int i = 0; i < 4000; ++i) {
    std::string input = i % 2 ? quorvel::testing::random_json(rng, kAlphabet) : record_json(rng);
    quorvel::testing::damage_now_and_then(rng, input);
    ASSERT_EQ(check_mcp_input(input), "") << ::testing::PrintToString(input);
  }
}

}  // namespace
#endif
