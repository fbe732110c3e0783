/*
 * Covers the type-erased layer over the decomposition estimators. A name looked up in the
 * registry, with a parameter map, gives an unfitted box; its dyn_fit_transform returns the
 * transformed data together with a fitted box, and that box serves dyn_transform and clone_box.
 * The tests follow this path and check the refusals at each stage by their exact text. The
 * registry is shared by the whole process, so the tests that read it call register_all() first and
 * do not depend on their order.
 */
#include "ml/decomposition/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ml/core/registration.hpp"
#include "ml/decomposition/decomposition.hpp"
#include "ml/registry/register_all.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::decomposition {
namespace {

using ml::testing::matrix_of;

// Keeps the iteration order of the map, so a comparison with a list checks the order of the keys
// as well as their names.
std::vector<std::string> keys_of(const ParamMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Builds an unfitted transformer the way a caller of the registry would, by name and map. It runs
// register_all() on each call, so the tests rely on repeated registration leaving the registry
// usable.
std::unique_ptr<DynTransformer> registered(std::string_view name, const ParamMap& params = {}) {
  register_all();
  const TransformerRegistration* record = transformer_list().find(name);
  EXPECT_NE(record, nullptr) << name;
  auto built = record->constructor(params);
  EXPECT_TRUE(built.ok());
  // The box is held by a unique_ptr, which cannot be copied, so the result is turned into an
  // rvalue before it is unwrapped.
  return std::move(built).value();
}

DataSet dense_set(Matrix m) { return DataSet::dense(std::move(m)).value(); }

// Row 0 holds 1 in column 0 and row 1 holds 2 in column 2. The three columns match the training
// matrices below, so a fitted transformer can refuse this set only for being sparse, not for its
// width.
DataSet sparse_set() {
  return DataSet::sparse(SparseMatrix::create(SparseFormat::Csr, 2, 3, {0, 1, 2}, {0, 2}, {1.0, 2.0}).value())
      .value();
}

constexpr std::string_view kNotFitted = "transformer has not been fitted \u2014 call dyn_fit_transform first";
constexpr std::string_view kSparse = "invalid input: expected dense dataset, got sparse \u2014 call to_dense() first";

// The names are listed in the order the walk should meet them. Only their relative positions are
// compared, so other transformers may stand between them.
TEST(DecompositionRegistry, FourTransformersWalkNewestFirst) {
  register_all();
  const std::vector<std::string_view> names = transformer_list().names();
  std::vector<std::size_t> positions;
  for (std::string_view name : {"Nystroem", "DictionaryLearning", "SparsePCA", "RBFSampler"}) {
    const auto at = std::find(names.begin(), names.end(), name);
    ASSERT_NE(at, names.end()) << name;
    positions.push_back(static_cast<std::size_t>(at - names.begin()));
    // The record advertises no defaults of its own; the values come from the config that the
    // constructor builds out of an empty map.
    EXPECT_TRUE(transformer_list().find(name)->default_params().empty()) << name;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // The other nine are reached only directly.
  for (std::string_view name : {"PCA", "IncrementalPCA", "KernelPCA", "TruncatedSVD", "NMF", "TSNE"}) {
    EXPECT_EQ(transformer_list().find(name), nullptr) << name;
  }
}

TEST(DecompositionRegistry, ConstructorsBuildDefaultsAndApplyTheMap) {
  // release() passes ownership to the raw pointer, which is why this block ends in a delete. The
  // blocks below keep the unique_ptr and only borrow from it, so it has to stay in scope while the
  // cast pointer is used.
  auto* sparse = dynamic_cast<UnfittedTransformer<SparsePCA>*>(registered("SparsePCA").release());
  ASSERT_NE(sparse, nullptr);
  EXPECT_EQ(sparse->config().n_components, 2);
  EXPECT_EQ(sparse->config().alpha, 1.0);
  EXPECT_EQ(sparse->config().max_iter, 1000);
  EXPECT_EQ(sparse->config().tol, 1e-8);
  EXPECT_FALSE(sparse->config().random_state.has_value());
  delete sparse;

  // Only the named key changes; alpha and max_iter must keep their defaults.
  auto built = registered("DictionaryLearning", {{"n_components", ParamValue::integer(5)}});
  const auto* dict = dynamic_cast<const UnfittedTransformer<DictionaryLearning>*>(built.get());
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(dict->config().n_components, 5);
  EXPECT_EQ(dict->config().alpha, 1.0);
  EXPECT_EQ(dict->config().max_iter, 1000);

  auto rbf = registered("RBFSampler");
  const auto* sampler = dynamic_cast<const UnfittedTransformer<RBFSampler>*>(rbf.get());
  ASSERT_NE(sampler, nullptr);
  EXPECT_EQ(sampler->config().gamma, 1.0);
  EXPECT_EQ(sampler->config().n_components, 100);
  auto ny = registered("Nystroem");
  const auto* nystroem = dynamic_cast<const UnfittedTransformer<Nystroem>*>(ny.get());
  ASSERT_NE(nystroem, nullptr);
  // An unset gamma is a state of its own: the value is chosen at fit from the number of columns,
  // so no number can be reported here.
  EXPECT_FALSE(nystroem->config().gamma.has_value());
  EXPECT_EQ(nystroem->config().n_components, 100);
}

// with_params returns a changed copy and leaves its object alone, so the calls on the const base
// do not add up. A value of the wrong kind or an unknown key is passed over without an error.
TEST(DecompositionParams, WithParamsTakesOnlyTheExpectedKind) {
  const RBFSampler base;
  // The integer 2 is not widened to 2.0, so gamma stays at 1.0; the real 2.0 on the next line is
  // taken.
  EXPECT_EQ(base.with_params({{"gamma", ParamValue::integer(2)}}).gamma, 1.0);
  EXPECT_EQ(base.with_params({{"gamma", ParamValue::real(2.0)}}).gamma, 2.0);
  EXPECT_EQ(base.with_params({{"n_components", ParamValue::real(3.0)}}).n_components, 100);
  EXPECT_EQ(base.with_params({{"unknown", ParamValue::integer(3)}}).n_components, 100);

  const Nystroem set = Nystroem().with_params({{"gamma", ParamValue::real(0.5)}});
  ASSERT_TRUE(set.gamma.has_value());
  EXPECT_EQ(*set.gamma, 0.5);
  // Once gamma has a value it is listed, whereas a default Nystroem lists n_components alone.
  EXPECT_EQ(keys_of(set.get_params()), (std::vector<std::string>{"gamma", "n_components"}));
  EXPECT_EQ(set.get_params().at("gamma"), ParamValue::real(0.5));
  // Nothing clears it.
  EXPECT_TRUE(set.with_params({{"gamma", ParamValue::none()}}).gamma.has_value());
}

TEST(DecompositionParams, KeysKindsAndDefaultsOfAllThirteen) {
  using K = ParamValue::Kind;
  struct Case {
    std::string_view member;
    ParamMap params;
    std::vector<std::pair<std::string, ParamValue>> want;
  };
  // Unset optionals are reported in two ways: FastICA and Nystroem leave out n_components and
  // gamma, while LatentDirichletAllocation lists both priors as none. No entry contains
  // random_state, although several of the configs have that field.
  const Case cases[] = {
      {"PCA", PCA().get_params(), {{"n_components", ParamValue::integer(2)}}},
      {"IncrementalPCA",
       IncrementalPCA().get_params(),
       {{"n_components", ParamValue::integer(2)}, {"whiten", ParamValue::boolean(false)}}},
      {"KernelPCA", KernelPCA().get_params(), {{"n_components", ParamValue::integer(2)}}},
      {"TruncatedSVD",
       TruncatedSVD().get_params(),
       {{"n_components", ParamValue::integer(2)},
        {"n_iter", ParamValue::integer(5)},
        {"n_oversamples", ParamValue::integer(10)}}},
      {"FastICA", FastICA().get_params(), {{"max_iter", ParamValue::integer(200)}, {"tol", ParamValue::real(1e-4)}}},
      {"FactorAnalysis",
       FactorAnalysis().get_params(),
       {{"max_iter", ParamValue::integer(1000)},
        {"n_components", ParamValue::integer(2)},
        {"tol", ParamValue::real(0.01)}}},
      {"NMF",
       NMF().get_params(),
       {{"max_iter", ParamValue::integer(200)},
        {"n_components", ParamValue::integer(2)},
        {"tol", ParamValue::real(1e-4)}}},
      {"SparsePCA",
       SparsePCA().get_params(),
       {{"alpha", ParamValue::real(1.0)},
        {"max_iter", ParamValue::integer(1000)},
        {"n_components", ParamValue::integer(2)},
        {"tol", ParamValue::real(1e-8)}}},
      {"DictionaryLearning",
       DictionaryLearning().get_params(),
       {{"alpha", ParamValue::real(1.0)},
        {"max_iter", ParamValue::integer(1000)},
        {"n_components", ParamValue::integer(2)},
        {"tol", ParamValue::real(1e-8)}}},
      {"LatentDirichletAllocation",
       LatentDirichletAllocation().get_params(),
       {{"doc_topic_prior", ParamValue::none()},
        {"learning_decay", ParamValue::real(0.7)},
        {"max_iter", ParamValue::integer(10)},
        {"n_components", ParamValue::integer(10)},
        {"topic_word_prior", ParamValue::none()}}},
      {"TSNE",
       TSNE().get_params(),
       {{"learning_rate", ParamValue::real(200.0)},
        {"n_components", ParamValue::integer(2)},
        {"n_iter", ParamValue::integer(1000)},
        {"perplexity", ParamValue::real(30.0)},
        {"theta", ParamValue::real(0.5)}}},
      {"RBFSampler",
       RBFSampler().get_params(),
       {{"gamma", ParamValue::real(1.0)}, {"n_components", ParamValue::integer(100)}}},
      {"Nystroem", Nystroem().get_params(), {{"n_components", ParamValue::integer(100)}}},
  };
  for (const Case& c : cases) {
    // Comparing the full sequence of pairs makes an extra, missing or misplaced key fail, not just
    // a wrong value.
    std::vector<std::pair<std::string, ParamValue>> got(c.params.begin(), c.params.end());
    EXPECT_EQ(got, c.want) << c.member;
  }
  FastICA ica;
  // Setting the optional count makes the key appear, with the integer kind.
  ica.n_components = 3;
  EXPECT_EQ(ica.get_params().at("n_components").kind(), K::Int);
}

// Slot two is dyn_transform. The empty set and the 2 x 2 one give the same error, so being
// unfitted is reported before anything about the data.
TEST(DecompositionSlots, UnfittedSlotTwoRefusesWhateverX) {
  const DataSet empty = dense_set(Matrix());
  const DataSet some = dense_set(matrix_of({{1, 2}, {3, 4}}));
  for (std::string_view name : {"RBFSampler", "SparsePCA", "DictionaryLearning", "Nystroem"}) {
    auto t = registered(name);
    for (const DataSet* x : {&empty, &some}) {
      auto out = t->dyn_transform(*x);
      ASSERT_FALSE(out.ok()) << name;
      EXPECT_EQ(out.error().kind(), MlError::Kind::NotFitted) << name;
      EXPECT_EQ(out.error().to_string(), kNotFitted) << name;
    }
    // Cloning an unfitted box must give another unfitted one.
    EXPECT_EQ(t->clone_box()->dyn_transform(some).error().to_string(), kNotFitted) << name;
  }
  // PCA is not in the registry, so its box is made by hand.
  EXPECT_EQ(UnfittedTransformer<PCA>().dyn_transform(some).error().to_string(), kNotFitted);
}

// The layout is tested before the estimator sees the data. The constructor accepts a count of -1,
// since registered() expects a successful build, and the range check happens only in the fit.
TEST(DecompositionSlots, DenseRequirementComesFirstThenTheMembersChecks) {
  for (std::string_view name : {"RBFSampler", "SparsePCA", "DictionaryLearning", "Nystroem"}) {
    EXPECT_EQ(registered(name)->dyn_fit_transform(sparse_set(), std::nullopt).error().to_string(), kSparse) << name;
    // A count of -1 through the map is refused at fit, never read as 2^64 - 1.
    auto negative = registered(name, {{"n_components", ParamValue::integer(-1)}})
                        ->dyn_fit_transform(dense_set(matrix_of({{1, 2}, {3, 4}})), std::nullopt);
    ASSERT_FALSE(negative.ok()) << name;
    EXPECT_EQ(negative.error().to_string(), "invalid parameter `n_components`: must be >= 1, got -1") << name;
  }
}

TEST(DecompositionSlots, RegisteredMembersFitAndTheirCopiesOutliveThem) {
  const Matrix train = matrix_of({{1, 2, 0}, {3, 1, 1}, {0, 0, 4}, {2, 5, 1}, {1, 1, 1}});
  struct Case {
    std::string_view name;
    std::size_t cols;
  };
  // The widths follow from the defaults: two components for the first two, 100 random features for
  // RBFSampler whatever the number of rows, and for Nystroem 100 landmarks cut down to the 5
  // training rows.
  for (const Case& c : {Case{"SparsePCA", 2}, Case{"DictionaryLearning", 2}, Case{"RBFSampler", 100},
                        Case{"Nystroem", 5}}) {
    const std::string_view name = c.name;
    auto first = registered(name)->dyn_fit_transform(dense_set(train), std::nullopt);
    ASSERT_TRUE(first.ok()) << name << ": " << first.error().to_string();
    // Taken by value as the reference for the comparisons that follow.
    const Matrix codes = *first->transformed.dense_matrix();
    EXPECT_EQ(codes.rows(), 5u);
    EXPECT_EQ(codes.cols(), c.cols) << name;
    std::unique_ptr<DynTransformer> copy = first->fitted->clone_box();
    // The original goes away before the copy is used, so a clone that merely pointed into it would
    // not survive the calls below.
    first->fitted.reset();
    auto again = copy->dyn_fit_transform(dense_set(train), std::nullopt);
    ASSERT_TRUE(again.ok());
    // Calling dyn_fit_transform on a box that is already fitted must give the same codes bit for
    // bit, as must dyn_transform.
    EXPECT_EQ(*again->transformed.dense_matrix(), codes);
    EXPECT_EQ(*copy->dyn_transform(dense_set(train)).value().dense_matrix(), codes);
    EXPECT_EQ(copy->dyn_transform(dense_set(matrix_of({{1, 2}}))).error().to_string(),
              "dimension mismatch: expected 3 features, got 2 features");
    EXPECT_EQ(copy->dyn_transform(sparse_set()).error().to_string(), kSparse);
  }
}

TEST(DecompositionSlots, FittedPcaProjectsCopiesAndRefusesBadInput) {
  const Matrix train = matrix_of({{1, 2, 0}, {3, 1, 1}, {0, 0, 4}, {2, 5, 1}});
  const UnfittedTransformer<PCA> unfitted(PCA{.n_components = 2, .svd_solver = SvdSolver::Full});
  auto first = unfitted.dyn_fit_transform(dense_set(train), std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  // The expected matrix comes from the typed PCA with the same config and data. Exact equality
  // means that the box adds no arithmetic of its own and that the full solver repeats itself.
  const Matrix want = PCA::transform(PCA::fit(unfitted.config(), train).value(), train).value();
  EXPECT_EQ(*first->transformed.dense_matrix(), want);

  // Slot 1 of the fitted box projects and hands back a copy that outlives it.
  std::unique_ptr<DynTransformer> copy;
  {
    auto again = first->fitted->dyn_fit_transform(dense_set(train), std::nullopt);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again->transformed.dense_matrix(), want);
    copy = std::move(again->fitted);
    // Together with the end of this scope, which destroys the rest of again, this leaves copy as
    // the only fitted box.
    first->fitted.reset();
  }
  EXPECT_EQ(*copy->dyn_transform(dense_set(train)).value().dense_matrix(), want);
  EXPECT_EQ(*copy->clone_box()->dyn_transform(dense_set(train)).value().dense_matrix(), want);

  auto narrow = copy->dyn_transform(dense_set(matrix_of({{1, 2}})));
  ASSERT_FALSE(narrow.ok());
  EXPECT_EQ(narrow.error().to_string(), "dimension mismatch: expected 3 features, got 2 features");
  // A fitted box does not refit itself to two columns; it refuses them. The next check shows that
  // the refusal left the fitted state as it was.
  EXPECT_FALSE(copy->dyn_fit_transform(dense_set(matrix_of({{1, 2}})), std::nullopt).ok());
  EXPECT_EQ(*copy->dyn_transform(dense_set(train)).value().dense_matrix(), want);

  EXPECT_EQ(copy->dyn_transform(sparse_set()).error().to_string(), kSparse);
  EXPECT_EQ(copy->dyn_fit_transform(sparse_set(), std::nullopt).error().to_string(), kSparse);
  EXPECT_EQ(unfitted.dyn_fit_transform(sparse_set(), std::nullopt).error().to_string(), kSparse);
}

// The text depends on the sign: zero gets the bare rule, while a negative count also has its value
// appended. An accepted count comes back as an unsigned number, which is why negatives must be
// stopped here.
TEST(DecompositionFrame, CountsBelowOneAreRefused) {
  EXPECT_EQ(positive_count("batch_size", 0).error().to_string(), "invalid parameter `batch_size`: must be >= 1");
  EXPECT_EQ(positive_count("batch_size", -1).error().to_string(),
            "invalid parameter `batch_size`: must be >= 1, got -1");
  EXPECT_EQ(positive_count("batch_size", 7).value(), 7u);
}

}  // namespace
}  // namespace quorvel::ml::decomposition
