// The two tests that guard MCP endpoints served over HTTP against DNS
// rebinding and cross-site use: is a request's Host acceptable, is its
// Origin. The caller (the service platform's MCP channel) supplies the
// allow-lists and the absent-origin switch from its configuration and turns
// a refusal into its own response; only the decision lives here.
//
// An allow-list is matched exactly (bytes, case-sensitive). "*" is a
// wildcard only as the list's single member; beside other members it is an
// ordinary text. The lists differ in what empty means: an empty host list
// admits every host, an empty origin list admits no Origin that is present.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::mcp {

using AllowList = std::set<std::string, std::less<>>;

// The request's Origin as the caller read it.
struct OriginHeader {
  enum class State : std::uint8_t { Absent, Present, Unreadable };
  State state = State::Absent;
  std::string text;  // when Present

  static OriginHeader absent() { return {}; }
  static OriginHeader present(std::string text) { return {State::Present, std::move(text)}; }
  // Present but not readable as text.
  static OriginHeader unreadable() { return {State::Unreadable, {}}; }
};

enum class OriginCheck : std::uint8_t {
  Allowed,
  NotAllowed,
  Absent,      // refused: no Origin was sent
  Unreadable,  // refused: the Origin was not readable as text
};

// True when `hosts` is empty, is exactly {"*"}, or holds `host` (the empty
// text when the request has no usable Host).
bool host_allowed(const AllowList& hosts, std::string_view host);

// {"*"} allows whatever the origin's state; then an absent Origin is allowed
// only with `allow_absent_origin` (else Absent); an unreadable one is
// Unreadable; a present one is Allowed exactly when it is in `origins`.
OriginCheck check_origin(const AllowList& origins, bool allow_absent_origin, const OriginHeader& origin);

}  // namespace quorvel::mcp
