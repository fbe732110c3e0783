// Tabular learning: the linear exploration schedule, the Q-learning / SARSA
// agent over a (state, action) table, and the trainer that plays episodes of
// any Environment with discrete observations and actions.
//
// Plain values, one caller at a time; the trainer borrows its environment and
// learner for the call and keeps nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/rl/grid_worlds.hpp"
#include "tools/rl/rl.hpp"

namespace quorvel::rl {

struct EpsilonSchedule {
  double start = 1.0;
  double end = 0.0;
  std::uint64_t decay_steps = 0;
  std::uint64_t step = 0;

  // (end - start) * min(step / decay_steps, 1) + start; the fraction is 1
  // when decay_steps is 0.
  double current() const noexcept;
  // The current rate, then step + 1.
  double get_and_step() noexcept {
    const double rate = current();
    ++step;
    return rate;
  }
  void reset() noexcept { step = 0; }
};

struct TabularExperience {
  std::uint64_t state = 0;
  std::uint64_t action = 0;
  double reward = 0.0;
  std::uint64_t next_state = 0;
  bool done = false;
  std::uint64_t num_actions = 0;
  std::optional<std::uint64_t> next_action;
};

struct EpisodeStats {
  double total_reward = 0.0;
  std::uint64_t steps = 0;
  bool terminated = false;
};

struct StateAction {
  std::uint64_t state, action;
  friend bool operator==(const StateAction&, const StateAction&) = default;
};

// The (state, action) -> value table: open addressing with linear probing
// in a power-of-two array kept at most half full, since the learners look
// up a handful of values per step and never remove one. Iteration order is
// the slots' order, which depends on the keys' hashes.
class QTable {
 public:
  // The stored value, or nullptr.
  const double* find(StateAction key) const noexcept {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.key == key) return &slot.value;
    }
  }
  // The value at `key`, inserted as 0.0 when missing.
  double& operator[](StateAction key);
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // f(key, value) for every entry.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& slot : slots_) {
      if (slot.used) f(slot.key, slot.value);
    }
  }

 private:
  struct Slot {
    StateAction key{0, 0};
    double value = 0.0;
    bool used = false;
  };
  static std::size_t hash(StateAction k) noexcept {
    std::uint64_t h = k.state * 0x9E3779B97F4A7C15ULL ^ (k.action + 0x632BE59BD9B4E019ULL);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
  void grow();

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

class TabularAgent {
 public:
  // `rng` should have 12 rounds. alpha and gamma are stored as given.
  TabularAgent(double alpha, double gamma, EpsilonSchedule schedule, RlRng rng)
      : schedule_(schedule), rng_(std::move(rng)), alpha_(alpha), gamma_(gamma) {}

  // Explores (below_u64(num_actions)) when the current rate exceeds one
  // next_f64 draw, else the greedy action. Fails with the algorithm error
  // "act requires num_actions > 0" before drawing. The schedule stays.
  Result<std::uint64_t, RlError> act(std::uint64_t state, std::uint64_t num_actions);
  // The highest index among the maximal values (missing entries 0.0, a
  // comparison with NaN moves on); 0 for 0 or 1 actions. Never draws.
  std::uint64_t best_action(std::uint64_t state, std::uint64_t num_actions) const;
  // ((t * gamma + r) - q) * alpha + q at (state, action), t the best next
  // value (Q-learning) or that of next_action, 0 when absent (SARSA); then
  // the schedule steps once.
  void update_q_learning(const TabularExperience& e);
  void update_sarsa(const TabularExperience& e);

  double q_value(std::uint64_t state, std::uint64_t action) const;
  const QTable& q_table() const noexcept { return q_; }
  const EpsilonSchedule& schedule() const noexcept { return schedule_; }

 private:
  double max_next(std::uint64_t state, std::uint64_t num_actions) const;

  QTable q_;
  EpsilonSchedule schedule_;
  RlRng rng_;
  double alpha_, gamma_;
};

class TabularLearner {
 public:
  virtual ~TabularLearner() = default;
  virtual Result<std::uint64_t, RlError> act(std::uint64_t state, std::uint64_t num_actions) = 0;
  virtual Result<void, RlError> update(const TabularExperience& e) = 0;
};

// An agent borrowed for a run with one of the two update rules.
class AgentLearner final : public TabularLearner {
 public:
  enum class Rule { q_learning, sarsa };
  AgentLearner(TabularAgent& agent, Rule rule) : agent_(agent), rule_(rule) {}
  Result<std::uint64_t, RlError> act(std::uint64_t state, std::uint64_t num_actions) override {
    return agent_.act(state, num_actions);
  }
  Result<void, RlError> update(const TabularExperience& e) override {
    if (rule_ == Rule::q_learning) agent_.update_q_learning(e);
    else agent_.update_sarsa(e);
    return {};
  }

 private:
  TabularAgent& agent_;
  Rule rule_;
};

struct TabularTrainer {
  // One episode: reset with the seed, act, then step / act on the next state
  // unless done / update until terminated or truncated. Environment errors
  // "TabularTrainer requires a Discrete action space" and "TabularTrainer
  // requires Discrete observations, got {}"; any other error passes through.
  static Result<EpisodeStats, RlError> run_episode(Environment& env, TabularLearner& learner,
                                                   std::optional<std::uint64_t> seed);
  // Episode i is seeded with seed + i (mod 2^64). The first error is returned
  // and the statistics gathered so far dropped; updates made stay.
  static Result<std::vector<EpisodeStats>, RlError> train(Environment& env, TabularLearner& learner,
                                                          std::uint64_t num_episodes,
                                                          std::optional<std::uint64_t> seed);
};

}  // namespace quorvel::rl
