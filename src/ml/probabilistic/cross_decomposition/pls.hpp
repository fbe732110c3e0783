// Partial least squares and canonical correlation for one target:
// PLSRegression, PLSCanonical and CCA, all by one NIPALS routine (fit_pls)
// with two switches.
//
//   estimator      scale        normalise x scores   target deflation
//   PLSRegression  the record   no                   regression: yr -= c t
//   PLSCanonical   the record   no                   canonical: yr -= a v
//   CCA            always       yes                  canonical
//
// Fit checks, in order: check_finite(X), check_consistent_length,
// check_target(y) (a NaN target would fit an all-NaN model), n_components
// >= 1 ("must be >= 1") and <= n_features, max_iter >= 0 (check_count), tol
// not NaN, the n_features x n_components matrices within check_dense_size.
// Columns are centred and, with scale, divided by their population standard
// deviation (below 1e-15: 1.0); the target likewise, except that a target
// standard deviation at or below 1e-15 leaves y undivided and is stored as
// computed (a constant target stores y_std 0.0). Each component iterates u
// until its change is strictly below tol or max_iter iterations ran, then
// takes w, t = Xr w, p = Xr't / t't and c = yr't / t't; every division is
// guarded by 1e-15, so degeneracies give zero components, not errors.
// n_iter counts the last component's iterations.
//
// Prediction applies the rotations R = W pinv(P'W) to the centred, scaled
// input: y_mean + y_std * ((x - x_mean) / x_std) R c. Applying each w to the
// undeflated input instead misses even an exact linear target once there are
// two components; with one component (P'W = 1) and with zero later
// components the two agree. Predict checks finiteness, then the column
// count ("{p} features").
//
// Everything runs on the calling thread and draws nothing: equal inputs give
// equal models.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::probabilistic {

struct PlsParams {
  std::int64_t n_components = 2;
  std::int64_t max_iter = 500;
  double tol = 1e-6;
  bool scale = true;

  // {max_iter, n_components, scale, tol}.
  ParamMap get_params() const;
  // The same keys, each only with its own kind; never fails.
  PlsParams with_params(const ParamMap& map) const;
  friend bool operator==(const PlsParams&, const PlsParams&) = default;
};

// CCA always scales and has no "scale" key.
struct CcaParams {
  std::int64_t n_components = 2;
  std::int64_t max_iter = 500;
  double tol = 1e-6;

  ParamMap get_params() const;
  CcaParams with_params(const ParamMap& map) const;
  friend bool operator==(const CcaParams&, const CcaParams&) = default;
};

struct FittedPLS {
  Matrix x_weights;   // n_features x n_components
  std::vector<double> y_weights;
  Matrix x_loadings;  // n_features x n_components
  std::vector<double> y_loadings;
  std::vector<double> x_mean;
  std::vector<double> x_std;
  double y_mean = 0.0;
  double y_std = 1.0;
  std::size_t n_iter = 0;
  Matrix x_rotations;  // W pinv(P'W), what prediction applies

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct PlsOptions {
  std::int64_t n_components = 2;
  std::int64_t max_iter = 500;
  bool scale = true;
  double tol = 1e-6;
  bool normalize_scores = false;
  bool canonical_deflation = false;
};

Result<FittedPLS, MlError> fit_pls(MatrixView x, VectorView y, const PlsOptions& options);

struct PlsRegressionFamily {
  using Params = PlsParams;
  using Fitted = FittedPLS;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_pls(x, y, {p.n_components, p.max_iter, p.scale, p.tol, false, false});
  }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Regressor; }
};

struct PlsCanonicalFamily {
  using Params = PlsParams;
  using Fitted = FittedPLS;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_pls(x, y, {p.n_components, p.max_iter, p.scale, p.tol, false, true});
  }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Regressor; }
};

struct CcaFamily {
  using Params = CcaParams;
  using Fitted = FittedPLS;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_pls(x, y, {p.n_components, p.max_iter, true, p.tol, true, true});
  }
  static ParamMap get_params(const Params& p) { return p.get_params(); }
  static Result<Params, MlError> with_params(const Params& p, const ParamMap& map) { return p.with_params(map); }
  static EstimatorKind kind(const Params&) { return EstimatorKind::Regressor; }
};

}  // namespace quorvel::ml::probabilistic
