// The epsilon-greedy multi-armed bandit and the policy file it is saved as.
//
// An EpsilonGreedyBandit keeps a running mean reward and a pull count per
// arm; select_arm explores with probability epsilon and otherwise plays the
// best arm (ties and NaN comparisons to the highest index). A
// NativeBanditPolicyState is the file form of a trained bandit.
//
// Plain values, one caller at a time. Errors are algorithm-kind RlErrors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/rl/grid_worlds.hpp"
#include "tools/rl/rl.hpp"

namespace quorvel::rl {

// The algorithm identifier every bandit file and record carries.
inline constexpr std::string_view kBanditAlgorithm = "epsilon-greedy-bandit";

class EpsilonGreedyBandit {
 public:
  // A bandit of `n_arms` zeroed arms whose generator (8 rounds) is keyed from
  // the system's entropy. Errors, in this order: "EpsilonGreedyBandit
  // requires at least 1 arm"; "epsilon must be in [0, 1], got {}" (NaN
  // included); "EpsilonGreedyBandit cannot allocate {} arms" when the arms'
  // storage (16 bytes an arm) exceeds the machine's memory or is refused;
  // "from_entropy failed: {}".
  static Result<EpsilonGreedyBandit, RlError> create(std::uint64_t n_arms, double epsilon);
  // The same with the generator keyed from `seed` (no entropy is read).
  static Result<EpsilonGreedyBandit, RlError> with_seed(std::uint64_t n_arms, double epsilon, std::uint64_t seed);

  // u = next_f64(); below_u64(arms) when epsilon > u, else greedy_arm().
  std::uint64_t select_arm() noexcept;
  // The highest index among the maximal values; never draws.
  std::uint64_t greedy_arm() const noexcept;
  // counts[arm] += 1; values[arm] += (reward - values[arm]) / counts[arm].
  // `arm` must be below n_arms().
  void update(std::uint64_t arm, double reward) noexcept;
  // Gives arm `arm` the state `count` updates with `reward` reach from a
  // fresh arm, in constant time: the mean settles after two updates (one
  // for a finite reward), so only those are applied. `arm` < n_arms().
  void restore_arm(std::uint64_t arm, std::uint64_t count, double reward) noexcept;

  std::uint64_t n_arms() const noexcept { return values_.size(); }
  double epsilon() const noexcept { return epsilon_; }
  const std::vector<double>& values() const noexcept { return values_; }
  const std::vector<std::uint64_t>& counts() const noexcept { return counts_; }

 private:
  EpsilonGreedyBandit(RlRng rng, double epsilon) : rng_(std::move(rng)), epsilon_(epsilon) {}
  static Result<EpsilonGreedyBandit, RlError> make(std::uint64_t n_arms, double epsilon,
                                                   std::optional<std::uint64_t> seed);

  RlRng rng_;
  double epsilon_;
  std::vector<double> values_;
  std::vector<std::uint64_t> counts_;
};

// The content of a policy file.
struct NativeBanditPolicyState {
  std::string algorithm{kBanditAlgorithm};
  std::uint64_t n_arms = 0;
  std::vector<double> values;
  std::vector<std::uint64_t> counts;
  double epsilon = 0.1;
  std::optional<std::uint64_t> seed;

  friend bool operator==(const NativeBanditPolicyState&, const NativeBanditPolicyState&) = default;
};

// One JSON object without whitespace, keys "algorithm", "n_arms", "values",
// "counts", "epsilon", "seed" in that order; floats in shortest round-trip
// form with whole ones keeping ".0", non-finite floats and an absent seed as
// null.
std::string policy_state_json(const NativeBanditPolicyState& state);

// Reads a state given as an object (keys in any order, others skipped,
// "seed" missing or null for none, a repeated key an error) or as an array
// of the six fields in order. The error is the JSON reader's text with its
// line and column ("missing field `counts` at line 1 column 40", "invalid
// length 5, expected struct NativeBanditPolicyState with 6 elements ...").
Result<NativeBanditPolicyState, std::string> parse_policy_state(std::string_view text);

// Writes the state to `path`: its parent directory (when it has one) is
// created with any missing parents, then the file is replaced as a whole so
// a crash leaves the old content or the new, never a torn file. Errors:
// "failed to create artifact dir {}: {}", "failed to write artifact {}: {}"
// (the directory or path, then the system's text).
Result<void, RlError> write_policy_state(const std::string& path, const NativeBanditPolicyState& state);

}  // namespace quorvel::rl
