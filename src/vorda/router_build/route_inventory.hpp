// The route inventory: every route the platform router will carry, listed
// with its method and owner before anything is mounted, so that colliding
// or malformed routes end the build with a VordaError naming the parties
// instead of reaching the router.
//
//   QV_TRY(check_route_inventory(vorda));   // before the first mount
//
// Refusals (the owner label is one of the kOwner* texts below):
//   Config "<owner> '<METHOD> <path>' has an invalid path: route paths MUST
//     start with '/' (...)..." for an empty path or one without its "/";
//   RouteConflict "<owner> '<METHOD> <path>' conflicts with route '<first>'
//     — the two share the capture-position shape '<shape>' but differ in
//     capture name; ..." for two paths of one shape;
//   RouteConflict "<owner> '<METHOD> <path>' is registered more than once";
//   RouteConflict "handler name collision at '/api/<name>' — registered
//     through both Vorda::handler and Vorda::handler_extract; pick one";
//   RouteConflict "endpoint path '<path>' conflicts with handler auto-route".
// Custom router prefixes register as the method "ANY", which collides only
// with another "ANY". Nothing is logged and nothing is kept between calls.
//
// Thread safety: an inventory is a plain value for one thread; the check
// only reads the platform.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"

namespace quorvel::vorda {

struct Vorda;

inline constexpr std::string_view kOwnerFramework = "reserved framework route";
inline constexpr std::string_view kOwnerMetrics = "reserved metrics route";
inline constexpr std::string_view kOwnerProbe = "reserved K8s probe route";
inline constexpr std::string_view kOwnerMcp = "reserved MCP route";
inline constexpr std::string_view kOwnerWebSocket = "WebSocket route";
inline constexpr std::string_view kOwnerSse = "user SSE route";
inline constexpr std::string_view kOwnerCustomPrefix = "custom router prefix";
inline constexpr std::string_view kOwnerHandler = "handler auto-route";
inline constexpr std::string_view kOwnerEndpoint = "endpoint";
inline constexpr std::string_view kOwnerExtract = "extract-handler route";

// The path with every "/"-separated segment that is at least two bytes,
// begins with "{" and ends with "}" replaced by "{}": /users/{id}/posts is
// /users/{}/posts. Empty segments stay, so /a and /a/ differ.
std::string route_shape(std::string_view path);

struct RouteInventory {
  // shape -> the first path registered with it
  std::unordered_map<std::string, std::string> shapes;
  std::set<std::pair<std::string, std::string>> routes;  // (path, method)
  // Every (path, method) in registration order.
  std::vector<std::pair<std::string, std::string>> order;
};

// Adds (path, method) to both tables, or the refusal above.
Result<void, VordaError> register_route(RouteInventory& inventory, std::string_view path, std::string_view method,
                                        std::string_view owner);

// The platform's main inventory and the API channel's, in the order they
// are registered; the first refusal ends the check. On success gives the
// main inventory.
Result<RouteInventory, VordaError> check_route_inventory(const Vorda& vorda);

}  // namespace quorvel::vorda
