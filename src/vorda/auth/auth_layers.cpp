/*
 * Turns a request's credentials into an identity stored in its extensions, or answers with a JSON
 * refusal and leaves the inner service uncalled. Each layer is a function that takes the inner
 * service and returns a wrapped one; the wrapped one starts a coroutine, check_bearer or
 * check_key, for each request. Configuration is shared through pointers to const, and the identity
 * has to be inserted before the request is moved inward.
 */
#include "vorda/auth/auth_layers.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "common/log.hpp"

namespace quorvel::vorda {

struct JwtAuthLayer::State {
  JwtConfig config;
  const common::async::Clock* clock;
};

namespace {

namespace asio = boost::asio;
namespace log = common::log;

constexpr std::string_view kBearer = "Bearer ";

// Pastes both texts into the JSON without escaping, so callers must pass text free of quotes,
// backslashes and control characters.
Response refusal(int status, std::string_view code, std::string_view error) {
  std::string body = R"({"code":")";
  body.append(code).append(R"(","error":")").append(error).append("\"}");
  return Response::json(status, std::move(body));
}

bool header_text(std::string_view value) noexcept {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    // Tab and 0x20 to 0x7E pass; 0x7F and bytes from 0x80 up fail.
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// The shared pointers are taken by value so that the coroutine frame keeps the state and inner
// service alive while it is suspended.
asio::awaitable<Response> check_bearer(std::shared_ptr<const JwtAuthLayer::State> state,
                                       std::shared_ptr<const Service> inner, Request request) {
  const std::optional<std::string_view> header = request.header("authorization");
  if (!header || header->empty() || !header_text(*header) || !header->starts_with(kBearer)) {
    co_return refusal(401, "UNAUTHORIZED", "missing authorization header");
  }
  // Cuts the 7 bytes of the prefix: "Bearer abc" gives "abc", while a second blank would stay in
  // the token.
  auto claims = state->config.validate_token(header->substr(kBearer.size()), *state->clock);
  if (!claims) {
    log::debug("quorvel_vorda::auth::jwt", "JWT validation failed");
    co_return refusal(401, "UNAUTHORIZED", "invalid or expired token");
  }
  request.extensions.insert(std::move(claims).value());
  co_return co_await (*inner)(std::move(request));
}

asio::awaitable<Response> check_key(std::shared_ptr<const auth::ApiKeyConfig> config,
                                    std::shared_ptr<const Service> inner, Request request) {
  std::vector<auth::HeaderField> fields;
  fields.reserve(request.headers.size());
  // Keeps the request's header order, on which the choice of the first matching header depends.
  for (const auto& h : request.headers) fields.emplace_back(h.name, h.value);
  auto decision = auth::check_api_key(*config, fields, request.target);
  if (const auto* refused = std::get_if<auth::ApiKeyRejection>(&decision)) {
    co_return refusal(refused->status, refused->code, refused->message);
  }
  request.extensions.insert(std::get<auth::ApiKeyIdentity>(std::move(decision)));
  co_return co_await (*inner)(std::move(request));
}

}  // namespace

Result<JwtAuthLayer, VordaAuthError> JwtAuthLayer::create(JwtConfig config, const common::async::Clock& clock) {
  // Key faults surface here, once, instead of as a 401 on each request.
  if (auto keys = config.check_keys(); !keys) return Err(VordaAuthError(std::move(keys).error()));
  return JwtAuthLayer(std::make_shared<const State>(State{std::move(config), &clock}));
}

Layer JwtAuthLayer::layer() const {
  return [state = state_](Service inner) -> Service {
    // Copies of the returned service share one inner service through this pointer.
    return [state, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return check_bearer(state, inner, std::move(request));
    };
  };
}

Layer api_key_layer(std::shared_ptr<const auth::ApiKeyConfig> config) {
  return [config = std::move(config)](Service inner) -> Service {
    return [config, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return check_key(config, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
