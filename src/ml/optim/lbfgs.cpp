/*
 * Minimises a function by quasi-Newton steps: lbfgs_minimize gets a direction from
 * lbfgs_direction, shortens the step along it, and offers the resulting move to LbfgsHistory::add.
 * The history carries curvature from one iteration to the next, and lbfgs_direction only reads it.
 */
#include "ml/optim/lbfgs.hpp"

#include <cmath>
#include <utility>

namespace quorvel::ml::optim {
namespace {

constexpr double kCurvatureFloor = 1e-15;
constexpr double kArmijo = 1e-4;
constexpr int kMaxHalvings = 20;

double dot(std::span<const double> a, std::span<const double> b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

bool LbfgsHistory::add(std::vector<double> s, std::vector<double> y) {
  const double sy = dot(s, y);
  // The floor keeps the division below away from zero, and positive curvature is what lets the
  // direction point downhill.
  if (!(sy > kCurvatureFloor)) return false;  // NaN curvature adds nothing
  if (pairs_.size() == kCapacity) pairs_.pop_front();
  pairs_.push_back(CorrectionPair{std::move(s), std::move(y), 1.0 / sy});
  return true;
}

std::vector<double> lbfgs_direction(std::span<const double> g, const LbfgsHistory& history) {
  std::vector<double> r(g.begin(), g.end());
  const std::size_t m = history.size();
  if (m == 0) {
    for (double& v : r) v = -v;
    return r;
  }
  std::vector<double> a(m);
  // Newest pair to oldest; each a[i] is kept because the second loop, running oldest to newest,
  // needs it again.
  for (std::size_t i = m; i-- > 0;) {
    const CorrectionPair& pair = history[i];
    a[i] = pair.rho * dot(pair.s, r);
    for (std::size_t j = 0; j < r.size(); ++j) r[j] -= a[i] * pair.y[j];
  }
  const CorrectionPair& newest = history[m - 1];
  // A pair with y = 0 has s.y = 0 and is refused by add, so it never reaches this division.
  const double gamma = dot(newest.s, newest.y) / dot(newest.y, newest.y);
  for (double& v : r) v *= gamma;
  // In one variable, g = 4, s = 1 and y = 2 give rho = 0.5, a = 2 and r = 0 after the first loop;
  // here beta = 0 and r becomes 2, so the direction is -2, which is -g divided by the slope y / s.
  for (std::size_t i = 0; i < m; ++i) {
    const CorrectionPair& pair = history[i];
    const double beta = pair.rho * dot(pair.y, r);
    for (std::size_t j = 0; j < r.size(); ++j) r[j] += (a[i] - beta) * pair.s[j];
  }
  for (double& v : r) v = -v;
  return r;
}

LbfgsResult lbfgs_minimize(const Objective& objective, std::size_t dimension, std::uint64_t max_iter, double tol) {
  LbfgsResult out;
  std::vector<double> v(dimension, 0.0);
  std::vector<double> g(dimension, 0.0);
  double f = objective(v, g);
  LbfgsHistory history;
  std::vector<double> trial(dimension);
  std::vector<double> g_trial(dimension);
  std::uint64_t k = 0;
  while (k != max_iter) {
    ++k;
    if (tol > std::sqrt(dot(g, g))) break;
    const std::vector<double> d = lbfgs_direction(g, history);
    const double gd = dot(g, d);
    double step = 1.0;
    double f_trial = 0.0;
    for (int attempt = 0;; ++attempt) {
      for (std::size_t j = 0; j < dimension; ++j) trial[j] = v[j] + step * d[j];
      f_trial = objective(trial, g_trial);
      // For a descent direction gd is negative, so the bound lies below f and rises towards it as
      // the step halves.
      if (f_trial <= f + step * kArmijo * gd) break;
      if (attempt >= kMaxHalvings) break;  // the last trial point is taken
      step *= 0.5;
    }
    std::vector<double> s(dimension);
    std::vector<double> y(dimension);
    for (std::size_t j = 0; j < dimension; ++j) {
      s[j] = trial[j] - v[j];
      y[j] = g_trial[j] - g[j];
    }
    history.add(std::move(s), std::move(y));
    // s and y must be formed before the swaps, which leave the old point and gradient behind as
    // scratch for the next line search.
    std::swap(v, trial);
    std::swap(g, g_trial);
    f = f_trial;
  }
  out.params = std::move(v);
  out.n_iter = k;
  return out;
}

}  // namespace quorvel::ml::optim
