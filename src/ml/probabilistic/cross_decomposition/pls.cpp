/*
 * Fits one latent component at a time on centred, optionally scaled copies of X and y, and
 * subtracts what each component explains before the next is sought, so later components depend on
 * earlier ones. The weights and loadings collected in that loop become rotations only after it
 * ends. Prediction repeats the stored centring and scaling on new rows, then combines the
 * rotations with the y loadings and maps the result back to target units.
 */
#include "ml/probabilistic/cross_decomposition/pls.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linalg/solvers.hpp"

namespace quorvel::ml::probabilistic {
namespace {

// An absolute threshold, tested against lengths and squared lengths alike. For a squared length
// such as u'u it means a vector shorter than about 3.2e-8.
constexpr double kTiny = 1e-15;

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double norm(const std::vector<double>& a) { return std::sqrt(dot(a, a)); }

// Xr' u, divided by u'u when that is above the threshold, then made unit.
std::vector<double> weights_from(const Matrix& xr, const std::vector<double>& u) {
  const std::size_t n = xr.rows();
  const std::size_t p = xr.cols();
  const double uu = dot(u, u);
  std::vector<double> w(p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) w[j] += xr(i, j) * u[i];
  }
  // The division keeps the direction of w but sets the length that the next guard tests. An
  // all-zero u skips both guards and returns zero weights, which give zero scores rather than NaN.
  if (uu > kTiny) {
    for (double& v : w) v /= uu;
  }
  const double wn = norm(w);
  if (wn > kTiny) {
    for (double& v : w) v /= wn;
  }
  return w;
}

std::vector<double> scores_of(const Matrix& xr, const std::vector<double>& w) {
  std::vector<double> t(xr.rows(), 0.0);
  for (std::size_t i = 0; i < xr.rows(); ++i) {
    double s = 0.0;
    for (std::size_t j = 0; j < xr.cols(); ++j) s += xr(i, j) * w[j];
    t[i] = s;
  }
  return t;
}

// R = W pinv(P'W); W itself when the pseudo-inverse fails.
Matrix rotations_of(const Matrix& w, const Matrix& p) {
  const std::size_t f = w.rows();
  const std::size_t k = w.cols();
  Matrix ptw(k, k);
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t b = 0; b < k; ++b) {
      double s = 0.0;
      for (std::size_t j = 0; j < f; ++j) s += p(j, a) * w(j, b);
      ptw(a, b) = s;
    }
  }
  // A component that came out zero leaves a zero row and column in P'W, which has no ordinary
  // inverse. The pseudo-inverse keeps them zero, so that component's rotation is zero too and adds
  // nothing to a prediction.
  auto inverse = linalg::pinv(ptw);
  if (!inverse.ok()) return w;
  Matrix r(f, k);
  for (std::size_t j = 0; j < f; ++j) {
    for (std::size_t b = 0; b < k; ++b) {
      double s = 0.0;
      for (std::size_t a = 0; a < k; ++a) s += w(j, a) * (*inverse)(a, b);
      r(j, b) = s;
    }
  }
  return r;
}

}  // namespace

ParamMap PlsParams::get_params() const {
  return ParamWriter()
      .count("max_iter", max_iter)
      .count("n_components", n_components)
      .flag("scale", scale)
      .real("tol", tol)
      .take();
}

PlsParams PlsParams::with_params(const ParamMap& map) const {
  PlsParams p = *this;
  ParamReader(map).count("n_components", p.n_components).count("max_iter", p.max_iter).real("tol", p.tol).flag(
      "scale", p.scale);
  return p;
}

ParamMap CcaParams::get_params() const {
  return ParamWriter().count("max_iter", max_iter).count("n_components", n_components).real("tol", tol).take();
}

CcaParams CcaParams::with_params(const ParamMap& map) const {
  CcaParams p = *this;
  ParamReader(map).count("n_components", p.n_components).count("max_iter", p.max_iter).real("tol", p.tol);
  return p;
}

Result<FittedPLS, MlError> fit_pls(MatrixView x, VectorView y, const PlsOptions& o) {
  QV_TRY(check_finite(x));
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  // Tested before the unsigned cast below: -1 would become a huge value there and be reported as
  // exceeding the feature count.
  if (o.n_components < 1) return Err(MlError::invalid_parameter("n_components", "must be >= 1"));
  if (static_cast<std::uint64_t>(o.n_components) > p) {
    return Err(MlError::invalid_parameter("n_components", "must be <= n_features (" + std::to_string(p) + "), got " +
                                                              std::to_string(o.n_components)));
  }
  const auto k_count = static_cast<std::size_t>(o.n_components);
  QV_TRY_ASSIGN(const std::size_t max_iter, check_count<std::size_t>("max_iter", o.max_iter, 0));
  QV_TRY(check_not_nan("tol", o.tol));
  QV_TRY(check_dense_size(p, k_count));
  const double nf = static_cast<double>(n);

  FittedPLS m;
  m.x_mean.assign(p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) m.x_mean[j] += x(i, j);
  }
  for (double& v : m.x_mean) v /= nf;
  Matrix xr(n, p);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) xr(i, j) = x(i, j) - m.x_mean[j];
  }
  // Stays at ones without scaling, so predict can divide by x_std in either case.
  m.x_std.assign(p, 1.0);
  if (o.scale) {
    std::vector<double> mc(p, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < p; ++j) mc[j] += xr(i, j);
    }
    for (double& v : mc) v /= nf;
    for (std::size_t j = 0; j < p; ++j) {
      double s = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        const double d = xr(i, j) - mc[j];
        s += d * d;
      }
      // The divisor is n, not n - 1: a column holding 1 and 3 is centred to -1 and 1, s is 2 and
      // sd is 1.
      const double sd = std::sqrt(s / nf);
      m.x_std[j] = sd < kTiny ? 1.0 : sd;
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < p; ++j) xr(i, j) /= m.x_std[j];
    }
  }
  double ysum = 0.0;
  for (std::size_t i = 0; i < n; ++i) ysum += y[i];
  m.y_mean = ysum / nf;
  std::vector<double> yr(n);
  for (std::size_t i = 0; i < n; ++i) yr[i] = y[i] - m.y_mean;
  m.y_std = 1.0;
  if (o.scale) {
    double mc = 0.0;
    for (double v : yr) mc += v;
    mc /= nf;
    double s = 0.0;
    for (double v : yr) s += (v - mc) * (v - mc);
    // A constant target such as 3, 3, 3 has nothing left after centring. With y_std 0, predict
    // multiplies its sum by zero and returns y_mean, here 3.
    m.y_std = std::sqrt(s / nf);
    if (m.y_std > kTiny) {
      for (double& v : yr) v /= m.y_std;
    }
  }

  m.x_weights = Matrix(p, k_count);
  m.x_loadings = Matrix(p, k_count);
  m.y_weights.assign(k_count, 0.0);
  m.y_loadings.assign(k_count, 0.0);
  for (std::size_t k = 0; k < k_count; ++k) {
    // With max_iter 0 the loop is skipped and the weights below come straight from the current
    // target.
    std::vector<double> u = yr;
    std::size_t iterations = 0;
    if (max_iter > 0) {
      while (true) {
        const std::vector<double> w = weights_from(xr, u);
        std::vector<double> t = scores_of(xr, w);
        if (o.normalize_scores) {
          const double tn = norm(t);
          if (tn > kTiny) {
            for (double& v : t) v /= tn;
          }
        }
        const double tt = dot(t, t);
        double c = dot(yr, t);
        if (tt > kTiny) c /= tt;
        std::vector<double> u_new(n);
        // With one target, u is a multiple of yr on every pass, so the unit weights normally
        // repeat on the second pass and the change drops to about zero. A tol of 0 can't pass the
        // strict test below, so the loop then runs to max_iter.
        for (std::size_t i = 0; i < n; ++i) u_new[i] = c * yr[i];
        ++iterations;
        double change = 0.0;
        for (std::size_t i = 0; i < n; ++i) change += (u_new[i] - u[i]) * (u_new[i] - u[i]);
        change = std::sqrt(change);
        u = std::move(u_new);
        if (change < o.tol || iterations == max_iter) break;
      }
    }
    // Both are taken again from the final u. These scores stay unnormalised even with
    // normalize_scores, so the loadings and c match the raw scores that predict forms.
    const std::vector<double> w = weights_from(xr, u);
    const std::vector<double> t = scores_of(xr, w);
    const double tt = dot(t, t);
    std::vector<double> load(p, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < p; ++j) load[j] += xr(i, j) * t[i];
    }
    double c = dot(yr, t);
    if (tt > kTiny) {
      for (double& v : load) v /= tt;
      c /= tt;
    }
    // The sign of c, 1 or -1, unless c is too small to divide by and is kept as it is.
    const double d = std::abs(c) > kTiny ? c / std::abs(c) : c;
    for (std::size_t j = 0; j < p; ++j) {
      m.x_weights(j, k) = w[j];
      m.x_loadings(j, k) = load[j];
    }
    m.y_loadings[k] = c;
    m.y_weights[k] = d;
    // Because load is Xr't / t't, this leaves the columns of Xr orthogonal to t. It must follow
    // the sums for load and c, which need Xr and yr as they were when t was formed.
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < p; ++j) xr(i, j) -= t[i] * load[j];
    }
    if (!o.canonical_deflation) {
      for (std::size_t i = 0; i < n; ++i) yr[i] -= c * t[i];
    } else {
      // When d is 1 or -1, v is yr up to sign and a v equals yr, so the target is used up by one
      // component. For yr = (2, -1) and d = 1, v'v is 5, a is 5 / 5 = 1 and yr becomes (0, 0);
      // later components then have zero weights.
      std::vector<double> v(n);
      for (std::size_t i = 0; i < n; ++i) v[i] = d * yr[i];
      const double vv = dot(v, v);
      double a = dot(yr, v);
      if (vv > kTiny) a /= vv;
      for (std::size_t i = 0; i < n; ++i) yr[i] -= a * v[i];
    }
    m.n_iter = iterations;
  }
  m.x_rotations = rotations_of(m.x_weights, m.x_loadings);
  return m;
}

Result<std::vector<double>, MlError> FittedPLS::predict(MatrixView x) const {
  QV_TRY(check_finite(x));
  const std::size_t p = x_weights.rows();
  if (x.cols() != p) {
    return Err(MlError::dimension_mismatch(std::to_string(p) + " features", std::to_string(x.cols()) + " features"));
  }
  const std::size_t k_count = x_weights.cols();
  std::vector<double> out(x.rows());
  std::vector<double> xr(p);
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < p; ++j) xr[j] = (x(i, j) - x_mean[j]) / x_std[j];
    double s = 0.0;
    for (std::size_t k = 0; k < k_count; ++k) {
      double t = 0.0;
      for (std::size_t j = 0; j < p; ++j) t += xr[j] * x_rotations(j, k);
      s += t * y_loadings[k];
    }
    out[i] = s * y_std + y_mean;
  }
  return out;
}

}  // namespace quorvel::ml::probabilistic
