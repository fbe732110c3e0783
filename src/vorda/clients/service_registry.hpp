// ServiceRegistry: a static, in-process map from service names to the base
// URLs of their backends, kept in registration order (duplicates and empty
// lists allowed), and LoadBalancer, which picks a service's next backend
// round robin. Nothing is discovered: the application registers, replaces
// and removes each service's list itself.
//
//   ServiceRegistry registry;
//   (void)registry.register_("billing", {"https://b1.test", "https://b2.test"});
//   LoadBalancer balancer(registry);
//   auto url = balancer.pick("billing");   // b1, then b2, then b1, ...
//
// Copies of a registry, and every balancer made from it, share one map
// under a reader-writer lock: any number of readers at once, register and
// deregister alone. A balancer has one atomic counter for all services, so
// picks of different services move the same rotation; two balancers rotate
// on their own. If an operation leaves by an exception while writing, the
// lock is poisoned for good and every later operation fails with
// "ServiceRegistry inner lock poisoned" instead of reading a half-changed
// map. Names compare byte for byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvel::vorda::clients {

struct RegistryPoisoned {
  std::string message = "ServiceRegistry inner lock poisoned";
};

class ServiceRegistry {
 public:
  ServiceRegistry();

  // Makes `base_urls` the service's list, replacing any it had. URLs are
  // not checked.
  Result<void, RegistryPoisoned> register_(std::string service_name, std::vector<std::string> base_urls) const;
  // A copy of the list in registration order (empty when registered empty),
  // or nothing for an unknown name.
  Result<std::optional<std::vector<std::string>>, RegistryPoisoned> resolve(std::string_view service_name) const;
  // Removes the service and gives its list, or nothing for an unknown name.
  Result<std::optional<std::vector<std::string>>, RegistryPoisoned> deregister(std::string_view service_name) const;
  // Every name, ascending by bytes.
  Result<std::vector<std::string>, RegistryPoisoned> service_names() const;
  // The number of services, those with empty lists included.
  Result<std::size_t, RegistryPoisoned> service_count() const;

  // "ServiceRegistry(service_count=<n>)"; the poisoned text when poisoned.
  std::string to_string() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class LoadBalancer {
 public:
  // Round robin over `registry`'s lists, with a counter starting at 0.
  explicit LoadBalancer(ServiceRegistry registry);

  // The next backend: the list as resolved now, indexed by the counter
  // (taken and advanced in one atomic step, wrapping) modulo its length.
  // Nothing, and the counter untouched, for an unknown service or an empty
  // list.
  Result<std::optional<std::string>, RegistryPoisoned> pick(std::string_view service_name) const;

 private:
  ServiceRegistry registry_;
  std::shared_ptr<std::atomic<std::size_t>> counter_;
};

}  // namespace quorvel::vorda::clients
