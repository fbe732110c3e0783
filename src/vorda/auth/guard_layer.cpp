/*
 * Enforces a route's AuthGuard on each request and renders guards as text for the log. guard_layer
 * binds a guard to an inner service, and guard_middleware reads the JwtClaims from the request's
 * extensions, then either passes the request on or builds a refusal. It does not read tokens
 * itself, so a layer that inserts the claims has to run outside it; without one, a guarded route
 * answers 401.
 */
#include "vorda/auth/guard_layer.hpp"

#include "common/log.hpp"
#include "common/overloaded.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::vorda {

namespace {

constexpr std::string_view kTarget = "quorvel_vorda::middleware::guard";

// Escapes quotes and backslashes only, so a"b becomes "a\"b"; control characters go through
// unchanged. This is for log text, not for JSON.
void quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void quoted_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  // The separator goes before every item but the first, so an empty list gives [] and two items
  // give ["a", "b"].
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    quoted(out, items[i]);
  }
  out += ']';
}

}  // namespace

std::string guard_debug_text(const AuthGuard& guard) {
  std::string out;
  // The visitor needs a lambda for every alternative of AuthGuard::Rule; a new rule without one
  // here does not compile.
  std::visit(common::Overloaded{
                 [&](const AuthGuard::RequireAuth&) { out = "RequireAuth"; },
                 [&](const AuthGuard::RequireRole& g) {
                   out = "RequireRole(";
                   quoted(out, g.role);
                   out += ')';
                 },
                 [&](const AuthGuard::RequirePermission& g) {
                   out = "RequirePermission(";
                   quoted(out, g.permission);
                   out += ')';
                 },
                 [&](const AuthGuard::RequireAnyRole& g) {
                   out = "RequireAnyRole(";
                   quoted_list(out, g.roles);
                   out += ')';
                 },
                 [&](const AuthGuard::RequireAllPermissions& g) {
                   out = "RequireAllPermissions(";
                   quoted_list(out, g.permissions);
                   out += ')';
                 },
             },
             guard.rule());
  return out;
}

// Here the error text comes before the code, and both are string_view, so swapped arguments would
// compile and give a wrong body.
Response guard_error_response(int status, std::string_view error, std::string_view code) {
  core::ValueMap body{{"code", core::Value(std::string(code))}, {"error", core::Value(std::string(error))}};
  return Response::json(status, core::json::write(body));
}

// The guard and next are held by pointer and reference, not owned, so both must stay alive until
// the returned awaitable has finished.
boost::asio::awaitable<Response> guard_middleware(const AuthGuard* guard, Request request, const Service& next) {
  if (guard == nullptr) co_return co_await next(std::move(request));
  // This points into the request's extensions, so it must not be used once the request has been
  // moved.
  const auto* claims = request.extensions.get<auth::jwt::JwtClaims>();
  if (claims == nullptr) {
    common::log::debug(kTarget, "auth_guard.rejected: no JWT claims in request extensions",
                       {{"guard", guard_debug_text(*guard)}});
    co_return guard_error_response(401, "authentication required", "AUTH_REQUIRED");
  }
  // The check finishes before the move, and the refusal path below still owns the request, so
  // reading claims->sub there is valid.
  if (guard->check(*claims)) co_return co_await next(std::move(request));
  common::log::debug(kTarget, "auth_guard.rejected: insufficient privileges",
                     {{"sub", claims->sub}, {"guard", guard_debug_text(*guard)}});
  co_return guard_error_response(403, "insufficient privileges", "FORBIDDEN");
}

Layer guard_layer(std::shared_ptr<const AuthGuard> guard) {
  return [guard = std::move(guard)](Service inner) -> Service {
    // The returned service holds a share of the guard, so the raw pointer handed to
    // guard_middleware is valid for as long as that service lives.
    return [guard, inner = std::move(inner)](Request request) -> boost::asio::awaitable<Response> {
      return guard_middleware(guard.get(), std::move(request), inner);
    };
  };
}

}  // namespace quorvel::vorda
