/*
 * Runs MCP calls over a transport as coroutines and turns reply text into values or an McpError.
 * request is the path for every call that expects a JSON-RPC reply: it takes an id, writes the
 * message, races the transport against a deadline and unpacks the response. The other operations
 * build their params, go through it and read what they need from the result, while notifications
 * and close go straight to the transport. No state records that the handshake took place, so the
 * order of initialize and the later calls is up to the caller.
 */
#include "mcp/client/client.hpp"

#include <array>
#include <limits>
#include <utility>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/async/clock.hpp"
#include "common/async/on_strand.hpp"
#include "mcp/json_rpc.hpp"

namespace quorvel::mcp {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;

// The error text in initialize spells these versions out by hand, so a change here needs the same
// change there.
constexpr std::array<std::string_view, 3> kSupportedVersions = {"2024-11-05", "2025-03-26", "2025-06-18"};
constexpr auto kThirtyYears = std::chrono::hours(24 * 365 * 30);

// Gives null both for a missing key and for a value that is not an object, so callers can look up
// members without checking the type first.
const Value* member(const Value& v, std::string_view key) {
  const ValueMap* map = v.as_object();
  return map == nullptr ? nullptr : map->get(key);
}

// A null or non-object parent, a missing member and a member that is not a string all give the
// fallback; an empty string is kept as it is.
std::string string_member_or(const Value* object, std::string_view key, std::string_view fallback) {
  const Value* m = object == nullptr ? nullptr : member(*object, key);
  const core::SharedText* s = m == nullptr ? nullptr : m->as_string();
  return s == nullptr ? std::string(fallback) : s->str();
}

// Reads a list of records through Record::from_value. A missing key, or a result that is not an
// object, gives an empty list, but a member that is present and not an array is an error. The
// first item that fails to parse fails the whole list, so callers never get a partial one.
template <class Record>
Result<std::vector<Record>, McpError> listed(const Value& result, std::string_view key) {
  std::vector<Record> out;
  const Value* list = member(result, key);
  if (list == nullptr) return out;
  const Array* items = list->as_array();
  if (items == nullptr) {
    return Err(McpError::json("invalid type: " + std::string(list->type_word()) + ", expected a sequence"));
  }
  out.reserve(items->size());
  for (const Value& item : *items) {
    auto record = Record::from_value(item);
    if (!record) return Err(McpError::from_json_error(record.error()));
    out.push_back(std::move(record).value());
  }
  return out;
}

}  // namespace

// A negative time-out becomes zero, so the deadline is never before the current time and the
// unsigned cast in request's time-out error cannot wrap.
McpClient::McpClient(std::shared_ptr<ClientTransport> transport, McpClientOptions options)
    : transport_(std::move(transport)),
      timeout_(std::max(options.timeout, std::chrono::nanoseconds::zero())),
      clock_(options.clock != nullptr ? options.clock : &common::async::system_clock()) {}

McpTask<Value> McpClient::request(std::string method, std::optional<Value> params) {
  using namespace boost::asio::experimental::awaitable_operators;
  const std::uint64_t taken = next_id_.fetch_add(1, std::memory_order_seq_cst);
  // The id is sent as a signed number, so a counter value above the int64 maximum is held at that
  // maximum instead of turning negative.
  const auto id = static_cast<std::int64_t>(std::min<std::uint64_t>(taken, std::numeric_limits<std::int64_t>::max()));
  JsonRpcRequest message{.method = std::move(method), .params = std::move(params), .id = JsonRpcId::number(id)};
  std::string text = message.to_json();

  const common::async::SteadyTime now = clock_->steady_now();
  // Comparing the time-out with the room left on the clock avoids an overflow in now + timeout_.
  // With now at 100 s and a time-out of 30 s the sum fits and the deadline is 130 s.
  const auto room = common::async::SteadyTime::max() - now;
  const common::async::SteadyTime deadline =
      timeout_ > room ? common::async::saturating_add(now, kThirtyYears) : now + timeout_;
  // The first branch to finish wins and the other is cancelled. A transport failure arrives as a
  // value inside the Result, so it also finishes the race, at index 0; index 1 means the deadline
  // passed first.
  auto outcome = co_await common::async::on_strand(transport_->send(std::move(text)) ||
                                                   clock_->sleep_until(deadline));
  if (outcome.index() == 1) {
    // Nanoseconds become whole milliseconds, rounded down: 30 s gives 30000 and 1500000 ns gives
    // 1.
    co_return Err(McpError::timeout(static_cast<std::uint64_t>(timeout_.count()) / 1'000'000U));
  }
  Result<std::string, McpError>& reply = std::get<0>(outcome);
  if (!reply) co_return Err(std::move(reply).error());
  auto response = json_rpc_response_from_json(*reply);
  if (!response) co_return Err(McpError::from_json_error(response.error()));
  if (response->error) co_return Err(McpError::json_rpc(response->error->code, response->error->message));
  if (!response->result) co_return Err(McpError::protocol("response missing result"));
  co_return std::move(*response->result);
}

McpTask<ServerInfo> McpClient::initialize() {
  Value client_info(ValueMap{{"name", Value("quorvel-mcp")}, {"version", Value("4.46.0")}});
  Value params(ValueMap{{"capabilities", Value(ValueMap{})},
                        {"clientInfo", std::move(client_info)},
                        {"protocolVersion", Value(kMcpClientProtocolVersion)}});
  std::string method("initialize");
  auto result = co_await request(std::move(method), std::move(params));
  if (!result) co_return Err(std::move(result).error());
  const Value* version = member(*result, "protocolVersion");
  const core::SharedText* negotiated = version == nullptr ? nullptr : version->as_string();
  // A version that is not a string counts as missing, so a number gets this error and not the
  // unsupported one below.
  if (negotiated == nullptr) {
    co_return Err(McpError::protocol("initialize response missing 'protocolVersion' (handshake not negotiated)"));
  }
  bool supported = false;
  for (std::string_view v : kSupportedVersions) supported = supported || v == negotiated->view();
  // The server may answer with an older version than the one requested, as long as it is listed. A
  // refusal returns before notifications/initialized is sent.
  if (!supported) {
    co_return Err(McpError::protocol("server negotiated unsupported protocolVersion '" + negotiated->str() +
                                     "'; this client supports: 2024-11-05, 2025-03-26, 2025-06-18"));
  }
  ServerInfo info;
  const Value* server_info = member(*result, "serverInfo");
  info.name = string_member_or(server_info, "name", "unknown");
  info.version = string_member_or(server_info, "version", "0.0.0");
  if (const Value* capabilities = member(*result, "capabilities")) {
    // A malformed capabilities object never fails the handshake.
    if (auto read = ServerCapabilities::from_value(*capabilities)) info.capabilities = std::move(read).value();
  }
  // Without an id the message is a JSON-RPC notification, which gets no reply; request would add
  // an id and wait for one.
  JsonRpcRequest initialized{.method = "notifications/initialized", .params = std::nullopt, .id = std::nullopt};
  // Arguments of a co_await built beforehand: GCC 12 destroys a temporary
  // of a co_await expression twice.
  std::string notification = initialized.to_json();
  (void)co_await transport_->send_one_way(std::move(notification));
  co_return info;
}

McpTask<std::vector<McpToolInfo>> McpClient::list_tools() {
  std::string method("tools/list");
  auto result = co_await request(std::move(method), std::nullopt);
  if (!result) co_return Err(std::move(result).error());
  co_return listed<McpToolInfo>(*result, "tools");
}

McpTask<std::vector<McpResourceInfo>> McpClient::list_resources() {
  std::string method("resources/list");
  auto result = co_await request(std::move(method), std::nullopt);
  if (!result) co_return Err(std::move(result).error());
  co_return listed<McpResourceInfo>(*result, "resources");
}

McpTask<Value> McpClient::call_tool(std::string name, Value arguments) {
  // name is copied, not moved, because the tool_not_found text below still needs it after the
  // exchange.
  Value params(ValueMap{{"arguments", std::move(arguments)}, {"name", Value(name)}});
  std::string method("tools/call");
  auto result = co_await request(std::move(method), std::move(params));
  // The result is not inspected, so a tool failure that the server reports inside it is returned
  // as a success value.
  if (result) co_return result;
  const McpError& e = result.error();
  // Only errors the server sent as JSON-RPC are rewritten; time-outs, transport failures and parse
  // errors reach the last return unchanged. Code -32601 is JSON-RPC's "method not found": for tool
  // "sum" and message "unknown" the text is "sum: unknown". Other codes are dropped and only their
  // message is kept.
  if (const auto* rpc = e.get<McpErrorKinds::JsonRpc>()) {
    if (rpc->code == -32601) co_return Err(McpError::tool_not_found(name + ": " + rpc->message));
    co_return Err(McpError::tool_execution(rpc->message));
  }
  co_return result;
}

McpTask<Value> McpClient::read_resource(std::string uri) {
  Value params(ValueMap{{"uri", Value(std::move(uri))}});
  std::string method("resources/read");
  // Errors are not remapped as in call_tool, so a JSON-RPC error keeps its code.
  co_return co_await request(std::move(method), std::move(params));
}

McpTask<void> McpClient::ping() {
  std::string method("ping");
  // The content of the result is ignored, but request still insists on one: "result": {} passes,
  // and a reply without it fails the ping.
  auto result = co_await request(std::move(method), std::nullopt);
  if (!result) co_return Err(std::move(result).error());
  co_return Result<void, McpError>();
}

// No deadline applies here, so this waits for as long as the transport takes to close.
McpTask<void> McpClient::close() { co_return co_await transport_->close(); }

}  // namespace quorvel::mcp
