// Handler invocation: how one HTTP request runs one registered handler and
// its result becomes the answer. Three services, one per kind of
// registration:
// - invoke_api_handler, behind POST "/api/<name>": the optional JSON body
//   (an object; absent or null is empty) becomes the inputs through the
//   bounded inbound walker, the declared parameters are applied, the result
//   is walked under the registration's fanout ceiling and answered as JSON;
//   every VordaError is answered by error_response;
// - invoke_endpoint, behind a route-style endpoint's own path: the query
//   string and the JSON body's members become the inputs (nested JSON as
//   its text), the handler's run is announced on the event bus
//   (HandlerCalled, then HandlerCompleted or HandlerError, one request id),
//   and a handler failure answers a bare 500;
// - invoke_extractor_handler, which hands the whole request to the
//   extractor handler's own run.
// A request whose client leaves is dropped at its suspension point; no
// event follows HandlerCalled then.
//
// Thread safety: handlers and registrations are shared read-only by every
// request; a HandlerFn must be callable concurrently.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "vorda/auth/auth_guard.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/router/request.hpp"
#include "vorda/router/response.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

class EventBus;

// The declared type of a handler parameter; documentation and schemas
// only, never enforced.
class ParamType {
 public:
  enum class Kind : std::uint8_t { Text, Integer, Float, Flag, Map, List, Optional, Any };

  constexpr ParamType(Kind kind = Kind::Any) noexcept : kind_(kind) {}  // NOLINT: a kind is a type
  // The optional form of `inner`.
  static ParamType optional(ParamType inner);

  Kind kind() const noexcept { return kind_; }
  // The wrapped type of the optional form, else nullptr.
  const ParamType* inner() const noexcept { return inner_.get(); }
  // The JSON-Schema type word: "string", "integer", "number", "boolean",
  // "object", "array", "any"; the optional form gives its inner type's.
  std::string_view json_type_name() const noexcept;

  friend bool operator==(const ParamType& a, const ParamType& b) noexcept;

 private:
  Kind kind_;
  std::shared_ptr<const ParamType> inner_;
};

struct HandlerParam {
  std::string name;
  ParamType param_type;
  bool required = false;
  std::optional<std::string> description;
  std::optional<core::Value> default_value;  // the Part's `default`
};

// A handler as the services see it.
class HandlerFn {
 public:
  virtual ~HandlerFn() = default;
  // Runs the handler on `inputs`; ends in its Value or a VordaError.
  virtual boost::asio::awaitable<Result<core::Value, VordaError>> call(core::ValueMap inputs) const = 0;
  // The declared parameters, in declaration order.
  virtual std::vector<HandlerParam> params() const = 0;
};

using SharedHandler = std::shared_ptr<const HandlerFn>;

// A handler of the API channel, as its service holds it.
struct ApiHandlerRegistration {
  SharedHandler handler;
  std::size_t max_response_fanout = 65536;  // positive
};

// A route-style endpoint: the arguments of Vorda::endpoint.
struct EndpointRegistration {
  std::string path;
  std::vector<HttpMethod> methods;
  SharedHandler func;
  std::vector<HandlerParam> params;
  bool json_response = false;
  // Met by the caller's claims before the handler runs, when given.
  std::optional<AuthGuard> guard;
};

// An extractor handler: reads the request itself, runs, and answers,
// failures included (through error_response).
class ExtractorHandler {
 public:
  virtual ~ExtractorHandler() = default;
  virtual boost::asio::awaitable<Response> run(Request request) const = 0;
};

// For each declared parameter in order: present (null included) stays; else
// its default is inserted; else a required one fails with MissingParam
// carrying its name (the first such; later ones are not looked at).
Result<void, VordaError> apply_handler_params(const HandlerFn& handler, core::ValueMap& inputs);

// apply_handler_params, then the handler's call.
boost::asio::awaitable<Result<core::Value, VordaError>> call_handler(const HandlerFn& handler, core::ValueMap inputs);

// JSON null: empty inputs; an object: its members through the bounded
// inbound walker (DepthExceeded, FanoutExceeded); anything else:
// InvalidInput "request body must be a JSON object".
Result<core::ValueMap, VordaError> json_body_to_inputs(const core::Value& json);

// The three services. None fails: every failure is an answer.
boost::asio::awaitable<Response> invoke_api_handler(const ApiHandlerRegistration& registration, Request request);
boost::asio::awaitable<Response> invoke_endpoint(const EndpointRegistration& endpoint, const EventBus& bus,
                                                 Request request);
boost::asio::awaitable<Response> invoke_extractor_handler(const ExtractorHandler& handler, Request request);

}  // namespace quorvel::vorda
