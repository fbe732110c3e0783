/*
 * Refuses requests with a method other than GET, HEAD or OPTIONS unless they come from a listed
 * origin. For such a request serve_csrf_checked gets the origin from csrf_request_origin and looks
 * it up in the configured list. A refusal is logged and answered with 403, and the inner service
 * does not run.
 */
#include "vorda/middleware/csrf/csrf_layer.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "common/log.hpp"
#include "common/quote.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kCsrfTarget = "quorvel_vorda::middleware::csrf";

bool csrf_exempt(std::string_view method) noexcept {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

std::string debug_origin(const std::optional<std::string_view>& origin) {
  if (!origin) return "None";
  std::string out = "Some(";
  common::append_quoted(out, *origin);
  out += ')';
  return out;
}

asio::awaitable<Response> serve_csrf_checked(std::shared_ptr<const CsrfConfig> config,
                                             std::shared_ptr<const Service> inner, Request request) {
  if (config->enabled && !csrf_exempt(request.method)) {
    const std::optional<std::string_view> origin = csrf_request_origin(request);
    const auto& allowed = config->allowed_origins;
    // A request with no origin is refused like one with an unlisted origin, so an empty list
    // refuses every request that is checked. The comparison is exact, letter case included.
    if (!origin || std::find(allowed.begin(), allowed.end(), *origin) == allowed.end()) {
      // The method is a token the server core checked; the origin may be a
      // forged header, so its debug form escapes it.
      common::log::warn(kCsrfTarget, "CSRF validation failed: origin not in allowed list",
                        {{"method", request.method}, {"origin", debug_origin(origin)}});
      co_return Response::json(403, std::string(kCsrfRejectedBody));
    }
  }
  co_return co_await (*inner)(std::move(request));
}

}  // namespace

std::optional<std::string_view> csrf_request_origin(const Request& request) {
  if (auto origin = request.visible_header("origin")) return origin;
  const std::optional<std::string_view> referer = request.visible_header("referer");
  if (!referer) return std::nullopt;
  const std::size_t scheme_end = referer->find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t path_start = referer->find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return std::nullopt;
  return referer->substr(0, path_start);
}

Layer csrf_layer(std::shared_ptr<const CsrfConfig> config) {
  return [config = std::move(config)](Service inner) -> Service {
    return [config, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return serve_csrf_checked(config, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
