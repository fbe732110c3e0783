/*
 * Keeps one process-wide map from lower-cased host name to port behind a mutex, plus an atomic
 * flag that says whether the map holds anything. Setting replaces the map, the CA file and the
 * flag under one lock; a lookup tests the flag before it takes that lock.
 */
#include "net/test_routes.hpp"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/ascii.hpp"

namespace quorvel::net {
namespace {

struct Table {
  std::mutex mu;
  std::unordered_map<std::string, std::uint16_t> ports;
  std::optional<std::string> ca_file;
  // Lets every request of a process that never routes skip the lock.
  std::atomic<bool> any{false};
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

void set_test_routes(std::vector<TestRoute> routes, std::optional<std::string> ca_file) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  t.ports.clear();
  for (auto& r : routes) t.ports[common::to_lower(r.host)] = r.port;
  // Without routes the CA file is dropped too, whatever the caller passed.
  t.ca_file = t.ports.empty() ? std::nullopt : std::move(ca_file);
  t.any.store(!t.ports.empty(), std::memory_order_release);
}

void clear_test_routes() { set_test_routes({}, std::nullopt); }

std::optional<RoutedHost> find_test_route(std::string_view host) {
  Table& t = table();
  if (!t.any.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(t.mu);
  const auto it = t.ports.find(common::to_lower(host));
  if (it == t.ports.end()) return std::nullopt;
  return RoutedHost{it->second, t.ca_file};
}

}  // namespace quorvel::net
