// VordaAuthPlugin: up to four request-authentication layers for the
// platform's router (JWT bearer tokens, API keys, route permissions and
// per-user rate limits), validated when registered and installed around
// every route and fallback when a router is built; and the enterprise
// shorthand that yields a JWT-only plugin from an environment variable.
//
//   VordaAuthPlugin plugin;
//   plugin.jwt = JwtConfig{.secret = secret};
//   plugin.rbac = std::move(table);
//   QV_TRY(plugin.on_register());
//   QV_TRY_ASSIGN(router, plugin.install(std::move(router)));
//
// install wraps in this order, each wrap the outermost: RBAC, rate limit,
// JWT, API key; so a request meets API key, JWT, rate limit, RBAC, then
// the route, and the limiter and RBAC see the claims the JWT layer put in.
// A plugin without sections registers and installs nothing.
//
// Errors, all VordaError Plugin unless said otherwise:
//   on_register: "VordaAuthPlugin JWT validation failed: <RequestAuthError
//     text>" (NoVerifyingKey, WeakSecret); "VordaAuthPlugin API key config
//     has no keys". Success logs INFO "VordaAuthPlugin registered" (target
//     quorvel_vorda::auth::plugin) with booleans jwt, rbac, api_key, rate_limit.
//   install: "VordaAuthPlugin JWT setup failed: <VordaAuthError text>".
//   enterprise_auth_plugin: Config, texts in its comment.
//
// Thread safety: a plugin is a value; install's layers share read-only
// state between concurrent requests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/api_key.hpp"
#include "common/result.hpp"
#include "vorda/auth/jwt_config.hpp"
#include "vorda/auth/rbac.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/middleware/rate_limit/rate_limit.hpp"
#include "vorda/plugin/plugin_manager.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

class VordaAuthPlugin : public VordaPlugin {
 public:
  inline static const std::string kName = "vorda-auth";

  std::optional<JwtConfig> jwt;
  std::optional<RbacConfig> rbac;
  std::optional<auth::ApiKeyConfig> api_key;
  std::optional<AuthRateLimitConfig> rate_limit;

  // "vorda-auth".
  std::string name() const override { return kName; }
  // The registration check above.
  Result<void, VordaError> on_register() override;
  // Internal "on_reload not implemented, falling back to unload/register
  // cycle": the manager reloads by unloading and registering.
  Result<void, VordaError> on_reload() override;
  // Healthy.
  Result<HealthStatus, VordaError> health_check() const override;

  // `router` wrapped in the configured layers.
  Result<Router, VordaError> install(Router router) const;
};

// Reads an environment variable: its bytes, or nothing when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment.
std::optional<std::string> process_environment(std::string_view name);

// The enterprise shorthand: nothing when not `required`; otherwise a plugin
// whose only section is a JwtConfig with the first algorithm (exactly
// "HS256", "HS384" or "HS512"), the variable `jwt_secret_env` as secret,
// expiry 3600 s and leeway 60 s. The secret's length is checked later, at
// installation. Config errors: "enterprise.auth.required is true but
// enterprise.auth.algorithms is empty; ..."; "enterprise.auth.algorithms[0]
// = "<entry>" is not supported via the enterprise.auth shorthand ...";
// "enterprise.auth.required is true but the JWT secret environment variable
// "<name>" is unset or empty; ..." (also for a value that is not UTF-8).
Result<std::optional<VordaAuthPlugin>, VordaError> enterprise_auth_plugin(
    const EntAuthConfig& config, const EnvironmentLookup& environment = process_environment);

}  // namespace quorvel::vorda
