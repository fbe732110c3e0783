/*
 * Builds a router whose three GET routes turn a shared atomic flag into a 200 or 503 with a fixed
 * JSON body. Each route's service keeps its own shared pointer to its flag, so a setter called on
 * any copy of the state shows in later probes, and the flags stay alive after the state itself is
 * gone.
 */
#include "vorda/health/k8s_probes.hpp"

#include "vorda/router_build/mount.hpp"

namespace quorvel::vorda {

namespace {

struct Probe {
  std::string_view pass;
  std::string_view fail;
};

Service probe_service(std::shared_ptr<std::atomic<bool>> flag, Probe texts) {
  // The answers are fixed; make their bodies once.
  auto pass = std::make_shared<const std::string>("{\"status\":\"" + std::string(texts.pass) + "\"}");
  auto fail = std::make_shared<const std::string>("{\"status\":\"" + std::string(texts.fail) + "\"}");
  return [flag = std::move(flag), pass, fail](Request) -> boost::asio::awaitable<Response> {
    // One load decides both status and body; with two, a setter running in between could pair a
    // 200 with the failing text.
    const bool up = flag->load();
    co_return Response::json(up ? 200 : 503, up ? *pass : *fail);
  };
}

}  // namespace

K8sProbeState::K8sProbeState() : K8sProbeState(true, true, true) {}

K8sProbeState::K8sProbeState(bool alive, bool ready, bool started)
    : alive_(std::make_shared<std::atomic<bool>>(alive)),
      ready_(std::make_shared<std::atomic<bool>>(ready)),
      started_(std::make_shared<std::atomic<bool>>(started)) {}

K8sProbeState K8sProbeState::starting() { return K8sProbeState(true, false, false); }

Result<Router, VordaError> k8s_probe_router(const K8sProbeConfig& config, const K8sProbeState& state) {
  Router router;
  const auto mount = [&](const std::string& path, const std::shared_ptr<std::atomic<bool>>& flag, Probe texts) {
    MethodRouter methods;
    methods.on(HttpMethod::Get, probe_service(flag, texts));
    return mount_route(router, path, std::move(methods));
  };
  // The first path that cannot be mounted ends the build with its error, and the partly filled
  // router is dropped.
  QV_TRY(mount(config.liveness_path, state.alive_, {"alive", "not alive"}));
  QV_TRY(mount(config.readiness_path, state.ready_, {"ready", "not ready"}));
  QV_TRY(mount(config.startup_path, state.started_, {"started", "starting"}));
  return router;
}

}  // namespace quorvel::vorda
