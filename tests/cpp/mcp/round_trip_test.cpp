// The round-trip property over generated records: reading what was written
// gives the same record, and writing what was read gives the same bytes.
// Optional members are generated absent or non-null (a present null reads
// back as absent by design).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/server_records.hpp"

namespace {

namespace json = quorvel::core::json;
namespace mcp = quorvel::mcp;
using quorvel::core::Array;
using quorvel::core::Value;
using quorvel::core::ValueMap;

// Draws everything from one seeded engine, so the same build makes the same records on each run.
// Each draw moves the engine on: adding, removing or reordering one changes all the records after
// it.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  bool coin() { return rng_() % 2 == 0; }

  // Joins zero to five pieces, chosen for what JSON has to escape or carry through: quotes,
  // backslashes, control characters and multi-byte characters. Each piece is whole UTF-8, so any
  // joining of them is valid too.
  std::string text() {
    static const char* const kPieces[] = {"a", "Z", "0", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x7f",
                                          "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80", "\xEF\xBF\xBF", "://",
                                          "https://u:p@h/?api_key=k"};
    std::string out;
    const int n = static_cast<int>(rng_() % 6);
    for (int i = 0; i < n; ++i) out += kPieces[rng_() % std::size(kPieces)];
    return out;
  }

  // One draw in three is an edge: the 64-bit limits, or values one step outside the 32-bit range
  // such as 2147483648. The rest are spread over all 64 bits.
  std::int64_t integer() {
    static const std::int64_t kEdges[] = {0, 1, -1, std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max(), 2147483648, -2147483649};
    return rng_() % 3 == 0 ? kEdges[rng_() % std::size(kEdges)] : static_cast<std::int64_t>(rng_64());
  }

  // Takes random bits as a double and draws again on an infinity or NaN, which JSON cannot write;
  // NaN would also fail the equality check. That is about one pattern in 2048, so the loop ends
  // quickly.
  double finite_float() {
    for (;;) {
      const double d = std::bit_cast<double>(rng_64());
      if (std::isfinite(d)) return d;
    }
  }

  Value value(int depth = 0) {
    // Past depth 3 only cases 0 to 4 can be drawn, all without children, so the recursion ends:
    // containers sit at depths 0 to 3 and the deepest values at depth 4.
    switch (depth > 3 ? rng_() % 5 : rng_() % 7) {
      case 0: return Value();
      case 1: return Value(coin());
      case 2: return Value(integer());
      // One float in four is a whole number from 0 to 99, such as 7.0, whose text could be
      // mistaken for an integer's.
      case 3: return Value(rng_() % 4 == 0 ? static_cast<double>(rng_() % 100) : finite_float());
      case 4: return Value(text());
      case 5: {
        std::vector<Value> items;
        const int n = static_cast<int>(rng_() % 4);
        for (int i = 0; i < n; ++i) items.push_back(value(depth + 1));
        return Value(Array(std::move(items)));
      }
      default: {
        ValueMap map;
        const int n = static_cast<int>(rng_() % 4);
        // Keys can repeat, as text() is empty about one time in six. The order in which the two
        // arguments are evaluated is up to the compiler, so another compiler may build other
        // records from the same seed.
        for (int i = 0; i < n; ++i) map.insert(text(), value(depth + 1));
        return Value(std::move(map));
      }
    }
  }

  std::optional<Value> optional_value() {
    if (coin()) return std::nullopt;
    Value v = value();
    // A drawn null becomes an empty object, since a present null would read back as absent and the
    // records would differ.
    return v.is_null() ? Value(ValueMap{}) : v;
  }

  std::optional<std::string> optional_text() { return coin() ? std::nullopt : std::optional<std::string>(text()); }

  std::optional<mcp::JsonRpcId> id() {
    switch (rng_() % 3) {
      case 0: return std::nullopt;
      case 1: return mcp::JsonRpcId::number(integer());
      default: return mcp::JsonRpcId::string(text());
    }
  }

  mcp::JsonRpcError error() {
    // The cast wraps, so codes cover the whole 32-bit range: a draw of 4294967295 becomes -1.
    return mcp::JsonRpcError{static_cast<std::int32_t>(rng_()), text(), optional_value()};
  }

  mcp::JsonRpcRequest request() { return mcp::JsonRpcRequest{text(), text(), optional_value(), id()}; }

  mcp::JsonRpcResponse response() {
    // Result and error are drawn independently, so a response may have both, one or neither, and
    // the readers must take all four forms.
    return mcp::JsonRpcResponse{text(), id(), optional_value(),
                                coin() ? std::nullopt : std::optional<mcp::JsonRpcError>(error())};
  }

  // The last member is a plain value(), so here a null is generated and has to survive the trip.
  mcp::McpToolInfo tool() { return mcp::McpToolInfo{text(), text(), value()}; }

  mcp::McpResourceInfo resource() { return mcp::McpResourceInfo{text(), text(), optional_text(), optional_text()}; }

  mcp::ServerCapabilities capabilities() {
    mcp::ServerCapabilities c;
    if (coin()) c.tools = mcp::ToolsCapability{coin()};
    if (coin()) c.resources = mcp::ResourcesCapability{coin(), coin()};
    if (coin()) c.prompts = mcp::PromptsCapability{coin()};
    // These three have no flags, so the text must still tell a present, empty capability from an
    // absent one.
    if (coin()) c.logging = mcp::LoggingCapability{};
    if (coin()) c.completions = mcp::CompletionsCapability{};
    if (coin()) c.elicitation = mcp::ElicitationCapability{};
    return c;
  }

  mcp::ServerInfo server_info() { return mcp::ServerInfo{text(), text(), capabilities()}; }

 private:
  // Widening before the shift keeps the upper half whatever the width of a single draw.
  std::uint64_t rng_64() { return (static_cast<std::uint64_t>(rng_()) << 32) | rng_(); }

  std::mt19937 rng_;
};

// Read of write is the record; write of read is the bytes; the parsed-value
// reader agrees with the text reader.
template <class Record, class FromText, class FromValue>
void expect_round_trip(const Record& record, FromText from_text, FromValue from_value) {
  const std::string text = record.to_json();
  auto read = from_text(text);
  // Stops before the dereference below. It leaves this helper only, so the test goes on with the
  // next record.
  ASSERT_TRUE(read) << text << ": " << read.error().to_string();
  EXPECT_TRUE(*read == record) << text;
  EXPECT_EQ(read->to_json(), text);
  auto parsed = json::read(text);
  ASSERT_TRUE(parsed) << text;
  auto from_parsed = from_value(*parsed);
  ASSERT_TRUE(from_parsed) << text << ": " << from_parsed.error().to_string();
  EXPECT_EQ(from_parsed->to_json(), text);
}

TEST(McpRoundTrip, GeneratedRecordsReadBackAndWriteBackTheSameBytes) {
  Generator g(3303);
  for (int i = 0; i < 500; ++i) {
    // Adds the round number to failures reported from inside the helper.
    SCOPED_TRACE(i);
    expect_round_trip(g.request(), mcp::json_rpc_request_from_json, mcp::json_rpc_request_from_value);
    expect_round_trip(g.response(), mcp::json_rpc_response_from_json, mcp::json_rpc_response_from_value);
    expect_round_trip(g.error(), mcp::json_rpc_error_from_json, mcp::json_rpc_error_from_value);
    expect_round_trip(g.tool(), mcp::McpToolInfo::from_json, mcp::McpToolInfo::from_value);
    expect_round_trip(g.resource(), mcp::McpResourceInfo::from_json, mcp::McpResourceInfo::from_value);
    expect_round_trip(g.server_info(), mcp::ServerInfo::from_json, mcp::ServerInfo::from_value);
    expect_round_trip(g.capabilities(), mcp::ServerCapabilities::from_json, mcp::ServerCapabilities::from_value);
  }
}

}  // namespace
