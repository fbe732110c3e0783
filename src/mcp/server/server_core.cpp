/*
 * Answers a JSON-RPC request by comparing its method name with fixed strings in dispatch_request,
 * then either replying on the spot or passing the parameters to a helper. The helpers that need
 * parameters check them before they reach the handler or change the session, so a rejected request
 * leaves both untouched. What the handler returns is shaped into protocol objects by the entry and
 * wrap functions, which know nothing of sessions. The session's subscriptions and client
 * capabilities each have their own mutex and its log level is atomic, so the helpers take no locks
 * themselves.
 */
#include "mcp/server/server_core.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "common/log.hpp"
#include "common/quote.hpp"
#include "common/white_space.hpp"
#include "core/value/json_writer.hpp"
#include "mcp/governance/call_gates.hpp"

namespace quorvel::mcp {
namespace {

using core::Array;
using core::Value;
using core::ValueMap;

// The position of a name is the numeric value of its McpLogLevel, and both conversions rely on it:
// "warning" is at index 3, as is McpLogLevel::Warning. Reorder or extend the two together.
constexpr std::array<std::string_view, 8> kLogLevelNames = {"debug", "info",     "notice", "warning",
                                                            "error", "critical", "alert",  "emergency"};

constexpr std::size_t kMaxCompletionValues = 100;

constexpr std::string_view kCoreTarget = "quorvel_mcp::server::core";

// Null stands alike for absent params, params that are not an object, and a missing key. The
// pointer leads into params, so it may be used only while they live and stay unchanged.
const Value* member(const std::optional<Value>& params, std::string_view key) {
  if (!params) return nullptr;
  const ValueMap* map = params->as_object();
  return map == nullptr ? nullptr : map->get(key);
}

// A member of another type counts as missing: a tools/call with "name": 5 is answered "tools/call
// missing name".
const core::SharedText* string_member(const std::optional<Value>& params, std::string_view key) {
  const Value* m = member(params, key);
  return m == nullptr ? nullptr : m->as_string();
}

// Returns a copy, which the caller may move on to the handler without touching the request.
Value member_or_null(const std::optional<Value>& params, std::string_view key) {
  const Value* m = member(params, key);
  return m == nullptr ? Value() : *m;
}

// The reader turns a null params into absent already; a hand-built request
// may still carry one.
bool has_params(const std::optional<Value>& params) { return params.has_value() && !params->is_null(); }

Result<Value, McpError> protocol_error(std::string_view message) { return Err(McpError::protocol(message)); }

// A string goes out without quotes or escapes, while the number 42 becomes the text "42" and an
// object its JSON form.
std::string as_text(const Value& v) {
  if (const core::SharedText* s = v.as_string()) return s->str();
  return core::json::write(v);
}

// Tests presence only, whatever the member's type; a value that is not an object has no members
// and gives false.
bool has_member(const Value& v, std::string_view key) {
  const ValueMap* map = v.as_object();
  return map != nullptr && map->contains(key);
}

// The name and the input schema are sent for every tool, while an empty description is left out
// rather than sent as "".
Value tool_entry(const McpToolInfo& tool) {
  ValueMap entry{{"name", Value(tool.name)}, {"inputSchema", tool.input_schema}};
  if (!tool.description.empty()) entry.insert("description", Value(tool.description));
  return Value(std::move(entry));
}

// Optional parts appear only when they say something: no "arguments" for an empty list, and no
// "required" for an argument that is not required, so the peer reads its absence as false.
Value prompt_entry(const McpPromptInfo& prompt) {
  ValueMap entry{{"name", Value(prompt.name)}};
  if (!prompt.description.empty()) entry.insert("description", Value(prompt.description));
  if (!prompt.arguments.empty()) {
    Array arguments;
    arguments.reserve(prompt.arguments.size());
    for (const McpPromptArgument& a : prompt.arguments) {
      ValueMap argument{{"name", Value(a.name)}};
      if (!a.description.empty()) argument.insert("description", Value(a.description));
      if (a.required) argument.insert("required", Value(true));
      arguments.push_back(Value(std::move(argument)));
    }
    entry.insert("arguments", Value(std::move(arguments)));
  }
  return Value(std::move(entry));
}

// Here the description and MIME type are optionals, so leaving them out depends on absence and not
// on emptiness: a description set to "" is still sent, unlike that of a tool or a prompt.
Value resource_entry(const McpResourceInfo& resource) {
  ValueMap entry{{"uri", Value(resource.uri)}, {"name", Value(resource.name)}};
  if (resource.description) entry.insert("description", Value(*resource.description));
  if (resource.mime_type) entry.insert("mimeType", Value(*resource.mime_type));
  return Value(std::move(entry));
}

// Keeps the order of the records. An empty list still yields its key, as in {"tools": []}, so the
// peer can rely on finding an array.
template <class Record, class Entry>
Value list_result(std::string_view key, const std::vector<Record>& records, Entry entry) {
  Array items;
  items.reserve(records.size());
  for (const Record& r : records) items.push_back(entry(r));
  return Value(ValueMap{{key, Value(std::move(items))}});
}

// An object that has "content" passes through untouched, whatever that member holds, so such a
// handler sets "isError" itself. A plain 42 becomes {"content": [{"type": "text", "text": "42"}],
// "isError": false}.
Value wrap_tool_result(Value v) {
  if (has_member(v, "content")) return v;
  Value item(ValueMap{{"type", Value("text")}, {"text", Value(as_text(v))}});
  return Value(ValueMap{{"content", Value(Array{std::move(item)})}, {"isError", Value(false)}});
}

// Unlike in a tool result, "content" here is a single object inside the message, not an array; the
// one message is given the role "user".
Value wrap_prompt_result(Value v) {
  if (has_member(v, "messages")) return v;
  Value content(ValueMap{{"type", Value("text")}, {"text", Value(as_text(v))}});
  Value message(ValueMap{{"role", Value("user")}, {"content", std::move(content)}});
  return Value(ValueMap{{"messages", Value(Array{std::move(message)})}});
}

// The item repeats the URI the client asked for. Its type is "text/plain" even when the text is
// JSON written from an object, so a handler that needs another type must return "contents" itself.
Value wrap_resource_result(Value v, const std::string& uri) {
  if (has_member(v, "contents")) return v;
  Value item(ValueMap{{"uri", Value(uri)}, {"mimeType", Value("text/plain")}, {"text", Value(as_text(v))}});
  return Value(ValueMap{{"contents", Value(Array{std::move(item)})}});
}

// With 150 values the first 100 are kept and has_more becomes true, even if the handler had set it
// to false; the handler's total is left as it is. With exactly 100 nothing is cut and has_more
// stays as given, absent included.
Value completion_result(McpCompletion completion) {
  if (completion.values.size() > kMaxCompletionValues) {
    completion.values.resize(kMaxCompletionValues);
    completion.has_more = true;
  }
  Array values;
  values.reserve(completion.values.size());
  for (std::string& v : completion.values) values.push_back(Value(v));
  ValueMap body{{"values", Value(std::move(values))}};
  // A total past int64 cannot be a JSON integer of ours; it is a count of
  // values, so the largest one stands for it rather than a wrapped negative.
  if (completion.total) {
    body.insert("total", Value(static_cast<std::int64_t>(
                             std::min<std::uint64_t>(*completion.total, std::numeric_limits<std::int64_t>::max()))));
  }
  if (completion.has_more) body.insert("hasMore", Value(*completion.has_more));
  return Value(ValueMap{{"completion", Value(std::move(body))}});
}

// Returns literals, never a view of the client's text, so the result does not depend on the
// lifetime of params.
std::string_view negotiate_version(const std::optional<Value>& params) {
  if (const core::SharedText* v = string_member(params, "protocolVersion")) {
    if (v->view() == "2024-11-05") return "2024-11-05";
    if (v->view() == "2025-03-26") return "2025-03-26";
  }
  return "2025-06-18";
}

Value initialize(ServerSession& session, const std::optional<Value>& params) {
  const Value* capabilities = member(params, "capabilities");
  // A missing "capabilities" is stored as an empty object, so that after an initialize
  // client_capabilities() is present and differs from the state before the first one. A repeated
  // initialize replaces the earlier value whole.
  session.set_client_capabilities(capabilities != nullptr ? *capabilities : Value(ValueMap{}));
  const McpServerHandler& handler = session.core().handler();
  const ServerInfo info = handler.server_info();
  ValueMap announced;
  if (handler.has_tools()) announced.insert("tools", Value(ValueMap{{"listChanged", Value(false)}}));
  if (handler.has_resources()) {
    announced.insert("resources", Value(ValueMap{{"listChanged", Value(false)}, {"subscribe", Value(false)}}));
  }
  if (handler.has_prompts()) announced.insert("prompts", Value(ValueMap{{"listChanged", Value(false)}}));
  // This is read at the moment of the call, so a transport bound later is announced only if the
  // client sends initialize again.
  if (session.elicitation().has_transport()) announced.insert("elicitation", Value(ValueMap{}));
  return Value(ValueMap{{"protocolVersion", Value(negotiate_version(params))},
                        {"capabilities", Value(std::move(announced))},
                        {"serverInfo", Value(ValueMap{{"name", Value(info.name)}, {"version", Value(info.version)}})}});
}

// A URI member that is a string with something besides white space in it.
const core::SharedText* subscription_uri(const std::optional<Value>& params) {
  const core::SharedText* uri = string_member(params, "uri");
  // Trimming serves the emptiness test alone; the URI is returned with its white space intact. A
  // client that subscribed to " a" must therefore unsubscribe from " a", not from "a".
  if (uri == nullptr || common::trim_white_space(uri->view()).empty()) return nullptr;
  return uri;
}

// The gates only borrow these services: the pointers are owned by the core's options, which the
// session keeps alive, and are null for a service that was not configured.
CallGates gates_of(const McpServerCore& core) {
  return CallGates{.permissions = core.options().permission_manager.get(),
                   .enforcer = core.options().enforcer.get(),
                   .allow_self_asserted_caller = core.self_asserted_caller_allowed(),
                   .clock = core.options().clock};
}

// The static null gives absent params something to refer to; returning a reference to a local
// would dangle.
const Value& params_or_null(const std::optional<Value>& params) {
  static const Value kNull;
  return params ? *params : kNull;
}

// The checks run in order: params present, name a string, then the gates. The handler is reached
// only when the gates return no denial.
McpTask<Value> call_tool(ServerSession& session, const std::optional<Value>& params,
                         const std::optional<CallerIdentity>& caller) {
  if (!has_params(params)) co_return protocol_error("tools/call requires params");
  const core::SharedText* name = string_member(params, "name");
  if (name == nullptr) co_return protocol_error("tools/call missing name");
  std::string tool = name->str();
  // Absent arguments are not an error here; the gate and the handler both see null and the handler
  // decides what that means.
  Value arguments = member_or_null(params, "arguments");
  // The gate judges the same tool name and arguments that the handler then receives, which is why
  // they are copied out of the request once and moved on only after this check.
  if (auto d = gate_tool_call(gates_of(session.core()), caller ? &*caller : nullptr, params_or_null(params), tool,
                              arguments)) {
    co_return Err(McpError::tool_execution(*d));
  }
  // Both locals are moved from here and must not be used afterwards.
  auto result = co_await session.core().handler().call_tool(std::move(tool), std::move(arguments));
  if (!result) co_return Err(std::move(result).error());
  co_return wrap_tool_result(std::move(*result));
}

McpTask<Value> get_prompt(ServerSession& session, const std::optional<Value>& params) {
  if (!has_params(params)) co_return protocol_error("prompts/get requires params");
  const core::SharedText* name = string_member(params, "name");
  if (name == nullptr) co_return protocol_error("prompts/get missing name");
  // Missing arguments reach the handler as null, so a prompt that needs some must reject that
  // itself.
  auto result = co_await session.core().handler().get_prompt(name->str(), member_or_null(params, "arguments"));
  if (!result) co_return Err(std::move(result).error());
  co_return wrap_prompt_result(std::move(*result));
}

McpTask<Value> read_resource(ServerSession& session, const std::optional<Value>& params,
                             const std::optional<CallerIdentity>& caller) {
  if (!has_params(params)) co_return protocol_error("resources/read requires params");
  const core::SharedText* uri_text = string_member(params, "uri");
  if (uri_text == nullptr) co_return protocol_error("resources/read missing uri");
  // A copy is kept because the URI is needed three times: by the gate, by the handler, and after
  // the suspension to label the wrapped result. For the last of these it is passed to the handler
  // by copy and not moved.
  std::string uri = uri_text->str();
  if (auto d = gate_resource_read(gates_of(session.core()), caller ? &*caller : nullptr, params_or_null(params), uri)) {
    co_return Err(McpError::tool_execution(*d));
  }
  auto result = co_await session.core().handler().read_resource(uri);
  if (!result) co_return Err(std::move(result).error());
  co_return wrap_resource_result(std::move(*result), uri);
}

// "ref" and "argument" need only be present; their shape is left to the handler, and an explicit
// null passes. These checks come before the handler is asked, so even a server without completions
// answers a request lacking params with a parameter error and not with -32601.
McpTask<Value> complete(ServerSession& session, const std::optional<Value>& params) {
  if (!has_params(params)) co_return protocol_error("completion/complete requires params");
  const Value* reference = member(params, "ref");
  if (reference == nullptr) co_return protocol_error("completion/complete requires params.ref");
  const Value* argument = member(params, "argument");
  if (argument == nullptr) co_return protocol_error("completion/complete requires params.argument");
  auto result = co_await session.core().handler().complete(*reference, *argument);
  if (!result) co_return Err(std::move(result).error());
  co_return completion_result(std::move(*result));
}

// The task passed in has not started yet: an asio awaitable runs only once awaited, so the
// handler's listing happens at the co_await. The key is a view held across that suspension and
// must outlive it, as the literals given by dispatch_request do.
template <class T, class Entry>
McpTask<Value> listed(McpTask<std::vector<T>> task, std::string_view key, Entry entry) {
  auto records = co_await std::move(task);
  if (!records) co_return Err(std::move(records).error());
  co_return list_result(key, *records, entry);
}

Result<Value, McpError> set_level(ServerSession& session, const std::optional<Value>& params) {
  // No separate test for params is needed: absent, null or non-object params give a null pointer
  // here and the same message as a missing level.
  const core::SharedText* level = string_member(params, "level");
  if (level == nullptr) return protocol_error("logging/setLevel requires params.level");
  const std::optional<McpLogLevel> parsed = mcp_log_level_from_name(level->view());
  if (!parsed) {
    return protocol_error("unknown logging level " + common::quoted(level->view()) +
                          "; expected one of debug, info, notice, warning, error, critical, alert, emergency");
  }
  // Reached only with a known name, so a rejected request leaves the previous level in force.
  session.set_log_level(*parsed);
  return Value(ValueMap{});
}

// Both directions may be repeated: subscribing twice, or unsubscribing from a URI that was never
// there, still answers with an empty object, since the session's bool results are not used.
Result<Value, McpError> change_subscription(ServerSession& session, const std::optional<Value>& params,
                                            bool subscribe) {
  const core::SharedText* uri = subscription_uri(params);
  if (uri == nullptr) {
    return protocol_error(subscribe ? "resources/subscribe requires a non-empty params.uri"
                                    : "resources/unsubscribe requires a non-empty params.uri");
  }
  if (subscribe) {
    session.subscribe(uri->str());
  } else {
    session.unsubscribe(uri->str());
  }
  return Value(ValueMap{});
}

Result<Value, McpError> elicitation_result(ServerSession& session, const std::optional<Value>& params) {
  if (!has_params(params)) return protocol_error("elicitation/result requires params");
  const core::SharedText* id = string_member(params, "requestId");
  if (id == nullptr) return protocol_error("elicitation/result missing requestId");
  // An answer that finds no waiting request is reported as "delivered": false in a normal result,
  // not as an error, so a client that answers late is told so without its request failing. Missing
  // content is handed over as null.
  const bool delivered = session.elicitation().provide_input(id->view(), member_or_null(params, "content"));
  if (!delivered) {
    common::log::debug(kCoreTarget, "elicitation/result for unknown or already-resolved request",
                       {{"request_id", id->str()}});
  }
  return Value(ValueMap{{"delivered", Value(delivered)}, {"requestId", Value(*id)}});
}

Result<Value, McpError> elicitation_cancel(ServerSession& session, const std::optional<Value>& params) {
  if (!has_params(params)) return protocol_error("elicitation/cancel requires params");
  const core::SharedText* id = string_member(params, "requestId");
  if (id == nullptr) return protocol_error("elicitation/cancel missing requestId");
  const core::SharedText* reason = string_member(params, "reason");
  // A reason that is absent or not a string is replaced by the fixed text. As with a late answer,
  // an id that cannot be cancelled gives "cancelled": false and no error.
  const bool cancelled =
      session.elicitation().cancel_request(id->view(), reason != nullptr ? reason->view() : "client cancelled");
  return Value(ValueMap{{"cancelled", Value(cancelled)}, {"requestId", Value(*id)}});
}

}  // namespace

// Since this is a coroutine, the error is delivered when the task is awaited, the same way as a
// failure of an overriding handler.
McpTask<McpCompletion> McpServerHandler::complete(core::Value, core::Value) {
  co_return Err(McpError::json_rpc(-32601, "Method not found: completion/complete"));
}

// The index of the matching name is cast straight to the enumerator. The comparison is exact, so
// "Info" and "warn" give nullopt.
std::optional<McpLogLevel> mcp_log_level_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kLogLevelNames.size(); ++i) {
    if (kLogLevelNames[i] == name) return static_cast<McpLogLevel>(i);
  }
  return std::nullopt;
}

// The level indexes the table unchecked, so it must be one of the eight enumerators.
std::string_view mcp_log_level_name(McpLogLevel level) noexcept {
  return kLogLevelNames[static_cast<std::size_t>(level)];
}

// The handler must not be null, because handler() dereferences it without a test.
McpServerCore::McpServerCore(std::unique_ptr<McpServerHandler> handler, McpServerCoreOptions options)
    : handler_(std::move(handler)), options_(std::move(options)) {}

// The fallback keeps elicitation_ non-null, which elicitation() relies on when it dereferences the
// pointer.
ServerSession::ServerSession(std::shared_ptr<const McpServerCore> core, std::shared_ptr<ElicitationSystem> elicitation)
    : core_(std::move(core)),
      elicitation_(elicitation != nullptr ? std::move(elicitation) : std::make_shared<ElicitationSystem>()) {}

bool ServerSession::subscribe(std::string uri) {
  std::lock_guard lock(subscriptions_mutex_);
  return subscriptions_.insert(std::move(uri)).second;
}

bool ServerSession::unsubscribe(const std::string& uri) {
  std::lock_guard lock(subscriptions_mutex_);
  return subscriptions_.erase(uri) > 0;
}

// Returns a copy made under the lock, so the caller can walk it while other requests subscribe and
// unsubscribe.
std::set<std::string> ServerSession::subscriptions() const {
  std::lock_guard lock(subscriptions_mutex_);
  return subscriptions_;
}

// Also a copy: a reference would be read outside the lock while another initialize might be
// replacing the value.
std::optional<core::Value> ServerSession::client_capabilities() const {
  std::lock_guard lock(capabilities_mutex_);
  return client_capabilities_;
}

void ServerSession::set_client_capabilities(core::Value capabilities) {
  std::lock_guard lock(capabilities_mutex_);
  client_capabilities_ = std::move(capabilities);
}

McpTask<Value> dispatch_request(ServerSession& session, JsonRpcRequest request, std::optional<CallerIdentity> caller) {
  // The view and the references below point into request, which is a by-value parameter and so
  // lives in the coroutine frame until the answer is ready. That keeps them valid across the
  // handler's suspensions.
  const std::string_view method = request.method;
  const std::optional<Value>& params = request.params;
  McpServerHandler& handler = session.core().handler();
  if (method == "ping") co_return Value(ValueMap{});
  // Both are answered with a null result and leave the session as it was.
  if (method == "shutdown" || method == "notifications/initialized") co_return Value();
  if (method == "initialize") co_return initialize(session, params);
  // The has_tools(), has_prompts() and has_resources() flags shape only what initialize announces;
  // a request for an unannounced group still reaches the handler, which must be able to answer it.
  if (method == "tools/list") co_return co_await listed(handler.list_tools(), "tools", tool_entry);
  if (method == "tools/call") co_return co_await call_tool(session, params, caller);
  if (method == "prompts/list") co_return co_await listed(handler.list_prompts(), "prompts", prompt_entry);
  if (method == "prompts/get") co_return co_await get_prompt(session, params);
  if (method == "resources/list") co_return co_await listed(handler.list_resources(), "resources", resource_entry);
  if (method == "resources/read") co_return co_await read_resource(session, params, caller);
  if (method == "resources/subscribe") co_return change_subscription(session, params, true);
  if (method == "resources/unsubscribe") co_return change_subscription(session, params, false);
  if (method == "logging/setLevel") co_return set_level(session, params);
  if (method == "completion/complete") co_return co_await complete(session, params);
  if (method == "elicitation/result") co_return elicitation_result(session, params);
  if (method == "elicitation/cancel") co_return elicitation_cancel(session, params);
  co_return Err(McpError::json_rpc(-32601, "Method not found: " + std::string(method)));
}

}  // namespace quorvel::mcp
