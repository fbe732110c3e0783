// Test routes: a process-wide table that sends every HttpClient request for
// a named host to a loopback port instead, so tests can stand a local fake
// in for an outside service under its real name.
//
// While a route is set for a host, each request to it (any port, http or
// https, each redirect hop too) connects to 127.0.0.1:<port>; the request
// still names the real host, so the Host header, TLS server name and
// certificate check all use it. A CA file given with the routes is trusted
// for routed requests besides the system roots and the client's own extra
// CA. Hosts without a route are untouched. Nothing but these calls turns
// routing on: no environment variable or option does.
//
// Thread-safe: the table may be set, cleared and read from any thread; a
// request reads it once per hop, when the hop starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::net {

struct TestRoute {
  std::string host;  // matched without regard to ASCII case
  std::uint16_t port = 0;
};

// Replaces the whole table with `routes` (a later duplicate host wins) and
// the trusted CA with `ca_file` (a PEM file, read when a routed hop starts).
// An empty `routes` clears the table.
void set_test_routes(std::vector<TestRoute> routes, std::optional<std::string> ca_file);

// Removes every route and the CA file.
void clear_test_routes();

// Where a request for `host` goes while routed.
struct RoutedHost {
  std::uint16_t port = 0;
  std::optional<std::string> ca_file;
};

// The route for `host`, or nothing when it has none.
std::optional<RoutedHost> find_test_route(std::string_view host);

}  // namespace quorvel::net
