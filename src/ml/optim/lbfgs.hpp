// Limited-memory BFGS over an objective that gives its loss and gradient in
// one call.
//
//   lbfgs_minimize(objective, dimension, max_iter, tol)
//       from the zero vector; each iteration first tests tol > ||g||
//       (Euclidean, every entry; a NaN norm never passes) and stops there,
//       else takes d = lbfgs_direction(g) and a line search: step 1, halved
//       until f_new <= f + step 1e-4 g.d, at most 21 evaluations; the 21st
//       point (step 0.5^20) is taken even though it failed. A NaN trial loss
//       compares false, so it counts as no decrease and the step shrinks.
//       The pair (s, y) joins the history only when s.y > 1e-15, the oldest
//       of 10 leaving first. n_iter counts gradient tests: 0 for max_iter 0,
//       1 when the start already meets tol, max_iter when it never does.
//       Non-finite values are not detected here: callers check the result.
//   lbfgs_direction(g, history)
//       -g with no history, else the two-loop recursion scaled by
//       s.y / y.y of the newest pair.
//
// Each call owns its state; any number may run at once. The objective is
// called on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

namespace quorvel::ml::optim {

// Writes the gradient at v into `gradient` (same length) and returns the loss.
using Objective = std::function<double(std::span<const double> v, std::span<double> gradient)>;

struct CorrectionPair {
  std::vector<double> s;  // parameter difference
  std::vector<double> y;  // gradient difference
  double rho = 0.0;       // 1 / (s . y)
};

// Oldest first, at most kCapacity entries.
class LbfgsHistory {
 public:
  static constexpr std::size_t kCapacity = 10;
  // Appends when s.y > 1e-15 (dropping the oldest at capacity); returns
  // whether the pair was kept.
  bool add(std::vector<double> s, std::vector<double> y);
  std::size_t size() const noexcept { return pairs_.size(); }
  const CorrectionPair& operator[](std::size_t i) const noexcept { return pairs_[i]; }

 private:
  std::deque<CorrectionPair> pairs_;
};

struct LbfgsResult {
  std::vector<double> params;
  std::uint64_t n_iter = 0;
};

std::vector<double> lbfgs_direction(std::span<const double> g, const LbfgsHistory& history);

LbfgsResult lbfgs_minimize(const Objective& objective, std::size_t dimension, std::uint64_t max_iter, double tol);

}  // namespace quorvel::ml::optim
