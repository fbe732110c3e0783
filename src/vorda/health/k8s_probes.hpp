// The Kubernetes probes: GET routes for liveness, readiness and start-up,
// each answering at once from one shared atomic flag, with no health check
// run and nothing logged.
//
//   K8sProbeState state = K8sProbeState::starting();
//   QV_TRY_ASSIGN(Router probes, k8s_probe_router(K8sProbeConfig{}, state));
//   ... state.set_ready(true); state.set_started(true);
//
//   liveness   200 {"status":"alive"}    503 {"status":"not alive"}
//   readiness  200 {"status":"ready"}    503 {"status":"not ready"}
//   start-up   200 {"status":"started"}  503 {"status":"starting"}
//
// Thread safety: the flags are lock-free atomics shared by every copy of a
// state; setters and probes may run from any thread at once. No ordering
// between the three flags is promised.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// The three probe paths, kept as given: the route inventory checks them
// when the router is built.
struct K8sProbeConfig {
  std::string liveness_path = "/healthz";
  std::string readiness_path = "/readyz";
  std::string startup_path = "/startupz";

  K8sProbeConfig() = default;
  K8sProbeConfig(std::string liveness, std::string readiness, std::string startup)
      : liveness_path(std::move(liveness)), readiness_path(std::move(readiness)), startup_path(std::move(startup)) {}
};

// Three flags, each in its own shared allocation, so copies of a state, the
// probe routes and the Python object all see one set.
class K8sProbeState {
 public:
  // Every flag true: each probe passes until the application says otherwise.
  K8sProbeState();
  // Alive, not ready, not started: for an application that announces
  // readiness and completed start-up itself.
  static K8sProbeState starting();

  void set_alive(bool value) const noexcept { alive_->store(value); }
  void set_ready(bool value) const noexcept { ready_->store(value); }
  void set_started(bool value) const noexcept { started_->store(value); }
  bool is_alive() const noexcept { return alive_->load(); }
  bool is_ready() const noexcept { return ready_->load(); }
  bool is_started() const noexcept { return started_->load(); }

 private:
  friend Result<Router, VordaError> k8s_probe_router(const K8sProbeConfig& config, const K8sProbeState& state);
  using Flag = std::shared_ptr<std::atomic<bool>>;
  K8sProbeState(bool alive, bool ready, bool started);
  Flag alive_;
  Flag ready_;
  Flag started_;
};

// A router with the three GET routes, in the order liveness, readiness,
// start-up, each holding a copy of `state`. Fails with the Config refusals
// of mount_route (router_build/mount.hpp) for a path the router cannot
// take; the route inventory refuses empty, relative and repeated paths
// first when the platform builds.
Result<Router, VordaError> k8s_probe_router(const K8sProbeConfig& config, const K8sProbeState& state);

}  // namespace quorvel::vorda
