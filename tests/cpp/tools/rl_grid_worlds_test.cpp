/*
 * Exercises two grid environments, FrozenLake and CliffWalking, through the Environment interface
 * they share: reset, step, render, step limits and refusals. Positions are compared as one index,
 * row times width plus column, so 36 in the 12-column cliff grid is row 3, column 0. Fixed seeds
 * make runs repeatable, and slippery moves are checked against a second generator that repeats the
 * environment's draws. The last test covers the text forms of errors, values and spaces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/rl/grid_worlds.hpp"

namespace quorvel::rl {
namespace {

FrozenLake lake(bool slippery = false) {
  auto made = FrozenLake::from_map(FrozenLake::standard_map(), slippery, RlRng::from_seed_u64(1, 8));
  EXPECT_TRUE(made.ok());
  return std::move(made).value();
}

// One scripted episode. cells[i] is the index expected after actions[i], so both lists need the
// same length; total is the plain sum of the rewards.
struct Walk {
  const char* what;
  bool cliff;
  std::vector<std::uint64_t> actions;
  std::vector<std::uint64_t> cells;
  double total;
  bool terminated_at_end;
};

TEST(GridWorlds, WalksVisitTheExpectedCells) {
  // The safe route goes up from 36 to 24, right eleven times to 35, then down to the goal at 47:
  // 13 steps at -1 each give the total of -13.
  std::vector<std::uint64_t> safe = {0};
  for (int i = 0; i < 11; ++i) safe.push_back(1);
  safe.push_back(2);
  std::vector<std::uint64_t> safe_cells = {24};
  for (std::uint64_t c = 25; c <= 35; ++c) safe_cells.push_back(c);
  safe_cells.push_back(47);
  const Walk walks[] = {
      {"lake to the goal", false, {1, 1, 2, 2, 1, 2}, {4, 8, 9, 10, 14, 15}, 1.0, true},
      {"lake other route", false, {1, 1, 2, 1, 2, 2}, {4, 8, 9, 13, 14, 15}, 1.0, true},
      {"lake edge keeps the cell", false, {0, 3}, {0, 0}, 0.0, false},
      {"lake hole", false, {1, 2}, {4, 5}, 0.0, true},
      {"cliff fall returns to start", true, {1}, {36}, -100.0, true},
      {"cliff left edge", true, {3}, {36}, -1.0, false},
      {"cliff safe path", true, safe, safe_cells, -13.0, true},
  };
  for (const auto& w : walks) {
    SCOPED_TRACE(w.what);
    FrozenLake l = lake();
    CliffWalking c(RlRng::from_seed_u64(1, 8));
    Environment& env = w.cliff ? static_cast<Environment&>(c) : l;
    ASSERT_TRUE(env.reset(std::nullopt).ok());
    double total = 0;
    bool terminated = false;
    for (std::size_t i = 0; i < w.actions.size(); ++i) {
      auto r = env.step(SpaceValue::discrete(w.actions[i]));
      ASSERT_TRUE(r.ok());
      ASSERT_EQ(r->observation.as_discrete()->index, w.cells[i]) << "step " << i;
      total += r->reward;
      terminated = r->terminated;
      EXPECT_FALSE(r->truncated);
      if (i + 1 < w.actions.size()) EXPECT_FALSE(r->terminated) << "step " << i;
    }
    EXPECT_EQ(total, w.total);
    EXPECT_EQ(terminated, w.terminated_at_end);
  }
}

// Both actions end up pushing against the top edge, so no hole, cliff or goal is reached and the
// step count alone ends the episode.
TEST(GridWorlds, TruncateAtTheirStepLimits) {
  FrozenLake l = lake();
  CliffWalking c(RlRng::from_seed_u64(1, 8));
  struct Case { Environment* env; std::uint64_t action; int limit; } cases[] = {{&l, 3, 160}, {&c, 0, 500}};
  for (auto& k : cases) {
    ASSERT_TRUE(k.env->reset(0).ok());
    // One step past the limit shows that truncation holds: for the lake it is false at step 159,
    // true at 160 and still true at 161.
    for (int i = 1; i <= k.limit + 1; ++i) {
      auto r = k.env->step(SpaceValue::discrete(k.action));
      ASSERT_TRUE(r.ok());
      ASSERT_EQ(r->truncated, i >= k.limit) << "step " << i;
      ASSERT_FALSE(r->terminated);
    }
  }
  // The goal on the limit's own step terminates rather than truncates.
  FrozenLake g = lake();
  for (int i = 0; i < 154; ++i) ASSERT_TRUE(g.step(SpaceValue::discrete(3)).ok());
  StepResult last;
  for (std::uint64_t a : {1, 1, 2, 2, 1, 2}) last = *g.step(SpaceValue::discrete(a));
  EXPECT_TRUE(last.terminated);
  EXPECT_FALSE(last.truncated);
}

// Covers two refusals for both grids, an index outside 0-3 and a value that is not discrete. A
// walker that moved on a refused step would change the rendered text.
TEST(GridWorlds, BadActionsFailAndChangeNothing) {
  FrozenLake l = lake();
  CliffWalking c(RlRng::from_seed_u64(1, 8));
  struct Case { Environment* env; SpaceValue action; const char* message; } cases[] = {
      {&l, SpaceValue::discrete(7), "FrozenLake action must be 0-3, got 7"},
      {&l, SpaceValue::box({0.5, 1.0}), "FrozenLake requires a Discrete action (0-3)"},
      {&c, SpaceValue::discrete(4), "CliffWalking action must be 0-3, got 4"},
      {&c, SpaceValue::box({}), "CliffWalking requires a Discrete action (0-3)"},
  };
  for (auto& k : cases) {
    const auto before = k.env->render();
    auto r = k.env->step(k.action);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, RlError::Kind::environment);
    EXPECT_EQ(r.error().message, k.message);
    EXPECT_EQ(k.env->render(), before);
  }
}

TEST(GridWorlds, MapsAreCheckedCharacterByCharacter) {
  // The accented letter is two bytes but one character, so the error quotes it whole and gives a
  // column counted in characters. A map without rows and one with zero-width rows share a message.
  const struct { std::vector<std::string> rows; const char* message; } cases[] = {
      {{"SFX"}, "unknown FrozenLake cell character: 'X' at row 0, col 2"},
      {{"SF", "F\xc3\xa9"}, "unknown FrozenLake cell character: '\xc3\xa9' at row 1, col 1"},
      {{}, "FrozenLake map must have at least one row and one column"},
      {{"", ""}, "FrozenLake map must have at least one row and one column"},
      {{"SFF", "FG"}, "FrozenLake map rows must have equal length: row 1 has 2 cells, expected 3"},
  };
  for (const auto& k : cases) {
    auto r = FrozenLake::from_map(k.rows, false, RlRng::from_seed_u64(0, 8));
    ASSERT_FALSE(r.ok()) << k.message;
    EXPECT_EQ(r.error().message, k.message);
  }
  // The last S is the start.
  auto two = FrozenLake::from_map({"SFS", "FFG"}, false, RlRng::from_seed_u64(0, 8));
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->reset(std::nullopt)->observation.as_discrete()->index, 2u);
  EXPECT_EQ(std::get<Space::Discrete>(two->observation_space().v).n, 6u);
}

TEST(GridWorlds, RendersAndSlipsReproducibly) {
  FrozenLake l = lake();
  EXPECT_EQ(*l.render(), "XFFF\nFHFH\nFFFH\nHFFG\n");
  CliffWalking c(RlRng::from_seed_u64(1, 8));
  EXPECT_EQ(*c.render(), "............\n............\n............\nXCCCCCCCCCCG\n");
  ASSERT_TRUE(c.step(SpaceValue::discrete(0)).ok());
  EXPECT_EQ(*c.render(), "............\n............\nX...........\nSCCCCCCCCCCG\n");

  auto trace = [](std::uint64_t seed) {
    FrozenLake s = lake(true);
    std::vector<std::uint64_t> cells;
    EXPECT_TRUE(s.reset(seed).ok());
    for (int i = 0; i < 40; ++i) cells.push_back(s.step(SpaceValue::discrete(i % 4))->observation.as_discrete()->index);
    return cells;
  };
  EXPECT_EQ(trace(9), trace(9));
  EXPECT_NE(trace(9), trace(10));
  // The slip is one below_u32(3) per step: replaying the draws predicts the moves.
  FrozenLake s = lake(true);
  ASSERT_TRUE(s.reset(5).ok());
  // The mirror needs the seed given to reset and the same second argument as the lake's own
  // generator, and must draw once per step, or the two streams drift apart.
  RlRng mirror = RlRng::from_seed_u64(5, 8);
  std::uint64_t pos = 0;
  for (int i = 0; i < 30; ++i) {
    // The requested action is 2, right. A draw of 0 turns it into down, 2 into up, and 1 keeps it;
    // a move off the grid stays put. From cell 0, a draw of 0 leads to cell 4.
    std::uint64_t a = 2;
    const auto k = mirror.below_u32(3);
    if (k == 0) a = 1;
    if (k == 2) a = 3;
    std::uint64_t row = pos / 4, col = pos % 4;
    if (a == 1) row = std::min<std::uint64_t>(row + 1, 3);
    if (a == 2) col = std::min<std::uint64_t>(col + 1, 3);
    if (a == 3) row = row ? row - 1 : 0;
    pos = row * 4 + col;
    auto r = s.step(SpaceValue::discrete(2));
    ASSERT_EQ(r->observation.as_discrete()->index, pos) << "step " << i;
    if (r->terminated) {
      // A reset without a seed returns to cell 0 but lets the random stream run on, so the mirror
      // is not rebuilt. Truncation needs no branch, since 30 steps stay below the limit of 160.
      ASSERT_TRUE(s.reset(std::nullopt).ok());
      pos = 0;
    }
  }
}

TEST(RlError, DisplayTextsAndDebugRenderings) {
  const std::pair<RlError, const char*> cases[] = {
      {{RlError::Kind::environment, "x"}, "environment error: x"},
      {{RlError::Kind::space, "x"}, "space error: x"},
      {{RlError::Kind::buffer, "x"}, "buffer error: x"},
      {{RlError::Kind::algorithm, "x"}, "algorithm error: x"},
      {{RlError::Kind::backend, "x"}, "backend error: x"},
      {{RlError::Kind::serialization, "x"}, "serialization error: x"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
  EXPECT_EQ(debug_text(SpaceValue::discrete(4)), "Discrete(4)");
  EXPECT_EQ(debug_text(SpaceValue::box({0.5, 1.0})), "Box([0.5, 1.0])");
  EXPECT_EQ(debug_text(SpaceValue{SpaceValue::Tuple{{SpaceValue::discrete(1), SpaceValue::box({2.0})}}}),
            "Tuple([Discrete(1), Box([2.0])])");
  EXPECT_EQ(debug_text(Space{Space::Box{{{0.0}, {1}}, {{1.0}, {1}}}}), "Box { low: [0.0], high: [1.0] }");
  EXPECT_EQ(debug_text(Space{Space::Dict{{"a"}, {Space::discrete(2)}}}), "Dict({\"a\": Discrete(2)})");
}

}  // namespace
}  // namespace quorvel::rl
