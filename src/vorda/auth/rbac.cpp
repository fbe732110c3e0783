/*
 * Decides whether a request may go on by comparing one required permission with the permissions
 * its role holds. At setup the route keys are rewritten into canonical form and the table is
 * frozen behind a shared pointer; the layer then hands that pointer to a coroutine for each
 * request. The coroutine canonicalises the path, looks up the route's permission, applies the
 * unmapped-route policy and only then reads the claims. Lookups match literally, so the table has
 * to be canonicalised before it reaches the layer. The JWT layer must have stored its claims in
 * the request by then.
 */
#include "vorda/auth/rbac.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "auth/jwt.hpp"
#include "common/fingerprint.hpp"
#include "common/log.hpp"
#include "vorda/auth/request_path.hpp"

namespace quorvel::vorda {
namespace {

namespace log = common::log;
using common::log_safety::LogSafe;

constexpr std::string_view kLookupTarget = "quorvel_auth::rbac";
constexpr std::string_view kTarget = "quorvel_vorda::auth::rbac";
constexpr std::string_view kForbiddenBody = R"({"error":"Forbidden","code":"FORBIDDEN"})";

// The size test comes first because front() and back() on an empty view are undefined. "{}" counts
// as a parameter, while "{id}.json" is literal text.
bool is_parameter_piece(std::string_view piece) noexcept {
  return piece.size() >= 2 && piece.front() == '{' && piece.back() == '}';
}

// Splits on "/" keeping empty pieces.
void split_pieces(std::string_view text, std::vector<std::string_view>& out) {
  // The pieces are views into `text`, which must outlive them. There is one piece more than there
  // are slashes: "GET /api/users" gives "GET ", "api" and "users", so the method with its blank is
  // compared like any literal piece.
  out.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The number of parameter pieces when `pattern` matches the request's
// pieces, or nothing.
std::optional<std::size_t> match_pattern(std::string_view pattern, const std::vector<std::string_view>& request,
                                         std::vector<std::string_view>& scratch) {
  split_pieces(pattern, scratch);
  // A parameter stands for exactly one piece, so differing counts can never match. The test also
  // keeps request[i] in range below.
  if (scratch.size() != request.size()) return std::nullopt;
  std::size_t parameters = 0;
  for (std::size_t i = 0; i < scratch.size(); ++i) {
    if (is_parameter_piece(scratch[i])) {
      ++parameters;
    } else if (scratch[i] != request[i]) {
      return std::nullopt;
    }
  }
  return parameters;
}

std::string count_text(std::size_t n) { return std::to_string(n); }

}  // namespace

std::optional<std::string_view> RbacConfig::required_permission(std::string_view method,
                                                                std::string_view canonical_path) const {
  // An empty table skips building the key; the caller sees the same answer as for a route that no
  // entry matches.
  if (route_permissions.empty()) return std::nullopt;
  std::string key;
  key.reserve(method.size() + 1 + canonical_path.size());
  key.append(method).push_back(' ');
  key.append(canonical_path);
  // The exact lookup outranks patterns and returns before any ambiguity check, so an overlapping
  // pattern with another permission causes no warning here.
  if (auto exact = route_permissions.find(key); exact != route_permissions.end()) return exact->second;

  struct Match {
    std::size_t parameters;
    std::string_view pattern;
    std::string_view permission;
  };
  // The matches hold views into the table's own strings, which stay put during this const call;
  // the returned permission is such a view too and must not outlive the table.
  std::vector<Match> matches;
  std::vector<std::string_view> request_pieces;
  std::vector<std::string_view> scratch;
  split_pieces(key, request_pieces);
  for (const auto& [pattern, permission] : route_permissions) {
    // A key without a blank is an inert entry kept as written; its braces
    // must not let it stand in for a method.
    if (pattern.find(' ') == std::string::npos) continue;
    if (auto parameters = match_pattern(pattern, request_pieces, scratch)) {
      matches.push_back({*parameters, pattern, permission});
    }
  }
  if (matches.empty()) return std::nullopt;
  // Iteration order of an unordered map is unspecified, so sorting makes the choice repeatable.
  // For "GET /api/y/x", "GET /api/{a}/x" and "GET /api/y/{b}" both have one parameter; the second
  // wins because "y" sorts before "{".
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return std::tie(a.parameters, a.pattern, a.permission) < std::tie(b.parameters, b.pattern, b.permission);
  });
  const Match& chosen = matches.front();
  // The list is not empty here, so begin() + 1 is valid. Overlapping patterns that require the
  // same permission stay silent, since the choice between them changes nothing.
  const bool disagree = std::any_of(matches.begin() + 1, matches.end(),
                                    [&](const Match& m) { return m.permission != chosen.permission; });
  if (disagree) {
    log::warn(kLookupTarget,
              "RBAC: more than one route_permissions pattern matches this request with DIFFERENT permissions; the most "
              "specific one is applied. Disambiguate the patterns — which permission guards this route must not "
              "depend on the matcher",
              {{"route", LogSafe(key).str()},
               {"pattern", std::string(chosen.pattern)},
               {"permission", std::string(chosen.permission)},
               {"candidates", count_text(matches.size())}});
  }
  return chosen.permission;
}

bool permissions_grant(const std::vector<std::string>& held, std::string_view required) noexcept {
  // Without a dot, find gives npos and the head is all of `required`. Comparing whole heads keeps
  // "users.*" from granting "users2.read", whose head is "users2".
  const std::string_view head = required.substr(0, required.find('.'));
  for (const std::string& p : held) {
    if (p == "*" || p == required) return true;
    if (p.size() >= 2 && p.ends_with(".*")) {
      const std::string_view prefix = std::string_view(p).substr(0, p.size() - 2);
      // A prefix with a dot of its own never equals a head, which has none.
      if (prefix == head) return true;
    }
  }
  return false;
}

std::shared_ptr<const RbacConfig> canonicalize_route_permissions(RbacConfig table) {
  std::vector<std::pair<std::string, std::string>> entries(table.route_permissions.begin(),
                                                           table.route_permissions.end());
  // Sorting fixes which entry survives a collision. "GET /api/%75sers" and "GET /api/users" share
  // one canonical key, and the first is kept because "%" sorts before "u".
  std::sort(entries.begin(), entries.end());
  std::unordered_map<std::string, std::string> canonical;
  canonical.reserve(entries.size());
  for (auto& [key, permission] : entries) {
    std::string stored;
    // A view is enough: each reason is a literal or one of the fixed refusal texts, so it stays
    // valid after `path` is destroyed.
    std::optional<std::string_view> reason;
    const std::size_t blank = key.find(' ');
    if (blank == std::string::npos) {
      reason = "route_permissions key is not \"METHOD /path\"";
    } else {
      // Only the text after the first blank is canonicalised; the method and its blank are put
      // back unchanged, and later blanks belong to the path.
      CanonicalPath path = canonicalize_request_path(std::string_view(key).substr(blank + 1));
      if (const auto* refused = std::get_if<std::string_view>(&path)) {
        reason = *refused;
      } else {
        stored = key.substr(0, blank + 1) + std::get<std::string>(path);
      }
    }
    if (reason) {
      log::warn(kTarget,
                "RBAC: route_permissions entry can never match an accepted request path and is inert; declare the "
                "DECODED spelling",
                {{"route", key}, {"reason", std::string(*reason)}});
      stored = key;
    }
    if (auto held = canonical.find(stored); held != canonical.end()) {
      log::warn(
          kTarget,
          "RBAC: two route_permissions entries canonicalize onto the same route; keeping the first in sorted order",
          {{"route", key}, {"canonical_route", stored}, {"kept", held->second}, {"dropped", permission}});
      continue;
    }
    canonical.emplace(std::move(stored), std::move(permission));
  }
  // The map is replaced before the next check, so the mapped_routes count logged there leaves out
  // dropped duplicates but includes inert entries.
  table.route_permissions = std::move(canonical);
  // These are the conditions under which check_request refuses an unmapped route despite a default
  // permission. The two tests have to change together, or this warning no longer describes the
  // behaviour.
  if (table.default_permission && table.strict_route_matching && table.deny_by_default) {
    log::warn(
        kTarget,
        "RBAC: default_permission is set but can never be consulted — deny_by_default outranks it under "
        "strict_route_matching (#2371), so every unmapped route is refused. Set deny_by_default = false to keep "
        "the catch-all as policy, or strict_route_matching = false to restore the pre-3.22 order",
        {{"permission", *table.default_permission}, {"mapped_routes", count_text(table.route_permissions.size())}});
  }
  return std::make_shared<const RbacConfig>(std::move(table));
}

Response rbac_forbidden_response() { return Response::json(403, std::string(kForbiddenBody)); }

namespace {

// Takes its state by value: the coroutine may outlive the service object
// that made it.
boost::asio::awaitable<Response> check_request(std::shared_ptr<const RbacConfig> shared,
                                               std::shared_ptr<const Service> next, Request request) {
  // Both references point at objects owned by the coroutine's parameters, so they stay valid while
  // the inner service is awaited.
  const RbacConfig& table = *shared;
  const Service& inner = *next;
  std::string_view raw = request.path();
  // An empty path is authorised and logged as "/", but the request itself is passed on with the
  // path it came with.
  if (raw.empty()) raw = "/";
  CanonicalPath canonical = canonicalize_request_path(raw);
  if (const auto* refused = std::get_if<std::string_view>(&canonical)) {
    log::warn(kTarget, "RBAC: refused request path, not authorizable as written mode=fail_closed",
              {{"path", LogSafe(raw).str()}, {"reason", std::string(*refused)}});
    co_return malformed_request_response(*refused);
  }
  const std::string& path = std::get<std::string>(canonical);

  // The result views the table, not the request, so it stays usable until the coroutine ends.
  std::optional<std::string_view> required = table.required_permission(request.method, path);
  if (!required) {
    // With a default permission, refusal needs both flags; without one, deny_by_default decides
    // alone. For example, a default with strict_route_matching = false goes on to the role check
    // below.
    const bool refuse =
        table.default_permission ? table.strict_route_matching && table.deny_by_default : table.deny_by_default;
    if (refuse) {
      // The level is tested first so that the log strings are not built for each refused request
      // when debug output is off.
      if (log::enabled(log::Level::Debug)) {
        log::debug(kTarget, "RBAC: no mapping for route, refused mode=fail_closed", {{"path", LogSafe(path).str()}});
      }
      co_return rbac_forbidden_response();
    }
    // With no default permission and deny_by_default off, an unmapped route passes here before
    // claims are looked at, so even a request without a token reaches the inner service.
    if (!table.default_permission) co_return co_await inner(std::move(request));
    // The warning is kept for tables that have mappings, where a miss may be a mistyped route.
    // With no mappings the default covers each route, and a debug line is enough.
    if (!table.route_permissions.empty()) {
      log::warn(kTarget,
                "RBAC: no mapping matched this route, applying the weaker default_permission; a route you believe is "
                "mapped and a route that is genuinely unmapped are the same state here (#2371) — set "
                "strict_route_matching = true to refuse instead",
                {{"path", LogSafe(path).str()},
                 {"permission", *table.default_permission},
                 {"mapped_routes", count_text(table.route_permissions.size())}});
    } else if (log::enabled(log::Level::Debug)) {
      log::debug(kTarget, "RBAC: no mapping for route, applying default_permission",
                 {{"path", LogSafe(path).str()}, {"permission", *table.default_permission}});
    }
    required = *table.default_permission;
  }

  // The claims stay inside the request, so this pointer and the `role` view taken from it are
  // valid only until the request is moved.
  const auto* claims = request.extensions.get<auth::jwt::JwtClaims>();
  if (claims == nullptr) {
    if (log::enabled(log::Level::Debug)) {
      log::debug(kTarget, "RBAC: no JWT claims in request", {{"path", LogSafe(path).str()}});
    }
    co_return rbac_forbidden_response();
  }
  const std::string_view role = claims->role ? std::string_view(*claims->role) : std::string_view();
  // A missing role is looked up under the empty name, so it is refused unless the table defines a
  // role with that name. An unknown role is refused in the same way.
  const auto held = table.roles.find(std::string(role));
  if (held != table.roles.end() && permissions_grant(held->second, *required)) {
    // The move comes after the last use of the claims on this path; the denial log below reads
    // them only when the request was not moved.
    co_return co_await inner(std::move(request));
  }
  if (log::enabled(log::Level::Debug)) {
    log::debug(
        kTarget, "RBAC: permission denied",
        {{"user", LogSafe(claims->sub).str()}, {"role", LogSafe(role).str()}, {"required", std::string(*required)}});
  }
  co_return rbac_forbidden_response();
}

}  // namespace

Layer rbac_middleware(std::shared_ptr<const RbacConfig> table) {
  // The inner service is put behind a shared pointer once, when the layer is applied. Each request
  // then copies two pointers into its coroutine instead of copying the service or the table.
  return [table = std::move(table)](Service inner) -> Service {
    return [table, inner = std::make_shared<const Service>(std::move(inner))](Request request) {
      return check_request(table, inner, std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
