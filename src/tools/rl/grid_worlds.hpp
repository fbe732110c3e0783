// The two built-in grid worlds: FrozenLake (a lake of frozen cells and holes,
// optionally slippery) and CliffWalking (4 x 12 with a cliff along the bottom).
// Observations are the agent's cell (row * columns + column); actions are
// Discrete 0-3.
//
// Plain values, one caller at a time. The generator is handed in, so the
// caller decides where its key comes from (entropy for Python's constructors).
#pragma once

#include <string>
#include <vector>

#include "ml/core/rng.hpp"
#include "tools/rl/rl.hpp"

namespace quorvel::rl {

using RlRng = ml::MlRng;

class FrozenLake final : public Environment {
 public:
  // The rows "SFFF", "FHFH", "FFFH", "HFFG".
  static const std::vector<std::string>& standard_map();
  // Fails (environment kind) with "unknown FrozenLake cell character: '{}' at
  // row {}, col {}" for a character other than S, F, H, G; with "FrozenLake
  // map must have at least one row and one column" for an empty map; with
  // "FrozenLake map rows must have equal length: row {} has {} cells,
  // expected {}" for a ragged one. `rng` should have 8 rounds.
  static Result<FrozenLake, RlError> from_map(const std::vector<std::string>& rows, bool slippery, RlRng rng);

  // A seed re-keys the generator; without one it runs on.
  Result<ResetResult, RlError> reset(std::optional<std::uint64_t> seed) override;
  // "FrozenLake requires a Discrete action (0-3)", "FrozenLake action must be
  // 0-3, got {}"; a slippery lake draws one below_u32(3) per step.
  Result<StepResult, RlError> step(const SpaceValue& action) override;
  const Space& observation_space() const override { return observation_space_; }
  const Space& action_space() const override { return action_space_; }
  std::optional<std::string> render() const override;

  std::uint64_t position() const noexcept { return position_; }

 private:
  FrozenLake(RlRng rng) : rng_(std::move(rng)) {}

  RlRng rng_;
  Space observation_space_;
  Space action_space_ = Space::discrete(4);
  std::uint64_t rows_ = 0, cols_ = 0, position_ = 0, start_ = 0, steps_ = 0, max_steps_ = 0;
  std::vector<std::uint8_t> cells_;
  bool slippery_ = false;
};

class CliffWalking final : public Environment {
 public:
  explicit CliffWalking(RlRng rng) : rng_(std::move(rng)) {}

  Result<ResetResult, RlError> reset(std::optional<std::uint64_t> seed) override;
  // "CliffWalking requires a Discrete action (0-3)", "CliffWalking action must
  // be 0-3, got {}". The cliff sends the agent back to 36 and ends the episode.
  Result<StepResult, RlError> step(const SpaceValue& action) override;
  const Space& observation_space() const override { return observation_space_; }
  const Space& action_space() const override { return action_space_; }
  std::optional<std::string> render() const override;

  std::uint64_t position() const noexcept { return position_; }

 private:
  RlRng rng_;  // re-keyed by reset, never drawn from
  Space observation_space_ = Space::discrete(48);
  Space action_space_ = Space::discrete(4);
  std::uint64_t position_ = 36, steps_ = 0;
};

}  // namespace quorvel::rl
