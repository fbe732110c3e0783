/*
 * Both classes reach the map only through write_locked and read_locked, which take the shared
 * state's lock, test the poison flag and only then run the caller's lambda. The public methods
 * therefore hold no locking code of their own, and they hand out values, never references into the
 * map. The balancer calls resolve on every pick and does the rest on its own copy of the list,
 * after the lock is released.
 */
#include "vorda/clients/service_registry.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace quorvel::vorda::clients {

struct ServiceRegistry::State {
  mutable std::shared_mutex mu;
  bool poisoned = false;  // under `mu`
  // The transparent comparator lets find take a string_view without building a std::string for
  // each lookup.
  std::map<std::string, std::vector<std::string>, std::less<>> services;
};

namespace {

using State = ServiceRegistry::State;

// Runs `write` under the exclusive lock; an exception leaving it poisons the
// registry before it goes on.
template <class F>
auto write_locked(State& s, F&& write) -> Result<decltype(write()), RegistryPoisoned> {
  std::unique_lock lock(s.mu);
  if (s.poisoned) return Err(RegistryPoisoned{});
  try {
    // A void write has no value to wrap, so it runs first and success is returned separately.
    if constexpr (std::is_void_v<decltype(write())>) {
      write();
      return {};
    } else {
      return write();
    }
  } catch (...) {
    // The lock is declared outside the try block, so it is still held here and no other thread can
    // see the map before the flag is set.
    s.poisoned = true;
    throw;
  }
}

// Unlike write_locked, this sets no flag on an exception: a read that throws, say while copying a
// list, has changed nothing in the map.
template <class F>
auto read_locked(const State& s, F&& read) -> Result<decltype(read()), RegistryPoisoned> {
  std::shared_lock lock(s.mu);
  if (s.poisoned) return Err(RegistryPoisoned{});
  return read();
}

}  // namespace

ServiceRegistry::ServiceRegistry() : state_(std::make_shared<State>()) {}

Result<void, RegistryPoisoned> ServiceRegistry::register_(std::string service_name,
                                                          std::vector<std::string> base_urls) const {
  std::vector<std::string> replaced;
  auto done = write_locked(*state_, [&] {
    // A new name gets an empty slot first, so `replaced` then simply receives an empty list.
    auto& slot = state_->services[std::move(service_name)];
    // The old list is released outside the lock.
    replaced = std::exchange(slot, std::move(base_urls));
  });
  return done;
}

Result<std::optional<std::vector<std::string>>, RegistryPoisoned> ServiceRegistry::resolve(
    std::string_view service_name) const {
  return read_locked(*state_, [&]() -> std::optional<std::vector<std::string>> {
    const auto it = state_->services.find(service_name);
    if (it == state_->services.end()) return std::nullopt;
    return it->second;
  });
}

Result<std::optional<std::vector<std::string>>, RegistryPoisoned> ServiceRegistry::deregister(
    std::string_view service_name) const {
  return write_locked(*state_, [&]() -> std::optional<std::vector<std::string>> {
    const auto it = state_->services.find(service_name);
    if (it == state_->services.end()) return std::nullopt;
    // The list must be moved out before erase, which destroys the node that holds it.
    auto urls = std::move(it->second);
    state_->services.erase(it);
    return urls;
  });
}

Result<std::vector<std::string>, RegistryPoisoned> ServiceRegistry::service_names() const {
  // The map keeps its keys in byte order already.
  return read_locked(*state_, [&] {
    std::vector<std::string> names;
    names.reserve(state_->services.size());
    for (const auto& [name, urls] : state_->services) names.push_back(name);
    return names;
  });
}

Result<std::size_t, RegistryPoisoned> ServiceRegistry::service_count() const {
  return read_locked(*state_, [&] { return state_->services.size(); });
}

std::string ServiceRegistry::to_string() const {
  auto count = service_count();
  if (!count) return count.error().message;
  return "ServiceRegistry(service_count=" + std::to_string(*count) + ")";
}

LoadBalancer::LoadBalancer(ServiceRegistry registry)
    : registry_(std::move(registry)), counter_(std::make_shared<std::atomic<std::size_t>>(0)) {}

Result<std::optional<std::string>, RegistryPoisoned> LoadBalancer::pick(std::string_view service_name) const {
  auto urls = registry_.resolve(service_name);
  if (!urls) return Err(std::move(urls).error());
  if (!*urls || (*urls)->empty()) return std::optional<std::string>{};
  // Reached only with a non-empty list, so the modulo below never divides by zero. Relaxed order
  // is enough because the counter guards no other data; each pick only needs its own number. With
  // three URLs, turn 5 gives index 2 and turn 6 gives index 0.
  const std::size_t turn = counter_->fetch_add(1, std::memory_order_relaxed);
  // Moves the string out of the copy that resolve returned; the registry's own list keeps its
  // text.
  return std::optional<std::string>(std::move((**urls)[turn % (*urls)->size()]));
}

}  // namespace quorvel::vorda::clients
