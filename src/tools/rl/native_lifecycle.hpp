// NativeRlLifecycle: one policy's train, evaluate, save and load cycle
// without an outside learning framework. The policy is an
// EpsilonGreedyBandit whose arms are the actions of an environment with a
// Discrete action space; a trained or saved policy is written as a policy
// file and described by a sealed PolicyArtifactRef, and loading verifies the
// record before it reads the file.
//
// Every failure leaves the lifecycle as it was (files a failed train wrote
// stay on disk). Errors are algorithm-kind RlErrors, except those of the
// environment's reset and step, which pass through.
//
// Thread safety: none of its own; one caller at a time (the Python class
// binds an object to its thread). Two lifecycles may run on two threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"
#include "tools/rl/bandit.hpp"
#include "tools/rl/policy_artifact.hpp"

namespace quorvel::rl {

struct TrainingConfig {
  std::optional<std::uint64_t> seed;
  std::uint64_t total_timesteps = 0;
  // Only "epsilon" holding a number (integer or float) is used.
  core::ValueMap hyperparameters;
};

struct EvaluationSummary {
  double episode_reward_mean = 0.0;
  double episode_reward_std = 0.0;
  double episode_length_mean = 0.0;
  std::uint32_t n_episodes = 0;
  std::uint32_t n_terminated = 0;
};

// The subdirectory of the artifact root that train writes into.
inline constexpr std::string_view kArtifactSubdirectory = "native-bandit";
// An evaluation episode that has not ended by this step is stopped.
inline constexpr std::uint64_t kMaxEvaluationSteps = 1000;

class NativeRlLifecycle {
 public:
  using Clock = std::function<common::time::UtcDateTime()>;

  // No policy, no seed, epsilon 0.1. `clock` stamps the records (the system
  // clock when empty).
  explicit NativeRlLifecycle(std::optional<std::string> tenant_id = std::nullopt, Clock clock = {});

  // Trains a fresh bandit for total_timesteps pulls (the environment reset
  // once with the config's seed, never again: every step is one pull), writes
  // it to <root>/native-bandit/<16 hex digits>.json and returns its record;
  // only then does it become the policy in memory. Errors in order:
  // "TrainingConfig.total_timesteps must be > 0", "NativeRlLifecycle requires
  // a Discrete action space", "Discrete action space has zero arms", the
  // bandit's construction errors, the environment's, "arm index {} out of
  // range for {}-armed bandit", "failed to create artifact dir {}: {}",
  // "failed to write artifact {}: {}".
  Result<PolicyArtifactRef, RlError> train(Environment& env, const std::string& artifact_root,
                                           const TrainingConfig& config);

  // Plays n_episodes greedy episodes (episode k reset with seed k, stopped at
  // termination, truncation or the 1000th step); the policy does not change.
  // Errors: "n_episodes must be > 0", then "evaluate() called before
  // train()/load() — no policy in memory", then the environment's.
  Result<EvaluationSummary, RlError> evaluate(Environment& env, std::uint32_t n_episodes) const;

  // Writes the policy in memory, with the lifecycle's epsilon and seed, to
  // `path` and returns its record. Errors: "save() called before
  // train()/load() — no policy in memory", and write_policy_state's.
  Result<PolicyArtifactRef, RlError> save(const std::string& path) const;

  // Verifies the record, reads and checks its file and makes it the policy in
  // memory with the file's seed and epsilon. Each arm gets its stored count
  // and mean directly, so the time does not grow with the counts. Errors:
  // the SHA mismatch, "PolicyArtifactRef.algorithm mismatch: expected {},
  // got {}", "failed to read artifact {}: {}", "failed to parse artifact {}:
  // {}", "artifact body algorithm mismatch: expected {}, got {}", the
  // bandit's construction errors, "arm index {} out of range for {}-armed
  // bandit".
  Result<void, RlError> load(const PolicyArtifactRef& artifact);

  const std::optional<EpsilonGreedyBandit>& policy() const noexcept { return bandit_; }
  std::optional<std::uint64_t> seed() const noexcept { return seed_; }
  double epsilon() const noexcept { return epsilon_; }
  const std::optional<std::string>& tenant_id() const noexcept { return tenant_id_; }

 private:
  PolicyArtifactRef make_record(std::string_view path, const NativeBanditPolicyState& state) const;

  std::optional<std::uint64_t> seed_;
  std::optional<EpsilonGreedyBandit> bandit_;
  std::optional<std::string> tenant_id_;
  double epsilon_ = 0.1;
  Clock clock_;
};

}  // namespace quorvel::rl
