// One-vs-rest and one-vs-one over a registered classifier and over scripted
// sub-models whose outputs are short, empty, NaN or exactly 0.5.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ml/probabilistic/multiclass/multiclass.hpp"
#include "ml/probabilistic/naive_bayes_estimators.hpp"
#include "ml/probabilistic/adapter.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::probabilistic {
namespace {

using testing::matrix_of;
using V = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives errors and successes one comparable form; a success reads "ok".
template <class R>
std::string error_of(const R& r) {
  return r.ok() ? std::string("ok") : r.error().to_string();
}

// A model that answers every predict with `output`, whatever the rows; its
// estimator records the targets of each fit.
struct Scripted final : DynFittedModel {
  V output;
  Result<std::vector<double>, MlError> predict(MatrixView) const override { return output; }
};
struct ScriptedEstimator final : DynEstimator {
  V output;
  // fit is const, so it records through this pointer. Copies made by clone_box share the same
  // list, which means fits on clones are recorded too, and the list grows until a test clears it.
  std::shared_ptr<std::vector<V>> targets = std::make_shared<std::vector<V>>();
  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView, VectorView y, const FitOptions&) const override {
    V t(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) t[i] = y[i];
    targets->push_back(t);
    // The model takes its own copy of output at fit time, so changing the estimator's output
    // affects later fits only. That is why the tests fit again after each change.
    auto model = std::make_unique<Scripted>();
    model->output = output;
    return std::unique_ptr<DynFittedModel>(std::move(model));
  }
  ParamMap get_params() const override { return {}; }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap&) const override { return clone_box(); }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<ScriptedEstimator>(*this); }
  EstimatorKind kind() const override { return EstimatorKind::Classifier; }
};

TEST(Multiclass, ThreeGroupsThroughGaussianNB) {
  const Matrix x = matrix_of({{0, 0}, {0.2, 0.1}, {5, 5}, {5.1, 4.9}, {10, 0}, {9.9, 0.2}});
  const V y{2, 2, 7, 7, 9, 9};
  const FamilyEstimator<GaussianNBFamily> nb;
  const auto rest = fit_one_vs_rest(nb, x, y).value();
  EXPECT_EQ(rest.classes, (V{2, 7, 9}));
  EXPECT_EQ(rest.predict(x).value(), y);
  EXPECT_EQ(rest.score(x, y).value(), 1.0);
  const auto one = fit_one_vs_one(nb, x, y).value();
  // Three classes make 3 * 2 / 2 = 3 pairs, ordered (2, 7), (2, 9), (7, 9), so index 1 holds 2 and
  // 9.
  ASSERT_EQ(one.pairs.size(), 3u);
  EXPECT_EQ(one.pairs[1].first_class, 2.0);
  EXPECT_EQ(one.pairs[1].second_class, 9.0);
  EXPECT_EQ(one.predict(x).value(), y);
  // The last label is changed to 2 while the model still predicts 9, leaving five of six correct.
  EXPECT_DOUBLE_EQ(one.score(x, V{2, 2, 7, 7, 9, 2}).value(), 5.0 / 6.0);
}

TEST(Multiclass, TargetsPairsAndTieRules) {
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}, {4}});
  const V y{1, 0, 2, 0, 1};
  ScriptedEstimator scripted;
  scripted.output = V(5, 0.5);
  ASSERT_TRUE(fit_one_vs_rest(scripted, x, y).ok());
  // One target vector per class in class order, with 1 marking that class. This check must come
  // before the next fit, which appends three more vectors.
  EXPECT_EQ(*scripted.targets, (std::vector<V>{{0, 1, 0, 1, 0}, {1, 0, 0, 0, 1}, {0, 0, 1, 0, 0}}));
  // Equal scores: the first class.
  EXPECT_EQ(fit_one_vs_rest(scripted, x, y).value().predict(x).value(), V(5, 0.0));

  scripted.targets->clear();
  // One value is enough because one-vs-one asks its sub-models about a single row at a time.
  scripted.output = V{0.5};
  // Target 1 marks the lower class of a pair. Pair (0, 1) leaves out the row labelled 2, so labels
  // 1, 0, 0, 1 become 0, 1, 1, 0.
  const auto one = fit_one_vs_one(scripted, x, y).value();
  // Pairs (0, 1), (0, 2), (1, 2), each on its two classes' rows in order.
  EXPECT_EQ(*scripted.targets, (std::vector<V>{{0, 1, 1, 0}, {1, 0, 1}, {1, 0, 1}}));
  // 0.5 votes for the lower class: 0 gets two votes.
  EXPECT_EQ(one.predict(matrix_of({{7}})).value(), V{0});
  // The votes become 1 for (0, 1), 2 for (0, 2) and 2 for (1, 2).
  scripted.output = V{kNaN};
  // NaN votes for the higher: 2 gets two votes.
  EXPECT_EQ(fit_one_vs_one(scripted, x, y).value().predict(matrix_of({{7}})).value(), V{2});
}

TEST(Multiclass, Refusals) {
  const Matrix x = matrix_of({{0}, {1}, {2}, {3}, {4}});
  ScriptedEstimator scripted;
  scripted.output = V(4, 1.0);
  const std::string too_few = "invalid input: need at least 2 classes for multi-class classification";
  // These labels are also all one class, so the message shows that the length is checked first.
  EXPECT_EQ(error_of(fit_one_vs_rest(scripted, x, V{1, 1, 1, 1})), "dimension mismatch: expected 5 samples, got 4 labels");
  EXPECT_EQ(error_of(fit_one_vs_one(scripted, x, V{1, 1, 1, 1, 1})), too_few);
  EXPECT_EQ(error_of(fit_one_vs_one(scripted, Matrix(0, 1), V{})), too_few);
  EXPECT_EQ(error_of(fit_one_vs_rest(scripted, x, V{0, kNaN, 1, 0, 1})),
            "invalid input: input contains NaN — preprocess with imputation or removal");
  // A sub-model's short or empty output is refused, not read past.
  const V y{0, 1, 2, 0, 1};
  // The fit itself succeeds; the length only comes to light at predict. One-vs-rest expects a
  // value for all five rows, while one-vs-one below expects one.
  EXPECT_EQ(error_of(fit_one_vs_rest(scripted, x, y).value().predict(x)),
            "dimension mismatch: expected 5 samples, got 4 predictions");
  scripted.output = {};
  EXPECT_EQ(error_of(fit_one_vs_one(scripted, x, y).value().predict(x)),
            "dimension mismatch: expected 1 samples, got 0 predictions");
}

}  // namespace
}  // namespace quorvel::ml::probabilistic
