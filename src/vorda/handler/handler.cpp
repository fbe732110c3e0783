/*
 * Turns an HTTP request into handler inputs, runs the handler and turns its Value into a Response.
 * The API and endpoint paths both read the body with read_optional_json_body, which yields parsed
 * JSON, nothing, or a finished refusal, and both fill defaults through apply_handler_params before
 * the call. They part on failure: the API path sends each VordaError through error_response, while
 * the endpoint path does so only for a missing parameter and covers later errors with a fixed 500.
 * Extractor handlers skip all of this and get the request unread.
 */
#include "vorda/handler/handler.hpp"

#include <chrono>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/value/json.hpp"
#include "vorda/error/error_response.hpp"
#include "vorda/events/event_bus.hpp"
#include "vorda/extract/value_bridge.hpp"
#include "vorda/router/body.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;
using core::Value;
using core::ValueMap;

namespace {

constexpr std::string_view kLogTarget = "quorvel_vorda::vorda";
// Endpoints answer with JSON under a fixed ceiling, not the configured one.
constexpr std::size_t kEndpointFanout = 65536;

Response internal_server_error() { return Response::json(500, R"({"error":"internal server error"})"); }

// The body member of an endpoint's inputs: scalars as they are, nested
// structures as their compact JSON text.
Value endpoint_input(const Value& member) {
  // An object member such as {"a":1} reaches the handler as the string {"a":1}, not as a map;
  // null, numbers, strings and flags pass unchanged.
  if (member.as_array() != nullptr || member.as_object() != nullptr) return Value(core::json::write(member));
  return member;
}

}  // namespace

ParamType ParamType::optional(ParamType inner) {
  ParamType out(Kind::Optional);
  out.inner_ = std::make_shared<const ParamType>(std::move(inner));
  return out;
}

std::string_view ParamType::json_type_name() const noexcept {
  // Peels nested optionals down to the first other kind. An Optional built straight from its Kind
  // has no inner type, so the loop stops there and the answer is "any".
  const ParamType* t = this;
  while (t->kind_ == Kind::Optional && t->inner_) t = t->inner_.get();
  switch (t->kind_) {
    case Kind::Text: return "string";
    case Kind::Integer: return "integer";
    case Kind::Float: return "number";
    case Kind::Flag: return "boolean";
    case Kind::Map: return "object";
    case Kind::List: return "array";
    case Kind::Optional:
    case Kind::Any: break;
  }
  return "any";
}

bool operator==(const ParamType& a, const ParamType& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  // With a null on either side, the two are equal only if both are null; past this line both
  // pointers can be dereferenced.
  if (!a.inner_ || !b.inner_) return a.inner_ == b.inner_;
  return *a.inner_ == *b.inner_;
}

Result<void, VordaError> apply_handler_params(const HandlerFn& handler, ValueMap& inputs) {
  // params() returns a fresh vector that lives for the whole loop, so moving a name out below
  // leaves the handler's own declaration intact.
  for (auto& param : handler.params()) {
    if (inputs.contains(param.name)) continue;
    // The default is tried before the required flag, so a required parameter that has a default
    // never fails.
    if (param.default_value) {
      inputs.insert(param.name, *param.default_value);
    } else if (param.required) {
      return Err(VordaError::missing_param(std::move(param.name)));
    }
  }
  return {};
}

asio::awaitable<Result<Value, VordaError>> call_handler(const HandlerFn& handler, ValueMap inputs) {
  if (auto applied = apply_handler_params(handler, inputs); !applied) co_return Err(std::move(applied).error());
  co_return co_await handler.call(std::move(inputs));
}

Result<ValueMap, VordaError> json_body_to_inputs(const Value& json) { return extract::json_object_to_value_map(json); }

asio::awaitable<Response> invoke_api_handler(const ApiHandlerRegistration& registration, Request request) {
  auto body = read_optional_json_body(request);
  if (auto* refused = std::get_if<Response>(&body)) co_return std::move(*refused);
  auto& json = std::get<std::optional<Value>>(body);
  // No body gives empty inputs rather than an error; a required parameter then fails in
  // call_handler.
  auto inputs = json ? json_body_to_inputs(*json) : Result<ValueMap, VordaError>(ValueMap());
  if (!inputs) co_return error_response(std::move(inputs).error());
  auto result = co_await call_handler(*registration.handler, std::move(inputs).value());
  if (!result) co_return error_response(std::move(result).error());
  auto walked = extract::value_to_json_with_fanout(*result, 0, registration.max_response_fanout);
  if (!walked) co_return error_response(std::move(walked).error());
  co_return Response::json(200, core::json::write(*walked));
}

asio::awaitable<Response> invoke_endpoint(const EndpointRegistration& endpoint, const EventBus& bus,
                                          Request request) {
  const common::async::Clock& clock = common::async::system_clock();
  ValueMap inputs;
  // The last of a repeated key wins.
  for (auto& [key, value] : form_query_pairs(request.query())) inputs.insert(key, Value(std::move(value)));
  auto body = read_optional_json_body(request);
  if (auto* refused = std::get_if<Response>(&body)) co_return std::move(*refused);
  if (const auto& json = std::get<std::optional<Value>>(body)) {
    // Body members go in after the query pairs and replace them: ?n=1 with body {"n":2} gives n =
    // 2. A JSON body that is not an object adds nothing and is not refused here, unlike in
    // json_body_to_inputs.
    if (const auto* members = json->as_object()) {
      for (const auto& [key, member] : *members) inputs.insert(key, endpoint_input(member));
    }
  }
  // Applied here rather than through call_handler, so that a missing parameter is announced and
  // answered before HandlerCalled goes out. Its error event therefore carries an id of its own.
  if (auto applied = apply_handler_params(*endpoint.func, inputs); !applied) {
    bus.publish(VordaEvent::handler_error(endpoint.path, common::uuid_v4(), applied.error().to_string(), clock));
    co_return error_response(std::move(applied).error());
  }
  const std::string request_id = common::uuid_v4();
  bus.publish(VordaEvent::handler_called(endpoint.path, request_id, clock));
  const auto started = std::chrono::steady_clock::now();
  auto result = co_await endpoint.func->call(std::move(inputs));
  if (!result) {
    bus.publish(VordaEvent::handler_error(endpoint.path, request_id, result.error().to_string(), clock));
    co_return internal_server_error();
  }
  // Covers the handler's run only, not the writing of the answer, and drops fractions: 1.9 ms is
  // reported as 1.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Published before the result is serialized, so a result refused by the fanout walk below still
  // counts as completed; that refusal shows only in the log.
  bus.publish(VordaEvent::handler_completed(endpoint.path, request_id, static_cast<std::uint64_t>(elapsed.count()), clock));
  if (!endpoint.json_response) {
    std::string text;
    // write_string supplies the quotes and escapes, so a result of text hi is answered as
    // {"result":"hi"}.
    core::json::write_string(text, result->to_text());
    co_return Response::json(200, "{\"result\":" + text + "}");
  }
  auto walked = extract::value_to_json_with_fanout(*result, 0, kEndpointFanout);
  if (!walked) {
    common::log::warn(kLogTarget, "endpoint response serialization refused",
                      {{"path", endpoint.path}, {"error", walked.error().to_string()}});
    co_return internal_server_error();
  }
  co_return Response::json(200, core::json::write(*walked));
}

asio::awaitable<Response> invoke_extractor_handler(const ExtractorHandler& handler, Request request) {
  co_return co_await handler.run(std::move(request));
}

}  // namespace quorvel::vorda
