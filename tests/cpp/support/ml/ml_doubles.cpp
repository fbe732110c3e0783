/*
 * Implements the fitting and predicting side of three doubles: a scaler, a mean predictor and a
 * transformer that fails. Fitting is const, so the fitted state goes into a new object that the
 * caller receives, and the object that was asked to fit stays as it was. Copies share their fit
 * counter through a shared pointer, so fits made through clones add up in one place. Width checks
 * compare against the column count seen at fit time.
 */
#include "support/ml/ml_doubles.hpp"

#include <string>
#include <thread>
#include <vector>

namespace quorvel::ml::testing {

Result<DataSet, MlError> ScalingTransformer::scaled(const DataSet& x) const {
  QV_TRY_ASSIGN(DataSet dense, x.to_dense());
  Matrix m = *dense.dense_matrix();
  for (double& v : m.values()) v *= options_.factor;
  if (!options_.sparse_output) return DataSet::dense(std::move(m));
  // Row i owns the entries from indptr[i] up to indptr[i + 1]. Scaled rows {0, 4}, {0, 0}, {6, 0}
  // give indptr 0, 1, 1, 2, indices 1, 0 and values 4, 6.
  std::vector<std::size_t> indptr{0};
  std::vector<std::size_t> indices;
  std::vector<double> values;
  for (std::size_t i = 0; i < m.rows(); ++i) {
    for (std::size_t j = 0; j < m.cols(); ++j) {
      // Tested after scaling, so a factor of zero stores no entries.
      if (m(i, j) != 0.0) {
        indices.push_back(j);
        values.push_back(m(i, j));
      }
    }
    // Pushed for empty rows too, which keeps indptr at rows + 1 entries.
    indptr.push_back(values.size());
  }
  QV_TRY_ASSIGN(SparseMatrix s, SparseMatrix::create(SparseFormat::Csr, m.rows(), m.cols(), std::move(indptr),
                                                     std::move(indices), std::move(values)));
  return DataSet::sparse(std::move(s));
}

Result<FitTransformResult, MlError> ScalingTransformer::dyn_fit_transform(const DataSet& x,
                                                                          std::optional<VectorView>) const {
  // The counter is optional here and may be null; a fit is counted even if scaling then fails.
  if (options_.fits) ++*options_.fits;
  auto fitted = std::make_unique<ScalingTransformer>(*this);
  // Set on the copy alone, so dyn_transform on the original still answers not fitted unless it was
  // fitted before.
  fitted->fitted_cols_ = x.cols();
  QV_TRY_ASSIGN(DataSet out, scaled(x));
  return FitTransformResult{std::move(fitted), std::move(out)};
}

Result<DataSet, MlError> ScalingTransformer::dyn_transform(const DataSet& x) const {
  if (!fitted_cols_) return Err(MlError::not_fitted_text("transformer has not been fitted — call dyn_fit_transform first"));
  if (x.cols() != *fitted_cols_) {
    return Err(MlError::dimension_mismatch(std::to_string(*fitted_cols_) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  return scaled(x);
}

namespace {

class MeanModel final : public DynFittedModel {
 public:
  MeanModel(double mean, std::size_t cols) : mean_(mean), cols_(cols) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    if (x.cols() != cols_) {
      return Err(MlError::dimension_mismatch(std::to_string(cols_) + " features",
                                             std::to_string(x.cols()) + " features"));
    }
    return std::vector<double>(x.rows(), mean_);
  }

 private:
  double mean_;
  std::size_t cols_;
};

}  // namespace

Result<std::unique_ptr<DynFittedModel>, MlError> MeanEstimator::fit(MatrixView x, VectorView y,
                                                                    const FitOptions&) const {
  // Counted before the checks, so a rejected fit shows up too.
  ++*fits_;
  // An empty y is refused even when x has no rows, since the mean below divides by its size.
  // Targets 1, 2, 6 give 3.
  if (y.size() != x.rows() || y.empty()) {
    return Err(MlError::dimension_mismatch(std::to_string(x.rows()) + " samples", std::to_string(y.size()) + " samples"));
  }
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) sum += y[i];
  return std::unique_ptr<DynFittedModel>(std::make_unique<MeanModel>(sum / static_cast<double>(y.size()), x.cols()));
}

Result<FitTransformResult, MlError> FailingTransformer::dyn_fit_transform(const DataSet&,
                                                                          std::optional<VectorView>) const {
  ++*fits_;
  // Blocks the calling thread; the count has already gone up, so a test can see that the fit began
  // while it sleeps.
  if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
  return Err(error_);
}

Result<DataSet, MlError> FailingTransformer::dyn_transform(const DataSet&) const { return Err(error_); }

}  // namespace quorvel::ml::testing
