/*
 * Rehearses the route table on plain strings before any router is touched. check_route_inventory
 * turns handler names into auto-route paths, compares those sets, then feeds the paths one by one
 * through register_route. That function keeps a shape table and a (path, method) set which
 * successive calls on one inventory share, so the order of calls decides which route counts as
 * first and which is refused. Two inventories are filled, one for the whole platform and one for
 * the API channel alone.
 */
#include "vorda/router_build/route_inventory.hpp"

#include <unordered_set>

#include "vorda/platform/vorda.hpp"
#include "vorda/router_build/monitoring.hpp"

namespace quorvel::vorda {

namespace {

// Gives the quoted form shared by the refusals, for example: endpoint 'GET /users/{id}'.
std::string text_of(std::string_view owner, std::string_view method, std::string_view path) {
  std::string out(owner);
  out += " '";
  out += method;
  out += ' ';
  out += path;
  out += '\'';
  return out;
}

VordaError invalid_path(std::string_view owner, std::string_view method, std::string_view path) {
  return VordaError::config(text_of(owner, method, path) +
                            " has an invalid path: route paths MUST start with '/' (the HTTP framework's router "
                            "panics on any other path). To bind the mount root, use \"/\" — and disable the built-in "
                            "discovery route with `Vorda::with_builtin_root_route(false)` if the method is GET.");
}

// The fallback has to equal the one Vorda::router puts in its API options; otherwise the inventory
// would check a different health path from the one that gets mounted.
std::string health_path_of(const Vorda& vorda) {
  return vorda.monitoring ? vorda.monitoring->health_path : std::string("/health");
}

// Handler and extractor auto-routes, in registration order without repeats
// (the order fixes which conflict is reported first).
std::vector<std::string> unique_auto_routes(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& name : names) {
    std::string route = "/api/" + name;
    // The set takes a copy, so route can still be moved into out afterwards. Names a, b, a give
    // /api/a, /api/b; a repeated name inside one list is therefore not reported here.
    if (seen.insert(route).second) out.push_back(std::move(route));
  }
  return out;
}

// The API channel's own routes after its reserved ones: the auto-routes,
// then the extractor handlers' own paths (POST for an empty method list).
Result<void, VordaError> register_api_routes(RouteInventory& inventory, const Vorda& vorda,
                                             const std::vector<std::string>& handler_routes,
                                             const std::vector<std::string>& extract_routes, bool with_endpoints) {
  for (const auto& route : handler_routes) QV_TRY(register_route(inventory, route, "POST", kOwnerHandler));
  for (const auto& route : extract_routes) QV_TRY(register_route(inventory, route, "POST", kOwnerHandler));
  // Endpoints count only for the platform inventory, because mount_endpoints puts them on the
  // platform router and not on the API router.
  if (with_endpoints) {
    for (const auto& endpoint : vorda.endpoints) {
      for (const HttpMethod m : endpoint.methods) {
        QV_TRY(register_route(inventory, endpoint.path, method_name(m), kOwnerEndpoint));
      }
    }
  }
  for (const auto& handler : vorda.extractor_handlers) {
    // A handler without its own path is already covered by extract_routes; registering it here
    // again would make it collide with itself.
    if (!handler.path) continue;
    if (handler.methods.empty()) {
      QV_TRY(register_route(inventory, *handler.path, "POST", kOwnerExtract));
      continue;
    }
    for (const HttpMethod m : handler.methods) {
      QV_TRY(register_route(inventory, *handler.path, method_name(m), kOwnerExtract));
    }
  }
  return {};
}

}  // namespace

std::string route_shape(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = path.find('/', at);
    const std::string_view segment =
        path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // The size test also keeps front() and back() away from empty segments, such as the one before
    // the leading slash. A catch-all is reduced in the same way, so /files/{*rest} and
    // /files/{name} share the shape /files/{} and cannot both be registered.
    if (segment.size() >= 2 && segment.front() == '{' && segment.back() == '}') {
      out += "{}";
    } else {
      out += segment;
    }
    if (slash == std::string_view::npos) break;
    out += '/';
    at = slash + 1;
  }
  return out;
}

Result<void, VordaError> register_route(RouteInventory& inventory, std::string_view path, std::string_view method,
                                        std::string_view owner) {
  if (path.empty() || path.front() != '/') return Err(invalid_path(owner, method, path));
  std::string shape = route_shape(path);
  // One shape may carry only one spelling. After GET /users/{id}, POST /users/{id} passes this
  // test because the path is identical, while POST /users/{name} is refused even though its method
  // differs.
  if (auto it = inventory.shapes.find(shape); it != inventory.shapes.end()) {
    if (it->second != path) {
      return Err(
          VordaError::route_conflict(text_of(owner, method, path) + " conflicts with route '" + it->second +
                                     "' — the two share the capture-position shape '" + shape +
                                     "' but differ in capture name; the HTTP framework's router cannot register both"));
    }
  } else {
    // Recording the shape before the duplicate test below does no harm: a pair already in routes
    // had its shape recorded by its own registration, so a refused call leaves the inventory as it
    // was.
    inventory.shapes.emplace(std::move(shape), std::string(path));
  }
  auto key = std::make_pair(std::string(path), std::string(method));
  if (inventory.routes.contains(key)) {
    return Err(VordaError::route_conflict(text_of(owner, method, path) + " is registered more than once"));
  }
  // The set gets a copy first, since the next line moves the key away.
  inventory.routes.insert(key);
  inventory.order.push_back(std::move(key));
  return {};
}

Result<RouteInventory, VordaError> check_route_inventory(const Vorda& vorda) {
  const VordaConfig& config = vorda.config;
  std::vector<std::string> handler_names;
  for (const auto& h : vorda.handlers) handler_names.push_back(h.name);
  std::vector<std::string> extract_names;
  for (const auto& h : vorda.extractor_handlers) {
    if (!h.path) extract_names.push_back(h.name);
  }
  const std::vector<std::string> handler_routes = unique_auto_routes(handler_names);
  const std::vector<std::string> extract_routes = unique_auto_routes(extract_names);
  const std::unordered_set<std::string> handler_set(handler_routes.begin(), handler_routes.end());
  const std::unordered_set<std::string> extract_set(extract_routes.begin(), extract_routes.end());

  // Checked before any registration so that the error can name both ways of registering the
  // handler; register_route would only say that the POST route is registered more than once.
  for (const auto& route : extract_routes) {
    if (handler_set.contains(route)) {
      return Err(VordaError::route_conflict("handler name collision at '" + route +
                                            "' — registered through both Vorda::handler and "
                                            "Vorda::handler_extract; pick one"));
    }
  }
  for (const auto& endpoint : vorda.endpoints) {
    // This compares paths without methods, so it is stricter than register_route: with a handler
    // named x, an endpoint GET /api/x is refused although the auto-route is a POST. It applies
    // even when enable_api is false.
    if (handler_set.contains(endpoint.path) || extract_set.contains(endpoint.path)) {
      return Err(VordaError::route_conflict("endpoint path '" + endpoint.path + "' conflicts with handler auto-route"));
    }
  }

  const std::string health_path = health_path_of(vorda);
  RouteInventory main;
  // Framework routes go in first. If an endpoint also claims GET /events/stream, the refusal then
  // names the endpoint as the repeated one, not the framework route.
  QV_TRY(register_route(main, "/events/stream", "GET", kOwnerFramework));
  if (config.enable_api) {
    if (config.enable_builtin_root_route) QV_TRY(register_route(main, "/", "GET", kOwnerFramework));
    QV_TRY(register_route(main, health_path, "GET", kOwnerFramework));
  }
  // The metrics path comes from the effective configuration, the same function Vorda::router calls
  // before it mounts that route, so both work from one endpoint value.
  const MiddlewareConfig effective = effective_middleware_config(vorda);
  if (effective.enterprise && effective.enterprise->metrics.enabled) {
    QV_TRY(register_route(main, effective.enterprise->metrics.endpoint, "GET", kOwnerMetrics));
  }
  if (vorda.k8s_probes) {
    QV_TRY(register_route(main, vorda.k8s_probes->liveness_path, "GET", kOwnerProbe));
    QV_TRY(register_route(main, vorda.k8s_probes->readiness_path, "GET", kOwnerProbe));
    QV_TRY(register_route(main, vorda.k8s_probes->startup_path, "GET", kOwnerProbe));
  }
  if (config.enable_mcp) {
    QV_TRY(register_route(main, "/mcp/message", "POST", kOwnerMcp));
    QV_TRY(register_route(main, "/mcp/sse", "GET", kOwnerMcp));
  }
  for (const auto& ws : vorda.websocket_routes) QV_TRY(register_route(main, ws.path, "GET", kOwnerWebSocket));
  for (const auto& sse : vorda.sse_routes) QV_TRY(register_route(main, sse.path, "GET", kOwnerSse));
  for (const auto& custom : vorda.custom_routers) {
    QV_TRY(register_route(main, custom.prefix, "ANY", kOwnerCustomPrefix));
  }
  // With the API channel off, its routes are left out here and cannot clash with platform routes
  // such as a WebSocket path.
  if (config.enable_api) QV_TRY(register_api_routes(main, vorda, handler_routes, extract_routes, true));

  // The API channel is built even when it is not mounted, so its own
  // routes must be mountable together.
  RouteInventory api;
  if (config.enable_builtin_root_route) QV_TRY(register_route(api, "/", "GET", kOwnerFramework));
  QV_TRY(register_route(api, health_path, "GET", kOwnerFramework));
  QV_TRY(register_api_routes(api, vorda, handler_routes, extract_routes, false));
  return main;
}

}  // namespace quorvel::vorda
