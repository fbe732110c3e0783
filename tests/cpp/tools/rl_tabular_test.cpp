/*
 * Checks tabular reinforcement learning from the bottom up: the exploration schedule, the two
 * update rules, greedy choice, the hash table of values, and the trainer that drives a learner
 * through an environment. Values missing from the table count as 0.0, and many expected results
 * depend on that together with ties going to the highest action index. Updates advance the agent's
 * schedule, while choosing an action draws from its generator. The trainer runs against real grids
 * and against a scripted environment that records seeds and can fail on request.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tools/rl/tabular.hpp"

namespace quorvel::rl {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Start and end of the schedule are equal, so the exploration rate stays at epsilon however many
// updates run. An epsilon of 0 gives greedy choices and 1 gives random ones.
TabularAgent agent(double epsilon, std::uint64_t seed = 3, double alpha = 0.5, double gamma = 0.9) {
  return TabularAgent(alpha, gamma, EpsilonSchedule{epsilon, epsilon, 0, 0}, RlRng::from_seed_u64(seed, 12));
}

TEST(EpsilonSchedule, DecaysLinearlyAndHoldsTheEnd) {
  EpsilonSchedule s{1.0, 0.1, 10, 0};
  const double expected[] = {1.0, 0.91, 0.82, 0.73};
  for (double e : expected) EXPECT_NEAR(s.get_and_step(), e, 1e-12);
  s.step = 10;
  // The held value is 1.0 + (0.1 - 1.0), which in doubles is slightly below 0.1. Returning the end
  // field directly would fail this exact comparison.
  EXPECT_EQ(s.get_and_step(), 0.09999999999999998);
  EXPECT_EQ(s.current(), 0.09999999999999998);
  s.reset();
  EXPECT_EQ(s.current(), 1.0);
  // No decay steps: the end value as the formula gives it, from the first call.
  EXPECT_EQ((EpsilonSchedule{1.0, 0.1, 0, 0}.current()), 0.09999999999999998);
  EXPECT_EQ((EpsilonSchedule{0.0, 1.0, 4, 2}.current()), 0.5);
}

TEST(TabularAgent, UpdatesFollowTheRulesOrderOfEvaluation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The odd rows pin the arithmetic. With no actions the best next value is -inf, so a gamma of 0
  // gives 0 * -inf = NaN. A finished episode uses 0.0 as next value but still multiplies by gamma,
  // so an infinite gamma also gives NaN. The plain row gives 0 + 0.5 * (1.0 + 0.9 * 0 - 0) = 0.5.
  const struct {
    const char* what;
    bool sarsa;
    double alpha, gamma;
    TabularExperience e;
    double expected;  // NaN means the stored value must be NaN
  } cases[] = {
      {"q fresh", false, 0.5, 0.9, {0, 1, 1.0, 2, false, 4, {}}, 0.5},
      {"q no actions", false, 0.5, 0.9, {0, 1, 1.0, 2, false, 0, {}}, -kInf},
      {"q no actions zero gamma", false, 0.5, 0.0, {0, 1, 1.0, 2, false, 0, {}}, nan},
      {"q done ignores next", false, 0.5, 0.9, {0, 1, 2.0, 2, true, 0, {}}, 1.0},
      {"q done infinite gamma", false, 0.5, kInf, {0, 1, 2.0, 2, true, 4, {}}, nan},
      {"sarsa fresh", true, 0.5, 0.9, {0, 1, 1.0, 2, false, 4, {}}, 0.5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TabularAgent a = agent(0.0, 1, k.alpha, k.gamma);
    if (k.sarsa) a.update_sarsa(k.e);
    else a.update_q_learning(k.e);
    const double got = a.q_value(k.e.state, k.e.action);
    if (std::isnan(k.expected)) EXPECT_TRUE(std::isnan(got)) << got;
    else EXPECT_EQ(got, k.expected);
    // The update itself advances the exploration schedule, by one step for either rule.
    EXPECT_EQ(a.schedule().step, 1u);
  }
  TabularAgent q = agent(0.0);
  q.update_q_learning({0, 1, 1.0, 2, false, 4, {}});
  q.update_q_learning({0, 1, 1.0, 2, false, 4, {}});
  EXPECT_EQ(q.q_value(0, 1), 0.75);
  // The next value: the best of state 0 (0.75) for Q-learning, action 0 of it (0.0) for SARSA.
  TabularAgent s = agent(0.0);
  s.update_q_learning({0, 1, 1.0, 2, false, 4, {}});  // Q(0,1) = 0.5
  q.update_q_learning({5, 0, 0.0, 0, false, 4, {}});
  s.update_sarsa({5, 0, 0.0, 0, false, 4, {}});
  EXPECT_EQ(q.q_value(5, 0), 0.5 * 0.9 * 0.75);
  EXPECT_EQ(s.q_value(5, 0), 0.0);
  // With next action 1 given, SARSA reads Q(0,1) = 0.5 instead of falling back to action 0, so the
  // result is 0.5 * 0.9 * 0.5 = 0.225.
  s.update_sarsa({6, 0, 0.0, 0, false, 4, 1});
  EXPECT_EQ(s.q_value(6, 0), 0.5 * 0.9 * 0.5);
}

TEST(TabularAgent, GreedyTiesGoToTheHighestIndexForAnyActionCount) {
  // The count of 2^40 rules out a scan over the actions: the best one must be worked out from the
  // stored entries and the highest index that has none.
  for (std::uint64_t n : {std::uint64_t{4}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(n);
    TabularAgent a = agent(0.0);
    EXPECT_EQ(a.best_action(3, n), n - 1);
    EXPECT_EQ(a.best_action(3, 1), 0u);
    EXPECT_EQ(a.best_action(3, 0), 0u);
    // Q(3,0) = Q(3,2) = 1 with every other value 0: the later of the two.
    a.update_q_learning({3, 0, 2.0, 9, true, n, {}});
    a.update_q_learning({3, 2, 2.0, 9, true, n, {}});
    EXPECT_EQ(a.best_action(3, n), 2u);
    a.update_q_learning({3, 1, 4.0, 9, true, n, {}});
    EXPECT_EQ(a.best_action(3, n), 1u);
    // A negative value loses to the missing (0.0) ones, the last of which wins.
    a.update_q_learning({4, 1, -2.0, 9, true, n, {}});
    EXPECT_EQ(a.best_action(4, n), n - 1);
    a.update_q_learning({7, n - 1, -2.0, 9, true, n, {}});
    EXPECT_EQ(a.best_action(7, n), n - 2);
    // The best next value counts the missing zeros too.
    a.update_q_learning({8, 0, 0.0, 4, false, n, {}});
    EXPECT_EQ(a.q_value(8, 0), 0.0);
  }
}

TEST(QTable, KeepsEveryEntryAcrossGrowth) {
  QTable table;
  EXPECT_EQ(table.find({0, 0}), nullptr);
  for (std::uint64_t i = 0; i < 10'000; ++i) table[{i % 97, i}] = static_cast<double>(i);
  table[{5, 5}] += 1.0;  // an existing key is updated, not added
  EXPECT_EQ(table.size(), 10'000u);
  for (std::uint64_t i = 0; i < 10'000; ++i) {
    const double* v = table.find({i % 97, i});
    ASSERT_NE(v, nullptr) << i;
    ASSERT_EQ(*v, static_cast<double>(i) + (i == 5 ? 1.0 : 0.0));
  }
  EXPECT_EQ(table.find({1, 0}), nullptr);
  std::size_t seen = 0;
  table.for_each([&](StateAction, double) { ++seen; });
  EXPECT_EQ(seen, 10'000u);
}

TEST(TabularAgent, ActDrawsAsDescribed) {
  TabularAgent a = agent(0.0);
  auto none = a.act(0, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().display(), "algorithm error: act requires num_actions > 0");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(*a.act(0, 4), 3u);

  TabularAgent explore = agent(1.0, 11);
  // An exploring act takes two draws in a fixed order, a float for the epsilon test and then the
  // action index. The mirror must take both, or the next comparison is off by one draw.
  RlRng mirror = RlRng::from_seed_u64(11, 12);
  for (int i = 0; i < 200; ++i) {
    (void)mirror.next_f64();
    ASSERT_EQ(*explore.act(0, 5), mirror.below_u64(5));
  }
  EXPECT_EQ(*explore.act(0, 1), 0u);
  TabularAgent x = agent(0.3, 8), y = agent(0.3, 8);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(*x.act(i % 3, 4), *y.act(i % 3, 4));
}

// Wraps an agent and logs what the trainer asks of it, so a test can see the order of choices and
// the experiences passed on. Failed choices are not logged.
struct RecordingLearner final : TabularLearner {
  TabularAgent inner;
  std::vector<std::uint64_t> actions;
  std::vector<TabularExperience> updates;
  explicit RecordingLearner(TabularAgent a) : inner(std::move(a)) {}
  Result<std::uint64_t, RlError> act(std::uint64_t s, std::uint64_t n) override {
    auto r = inner.act(s, n);
    if (r) actions.push_back(*r);
    return r;
  }
  Result<void, RlError> update(const TabularExperience& e) override {
    updates.push_back(e);
    inner.update_q_learning(e);
    return {};
  }
};

TEST(TabularTrainer, ChoosesTheNextActionBeforeTheUpdate) {
  CliffWalking cliff(RlRng::from_seed_u64(0, 8));
  RecordingLearner learner(agent(0.0));
  auto stats = TabularTrainer::run_episode(cliff, learner, std::nullopt);
  ASSERT_TRUE(stats.ok());
  // The first act takes 3 on an all-zero tie and stays at the left edge. The second is chosen
  // before Q(36,3) drops to -0.5, so it is 3 again; then 2 is repeated for the same reason, and 1
  // walks off the cliff. Choosing after the update would give 3, 2, 1. The rewards are four times
  // -1 and then -100.
  EXPECT_EQ(learner.actions, (std::vector<std::uint64_t>{3, 3, 2, 2, 1}));
  EXPECT_EQ(stats->steps, 5u);
  EXPECT_EQ(stats->total_reward, -104.0);
  EXPECT_TRUE(stats->terminated);
  ASSERT_EQ(learner.updates.size(), 5u);
  EXPECT_TRUE(learner.updates.back().done);
  EXPECT_FALSE(learner.updates.back().next_action.has_value());
  EXPECT_EQ(learner.updates[0].next_action.value_or(99), 3u);

  auto lake = FrozenLake::from_map(FrozenLake::standard_map(), false, RlRng::from_seed_u64(0, 8));
  TabularAgent greedy = agent(0.0);
  AgentLearner on_lake(greedy, AgentLearner::Rule::sarsa);
  // No reward arrives, so the values stay 0 and the tie rule picks action 3, up, at each step. The
  // walker stays in cell 0 until the lake truncates at 160.
  auto stuck = TabularTrainer::run_episode(*lake, on_lake, std::nullopt);
  ASSERT_TRUE(stuck.ok());
  EXPECT_EQ(stuck->steps, 160u);
  EXPECT_FALSE(stuck->terminated);
  EXPECT_EQ(stuck->total_reward, 0.0);
}

// An environment that records its reset seeds and can be told to misbehave.
struct ScriptedEnv final : Environment {
  Space obs = Space::discrete(4), act = Space::discrete(2);
  std::vector<std::optional<std::uint64_t>> seeds;
  bool box_observation = false;
  int fail_on_reset = -1;
  Result<ResetResult, RlError> reset(std::optional<std::uint64_t> seed) override {
    // The seed is logged before the refusal check, so the log size minus one is the zero-based
    // number of this reset since the log was last cleared.
    seeds.push_back(seed);
    if (static_cast<int>(seeds.size()) - 1 == fail_on_reset) return Err(RlError::buffer("reset refused"));
    return ResetResult{box_observation ? SpaceValue::box({1.0}) : SpaceValue::discrete(0), {}};
  }
  Result<StepResult, RlError> step(const SpaceValue&) override {
    return StepResult{SpaceValue::discrete(1), {}, 2.0, true, false};
  }
  const Space& observation_space() const override { return obs; }
  const Space& action_space() const override { return act; }
  std::optional<std::string> render() const override { return std::nullopt; }
};

TEST(TabularTrainer, SeedsEpisodesAndPassesErrorsThrough) {
  ScriptedEnv env;
  TabularAgent a = agent(0.5);
  AgentLearner learner(a, AgentLearner::Rule::q_learning);
  auto three = TabularTrainer::train(env, learner, 3, 7);
  ASSERT_TRUE(three.ok());
  ASSERT_EQ(three->size(), 3u);
  EXPECT_EQ((*three)[0].steps, 1u);
  EXPECT_EQ(env.seeds, (std::vector<std::optional<std::uint64_t>>{7, 8, 9}));
  env.seeds.clear();
  // Episode seeds are the base plus the episode number and wrap around: the largest 64-bit value
  // is followed by 0.
  ASSERT_TRUE(TabularTrainer::train(env, learner, 2, ~std::uint64_t{0}).ok());
  EXPECT_EQ(env.seeds, (std::vector<std::optional<std::uint64_t>>{~std::uint64_t{0}, 0}));
  env.seeds.clear();
  ASSERT_TRUE(TabularTrainer::train(env, learner, 2, std::nullopt).ok());
  EXPECT_EQ(env.seeds, (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt}));
  EXPECT_TRUE(TabularTrainer::train(env, learner, 0, 1)->empty());

  // The second of five episodes fails at its reset. The call then returns the error instead of
  // partial statistics, although learning from the first episode has already reached the agent.
  env.fail_on_reset = 1;
  env.seeds.clear();
  const auto steps_before = a.schedule().step;
  auto failed = TabularTrainer::train(env, learner, 5, 1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "buffer error: reset refused");
  EXPECT_EQ(a.schedule().step, steps_before + 1);  // the first episode's update stays

  ScriptedEnv boxed;
  boxed.box_observation = true;
  auto bad = TabularTrainer::run_episode(boxed, learner, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "TabularTrainer requires Discrete observations, got Box([1.0])");
  ScriptedEnv continuous;
  continuous.act = Space{Space::Box{{{0.0}, {1}}, {{1.0}, {1}}}};
  auto no_space = TabularTrainer::run_episode(continuous, learner, std::nullopt);
  ASSERT_FALSE(no_space.ok());
  EXPECT_EQ(no_space.error().message, "TabularTrainer requires a Discrete action space");
  // The action space is checked before the environment is touched, so no reset was recorded.
  EXPECT_TRUE(continuous.seeds.empty());
}

}  // namespace
}  // namespace quorvel::rl
