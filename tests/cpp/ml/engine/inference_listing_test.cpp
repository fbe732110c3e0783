/*
 * Checks what the server reports about its loaded models: name, version and uptime. A hand-set
 * clock, injected through the server's environment, makes uptimes exact, and the listing is sorted
 * by name before entries are compared by position. A second test lists models again and again
 * while other threads load and unload their own, and checks that each listing is consistent in
 * itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ml/engine/inference/inference_server.hpp"

namespace quorvel::ml::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ConstantModel final : public DynFittedModel {
 public:
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    return std::vector<double>(x.rows(), 1.0);
  }
};

std::unique_ptr<DynFittedModel> model() { return std::make_unique<ConstantModel>(); }

// A monotonic clock set by hand, in nanoseconds.
struct ManualClock {
  // Shared, so the closure held by the server reads the same time that the test sets later.
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(0);
  InferenceServerEnvironment environment() const {
    InferenceServerEnvironment env;
    env.clock = [ns = ns] { return Clock::time_point(std::chrono::nanoseconds(ns->load())); };
    // A null recorder keeps these tests from reporting metrics.
    env.recorder = [] { return static_cast<common::metrics::MetricsRecorder*>(nullptr); };
    return env;
  }
  // Sets an absolute time and may go backwards, which the uptime test relies on.
  void set(std::chrono::nanoseconds at) const { ns->store(at.count()); }
};

std::vector<ModelSummary> sorted_listing(const InferenceServer& server) {
  std::vector<ModelSummary> models = server.list_models();
  std::sort(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return models;
}

TEST(InferenceListing, UptimeFromTheInjectedClock) {
  ManualClock clock;
  InferenceServer server(InferenceConfig{}, clock.environment());
  EXPECT_TRUE(server.list_models().empty());

  clock.set(5s);
  ASSERT_TRUE(server.load_model("with", model(), 4));
  ASSERT_TRUE(server.load_model("without", model()));
  clock.set(7250ms);
  const std::vector<ModelSummary> models = sorted_listing(server);
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].name, "with");
  EXPECT_EQ(models[0].version, std::optional<std::uint64_t>(4));
  // Loaded at 5 s and listed at 7.25 s, hence 2.25 s.
  EXPECT_EQ(models[0].uptime, 2250ms);
  EXPECT_EQ(models[1].name, "without");
  EXPECT_EQ(models[1].version, std::nullopt);
  EXPECT_EQ(models[1].uptime, 2250ms);

  // Listed at its load instant: zero; a clock behind the load instant: zero,
  // never negative. A reload restarts the uptime.
  ASSERT_TRUE(server.load_model("with", model(), 5));
  EXPECT_EQ(sorted_listing(server)[0].uptime, 0ns);
  EXPECT_EQ(sorted_listing(server)[0].version, std::optional<std::uint64_t>(5));
  // Now 1 s, behind both load instants (7.25 s and 5 s). The plain differences would be -6.25 s
  // and -4 s.
  clock.set(1s);
  for (const ModelSummary& m : server.list_models()) EXPECT_EQ(m.uptime, 0ns) << m.name;
  ASSERT_TRUE(server.unload_model("with"));
  clock.set(8s);
  const std::vector<ModelSummary> left = server.list_models();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "without");
  // 8 s minus the original load at 5 s: neither the clock's step back nor the reload of the other
  // model moved this load instant.
  EXPECT_EQ(left[0].uptime, 3s);
}

TEST(InferenceListing, ListingWhileOtherThreadsLoadAndUnload) {
  // Each loader unloads its model before loading the next, so at most 4 are loaded at once and the
  // limit of 64 is never met.
  InferenceServer server(InferenceConfig{.max_models = 64});
  ASSERT_TRUE(server.load_model("steady", model(), 1));
  std::atomic<bool> stop{false};
  std::vector<std::thread> loaders;
  for (int t = 0; t < 3; ++t) {
    loaders.emplace_back([&, t] {
      for (int i = 0; !stop.load(); ++i) {
        // The thread's number is part of the name, so loaders never touch each other's models,
        // while the remainder makes each reuse 8 names.
        const std::string name = "m" + std::to_string(t) + "-" + std::to_string(i % 8);
        (void)server.load_model(name, model(), static_cast<std::uint64_t>(i));
        (void)server.unload_model(name);
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    const std::vector<ModelSummary> models = server.list_models();
    std::set<std::string> names;
    bool steady = false;
    for (const ModelSummary& m : models) {
      EXPECT_TRUE(names.insert(m.name).second) << "listed twice: " << m.name;
      EXPECT_GE(m.uptime.count(), 0);
      // Stays false unless the model is listed with the version it was loaded with.
      if (m.name == "steady") steady = m.version == std::optional<std::uint64_t>(1);
    }
    EXPECT_TRUE(steady);
  }
  stop = true;
  for (std::thread& t : loaders) t.join();
  // Compared after the join, since the two calls are separate and a loader could change the table
  // between them.
  EXPECT_EQ(server.list_models().size(), server.model_count());
}

}  // namespace
}  // namespace quorvel::ml::engine
