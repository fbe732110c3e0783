/*
 * Turns a configured Vorda into one Router, or into the first error met. Vorda::router first runs
 * the checks, which only read the platform, then builds up a local router by mounting routes and
 * wrapping it in layers. Position in that sequence is what decides protection: a layer covers the
 * routes already present, and routes added later stay outside it. auth_sources and
 * plugin_to_install both prefer the explicit plugin to the enterprise shorthand, so governance
 * reasons about the same authentication that is later installed. Moving a step in Vorda::router
 * can therefore change who may reach a route without any error.
 */
#include "vorda/router_build/vorda_router.hpp"

#include <memory>
#include <string>

#include "auth/jwt.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"
#include "net/http_client.hpp"
#include "vorda/auth/guard_layer.hpp"
#include "vorda/events/events_router.hpp"
#include "vorda/mcp/mcp_channel.hpp"
#include "vorda/middleware/stack/metrics_exposition.hpp"
#include "vorda/middleware/stack/middleware_stack.hpp"
#include "vorda/router_build/api_router.hpp"
#include "vorda/router_build/monitoring.hpp"
#include "vorda/router_build/mount.hpp"
#include "vorda/router_build/route_inventory.hpp"

namespace quorvel::vorda {

namespace log = common::log;

namespace {

constexpr std::string_view kAuthOffWarning =
    "config.enable_auth = Some(false) does NOT remove an auth plugin that was explicitly installed; authentication "
    "stays ON. Omit the plugin to run without auth.";
constexpr std::string_view kApiOffInfo =
    "config.enable_api = false — the HTTP API channel is not mounted: /api/{name}, route-style endpoints, GET "
    "/health and GET / are absent. MCP, K8s probes, /metrics, /events/stream, WebSocket/SSE routes and custom "
    "routers are unaffected.";
constexpr std::string_view kMcpClosedWarning =
    "MCP is ENABLED but its Origin policy admits nobody: every request to /mcp/message and /mcp/sse will be refused "
    "with 403 Forbidden. Set VordaConfig::mcp_allowed_origins for browser callers, and/or "
    "VordaConfig::mcp_allow_absent_origin for non-browser MCP clients (which send no Origin header); or set "
    "enable_mcp: false if the channel is not wanted. Assert on VordaConfig::mcp_ingress_status() to catch this "
    "before deploy.";
constexpr std::string_view kMcpNoHostsWarning =
    "MCP transport is serving with the Host allowlist DISABLED; set VordaConfig::mcp_allowed_hosts to enable "
    "DNS-rebinding defense-in-depth behind the Origin gate; a page on a rebound name would otherwise reach the "
    "channel with an allowed Origin";
constexpr std::string_view kHeaderWithJwtWarning =
    "a governance trusted tenant header is configured alongside an in-process JWT auth layer; the header is read "
    "only on requests that carry no JwtClaims, and is client-controlled unless the deployment overwrites or strips "
    "it at its trust boundary";
constexpr std::string_view kHeaderWithApiKeyWarning =
    "a governance trusted tenant header is configured, but authentication is terminated IN THIS PROCESS by a layer "
    "that injects no JwtClaims (API key). Nothing upstream is guaranteed to have overwritten the header, and it is "
    "now the ONLY source of tenant identity: every authenticated caller can select the tenant its own request is "
    "governed as. Install a JWT auth plugin so the tenant comes from a signed claim, or ensure the trust boundary "
    "overwrites this header on every inbound request";
constexpr std::string_view kEnterpriseIgnoredWarning =
    "enterprise.auth.required is set but an explicit VordaAuthPlugin is installed; enterprise.auth is ignored (the "
    "explicit plugin takes precedence)";

// Gives a bare Err, which converts to whichever Result type the caller returns.
Err<VordaError> refuse(std::string message) { return Err(VordaError::config(std::move(message))); }

// True only when the enterprise block exists and asks for authentication. It says nothing about an
// explicit plugin, which callers test separately.
bool enterprise_auth_required(const Vorda& vorda) {
  return vorda.middleware.enterprise && vorda.middleware.enterprise->auth.required;
}

Result<void, VordaError> check_crypto_provider() {
  if (auto probed = auth::jwt::probe_crypto_provider(); !probed) {
    return refuse("JWT crypto provider is not usable: " + probed.error() +
                  "; the process refuses to start rather than fail on the first token verification. Another "
                  "provider holds the process default of the token library (auth::jwt::default_provider_slot); "
                  "install the library's own provider (install_default_provider) before any other");
  }
  return {};
}

// Separates three states that would each leave guarded routes without claims: no plugin at all, a
// plugin that was registered but whose handle was not stored, and a stored plugin without JWT. The
// tests must stay in this order, since the last one dereferences auth_plugin. Only the explicit
// plugin counts; enterprise.auth does not satisfy a guard.
Result<void, VordaError> check_guards(const Vorda& vorda) {
  bool guarded = false;
  for (const auto& h : vorda.handlers) guarded = guarded || h.guard.has_value();
  for (const auto& e : vorda.endpoints) guarded = guarded || e.guard.has_value();
  // Without a guard on a handler or endpoint no plugin is demanded, so a platform without
  // authentication still builds.
  if (!guarded) return {};
  if (!vorda.auth_plugin_registered) {
    return refuse(
        "auth guards require a VordaAuthPlugin to be INSTALLED — call vorda.with_auth(VordaAuthPlugin::..) or "
        "vorda.add_auth(..). Bare vorda.add_plugin(..) is NOT sufficient: it only registers the plugin, while "
        "router() installs the auth middleware from a concrete handle that only with_auth/add_auth store");
  }
  if (!vorda.auth_plugin) {
    return refuse(
        "auth guards require an INSTALLED VordaAuthPlugin, but this plugin was only REGISTERED via bare "
        "vorda.add_plugin(..) — router() installs the auth middleware from a concrete handle that only "
        "vorda.with_auth(..) / vorda.add_auth(..) store, so no JwtAuthLayer would run, no claims would ever be "
        "injected, and every guarded route would reject with 401. This is NOT a JWT-configuration problem: "
        "re-register the SAME plugin through vorda.with_auth(..) / vorda.add_auth(..)");
  }
  if (!vorda.auth_plugin->jwt) {
    return refuse(
        "auth guards are evaluated against JWT claims, but the installed VordaAuthPlugin has no JWT configuration "
        "— JwtAuthLayer is the only thing that injects them, so every guarded route would reject with 401. "
        "Configure JWT on the plugin, e.g. VordaAuthPlugin::basic_auth(JwtConfig::new(..))");
  }
  return {};
}

// Compares the toggle with what will really be installed; it switches nothing itself. Unset is
// accepted as it is. False with a plugin or with enterprise.auth.required only warns, because
// authentication stays on. True passes if either source exists and is refused if neither does.
Result<void, VordaError> check_auth_toggle(const Vorda& vorda) {
  const std::optional<bool> toggle = vorda.config.enable_auth;
  if (!toggle) return {};
  const bool required = enterprise_auth_required(vorda);
  if (vorda.auth_plugin) {
    if (!*toggle) log::warn(kVordaTarget, kAuthOffWarning);
    return {};
  }
  if (!*toggle && required) log::warn(kVordaTarget, kAuthOffWarning);
  if (*toggle && !required) {
    return refuse(
        "config.enable_auth = Some(true) forces authentication on, but no auth stack will be installed — install "
        "one via vorda.with_auth(..) / vorda.add_auth(VordaAuthPlugin::..) or set enterprise.auth.required. "
        "Refusing to build rather than serving unauthenticated with the toggle on");
  }
  return {};
}

// Runs ahead of the route inventory so that a bad path is reported under its MonitoringConfig
// field name; the inventory would only know it as a framework route. An absent monitoring block
// passes, and health_path then falls back to /health.
Result<void, VordaError> check_monitoring_paths(const Vorda& vorda) {
  if (!vorda.monitoring) return {};
  // The table points at the strings instead of copying them; vorda outlives the loop, so the
  // pointers stay valid.
  const std::pair<std::string_view, const std::string*> fields[] = {{"health_path", &vorda.monitoring->health_path},
                                                                    {"metrics_path", &vorda.monitoring->metrics_path}};
  for (const auto& [name, value] : fields) {
    if (value->empty() || value->front() != '/') {
      return refuse("MonitoringConfig::" + std::string(name) + " must begin with '/' (got " + common::quoted(*value) +
                    "); the HTTP framework cannot mount a route at a path without a leading slash");
    }
  }
  return {};
}

Result<void, VordaError> check_limits(const VordaConfig& config) {
  if (config.event_bus_capacity == 0) {
    return refuse(
        "event_bus_capacity must be at least 1: a zero-capacity broadcast channel cannot be constructed, so the "
        "value could not be applied");
  }
  if (config.mcp_max_response_fanout == 0) {
    return refuse(
        "mcp_max_response_fanout must be at least 1: a zero ceiling rejects every non-empty MCP tool result, so "
        "the MCP channel would answer nothing");
  }
  return {};
}

// Mounts each (path, method) pair of an endpoint as a separate service. An endpoint with GET and
// POST leads to two mount_route calls on the same path, each with a MethodRouter holding one
// method. An endpoint with an empty method list mounts nothing.
Result<void, VordaError> mount_endpoints(Router& router, const Vorda& vorda, const HandlerConcurrencyLimit& limit) {
  for (const auto& registered : vorda.endpoints) {
    // The services outlive this call, so they hold a shared copy of the registration and do not
    // refer to the platform's vector. All methods of the endpoint use the same copy.
    auto endpoint = std::make_shared<const EndpointRegistration>(registered);
    auto guard = registered.guard ? std::make_shared<const AuthGuard>(*registered.guard) : nullptr;
    for (const HttpMethod m : registered.methods) {
      Service service = [endpoint, bus = vorda.event_bus](Request request) {
        return invoke_endpoint(*endpoint, bus, std::move(request));
      };
      // Wrapping order matters: the limit goes on first and the guard around it, so a request the
      // guard rejects never reaches the limit and cannot use up a worker slot. Swapping the two
      // lines would let refused callers compete with accepted ones.
      if (limit) service = concurrency_limit_layer(limit)(std::move(service));
      if (guard) service = guard_layer(guard)(std::move(service));
      MethodRouter methods;
      methods.on(m, std::move(service));
      QV_TRY(mount_route(router, registered.path, std::move(methods)));
    }
  }
  return {};
}

Result<void, VordaError> mount_mcp(Router& router, const Vorda& vorda, const HandlerConcurrencyLimit& limit) {
  const VordaConfig& config = vorda.config;
  // A policy that admits nobody is still mounted; the build warns and goes on, so this state shows
  // up in the log and not as an error.
  if (config.mcp_ingress_status().kind == McpIngressStatus::Kind::ClosedToAll)
    log::warn(kVordaTarget, kMcpClosedWarning);
  // Warns only when some origin is allowed while the host list is empty. With both lists empty
  // this line stays silent, and the ingress status above is what covers that case.
  if (config.mcp_allowed_hosts.empty() && !config.mcp_allowed_origins.empty()) {
    log::warn(kVordaTarget, kMcpNoHostsWarning,
              {{"allowed_origins", std::to_string(config.mcp_allowed_origins.size())}});
  }
  // The same handlers and the same worker limit as in the API channel are passed on, so a tool
  // call over MCP is subject to the configured max_workers too.
  const Router mcp = mcp_router(vorda.handlers, mcp_ingress_settings(config), vorda.mcp_governance, limit);
  return merge_routes(router, mcp, "the MCP channel");
}

// Demands a source of tenant identity before adding the governance layer: a usable header, or a
// JWT layer. An API key alone yields any_auth but not jwt_claims, so without a header it is
// refused here.
Result<void, VordaError> apply_governance(Router& router, const Vorda& vorda) {
  QV_TRY_ASSIGN(const AuthSources sources, auth_sources(vorda));
  const auto& header = vorda.governance_trusted_tenant_header;
  if (header) {
    // The empty name is tested before the general syntax test so that it gets its own message.
    if (header->empty()) {
      return refuse(
          "governance trusted tenant header is empty; an empty header name can never match a request header, so "
          "every governed request would fail closed. Name the header your gateway writes, e.g. "
          "Vorda::set_governance_trusted_tenant_header(\"X-Tenant-ID\")");
    }
    if (!net::is_valid_header_name(*header)) {
      return refuse("governance trusted tenant header " + common::quoted(*header) +
                    " is not a valid HTTP header name (invalid HTTP header name); such a header can never match a "
                    "request header, so every governed request would fail closed. Header field names are ASCII "
                    "tokens without spaces or separators, e.g. X-Tenant-ID");
    }
    // A header combined with authentication in this process is legal but draws a warning. With JWT
    // the text says claims take precedence over the header; with only an API key it says the
    // header is the sole tenant source.
    if (sources.any_auth)
      log::warn(kVordaTarget, sources.jwt_claims ? kHeaderWithJwtWarning : kHeaderWithApiKeyWarning);
  } else if (!sources.jwt_claims) {
    return refuse(
        "VIRN governance engine is installed but no source of tenant identity is configured. Add a JWT auth plugin "
        "(Vorda::add_auth / with_auth, or enterprise.auth) so the layer can read verified `tenant_id` claims — "
        "JwtAuthLayer is the only thing that injects them, so an API-key-only plugin does not count. ONLY IF "
        "nothing in this process authenticates the caller — no JWT layer, no API-key layer — and an upstream "
        "gateway both authenticates and overwrites a tenant header at its trust boundary, call "
        "Vorda::set_governance_trusted_tenant_header with that header instead. Without either, every request would "
        "be rejected.");
  }
  // Called after the channels are mounted and before the metrics and probe routes, which therefore
  // stay outside governance.
  router.layer(governance_middleware(GovernanceLayerSettings{vorda.governance_engine, header}));
  return {};
}

// The plugin the build installs: the explicit one, else the enterprise
// shorthand's (none when not required).
Result<std::shared_ptr<const VordaAuthPlugin>, VordaError> plugin_to_install(const Vorda& vorda) {
  // A null pointer is a successful result meaning there is nothing to install, so the caller has
  // to test it. An explicit plugin ends the search, and the enterprise settings are then neither
  // built nor validated.
  if (vorda.auth_plugin) return vorda.auth_plugin;
  if (!vorda.middleware.enterprise) return std::shared_ptr<const VordaAuthPlugin>();
  QV_TRY_ASSIGN(auto plugin, enterprise_auth_plugin(vorda.middleware.enterprise->auth));
  if (!plugin) return std::shared_ptr<const VordaAuthPlugin>();
  return std::make_shared<const VordaAuthPlugin>(std::move(*plugin));
}

}  // namespace

Result<AuthSources, VordaError> auth_sources(const Vorda& vorda) {
  const auto of = [](const VordaAuthPlugin& p) {
    // JWT alone or with an API key gives {true, true}, an API key alone gives {false, true}, and
    // neither gives {false, false}.
    return AuthSources{p.jwt.has_value(), p.jwt.has_value() || p.api_key.has_value()};
  };
  // The order of choice must match plugin_to_install. If the two differed, governance could accept
  // a build on the strength of JWT claims that the installed plugin never supplies.
  if (vorda.auth_plugin) return of(*vorda.auth_plugin);
  if (vorda.middleware.enterprise) {
    QV_TRY_ASSIGN(auto plugin, enterprise_auth_plugin(vorda.middleware.enterprise->auth));
    if (plugin) return of(*plugin);
  }
  return AuthSources{};
}

// Works on local values and returns at the first failing step, so a failed build leaves the
// platform unchanged and can be repeated after its settings are corrected. The router grows from
// the inside out: routes first, then governance, authentication, the middleware stack and
// sessions.
Result<Router, VordaError> Vorda::router() const {
  QV_TRY(check_crypto_provider());
  QV_TRY(check_guards(*this));
  QV_TRY(check_auth_toggle(*this));
  QV_TRY(check_monitoring_paths(*this));
  QV_TRY(check_limits(config));
  // Only success matters here; the returned inventory is dropped. It must pass before the first
  // mount, because it reports clashes across channels with both parties' roles known.
  QV_TRY(check_route_inventory(*this));
  // Built once and handed to the API channel, the endpoints and MCP alike, so the limit is one
  // setting for all three and not a separate one per channel.
  QV_TRY_ASSIGN(const HandlerConcurrencyLimit limit, build_worker_limit(config.max_workers));

  ApiRouterOptions api_options{.handlers = handlers,
                               .extractor_handlers = extractor_handlers,
                               .health_path = monitoring ? monitoring->health_path : std::string("/health"),
                               .worker_limit = limit,
                               .builtin_root_route = config.enable_builtin_root_route,
                               .max_response_fanout = config.max_response_fanout};
  // Built even when the channel is off, so an error in its handlers fails the build under either
  // setting of enable_api.
  QV_TRY_ASSIGN(Router api, build_api_router(api_options));
  Router platform;
  // With the channel on, the API router itself becomes the platform. With it off, platform starts
  // empty, the API router is dropped, and the endpoints are skipped along with it.
  if (config.enable_api) {
    platform = std::move(api);
    QV_TRY(mount_endpoints(platform, *this, limit));
  } else {
    log::info(kVordaTarget, kApiOffInfo);
  }
  if (config.enable_mcp) QV_TRY(mount_mcp(platform, *this, limit));
  for (const auto& custom : custom_routers) QV_TRY(nest_routes(platform, custom.prefix, *custom.router));
  for (const auto& ws : websocket_routes) QV_TRY(merge_routes(platform, *ws.router, "WebSocket route " + ws.path));
  for (const auto& sse : sse_routes) QV_TRY(merge_routes(platform, *sse.router, "user SSE route " + sse.path));
  QV_TRY(merge_routes(platform, events_router(event_bus), "the event stream"));
  // Governance has to follow all the merges above; a channel merged after this line would be
  // served without it.
  if (governance_engine) QV_TRY(apply_governance(platform, *this));

  // Means that an authentication layer is going to be added below, from either source. It is
  // worked out before the plugin is built because the metrics decision depends on it.
  const bool auth_installed = auth_plugin != nullptr || enterprise_auth_required(*this);
  MiddlewareConfig effective = effective_middleware_config(*this);
  bool metrics_route_mounted = false;
  // Metrics that need authentication must be on the router before plugin->install wraps it. If no
  // authentication is installed, or allow_unauthenticated is set, the route is left to the
  // middleware stack, which adds its routes after that wrap.
  if (auth_installed && effective.enterprise && effective.enterprise->metrics.enabled &&
      !effective.enterprise->metrics.allow_unauthenticated) {
    MethodRouter methods;
    methods.on(HttpMethod::Get, metrics_exposition_service());
    QV_TRY(mount_route(platform, effective.enterprise->metrics.endpoint, std::move(methods)));
    metrics_route_mounted = true;
  }

  if (auth_plugin && enterprise_auth_required(*this)) log::warn(kVordaTarget, kEnterpriseIgnoredWarning);
  QV_TRY_ASSIGN(auto plugin, plugin_to_install(*this));
  if (plugin) {
    // install takes the router over and returns the wrapped one, so the result must be assigned
    // back; after the move the old value is not to be used.
    QV_TRY_ASSIGN(platform, plugin->install(std::move(platform)));
  }

  // Merged after authentication is installed, so the probes answer without credentials, as a
  // kubelet normally sends none. Merged any earlier, they would sit behind the plugin.
  if (k8s_probes) {
    QV_TRY_ASSIGN(Router probes, k8s_probe_router(*k8s_probes, k8s_probe_state));
    QV_TRY(merge_routes(platform, probes, "the Kubernetes probes"));
  }
  QV_TRY_ASSIGN(platform,
                build_middleware_router_with(std::move(platform), effective,
                                             MiddlewareRouterOptions{.skip_metrics_route = metrics_route_mounted}));
  // Added last, so it is the outermost layer: a request passes through the session layer before
  // the middleware stack, authentication and the handlers.
  if (sessions) platform.layer(session_layer(sessions->config, sessions->backend));
  return platform;
}

}  // namespace quorvel::vorda
