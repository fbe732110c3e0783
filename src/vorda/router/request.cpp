/*
 * Builds a request from the server's one and answers lookups on its headers, target and captures.
 * The lookups return views into the request's own strings, so they must not be used after it is
 * moved or changed.
 */
#include "vorda/router/request.hpp"

#include "common/ascii.hpp"

namespace quorvel::vorda {

Request Request::from(net::server::ServerRequest&& request) {
  // body_limit keeps its default, and the route, captures and extensions start empty.
  Request out;
  out.method = std::move(request.method);
  out.target = std::move(request.target);
  out.version = request.version;
  out.headers = std::move(request.headers);
  out.body = std::move(request.body);
  return out;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (common::iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

bool is_visible_header_value(std::string_view value) noexcept {
  for (const char c : value) {
    // Without the cast a byte such as 0xC3 is negative where char is signed; here it is 195 and
    // fails the upper bound.
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string_view> Request::visible_header(std::string_view name) const {
  const std::optional<std::string_view> value = header(name);
  if (value && !is_visible_header_value(*value)) return std::nullopt;
  return value;
}

std::string_view Request::path() const {
  const std::string_view t(target);
  return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
  const std::string_view t(target);
  // Only the first "?" divides: "/a?x=1?y" has the query "x=1?y".
  const auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& p : params) {
    if (p.name == name) return std::string_view(p.value);
  }
  return std::nullopt;
}

}  // namespace quorvel::vorda
