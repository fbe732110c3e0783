/*
 * Factors a non-negative matrix into row-normalised document-topic and topic-word tables by
 * alternating smoothed matrix products. fit starts from random topics and updates each table from
 * the other for a fixed number of passes; transform repeats just the document half with the stored
 * topics and prior. Both halves go through normalised_product, which relies on the input having
 * been checked for negative values first.
 */
#include "ml/decomposition/lda.hpp"

#include <string>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/frame.hpp"

namespace quorvel::ml::decomposition {
namespace {

// normalize_rows(a · b + prior).
Matrix normalised_product(MatrixView a, MatrixView b, double prior) {
  Matrix m = multiply(a, b);
  // The prior goes in before normalising, so it smooths the shares: (3, 1) with prior 0.5 becomes
  // (3.5, 1.5) and then (0.7, 0.3).
  for (double& v : m.values()) v += prior;
  normalize_rows(m);
  return m;
}

}  // namespace

Result<void, MlError> check_non_negative(MatrixView x, std::string_view name) {
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      // Written as a negated comparison so that a NaN is refused as well; -0.0 passes.
      if (!(x(i, j) >= 0)) {
        return Err(MlError::invalid_input("negative values in " + std::string(name) + " \u2014 this is not supported"));
      }
    }
  }
  return {};
}

void normalize_rows(Matrix& m) {
  for (std::size_t i = 0; i < m.rows(); ++i) {
    double* row = m.values().data() + i * m.cols();
    double sum = -0.0;
    for (std::size_t j = 0; j < m.cols(); ++j) sum += row[j];
    // A row whose sum is zero, negative or NaN is left as it is, which avoids dividing by zero.
    if (!(sum > 0)) continue;
    for (std::size_t j = 0; j < m.cols(); ++j) row[j] /= sum;
  }
}

Result<FittedLatentDirichletAllocation, MlError> LatentDirichletAllocation::fit(const LatentDirichletAllocation& config,
                                                                               MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY(check_non_negative(x, "LDA input (document-term matrix)"));
  QV_TRY_ASSIGN(const std::size_t k, positive_count("n_components", config.n_components));
  QV_TRY_ASSIGN(const std::size_t max_iter, check_count<std::size_t>("max_iter", config.max_iter, 0));
  for (const auto& [name, prior] : {std::pair{"doc_topic_prior", config.doc_topic_prior},
                                    std::pair{"topic_word_prior", config.topic_word_prior}}) {
    if (prior) QV_TRY(check_not_nan(name, *prior));
  }
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  if (n == 0) return Err(MlError::invalid_input("X has 0 samples"));
  QV_TRY(check_dense_size(k, p));
  QV_TRY(check_dense_size(n, k));
  blas_in_fixed_order();
  // An unset prior spreads a total weight of 1 over the topics: 4 topics give 0.25 each.
  const double alpha = config.doc_topic_prior ? *config.doc_topic_prior : 1.0 / static_cast<double>(k);
  const double eta = config.topic_word_prior ? *config.topic_word_prior : 1.0 / static_cast<double>(k);
  MlRng rng = make_rng(config.random_state);
  FittedLatentDirichletAllocation fitted;
  fitted.components = Matrix(k, p);
  // The small addend keeps each starting weight above zero, even for a draw of 0.
  for (double& v : fitted.components.values()) v = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53 + 1e-10;
  normalize_rows(fitted.components);
  fitted.doc_topic = Matrix(n, k);
  for (std::size_t pass = 0; pass < max_iter; ++pass) {
    // The order matters: documents are scored against the current topics, then the topics are
    // rebuilt from those new scores. doc_topic therefore reflects the topics before the last
    // update, and transform on the same rows can differ from it.
    fitted.doc_topic = normalised_product(x, fitted.components.view().transposed(), alpha);
    fitted.components = normalised_product(fitted.doc_topic.view().transposed(), x, eta);
  }
  // The loop has no early stop, so the passes run equal the passes asked for.
  fitted.n_iter = max_iter;
  fitted.n_features = p;
  // transform needs this prior again; the topic-word one is already absorbed into components.
  fitted.doc_topic_prior = alpha;
  return fitted;
}

Result<Matrix, MlError> LatentDirichletAllocation::transform(const FittedLatentDirichletAllocation& fitted,
                                                             MatrixView x) {
  QV_TRY(check_non_negative(x, "LDA transform input"));
  QV_TRY(check_features(fitted.n_features, x.cols()));
  return normalised_product(x, fitted.components.view().transposed(), fitted.doc_topic_prior);
}

ParamMap LatentDirichletAllocation::get_params() const {
  // The priors are written with the unset value when absent.
  return ParamWriter()
      .count("n_components", n_components)
      .count("max_iter", max_iter)
      .real("learning_decay", learning_decay)
      .optional_real("doc_topic_prior", doc_topic_prior)
      .optional_real("topic_word_prior", topic_word_prior)
      .take();
}

}  // namespace quorvel::ml::decomposition
