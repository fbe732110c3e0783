/*
 * Checks, assembles and installs the authentication sections of a plugin. on_register reports
 * configuration faults before any router is touched; install then adds a layer for each section
 * that is set, from the innermost to the outermost. enterprise_auth_plugin goes the other way
 * round, from a short configuration and an environment lookup to a plugin with just its jwt
 * section filled. Failures come back as VordaError results, and the first one found ends the call.
 */
#include "vorda/auth/auth_plugin.hpp"

#include <cstdlib>
#include <memory>

#include "common/log.hpp"
#include "common/quote.hpp"
#include "common/utf8.hpp"
#include "vorda/auth/auth_layers.hpp"

namespace quorvel::vorda {
namespace {

std::string flag(bool set) { return set ? "true" : "false"; }

}  // namespace

Result<void, VordaError> VordaAuthPlugin::on_register() {
  // Sections are optional, so an unset one is skipped; a JWT fault is reported ahead of an API-key
  // one.
  if (jwt) {
    if (auto keys = jwt->check_keys(); !keys) {
      return Err(VordaError::plugin("VordaAuthPlugin JWT validation failed: " + keys.error().to_string()));
    }
  }
  // install does not count the keys itself, so this check relies on on_register being called
  // first.
  if (api_key && api_key->key_count() == 0)
    return Err(VordaError::plugin("VordaAuthPlugin API key config has no keys"));
  common::log::info("quorvel_vorda::auth::plugin", "VordaAuthPlugin registered",
                    {{"jwt", flag(jwt.has_value())},
                     {"rbac", flag(rbac.has_value())},
                     {"api_key", flag(api_key.has_value())},
                     {"rate_limit", flag(rate_limit.has_value())}});
  return {};
}

Result<void, VordaError> VordaAuthPlugin::on_reload() {
  return Err(VordaError::internal("on_reload not implemented, falling back to unload/register cycle"));
}

// A constant answer: neither the sections nor their keys are consulted.
Result<HealthStatus, VordaError> VordaAuthPlugin::health_check() const { return HealthStatus::healthy(); }

Result<Router, VordaError> VordaAuthPlugin::install(Router router) const {
  // The layer added last meets a request first. Moving this below the JWT block would make the
  // permission check run before any claims are in the request.
  if (rbac) router.layer(rbac_middleware(canonicalize_route_permissions(*rbac)));
  if (rate_limit) {
    // The layer gets its own copy of the limits, so later changes to the plugin do not reach a
    // router already built. The function passed along is instantiated for JwtClaims, the type the
    // JWT layer inserts.
    router.layer(user_rate_limit_layer(std::make_shared<const AuthRateLimitConfig>(*rate_limit),
                                       &claims_subject<auth::jwt::JwtClaims>));
  }
  if (jwt) {
    // create checks the keys again, since install can be called without on_register and the public
    // jwt field may have changed in between. The layer object may go out of scope after this block
    // because the function it returns shares its state.
    auto layer = JwtAuthLayer::create(*jwt);
    if (!layer) return Err(VordaError::plugin("VordaAuthPlugin JWT setup failed: " + layer.error().to_string()));
    router.layer(layer->layer());
  }
  if (api_key) router.layer(api_key_layer(std::make_shared<const auth::ApiKeyConfig>(*api_key)));
  return router;
}

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary. A
  // variable set to nothing comes back as an empty string, not as nullopt.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  // Copied at once, because a later change to the environment may invalidate the pointer.
  return std::string(value);
}

Result<std::optional<VordaAuthPlugin>, VordaError> enterprise_auth_plugin(const EntAuthConfig& config,
                                                                          const EnvironmentLookup& environment) {
  if (!config.required) return std::optional<VordaAuthPlugin>();
  if (config.algorithms.empty()) {
    return Err(VordaError::config(
        "enterprise.auth.required is true but enterprise.auth.algorithms is empty; specify exactly one HMAC algorithm "
        "(HS256, HS384, or HS512)"));
  }
  // Only the first entry counts: {"HS384", "HS256"} selects HS384, and the second is not looked
  // at.
  const std::string& first = config.algorithms.front();
  auto algorithm = auth::jwt::parse_algorithm(first);
  if (!algorithm || !is_hmac_algorithm(*algorithm)) {
    return Err(VordaError::config(
        "enterprise.auth.algorithms[0] = " + common::quoted(first) +
        " is not supported via the enterprise.auth shorthand (only HMAC algorithms HS256, HS384, and HS512 are "
        "derivable from a secret). For an asymmetric algorithm, or for RBAC / API-key / rate-limiting, install an "
        "explicit VordaAuthPlugin via Vorda::with_auth(..)"));
  }
  std::optional<std::string> secret = environment(config.jwt_secret_env);
  // The three cases share one error, and its text names the variable but never shows the value.
  if (!secret || secret->empty() || !common::is_valid_utf8(*secret)) {
    return Err(VordaError::config("enterprise.auth.required is true but the JWT secret environment variable " +
                                  common::quoted(config.jwt_secret_env) +
                                  " is unset or empty; refusing to build the router with authentication silently "
                                  "disabled (export " +
                                  config.jwt_secret_env +
                                  ", or set enterprise.auth.required = false to opt out explicitly)"));
  }
  VordaAuthPlugin plugin;
  // Starts from JwtConfig's defaults; issuer, audience and the other fields not assigned below
  // keep them.
  plugin.jwt.emplace();
  plugin.jwt->secret = std::move(*secret);
  plugin.jwt->algorithm = *algorithm;
  plugin.jwt->expiry_secs = 3600;
  plugin.jwt->leeway_secs = 60;
  return std::optional<VordaAuthPlugin>(std::move(plugin));
}

}  // namespace quorvel::vorda
