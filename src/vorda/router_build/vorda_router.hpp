// The router build: Vorda::router checks the platform's configuration as a
// whole, runs the route inventory, then mounts the channels and wraps them
// in the platform's layers. Every refusal is VordaError::Config unless a
// step returns another part's error (the inventory's RouteConflict, the
// API channel's DuplicateHandler, a plugin's Plugin error); only the first
// failure is reported and no partial router is returned. Risky but legal
// settings log a WARN (target quorvel_vorda::vorda) and the build goes on.
//
// Checks, in order: the JWT crypto provider; guards need an installed
// plugin with JWT; the enable_auth toggle; the monitoring paths;
// event_bus_capacity and mcp_max_response_fanout at least 1; the route
// inventory; max_workers (build_worker_limit).
//
// Mounts, in order: the API channel (built even when enable_api is false,
// then dropped), route-style endpoints, the MCP channel, custom routers,
// WebSocket routes, user SSE routes, GET /events/stream.
//
// Layers, from the outside in as a request meets them: sessions; the
// middleware stack; the Kubernetes probe routes (behind nothing more);
// authentication; the metrics route when it must be authenticated;
// governance; the routes.
//
// Thread safety: reads the platform only; every call builds a fresh router
// whose layer states are its own, while handlers, endpoints, the bus, the
// probe flags, the governance engine, the session backend and the auth
// plugin are shared.
#pragma once

#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/platform/vorda.hpp"

namespace quorvel::vorda {

inline constexpr std::string_view kVordaTarget = "quorvel_vorda::vorda";

// Which authentication layers of this process will run.
struct AuthSources {
  bool jwt_claims = false;  // a JWT layer will put verified claims in
  bool any_auth = false;    // a JWT or an API-key layer will run
  friend bool operator==(const AuthSources&, const AuthSources&) = default;
};

// From the installed plugin; else from the enterprise shorthand (its
// Config refusals returned), built and released; else neither.
Result<AuthSources, VordaError> auth_sources(const Vorda& vorda);

}  // namespace quorvel::vorda
