/*
 * Checks route text and hands it on to Router, turning a refusal from either into a Config error
 * that names the route, prefix or source. The three mounting functions first run
 * check_mountable_path, over every template when a whole router comes in, and only then change the
 * target. Callers have to stop at the first error, as QV_TRY does here.
 */
#include "vorda/router_build/mount.hpp"

#include <string>

namespace quorvel::vorda {

Result<void, VordaError> check_mountable_path(std::string_view path) {
  std::size_t at = 0;
  // The bound is <= because a path ending in "/" leaves at equal to path.size(): for "/a/" the
  // last round starts at 3, where substr still legally gives an empty segment.
  while (at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::string_view segment =
        path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // Only the first byte counts: "/users/:id" is refused for ":id", while "/a:b" and
    // "/files/{*rest}" pass. The empty test comes first because front() on an empty view is
    // undefined.
    if (!segment.empty() && (segment.front() == ':' || segment.front() == '*')) {
      return Err(VordaError::config("route '" + std::string(path) + "' cannot be mounted: the segment '" +
                                    std::string(segment) + "' begins with '" + std::string(1, segment.front()) +
                                    "', the capture syntax of other routers, which this router would match "
                                    "literally; write captures as {name} or {*rest}"));
    }
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return {};
}

Result<void, VordaError> mount_route(Router& router, std::string_view path, MethodRouter methods) {
  QV_TRY(check_mountable_path(path));
  if (auto added = router.route(path, std::move(methods)); !added) {
    return Err(VordaError::config("route '" + std::string(path) + "' cannot be mounted: " + added.error().to_string()));
  }
  return {};
}

Result<void, VordaError> merge_routes(Router& router, const Router& other, std::string_view what) {
  // All templates are checked before the merge, so a bad one is reported while the target router
  // is still untouched.
  for (const auto& path : other.templates()) QV_TRY(check_mountable_path(path));
  if (auto merged = router.merge(other); !merged) {
    return Err(
        VordaError::config("routes of " + std::string(what) + " cannot be merged: " + merged.error().to_string()));
  }
  return {};
}

Result<void, VordaError> nest_routes(Router& router, std::string_view prefix, const Router& other) {
  const auto refuse = [&](std::string_view why) {
    return Err(
        VordaError::config("custom router prefix '" + std::string(prefix) + "' cannot be nested: " + std::string(why)));
  };
  if (prefix == "/") return refuse("the router cannot nest at the root; register the routes on the platform itself");
  if (prefix.find("{*") != std::string_view::npos) {
    return refuse("a prefix holding a catch-all capture leaves no path for the nested routes");
  }
  QV_TRY(check_mountable_path(prefix));
  for (const auto& path : other.templates()) QV_TRY(check_mountable_path(path));
  if (auto nested = router.nest(prefix, other); !nested) return refuse(nested.error().to_string());
  return {};
}

}  // namespace quorvel::vorda
