/*
 * Trains, plays, saves and reloads a bandit policy held in bandit_, with seed_ and epsilon_ beside
 * it. train and load each build a new bandit in a local variable and move it into the members only
 * after the last step that can fail, which is how an error leaves the earlier policy in place.
 * evaluate and save read that policy and fail until train or load has succeeded. A policy file and
 * its record are made from the same NativeBanditPolicyState, so the record's parameters agree with
 * what was written.
 */
#include "tools/rl/native_lifecycle.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "ml/core/durable_file.hpp"

namespace quorvel::rl {

namespace {

constexpr const char* kNoPolicyTail = " called before train()/load() — no policy in memory";

Result<EpsilonGreedyBandit, RlError> new_bandit(std::uint64_t n_arms, double epsilon,
                                                std::optional<std::uint64_t> seed) {
  // A seed makes the bandit's draws repeatable; without one the key comes from the system's
  // entropy. Both paths check the arm count and epsilon, so callers here need not.
  return seed ? EpsilonGreedyBandit::with_seed(n_arms, epsilon, *seed) : EpsilonGreedyBandit::create(n_arms, epsilon);
}

NativeBanditPolicyState state_of(const EpsilonGreedyBandit& bandit, double epsilon,
                                 std::optional<std::uint64_t> seed) {
  // The algorithm field keeps its default, the identifier load later requires in the file.
  NativeBanditPolicyState state;
  state.n_arms = bandit.n_arms();
  state.values = bandit.values();
  state.counts = bandit.counts();
  state.epsilon = epsilon;
  state.seed = seed;
  return state;
}

RlError arm_out_of_range(std::uint64_t arm, std::uint64_t n_arms) {
  return RlError::algorithm("arm index " + std::to_string(arm) + " out of range for " + std::to_string(n_arms) +
                            "-armed bandit");
}

}  // namespace

NativeRlLifecycle::NativeRlLifecycle(std::optional<std::string> tenant_id, Clock clock)
    : tenant_id_(std::move(tenant_id)), clock_(std::move(clock)) {
  // Calling an empty std::function throws, so one is put in place before make_record can use it.
  if (!clock_) {
    clock_ = [] { return common::time::UtcDateTime::from_system(std::chrono::system_clock::now()); };
  }
}

PolicyArtifactRef NativeRlLifecycle::make_record(std::string_view path, const NativeBanditPolicyState& state) const {
  return PolicyArtifactRef::for_bandit_state(tenant_id_, path, state, clock_());
}

Result<PolicyArtifactRef, RlError> NativeRlLifecycle::train(Environment& env, const std::string& artifact_root,
                                                            const TrainingConfig& config) {
  if (config.total_timesteps == 0) return Err(RlError::algorithm("TrainingConfig.total_timesteps must be > 0"));
  const Space::Discrete* actions = env.action_space().as_discrete();
  if (actions == nullptr) return Err(RlError::algorithm("NativeRlLifecycle requires a Discrete action space"));
  if (actions->n == 0) return Err(RlError::algorithm("Discrete action space has zero arms"));
  const std::uint64_t n_arms = actions->n;

  double epsilon = epsilon_;
  // A missing entry, or one that is not a number, leaves the lifecycle's epsilon in use. An
  // integer 1 becomes 1.0; the range is checked when the bandit is built.
  if (const core::Value* e = config.hyperparameters.get("epsilon")) {
    if (const double* d = e->as_float()) epsilon = *d;
    else if (const std::int64_t* i = e->as_integer()) epsilon = static_cast<double>(*i);
  }
  QV_TRY_ASSIGN(EpsilonGreedyBandit bandit, new_bandit(n_arms, epsilon, config.seed));

  QV_TRY(env.reset(config.seed));
  // One action value reused for every pull: making and dropping the variant
  // per step costs more than the bandit's own work.
  SpaceValue action = SpaceValue::discrete(0);
  // Refers into the variant inside action, so action must not be assigned a new value while the
  // loop uses it.
  std::uint64_t& action_index = std::get<SpaceValue::Discrete>(action.v).index;
  for (std::uint64_t t = 0; t < config.total_timesteps; ++t) {
    const std::uint64_t arm = bandit.select_arm();
    action_index = arm;
    // The terminated and truncated flags are not looked at, since a pull needs only the reward.
    QV_TRY_ASSIGN(StepResult result, env.step(action));
    // update requires an index below n_arms. The environment steps first, so its own error for the
    // action is the one returned.
    if (arm >= bandit.n_arms()) return Err(arm_out_of_range(arm, bandit.n_arms()));
    bandit.update(arm, result.reward);
  }

  const NativeBanditPolicyState state = state_of(bandit, epsilon, config.seed);
  const std::filesystem::path dir = std::filesystem::path(artifact_root) / kArtifactSubdirectory;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Err(RlError::algorithm("failed to create artifact dir " + dir.string() + ": " + ec.message()));

  // The file is named by the digest of a record for a placeholder name, as
  // the record of the real name cannot exist before its name does.
  const PolicyArtifactRef provisional = make_record((dir / "placeholder.json").string(), state);
  // The first 16 hex digits of the digest cover the directory, tenant, time, arm count, epsilon
  // and seed, but not the learned values. The record returned below is built anew, with the real
  // path and another reading of the clock, so its sha does not begin with the file's name.
  const std::string file = (dir / (provisional.sha.substr(0, 16) + ".json")).string();
  QV_TRY(write_policy_state(file, state));
  PolicyArtifactRef record = make_record(file, state);

  // Nothing after this point can return an error, so the policy in memory changes only once the
  // file is written.
  bandit_ = std::move(bandit);
  seed_ = config.seed;
  return record;
}

Result<EvaluationSummary, RlError> NativeRlLifecycle::evaluate(Environment& env, std::uint32_t n_episodes) const {
  if (n_episodes == 0) return Err(RlError::algorithm("n_episodes must be > 0"));
  if (!bandit_) return Err(RlError::algorithm(std::string("evaluate()") + kNoPolicyTail));
  // Greedy play never draws and the values never change, so the arm is fixed.
  const SpaceValue action = SpaceValue::discrete(bandit_->greedy_arm());
  double sum = 0.0, sum_sq = 0.0, steps_total = 0.0;
  std::uint32_t terminated = 0;
  for (std::uint32_t k = 0; k < n_episodes; ++k) {
    // Seeding by episode number lets two policies be compared on the same series of seeds. The
    // environment is left in the state of the last episode.
    QV_TRY(env.reset(std::uint64_t{k}));
    double ret = 0.0;
    std::uint64_t steps = 0;
    bool ended_terminated = false;
    // An episode stopped by this limit or by truncation adds to the return and length totals but
    // not to the terminated count.
    while (steps < kMaxEvaluationSteps) {
      QV_TRY_ASSIGN(StepResult result, env.step(action));
      ret += result.reward;
      ++steps;
      if (result.terminated) {
        ended_terminated = true;
        break;
      }
      if (result.truncated) break;
    }
    sum += ret;
    sum_sq += ret * ret;
    steps_total += static_cast<double>(steps);
    terminated += ended_terminated ? 1 : 0;
  }
  const double n = static_cast<double>(n_episodes);
  EvaluationSummary s;
  s.episode_reward_mean = sum / n;
  // Population standard deviation from the running sums: returns 1 and 0 give a mean of 0.5, then
  // 1/2 - 0.25 = 0.25 and a result of 0.5. Rounding can push nearly equal returns slightly below
  // zero, so the difference is held at 0 before the square root.
  s.episode_reward_std = std::sqrt(std::max(sum_sq / n - s.episode_reward_mean * s.episode_reward_mean, 0.0));
  s.episode_length_mean = steps_total / n;
  s.n_episodes = n_episodes;
  s.n_terminated = terminated;
  return s;
}

Result<PolicyArtifactRef, RlError> NativeRlLifecycle::save(const std::string& path) const {
  if (!bandit_) return Err(RlError::algorithm(std::string("save()") + kNoPolicyTail));
  const NativeBanditPolicyState state = state_of(*bandit_, epsilon_, seed_);
  QV_TRY(write_policy_state(path, state));
  return make_record(path, state);
}

Result<void, RlError> NativeRlLifecycle::load(const PolicyArtifactRef& artifact) {
  // Comes before the path is used, so a record changed since it was sealed fails without the file
  // being opened.
  QV_TRY(artifact.verify());
  if (artifact.algorithm != kBanditAlgorithm) {
    return Err(RlError::algorithm("PolicyArtifactRef.algorithm mismatch: expected " + std::string(kBanditAlgorithm) +
                                  ", got " + artifact.algorithm));
  }
  auto bytes = ml::read_whole_file(artifact.path);
  if (!bytes) {
    return Err(RlError::algorithm("failed to read artifact " + artifact.path + ": " + bytes.error().to_string()));
  }
  auto parsed = parse_policy_state(*bytes);
  if (!parsed) return Err(RlError::algorithm("failed to parse artifact " + artifact.path + ": " + parsed.error()));
  const NativeBanditPolicyState& state = *parsed;
  // The record's digest covers the record's own fields, not the file's content, so the file's
  // algorithm is checked separately.
  if (state.algorithm != kBanditAlgorithm) {
    return Err(RlError::algorithm("artifact body algorithm mismatch: expected " + std::string(kBanditAlgorithm) +
                                  ", got " + state.algorithm));
  }
  // With a stored seed the generator starts again from that key; it does not resume where the
  // saved bandit's draws had stopped.
  QV_TRY_ASSIGN(EpsilonGreedyBandit bandit, new_bandit(state.n_arms, state.epsilon, state.seed));
  // Lists of different lengths are read up to the shorter one; arms beyond it stay fresh.
  const std::size_t listed = std::min(state.values.size(), state.counts.size());
  for (std::size_t i = 0; i < listed; ++i) {
    // An arm never pulled stays at zero whatever value is listed for it. Skipping it first also
    // means that entries past n_arms are an error only when their count is not zero.
    if (state.counts[i] == 0) continue;
    if (i >= state.n_arms) return Err(arm_out_of_range(i, state.n_arms));
    bandit.restore_arm(i, state.counts[i], state.values[i]);
  }
  bandit_ = std::move(bandit);
  seed_ = state.seed;
  epsilon_ = state.epsilon;
  return {};
}

}  // namespace quorvel::rl
