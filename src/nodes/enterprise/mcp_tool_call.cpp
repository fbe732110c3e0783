#include "nodes/enterprise/mcp_tool_call.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/ascii.hpp"
#include "common/process/child_process.hpp"
#include "common/redact/url_mask.hpp"
#include "core/value/json.hpp"

namespace quorvel::nodes::enterprise {

namespace mcp_call_detail {

namespace asio = boost::asio;
using core::Value;
using core::ValueMap;
using Outcome = Result<McpToolCompletion, std::string>;

constexpr std::string_view kProtocolVersion = "2025-06-18";
constexpr std::array<std::string_view, 3> kSupported = {"2024-11-05", "2025-03-26", "2025-06-18"};
// A frame larger than this is refused rather than buffered.
constexpr std::size_t kMaxFrameBytes = 64U << 20;
constexpr std::size_t kMaxHeaderBytes = 8U << 10;

std::string masked(std::string_view text) { return common::redact::mask_url_secrets(text); }

// The command of a stdio endpoint: program then arguments, or nothing when
// the endpoint is not a stdio one.
std::optional<std::vector<std::string>> stdio_command(std::string_view endpoint) {
  std::string_view rest;
  if (endpoint.starts_with("stdio://")) {
    rest = endpoint.substr(8);
  } else if (endpoint.starts_with("stdio:")) {
    rest = endpoint.substr(6);
  } else {
    return std::nullopt;
  }
  std::vector<std::string> pieces;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) pieces.emplace_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return pieces;
}

std::string frame(const Value& message) {
  const std::string body = core::json::write(message);
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Value request(std::int64_t id, std::string_view method, Value params) {
  return Value(ValueMap{{"id", Value(id)},
                        {"jsonrpc", Value("2.0")},
                        {"method", Value(method)},
                        {"params", std::move(params)}});
}

// One stdio connection: the child and the bytes read but not yet framed.
class StdioConnection {
 public:
  explicit StdioConnection(std::unique_ptr<common::process::ChildSession> child) : child_(std::move(child)) {}

  asio::awaitable<Result<void, std::string>> send(const Value& message) {
    auto written = co_await child_->write(frame(message));
    if (!written) co_return Err("transport error: " + written.error().text);
    co_return Result<void, std::string>();
  }

  // The next framed message, parsed.
  asio::awaitable<Result<Value, std::string>> receive() {
    for (;;) {
      const std::size_t end = buffer_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (buffer_.size() > kMaxHeaderBytes) co_return Err(std::string("transport error: frame header too long"));
        auto more = co_await fill();
        if (!more) co_return Err(std::move(more).error());
        continue;
      }
      auto length = content_length(std::string_view(buffer_).substr(0, end));
      if (!length) co_return Err(std::move(length).error());
      const std::size_t need = end + 4 + *length;
      while (buffer_.size() < need) {
        auto more = co_await fill();
        if (!more) co_return Err(std::move(more).error());
      }
      const std::string body = buffer_.substr(end + 4, *length);
      buffer_.erase(0, need);
      auto parsed = core::json::read(body);
      if (!parsed) co_return Err("transport error: invalid JSON from server: " + parsed.error().to_string());
      co_return std::move(parsed).value();
    }
  }

 private:
  asio::awaitable<Result<void, std::string>> fill() {
    char chunk[65536];
    auto got = co_await child_->read_some(chunk, sizeof chunk);
    if (!got) co_return Err("transport error: " + got.error().text);
    if (*got == 0) co_return Err(std::string("transport error: server closed the connection"));
    buffer_.append(chunk, *got);
    co_return Result<void, std::string>();
  }

  static Result<std::size_t, std::string> content_length(std::string_view headers) {
    while (!headers.empty()) {
      const std::size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (!common::iequals(line.substr(0, colon), "content-length")) continue;
      const std::string_view v = common::trim(line.substr(colon + 1), " \t");
      std::size_t n = 0;
      const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || ptr != v.data() + v.size() || v.empty()) {
        return Err(std::string("transport error: invalid Content-Length header"));
      }
      if (n > kMaxFrameBytes) return Err(std::string("transport error: frame larger than the limit"));
      return n;
    }
    return Err(std::string("transport error: frame without Content-Length header"));
  }

  std::unique_ptr<common::process::ChildSession> child_;
  std::string buffer_;
};

std::string rpc_error_text(const Value& error) {
  std::string text = "JSON-RPC error";
  if (const ValueMap* e = error.as_object()) {
    if (const Value* code = e->get("code"); code != nullptr && code->as_integer() != nullptr) {
      text += " " + std::to_string(*code->as_integer());
    }
    if (const Value* msg = e->get("message"); msg != nullptr && msg->as_string() != nullptr) {
      text += ": " + msg->as_string()->str();
    }
  }
  return text;
}

// Sends one request and waits for the response with the same id (other
// messages in between, notifications and server requests, are passed over);
// gives its `result`.
asio::awaitable<Result<Value, std::string>> exchange(StdioConnection& conn, std::int64_t id, std::string_view method,
                                                     Value params) {
  auto sent = co_await conn.send(request(id, method, std::move(params)));
  if (!sent) co_return Err(std::move(sent).error());
  for (;;) {
    auto message = co_await conn.receive();
    if (!message) co_return Err(std::move(message).error());
    const ValueMap* m = message->as_object();
    if (m == nullptr || m->contains("method")) continue;
    const Value* got_id = m->get("id");
    if (got_id == nullptr || got_id->as_integer() == nullptr || *got_id->as_integer() != id) continue;
    if (const Value* error = m->get("error"); error != nullptr && !error->is_null()) {
      co_return Err(rpc_error_text(*error));
    }
    const Value* result = m->get("result");
    if (result == nullptr) co_return Err(std::string("response missing result"));
    co_return *result;
  }
}

// One request under the time-out; the read or write in flight is cancelled
// when the timer wins.
asio::awaitable<Result<Value, std::string>> bounded(StdioConnection& conn, std::int64_t id, std::string_view method,
                                                    Value params, std::uint64_t timeout_seconds) {
  using namespace asio::experimental::awaitable_operators;
  const auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  const std::uint64_t secs = std::min<std::uint64_t>(timeout_seconds, 10ULL * 365 * 24 * 3600);
  timer.expires_after(std::chrono::seconds(secs));
  auto raced = co_await (exchange(conn, id, method, std::move(params)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (raced.index() == 0) co_return std::move(std::get<0>(raced));
  co_return Err("request '" + std::string(method) + "' timed out after " + std::to_string(timeout_seconds) + "s");
}

// The messages are built outside the coroutine: GCC 12 miscompiles braced
// initializer lists inside coroutine bodies.
Value initialize_params() {
  Value client_info(ValueMap{{"name", Value("quorvel-mcp")}, {"version", Value("4.46.0")}});
  return Value(ValueMap{{"capabilities", Value(ValueMap{})},
                        {"clientInfo", std::move(client_info)},
                        {"protocolVersion", Value(kProtocolVersion)}});
}

Value initialized_notification() {
  return Value(ValueMap{{"jsonrpc", Value("2.0")}, {"method", Value("notifications/initialized")}});
}

Value tool_call_params(const std::string& tool_name, Value arguments) {
  return Value(ValueMap{{"arguments", std::move(arguments)}, {"name", Value(tool_name)}});
}

class StdioStandIn final : public McpToolCaller {
 public:
  asio::awaitable<Outcome> call_tool(std::string endpoint, std::string tool_name, Value arguments,
                                     std::uint64_t timeout_seconds) const override {
    if (endpoint.starts_with("http://") || endpoint.starts_with("https://")) {
      co_return Err("MCP HTTP transport is not available in this build: " + masked(endpoint));
    }
    auto command = stdio_command(endpoint);
    if (!command) co_return Err("unsupported MCP service endpoint scheme: " + masked(endpoint));
    if (command->empty()) co_return Err("invalid stdio endpoint: " + masked(endpoint));
    // A zero budget has already run out: nothing is started.
    if (timeout_seconds == 0) co_return Err(std::string("request 'initialize' timed out after 0s"));

    common::process::ChildSpec spec;
    spec.program = (*command)[0];
    spec.args.assign(command->begin() + 1, command->end());
    spec.env = common::process::base_environment();
    spec.capture_stderr = false;
    auto child = common::process::ChildSession::start(spec, co_await asio::this_coro::executor);
    if (!child) co_return Err("failed to spawn '" + masked(spec.program) + "': " + child.error().text);
    StdioConnection conn(std::move(child).value());

    auto init = co_await bounded(conn, 1, "initialize", initialize_params(), timeout_seconds);
    if (!init) co_return Err(masked(init.error()));
    const ValueMap* init_map = init->as_object();
    const Value* version = init_map != nullptr ? init_map->get("protocolVersion") : nullptr;
    if (version == nullptr || version->as_string() == nullptr) {
      co_return Err(std::string("initialize response missing 'protocolVersion' (handshake not negotiated)"));
    }
    const std::string_view negotiated = version->as_string()->view();
    bool supported = false;
    for (std::string_view v : kSupported) supported = supported || v == negotiated;
    if (!supported) {
      co_return Err("server negotiated unsupported protocolVersion '" + masked(negotiated) +
                    "'; this client supports: " + std::string(kMcpSupportedVersions));
    }
    auto notified = co_await conn.send(initialized_notification());
    if (!notified) co_return Err(masked(notified.error()));
    auto called =
        co_await bounded(conn, 2, "tools/call", tool_call_params(tool_name, std::move(arguments)), timeout_seconds);
    if (!called) co_return Err(masked(called.error()));
    co_return McpToolCompletion(std::move(called).value());
  }
};

}  // namespace mcp_call_detail

const McpToolCaller& stdio_mcp_tool_caller() {
  static const mcp_call_detail::StdioStandIn stand_in;
  return stand_in;
}

const McpToolCaller& mcp_tool_caller() { return stdio_mcp_tool_caller(); }

boost::asio::awaitable<Result<McpToolCompletion, std::string>> call_service_tool(std::string endpoint,
                                                                                 std::string tool_name,
                                                                                 core::Value arguments,
                                                                                 std::uint64_t timeout_seconds) {
  co_return co_await mcp_tool_caller().call_tool(std::move(endpoint), std::move(tool_name), std::move(arguments),
                                                 timeout_seconds);
}

}  // namespace quorvel::nodes::enterprise
