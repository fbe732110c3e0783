/*
 * Learns action values in a hash table and plays the episodes that feed it. The trainer asks the
 * learner for an action, steps the environment, has the learner choose the following action and
 * only then passes the transition to an update. Updates write the table and advance the
 * exploration schedule, while action choice reads both. A pair that was never stored counts as 0.0
 * throughout, and the shortcuts for empty tables and huge action counts must give the same answer
 * as a plain walk over every action.
 */
#include "tools/rl/tabular.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::rl {
namespace {

// std::fmax without the library call: a NaN operand is passed over.
inline double max_ignoring_nan(double a, double b) noexcept {
  // Only NaN differs from itself. With two NaN operands the result is still NaN, so callers start
  // from a real number.
  if (b != b) return a;
  if (a != a) return b;
  return a < b ? b : a;
}

// Above this many actions the value lookups walk the table's entries for the
// state instead of every action, so a huge count cannot stall a call.
constexpr std::uint64_t kDirectActions = 4096;

}  // namespace

double EpsilonSchedule::current() const noexcept {
  // Zero decay_steps is tested first to avoid dividing by zero. With start 1.0, end 0.2,
  // decay_steps 100 and step 50 the fraction is 0.5 and the rate 0.6; past step 100 the fraction
  // stays at 1.
  const double fraction =
      decay_steps == 0 ? 1.0 : std::min(static_cast<double>(step) / static_cast<double>(decay_steps), 1.0);
  return (end - start) * fraction + start;
}

// The returned reference lasts only until a later insertion grows the array and moves the slots.
double& QTable::operator[](StateAction key) {
  // Growing before the probe guarantees a free slot, without which the loop could run forever.
  // With 64 slots and 32 entries, 33 * 2 exceeds 64, so the array doubles even if the key turns
  // out to be present.
  if ((size_ + 1) * 2 > slots_.size()) grow();
  // The mask replaces a modulo and is valid only because the size starts at 64 and doubles.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.used && slot.key == key) return slot.value;
    // A free slot proves the key absent, as entries are never removed. Its value is still the 0.0
    // it was created with.
    if (!slot.used) {
      slot.used = true;
      slot.key = key;
      ++size_;
      return slot.value;
    }
  }
}

void QTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  // Reinsertion through operator[] counts the entries again, and it has to rehash them because the
  // larger mask changes their positions. The doubled array has room for all of them, so this does
  // not recurse into another growth.
  size_ = 0;
  for (const Slot& slot : old) {
    if (slot.used) (*this)[slot.key] = slot.value;
  }
}

double TabularAgent::q_value(std::uint64_t state, std::uint64_t action) const {
  // Uses find rather than operator[], so that reading a value never adds an entry.
  const double* v = q_.find({state, action});
  return v == nullptr ? 0.0 : *v;
}

Result<std::uint64_t, RlError> TabularAgent::act(std::uint64_t state, std::uint64_t num_actions) {
  if (num_actions == 0) return Err(RlError::algorithm("act requires num_actions > 0"));
  const double epsilon = schedule_.current();
  // The draw is taken even when the rate is 0, so a greedy choice also advances the generator. A
  // draw equal to the rate is greedy.
  const double u = rng_.next_f64();
  if (epsilon > u) return rng_.below_u64(num_actions);
  return best_action(state, num_actions);
}

std::uint64_t TabularAgent::best_action(std::uint64_t state, std::uint64_t num_actions) const {
  if (num_actions <= 1) return 0;
  // With every value 0.0 the tie goes to the last index, just as the walk below would decide.
  if (q_.empty()) return num_actions - 1;
  if (num_actions <= kDirectActions) {
    std::uint64_t best = 0;
    double best_value = q_value(state, 0);
    for (std::uint64_t j = 1; j < num_actions; ++j) {
      const double v = q_value(state, j);
      // Written as a negated comparison so that ties and NaN both move on: values 1.0, 2.0, 2.0
      // give index 2.
      if (!(best_value > v)) {
        best = j;
        best_value = v;
      }
    }
    return best;
  }
  // The same walk over the stored actions in order; a run of missing actions
  // acts as one comparison with 0.0 at the run's last index.
  std::vector<std::pair<std::uint64_t, double>> stored;
  q_.for_each([&](StateAction key, double value) {
    if (key.state == state && key.action < num_actions) stored.emplace_back(key.action, value);
  });
  // Table order depends on hashes, but the walk needs ascending actions. Keys are unique, so the
  // sort never has to compare the values, which may be NaN.
  std::sort(stored.begin(), stored.end());
  std::uint64_t best = 0;
  double best_value = stored.empty() || stored.front().first != 0 ? 0.0 : stored.front().second;
  std::uint64_t next = 1;
  auto consider = [&](std::uint64_t j, double v) {
    if (!(best_value > v)) {
      best = j;
      best_value = v;
    }
  };
  for (const auto& [action, value] : stored) {
    if (action == 0) continue;
    // Covers the gap before this action. With 5000 actions and only action 10 stored at -1.0, the
    // gap offers index 9 at 0.0, action 10 loses, and the final gap then wins with index 4999.
    if (action > next) consider(action - 1, 0.0);
    consider(action, value);
    next = action + 1;
  }
  if (next < num_actions) consider(num_actions - 1, 0.0);
  return best;
}

double TabularAgent::max_next(std::uint64_t state, std::uint64_t num_actions) const {
  // The start value loses to any larger number; it is also the result when every value is NaN.
  double best = -std::numeric_limits<double>::infinity();
  if (num_actions <= kDirectActions) {
    for (std::uint64_t b = 0; b < num_actions; ++b) best = max_ignoring_nan(best, q_value(state, b));
    return best;
  }
  std::uint64_t seen = 0;
  q_.for_each([&](StateAction key, double value) {
    if (key.state == state && key.action < num_actions) {
      ++seen;
      best = max_ignoring_nan(best, value);
    }
  });
  // Each stored action is counted once, so a lower count means some action is missing and
  // contributes 0.0.
  if (seen < num_actions) best = max_ignoring_nan(best, 0.0);
  return best;
}

void TabularAgent::update_q_learning(const TabularExperience& e) {
  const double q = q_value(e.state, e.action);
  double t;
  // A finished episode has no future value. The maximum over no actions is negative infinity, and
  // an empty table gives 0.0 without a walk.
  if (e.done) t = 0.0;
  else if (e.num_actions == 0) t = -std::numeric_limits<double>::infinity();
  else if (q_.empty()) t = 0.0;
  else t = max_next(e.next_state, e.num_actions);
  // With q 0, t 2, gamma 0.5, reward 1 and alpha 0.5 the new value is ((2 * 0.5 + 1) - 0) * 0.5 +
  // 0 = 1.
  q_[{e.state, e.action}] = ((t * gamma_ + e.reward) - q) * alpha_ + q;
  ++schedule_.step;
}

void TabularAgent::update_sarsa(const TabularExperience& e) {
  const double q = q_value(e.state, e.action);
  // Uses the action chosen for the next state instead of the best one; without a chosen action it
  // reads the value of action 0.
  const double t = e.done ? 0.0 : q_value(e.next_state, e.next_action.value_or(0));
  q_[{e.state, e.action}] = ((t * gamma_ + e.reward) - q) * alpha_ + q;
  ++schedule_.step;
}

Result<EpisodeStats, RlError> TabularTrainer::run_episode(Environment& env, TabularLearner& learner,
                                                          std::optional<std::uint64_t> seed) {
  const auto* space = env.action_space().as_discrete();
  if (!space) return Err(RlError::environment("TabularTrainer requires a Discrete action space"));
  const std::uint64_t n = space->n;
  auto not_discrete = [](const SpaceValue& v) {
    return RlError::environment("TabularTrainer requires Discrete observations, got " + debug_text(v));
  };
  auto reset = env.reset(seed);
  if (!reset) return Err(std::move(reset).error());
  const auto* first = reset->observation.as_discrete();
  if (!first) return Err(not_discrete(reset->observation));
  std::uint64_t s = first->index;
  auto a = learner.act(s, n);
  if (!a) return Err(std::move(a).error());
  std::uint64_t action = *a;
  EpisodeStats stats;
  // There is no step limit here: the loop ends only when the environment finishes the episode or
  // something fails.
  for (;;) {
    auto result = env.step(SpaceValue::discrete(action));
    if (!result) return Err(std::move(result).error());
    const auto* next = result->observation.as_discrete();
    if (!next) return Err(not_discrete(result->observation));
    // Truncation counts as done for the update too; only the returned statistics tell the two
    // endings apart.
    const bool done = result->terminated || result->truncated;
    std::optional<std::uint64_t> next_action;
    if (!done) {
      // Chosen before the update, so it reflects the values from before this transition, and the
      // same action is both given to the learner and played in the next round.
      auto chosen = learner.act(next->index, n);
      if (!chosen) return Err(std::move(chosen).error());
      next_action = *chosen;
    }
    auto updated = learner.update({s, action, result->reward, next->index, done, n, next_action});
    if (!updated) return Err(std::move(updated).error());
    stats.total_reward += result->reward;
    ++stats.steps;
    if (done) {
      stats.terminated = result->terminated;
      return stats;
    }
    s = next->index;
    // Always set at this point, because a finished episode has already returned.
    action = *next_action;
  }
}

Result<std::vector<EpisodeStats>, RlError> TabularTrainer::train(Environment& env, TabularLearner& learner,
                                                                 std::uint64_t num_episodes,
                                                                 std::optional<std::uint64_t> seed) {
  // Grown as episodes end: reserving a caller's count up front could ask for
  // more memory than the run will ever fill.
  std::vector<EpisodeStats> episodes;
  for (std::uint64_t i = 0; i < num_episodes; ++i) {
    std::optional<std::uint64_t> episode_seed;
    // A seed of 7 gives episodes 7, 8, 9 and so on; without one, each reset receives no seed.
    if (seed) episode_seed = *seed + i;
    auto stats = run_episode(env, learner, episode_seed);
    if (!stats) return Err(std::move(stats).error());
    episodes.push_back(*stats);
  }
  return episodes;
}

}  // namespace quorvel::rl
