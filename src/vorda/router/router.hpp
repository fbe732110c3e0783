// Router: the platform's request routing on the HTTP server core. A route
// is a path template and one service per method; templates are split at
// "/" into pieces that are literal, a capture "{name}" of one whole piece,
// or, as the last piece only, "{*rest}" capturing the rest of the path
// (slashes included; at least one character). Literal pieces win over
// captures and captures over the rest-capture, whatever the order the
// routes were added in.
//
// Answers the router makes itself: a path no route matches goes to the
// fallback (default: 404 with no body); a matched path without a service
// for the method answers 405 with "Allow" listing its methods; HEAD is
// served by the GET service when no HEAD service is given (the server core
// sends no body for HEAD).
//
// layer() wraps every route added so far (each method's service and the
// 405 answer) and the fallback; MethodRouter::layer wraps one route's.
// A layer added later does not reach routes added after it.
//
// Thread safety: build on one thread; a built Router is immutable and
// call() may run from any number of threads at once. Services are shared
// by reference count and must be callable concurrently.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/router/request.hpp"
#include "vorda/router/response.hpp"

namespace quorvel::vorda {

// In this order (the order "Allow" lists them in).
enum class HttpMethod : std::uint8_t { Get, Post, Put, Delete, Patch, Head, Options };
inline constexpr std::size_t kHttpMethodCount = 7;
std::string_view method_name(HttpMethod method) noexcept;  // "GET", ...
// The method of an exact upper-case name, or nothing.
std::optional<HttpMethod> parse_method(std::string_view name) noexcept;

using Service = std::function<boost::asio::awaitable<Response>(Request)>;
// Wraps a service in another, e.g. one that refuses or decorates first.
using Layer = std::function<Service(Service inner)>;

// One route's services, by method.
class MethodRouter {
 public:
  MethodRouter& on(HttpMethod method, Service service);
  // Wraps every service given so far.
  MethodRouter& layer(const Layer& layer);
  const Service* find(HttpMethod method) const noexcept;
  bool empty() const noexcept;

 private:
  friend class Router;
  std::array<std::shared_ptr<const Service>, kHttpMethodCount> services_{};
  std::vector<Layer> layers_;  // applied to the 405 answer of the route too
};

class Router {
 public:
  Router();
  Router(Router&&) noexcept = default;
  Router& operator=(Router&&) noexcept = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Adds `methods` under `path` ("/", "/users/{id}", "/files/{*rest}").
  // RouteConflict when the template is not one (it must start with "/",
  // braces only around a whole piece, a rest-capture last, capture names
  // unique and non-empty), when a method is given twice for one template,
  // or when two templates differ only in their capture names.
  Result<void, VordaError> route(std::string_view path, MethodRouter methods);
  Result<void, VordaError> route(std::string_view path, HttpMethod method, Service service);
  // Takes every route of `other` (its services are shared, not copied),
  // and its fallback when this router has none of its own; conflicts as
  // for route().
  Result<void, VordaError> merge(const Router& other);
  // Takes every route of `other` under `prefix` ("/api" + "/x" is
  // "/api/x"; "/api" + "/" is "/api"; "/api/" + "/x" is "/api/x"; "/api/"
  // + "/" is "/api/"); its fallback, if any, answers the unmatched paths
  // under the prefix.
  Result<void, VordaError> nest(std::string_view prefix, const Router& other);
  Router& fallback(Service service);
  Router& layer(const Layer& layer);

  // Routes `request` and runs its service. Never fails: every failure is an
  // answer.
  boost::asio::awaitable<Response> call(Request request) const;

  // The route templates, for inventories and listings.
  std::vector<std::string> templates() const;

  struct Tree;

 private:
  std::shared_ptr<Tree> tree_;
};

}  // namespace quorvel::vorda
