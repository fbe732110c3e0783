// The JSON-RPC records: written forms, and reading text (and parsed values)
// from outside: each case is either the record written back or the error.
#include "mcp/json_rpc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/value/json.hpp"

namespace {

namespace json = quorvel::core::json;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using quorvel::mcp::JsonRpcError;
using quorvel::mcp::JsonRpcId;
using quorvel::mcp::JsonRpcRequest;
using quorvel::mcp::JsonRpcResponse;
using quorvel::mcp::JsonRpcResponseField;

// Folds both outcomes of a reader into one string, so a single table can hold accepted and refused
// inputs side by side. It works for any result type that tests true on success, gives the record
// through ->, and has an error() with to_string(). The "error: " prefix keeps a refusal from being
// mistaken for written JSON.
template <class R>
std::string written_or_error(const R& r) {
  return r ? r->to_json() : "error: " + r.error().to_string();
}

// One table row: the text handed to a reader and the exact string expected back. A successful read
// is compared in its written form, so a row also pins what the writer drops, reorders or keeps.
struct Case {
  std::string text;
  std::string outcome;
};

// Covers the writer alone, on records built in code. Requests come out as jsonrpc, method, params,
// id, and responses as jsonrpc, id, result, error, whatever the key order inside their free
// values.
TEST(JsonRpcWrite, MembersInDeclarationOrder) {
  // The extra parentheses around the record are needed: the preprocessor does not treat braces as
  // grouping, so the commas inside the initializer would otherwise split it into several macro
  // arguments.
  EXPECT_EQ((JsonRpcRequest{"2.0", "ping", std::nullopt, JsonRpcId::number(1)}.to_json()),
            R"({"jsonrpc":"2.0","method":"ping","id":1})");
  // A request without an id leaves the member out altogether, which is what makes it a
  // notification in JSON-RPC. Absent params are left out too, not written as null.
  EXPECT_EQ((JsonRpcRequest{"2.0", "notifications/initialized", std::nullopt, std::nullopt}.to_json()),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // Free values inside are key-ordered; the record itself is not.
  EXPECT_EQ((JsonRpcRequest{"2.0", "tools/call", Value(ValueMap{{"z", 1}, {"a", Value("\xC3\xA9\n")}}),
                            JsonRpcId::string("r-1")}
                 .to_json()),
            "{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"a\":\"\xC3\xA9\\n\",\"z\":1},\"id\":\"r-1\"}");
  // Unlike a request, a response without an id still writes "id":null. The absent result and the
  // absent data of the error object are left out.
  EXPECT_EQ((JsonRpcResponse{"2.0", std::nullopt, std::nullopt, JsonRpcError{-32700, "Parse error", std::nullopt}}
                 .to_json()),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  // An empty map is a present result and is written as {}. Only a result that is not set
  // disappears from the output.
  EXPECT_EQ((JsonRpcResponse{"2.0", JsonRpcId::number(7), Value(ValueMap{}), std::nullopt}.to_json()),
            R"({"jsonrpc":"2.0","id":7,"result":{}})");
  // The smallest int64 is spelled as -max - 1 because 9223372036854775808 on its own does not fit
  // a signed 64-bit literal, even with a minus sign in front.
  EXPECT_EQ(JsonRpcId::number(-9223372036854775807 - 1).to_json(), "-9223372036854775808");
}

// Accepted rows show that the jsonrpc text is kept as given ("1.0" passes), that member order and
// outer white space do not matter, and that null params or a null id read as absent. Refused rows
// pin the full message with its position.
TEST(JsonRpcRead, Requests) {
  // Columns count from 1 and point at the last character consumed when the fault is known. In the
  // id 7.0 row, 35 characters precede the value, so its end is column 38. A missing field is
  // reported at the closing brace, a duplicate or unknown one at the end of its key. In array form
  // params and id may be left off the tail, so two elements are enough although the message speaks
  // of four.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","method":"ping","id":1})", R"({"jsonrpc":"2.0","method":"ping","id":1})"},
      {R"({"id":1,"method":"ping","jsonrpc":"1.0"})", R"({"jsonrpc":"1.0","method":"ping","id":1})"},
      {R"({"jsonrpc":"2.0","method":"x","params":null})", R"({"jsonrpc":"2.0","method":"x"})"},
      {R"({"jsonrpc":"2.0","method":"x","id":null})", R"({"jsonrpc":"2.0","method":"x"})"},
      {" \n\t{\"jsonrpc\":\"2.0\",\"method\":\"x\",\"params\":[1,{\"b\":2,\"a\":1}]}\r\n ",
       R"({"jsonrpc":"2.0","method":"x","params":[1,{"a":1,"b":2}]})"},
      // Ids: integers in int64 and strings, kept apart.
      {R"({"jsonrpc":"2.0","method":"x","id":7})", R"({"jsonrpc":"2.0","method":"x","id":7})"},
      {R"({"jsonrpc":"2.0","method":"x","id":-7})", R"({"jsonrpc":"2.0","method":"x","id":-7})"},
      {R"({"jsonrpc":"2.0","method":"x","id":"7"})", R"({"jsonrpc":"2.0","method":"x","id":"7"})"},
      {R"({"jsonrpc":"2.0","method":"x","id":9223372036854775807})",
       R"({"jsonrpc":"2.0","method":"x","id":9223372036854775807})"},
      {R"({"jsonrpc":"2.0","method":"x","id":7.0})",
       "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 38"},
      {R"({"jsonrpc":"2.0","method":"x","id":1.5})",
       "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 38"},
      {R"({"jsonrpc":"2.0","method":"x","id":9223372036854775808})",
       "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 54"},
      {R"({"jsonrpc":"2.0","method":"x","id":18446744073709551615})",
       "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 55"},
      {R"({"jsonrpc":"2.0","method":"x","id":true})",
       "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 39"},
      {R"({"jsonrpc":"2.0","method":"x","id":[]})",
       "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 37"},
      {R"({"jsonrpc":"2.0","method":"x","id":{}})",
       "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 37"},
      // Members.
      {R"({"jsonrpc":"2.0","method":"ping","id":1,"extra":true})",
       "error: unknown field `extra`, expected one of `jsonrpc`, `method`, `params`, `id` at line 1 column 47"},
      {R"({"jsonrpc":"2.0","method":"ping","method":"x"})", "error: duplicate field `method` at line 1 column 41"},
      {R"({"jsonrpc":"2.0","id":1})", "error: missing field `method` at line 1 column 24"},
      {R"({"method":"x"})", "error: missing field `jsonrpc` at line 1 column 14"},
      {R"({"jsonrpc":2,"method":"x"})", "error: invalid type: integer `2`, expected a string at line 1 column 12"},
      {R"({"jsonrpc":"2.0","method":null})", "error: invalid type: null, expected a string at line 1 column 30"},
      // Array form.
      {R"(["2.0","ping"])", R"({"jsonrpc":"2.0","method":"ping"})"},
      {R"(["2.0","ping",{"a":1},3])", R"({"jsonrpc":"2.0","method":"ping","params":{"a":1},"id":3})"},
      {R"(["2.0","ping",null,null])", R"({"jsonrpc":"2.0","method":"ping"})"},
      {R"(["2.0"])", "error: invalid length 1, expected struct JsonRpcRequest with 4 elements at line 1 column 7"},
      {R"(["2.0","ping",null,1,2])", "error: invalid length 5, expected fewer elements in array at line 1 column 23"},
      // Not a record, or not one document.
      {R"("ping")", "error: invalid type: string \"ping\", expected struct JsonRpcRequest at line 1 column 6"},
      {"null", "error: invalid type: null, expected struct JsonRpcRequest at line 1 column 4"},
      {R"({"jsonrpc":"2.0","method":"x"} {})", "error: trailing characters at line 1 column 32"},
      {R"({"jsonrpc":"2.0","method":"x")", "error: EOF while parsing an object at line 1 column 29"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"\xFF\"}", "error: invalid unicode code point at line 1 column 28"},
  };
  // The loop uses EXPECT, so one failing row does not hide the rest, and the streamed input text
  // tells which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_request_from_json(c.text)), c.outcome) << c.text;
  }
}

// Covers responses and the error object nested in them, with the same object and array forms as
// requests. In object form a missing id and a null id read the same, and both are written as null.
TEST(JsonRpcRead, ResponsesAndErrorObjects) {
  // A null result, error or data reads as absent, while result and error together are both kept.
  // The code must be an integer that fits i32: -2147483648 passes and 2147483648 is refused at
  // column 50, the last digit after 40 leading characters. A fault inside the error object is
  // placed there, so a missing code is reported at the inner closing brace, column 47.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1})", R"({"jsonrpc":"2.0","id":1})"},
      {R"({"jsonrpc":"2.0"})", R"({"jsonrpc":"2.0","id":null})"},
      {R"({"jsonrpc":"2.0","id":1,"result":null})", R"({"jsonrpc":"2.0","id":1})"},
      {R"({"jsonrpc":"2.0","id":1,"result":{"b":[],"a":1.0},"error":null})",
       R"({"jsonrpc":"2.0","id":1,"result":{"a":1.0,"b":[]}})"},
      {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"m"}})",
       R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"m"}})"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"m","data":null}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"m"}})"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-2147483648,"message":"m","data":{"y":1,"x":[true]}}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-2147483648,"message":"m","data":{"x":[true],"y":1}}})"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":2147483648,"message":"m"}})",
       "error: invalid value: integer `2147483648`, expected i32 at line 1 column 50"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-1.5,"message":"m"}})",
       "error: invalid type: floating point `-1.5`, expected i32 at line 1 column 44"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":"1","message":"m"}})",
       "error: invalid type: string \"1\", expected i32 at line 1 column 43"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"m","x":0}})",
       "error: unknown field `x`, expected one of `code`, `message`, `data` at line 1 column 59"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"message":"m"}})", "error: missing field `code` at line 1 column 47"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", "error: missing field `message` at line 1 column 42"},
      {R"({"jsonrpc":"2.0","id":1,"error":"bad"})",
       "error: invalid type: string \"bad\", expected struct JsonRpcError at line 1 column 37"},
      {R"({"jsonrpc":"2.0","id":1,"x":1})",
       "error: unknown field `x`, expected one of `jsonrpc`, `id`, `result`, `error` at line 1 column 27"},
      {R"({"id":1})", "error: missing field `jsonrpc` at line 1 column 8"},
      {R"({"jsonrpc":"2.0","id":1,"id":2})", "error: duplicate field `id` at line 1 column 28"},
      // Array forms: a response's id element is required but may be null.
      {R"(["2.0"])", "error: invalid length 1, expected struct JsonRpcResponse with 4 elements at line 1 column 7"},
      {R"(["2.0",null])", R"({"jsonrpc":"2.0","id":null})"},
      {R"(["2.0",4,null,[-32601,"m"]])", R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"m"}})"},
      {R"(["2.0",4,null,[-32601]])",
       "error: invalid length 1, expected struct JsonRpcError with 3 elements at line 1 column 22"},
      {R"(["2.0",4,null,[-32601,"m",null,1]])",
       "error: invalid length 4, expected fewer elements in array at line 1 column 33"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_response_from_json(c.text)), c.outcome) << c.text;
  }
  // The error object can also be read on its own. In array form the trailing data element may be
  // left off.
  EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_error_from_json(R"([-32601,"m"])")),
            R"({"code":-32601,"message":"m"})");
  // The position counts from the start of the text given to this reader. The same array inside the
  // response row above follows 14 characters, so it ends at column 33 there and at column 19 here.
  EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_error_from_json(R"([-32601,"m",null,1])")),
            "error: invalid length 4, expected fewer elements in array at line 1 column 19");
}

// A bare id: null is refused like every other value that is no id.
TEST(JsonRpcRead, BareIds) {
  // The values step over the int64 edge: 9223372036854775807 reads and 9223372036854775808 does
  // not. The string "7" keeps its quotes when written, so it stays distinct from the number 7. In
  // "1 2" the id itself is fine, but the reader demands that nothing except white space follows
  // it.
  const std::vector<Case> cases = {
      {"9223372036854775807", "9223372036854775807"},
      {" -9223372036854775808\n", "-9223372036854775808"},
      {R"("7")", R"("7")"},
      {"9223372036854775808", "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 19"},
      {"1.0", "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 3"},
      {"null", "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 4"},
      {"[1]", "error: data did not match any variant of untagged enum JsonRpcId at line 1 column 3"},
      {"1 2", "error: trailing characters at line 1 column 3"},
  };
  for (const Case& c : cases) {
    auto id = quorvel::mcp::json_rpc_id_from_json(c.text);
    EXPECT_EQ(id ? id->to_json() : "error: " + id.error().to_string(), c.outcome) << c.text;
  }
}

// A parsed value meets the text reader's rules; its errors have no position.
TEST(JsonRpcRead, FromParsedValues) {
  // Parses a text into a value for the calls below. The result is dereferenced without a check, so
  // each text passed here has to be valid JSON; the faults under test are in the shape of the
  // record, not in the syntax.
  auto value = [](std::string_view text) { return *json::read(text); };
  EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_response_from_value(value(R"({"jsonrpc":"2.0","id":"a","result":[1]})"))),
            R"({"jsonrpc":"2.0","id":"a","result":[1]})");
  EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_response_from_value(value(R"({"jsonrpc":"2.0","id":1,"junk":1})"))),
            "error: unknown field `junk`, expected one of `jsonrpc`, `id`, `result`, `error`");
  EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_error_from_value(value(R"({"code":-1,"message":"m"})"))),
            R"({"code":-1,"message":"m"})");
  EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_error_from_value(value(R"([-32601,"m",null,1])"))),
            "error: invalid length 4, expected fewer elements in array");
  // The number parses without trouble as a plain value, so the i32 range is enforced when the
  // record is read from it.
  EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_error_from_value(value(R"({"code":2147483648,"message":"m"})"))),
            "error: invalid value: integer `2147483648`, expected i32");
  // The parsed value keeps 7.0 apart from the integer 7, so the id is refused here just as it is
  // from text.
  EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_request_from_value(value(R"({"jsonrpc":"2.0","method":"m","id":7.0})"))),
            "error: data did not match any variant of untagged enum JsonRpcId");
  EXPECT_EQ(written_or_error(quorvel::mcp::json_rpc_error_from_value(Value(5))),
            "error: invalid type: integer `5`, expected struct JsonRpcError");
}

// Maps a member name to its enumerator. The error is a plain string with no position, and it has
// the same wording that the response readers report for an unknown member. "method" belongs to
// requests only, so it is unknown here.
TEST(JsonRpcRead, ResponseFieldMatch) {
  EXPECT_EQ(*quorvel::mcp::match_json_rpc_response_field("jsonrpc"), JsonRpcResponseField::Jsonrpc);
  EXPECT_EQ(*quorvel::mcp::match_json_rpc_response_field("error"), JsonRpcResponseField::Error);
  auto unknown = quorvel::mcp::match_json_rpc_response_field("method");
  // This has to stop the test on failure, since the next line reads error(), which exists only for
  // a refused name.
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown field `method`, expected one of `jsonrpc`, `id`, `result`, `error`");
}

// The message object is the first level: 127 levels read, 128 refused, and a
// document far deeper is refused the same way without recursing into it.
TEST(JsonRpcRead, DepthLimit) {
  // Builds a request whose params are the given number of nested arrays. The enclosing object adds
  // one level, so 126 gives a depth of 127 and 127 gives 128.
  auto request_with_params_depth = [](std::size_t levels) {
    return R"({"jsonrpc":"2.0","method":"x","params":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  auto ok = quorvel::mcp::json_rpc_request_from_json(request_with_params_depth(126));
  // The streamed message is evaluated only when the assertion fails, so error() is not touched on
  // a successful result.
  ASSERT_TRUE(ok) << ok.error().to_string();
  auto refused = quorvel::mcp::json_rpc_request_from_json(request_with_params_depth(127));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "recursion limit exceeded");
  // The million brackets are never closed. Getting the recursion reason instead of an end-of-input
  // error shows that reading stops at the limit, before the end of the text is reached.
  auto deep = quorvel::mcp::json_rpc_response_from_json(R"({"jsonrpc":"2.0","id":1,"result":)" +
                                                        std::string(1'000'000, '[') + "}");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().reason, "recursion limit exceeded");
  // The reader for a bare error object has to apply the limit itself, because no response reader
  // stands in front of it here.
  auto deep_error = quorvel::mcp::json_rpc_error_from_json(R"({"code":1,"message":"m","data":)" +
                                                           std::string(1'000'000, '[') + "}");
  ASSERT_FALSE(deep_error);
  EXPECT_EQ(deep_error.error().reason, "recursion limit exceeded");
}

}  // namespace
