// The auth guard layer: a route's AuthGuard met against the JwtClaims the
// JWT layer put into the request. No claims: 401 {"code":"AUTH_REQUIRED",
// "error":"authentication required"}; claims that fail the guard: 403
// {"code":"FORBIDDEN","error":"insufficient privileges"}; a route without a
// guard passes every request, claims or not. Refusals log at debug level
// only (target quorvel_vorda::middleware::guard, field `guard` in its debug
// form, and `sub` for a 403), never a token.
//
//   methods.layer(guard_layer(std::make_shared<const AuthGuard>(AuthGuard::RequireRole{"admin"})));
//
// Thread safety: the guard is immutable and shared by every request of its
// route; the layer keeps no state.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "vorda/auth/auth_guard.hpp"
#include "vorda/router/request.hpp"
#include "vorda/router/response.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// The variant name and its payload: RequireAuth, RequireRole("admin"),
// RequireAnyRole(["a", "b"]), ...
std::string guard_debug_text(const AuthGuard& guard);

// `status` with content-type "application/json" and {"code":..,"error":..}.
Response guard_error_response(int status, std::string_view error, std::string_view code);

// One request through the guard (null: no guard) and then `next`.
boost::asio::awaitable<Response> guard_middleware(const AuthGuard* guard, Request request, const Service& next);

Layer guard_layer(std::shared_ptr<const AuthGuard> guard);

}  // namespace quorvel::vorda
