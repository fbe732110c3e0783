/*
 * Answers OPTIONS requests directly and adds cross-origin headers to the answers of other
 * requests. The factory validates the configuration once and freezes it into shared settings,
 * which the coroutine reads for each request. Both paths use the same origin helper, so a
 * preflight and the request that follows it are judged by the same rule.
 */
#include "vorda/middleware/stack/cors_layer.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

// Sent even when no origin is admitted, so a cache does not reuse an answer made for one origin
// for another.
constexpr std::string_view kCorsVary = "origin, access-control-request-method, access-control-request-headers";

struct CorsSettings {
  bool any_origin = false;
  std::vector<std::string> origins;
  bool credentials = false;
  std::string max_age;
};

// The headers every answer gets: allow-origin when admitted, credentials.
void add_cors_origin_headers(const CorsSettings& cors, const Request& request, net::Headers& out) {
  if (cors.any_origin) {
    out.push_back({"access-control-allow-origin", "*"});
  } else if (const std::optional<std::string_view> origin = request.header("origin")) {
    if (std::find(cors.origins.begin(), cors.origins.end(), *origin) != cors.origins.end()) {
      out.push_back({"access-control-allow-origin", std::string(*origin)});
    }
  }
  if (cors.credentials) out.push_back({"access-control-allow-credentials", "true"});
}

// "*", or with credentials the value the preflight asked for (none when it
// asked for nothing).
void add_allowed(const CorsSettings& cors, const Request& request, std::string_view name,
                 std::string_view requested_header, net::Headers& out) {
  if (!cors.credentials) {
    out.push_back({std::string(name), "*"});
  } else if (const std::optional<std::string_view> asked = request.header(requested_header)) {
    out.push_back({std::string(name), std::string(*asked)});
  }
}

Response preflight_answer(const CorsSettings& cors, const Request& request) {
  Response r;
  r.status = 200;
  add_cors_origin_headers(cors, request, r.headers);
  r.headers.push_back({"vary", std::string(kCorsVary)});
  add_allowed(cors, request, "access-control-allow-methods", "access-control-request-method", r.headers);
  add_allowed(cors, request, "access-control-allow-headers", "access-control-request-headers", r.headers);
  r.headers.push_back({"access-control-max-age", cors.max_age});
  return r;
}

asio::awaitable<Response> serve_cors(std::shared_ptr<const CorsSettings> cors, std::shared_ptr<const Service> inner,
                                     Request request) {
  if (request.method == "OPTIONS") co_return preflight_answer(*cors, request);
  net::Headers added;
  // Collected before the inner call because the request, whose origin header decides them, is
  // moved away there.
  add_cors_origin_headers(*cors, request, added);
  Response response = co_await (*inner)(std::move(request));
  // vary may list the inner answer's own reasons too, so it is added
  // beside them; the others are ours alone.
  response.headers.push_back({"vary", std::string(kCorsVary)});
  for (net::Header& h : added) response.set_header(h.name, std::move(h.value));
  co_return response;
}

}  // namespace

Result<Layer, CorsOriginError> cors_layer(const CorsConfig& cors) {
  QV_TRY(check_allowed_origins(cors));
  // Tested here because the finished settings hold both flags independently, and the helper would
  // otherwise send "*" together with the credentials header.
  if (cors.allow_any_origin && cors.allow_credentials) return Err(CorsOriginError::invalid_origin("*"));
  // The list is left empty when any origin is admitted, since the helper then answers "*" without
  // looking at it. max_age is turned into text once, so preflights only copy it.
  auto settings = std::make_shared<const CorsSettings>(CorsSettings{
      .any_origin = cors.allow_any_origin,
      .origins = cors.allow_any_origin ? std::vector<std::string>{} : cors.allowed_origins,
      .credentials = cors.allow_credentials,
      .max_age = std::to_string(cors.max_age_secs),
  });
  return Layer([settings = std::move(settings)](Service inner) -> Service {
    return [settings, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return serve_cors(settings, inner, std::move(request));
    };
  });
}

}  // namespace quorvel::vorda
