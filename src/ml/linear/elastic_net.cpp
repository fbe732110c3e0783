/*
 * Fits an elastic net by checking the parameters, centring the data, running coordinate descent
 * and recovering the intercept from the column means. A step that fails returns its error at once,
 * so the solver sees only checked parameters.
 */
#include "ml/linear/elastic_net.hpp"

#include <optional>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linalg/solvers.hpp"
#include "ml/linear/numerics.hpp"

namespace quorvel::ml::linear {

Result<FittedElasticNet, MlError> fit_elastic_net(const ElasticNetParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_fit_inputs(x, y));
  QV_TRY(check_param_range("alpha", params.alpha, 0.0));
  QV_TRY(check_param_range("l1_ratio", params.l1_ratio, 0.0, 1.0));
  QV_TRY(check_param_range("tol", params.tol, 0.0));
  QV_TRY_ASSIGN(const auto max_iter, check_count<std::uint64_t>("max_iter", params.max_iter, 0));
  const PreparedColumns problem = prepare_centred_columns(x, y, params.fit_intercept);
  QV_TRY_ASSIGN(linalg::CoordinateDescentResult solved,
                linalg::coordinate_descent(problem.x(), problem.y, max_iter, std::nullopt, params.alpha,
                                           params.l1_ratio, params.tol));
  FittedElasticNet out;
  // This reads solved.coef, so it must come before the move on the next line, which leaves that
  // vector unspecified.
  out.intercept = intercept_from_means(problem, solved.coef, params.fit_intercept);
  out.coef = std::move(solved.coef);
  out.n_iter = solved.n_iter;
  out.n_features = x.cols();
  return out;
}

}  // namespace quorvel::ml::linear
