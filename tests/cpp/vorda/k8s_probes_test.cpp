// The Kubernetes probe routes: each answers from its own shared flag.
#include "vorda/health/k8s_probes.hpp"

#include <gtest/gtest.h>

#include "support/router_probe.hpp"

namespace quorvel::vorda {
namespace {

using testing::request;
using testing::run;

// Equality covers status and body together, so a whole vector of answers fits in one expectation
// and a right status with a wrong body still fails.
struct Answer {
  int status;
  std::string body;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// The position in the result identifies the probe: liveness first, then readiness, then startup.
// The expected vectors in the test below rely on that order.
std::vector<Answer> probe_all(const Router& router, const K8sProbeConfig& config) {
  std::vector<Answer> out;
  for (const auto* path : {&config.liveness_path, &config.readiness_path, &config.startup_path}) {
    Response r = run(router, request("GET", *path));
    EXPECT_EQ(r.header("content-type"), "application/json");
    out.push_back({r.status, r.body});
  }
  return out;
}

TEST(K8sProbes, AnswerFromTheSharedFlagsAtTheMomentOfTheRequest) {
  const K8sProbeConfig config;
  const Answer alive{200, R"({"status":"alive"})"}, not_alive{503, R"({"status":"not alive"})"};
  const Answer ready{200, R"({"status":"ready"})"}, not_ready{503, R"({"status":"not ready"})"};
  const Answer started{200, R"({"status":"started"})"}, starting{503, R"({"status":"starting"})"};

  // A default state passes all three probes, so the flags need no call before the routes answer
  // 200.
  const K8sProbeState all_pass;
  auto router = k8s_probe_router(config, all_pass);
  ASSERT_TRUE(router);
  EXPECT_EQ(probe_all(*router, config), (std::vector<Answer>{alive, ready, started}));

  // starting() is alive at once but neither ready nor started, which gives 200, 503, 503.
  const K8sProbeState state = K8sProbeState::starting();
  router = k8s_probe_router(config, state);
  ASSERT_TRUE(router);
  EXPECT_EQ(probe_all(*router, config), (std::vector<Answer>{alive, not_ready, starting}));
  // A copy shares the flags: the router sees what the application sets.
  const K8sProbeState copy = state;
  copy.set_ready(true);
  copy.set_started(true);
  EXPECT_EQ(probe_all(*router, config), (std::vector<Answer>{alive, ready, started}));
  // Setting through the original after setting through the copy shows that sharing works both
  // ways: the router and the copy see the change, and readiness stays as it was.
  state.set_alive(false);
  EXPECT_EQ(probe_all(*router, config), (std::vector<Answer>{not_alive, ready, started}));
  EXPECT_FALSE(copy.is_alive());
  EXPECT_TRUE(copy.is_ready());
}

TEST(K8sProbes, CustomPathsReplaceTheDefaultsAndAreKeptAsGiven) {
  // "ready" has no leading slash, and the constructor neither adds one nor refuses it. No router
  // is built from this config.
  const K8sProbeConfig config("/live", "ready", "/boot");
  EXPECT_EQ(config.readiness_path, "ready");
  const K8sProbeConfig custom("/live", "/ready", "/boot");
  auto router = k8s_probe_router(custom, K8sProbeState());
  ASSERT_TRUE(router);
  EXPECT_EQ(run(*router, request("GET", "/live")).status, 200);
  EXPECT_EQ(run(*router, request("GET", "/healthz")).status, 404);
  // The three custom templates are the whole table, listed in the order of the constructor's
  // arguments.
  EXPECT_EQ(router->templates(), (std::vector<std::string>{"/live", "/ready", "/boot"}));
  // A path the router cannot take is a configuration error, not an abort.
  auto bad = k8s_probe_router(K8sProbeConfig("/live", "/re{ady", "/boot"), K8sProbeState());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), "CONFIG_ERROR");
  EXPECT_NE(bad.error().to_string().find("'/re{ady'"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::vorda
