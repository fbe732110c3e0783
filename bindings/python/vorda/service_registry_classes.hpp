// ServiceRegistry and LoadBalancer in Python, over the platform's registry
// and round-robin balancer (vorda/clients/service_registry.hpp).
//
//   ServiceRegistry()
//     register(service_name, base_urls)  replaces or adds; base_urls a
//                                        sequence of str (a str is refused)
//     resolve(service_name), deregister(service_name) -> list or None
//     service_count() -> int; service_names() -> list in UTF-8 byte order
//     repr "ServiceRegistry(service_count=<n>)"
//   LoadBalancer(registry, *, strategy="round_robin")
//     pick(service_name) -> the next base URL, or None (counter untouched)
//     One counter per balancer, shared by every name; the strategy is
//     checked (ValueError "unknown strategy '<s>'; supported:
//     'round_robin'") and not kept.
//
// register and deregister take the registry exclusively ("Already
// borrowed"), the readers shared. A poisoned map is RuntimeError
// "ServiceRegistry inner lock poisoned". Everything runs on the calling
// thread: nothing here waits but for the map's lock.
//
// Thread safety: the map is behind its reader-writer lock and the counter
// is atomic, so registries and balancers may be shared between threads.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "vorda/clients/service_registry.hpp"

namespace quorvel::python::platform {

struct ServiceRegistryClass {
  using Value = vorda::clients::ServiceRegistry;
  static constexpr const char* kName = "ServiceRegistry";
  static frame::ClassSpec spec();
};
using PyServiceRegistry = frame::Class<ServiceRegistryClass>;

struct LoadBalancerClass {
  using Value = vorda::clients::LoadBalancer;
  static constexpr const char* kName = "LoadBalancer";
  static frame::ClassSpec spec();
};
using PyLoadBalancer = frame::Class<LoadBalancerClass>;

}  // namespace quorvel::python::platform
