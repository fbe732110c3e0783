// The tree and ensemble classes inside the embedded interpreter that
// pending_release_test.cpp starts: a table that throws under the state
// lock poisons a tree class's instance while an engine error does not;
// a seeded forest is the same forest on arenas of 1 and 16 threads; and the
// tables behind the classes re-parameterise as the classes say.
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "ml/ensemble/forest_classifier_classes.hpp"
#include "ml/ensemble/tree_ensemble_classes.hpp"
#include "ml/ensemble/tree_tables.hpp"
#include "ml/extract_estimator.hpp"
#include "ml/supervised/supervised_frame.hpp"
#include "python_script_test.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace pyml = quorvel::python::ml;
namespace qml = quorvel::ml;

// Refuses its first fit with an engine error and throws from the next.
class ThrowingTable final : public qml::DynEstimator {
 public:
  // Copying the table copies the shared_ptr, so each clone advances the same count as the table it
  // came from. A count held by value would let a clone made after the refusal and its source drift
  // apart.
  explicit ThrowingTable(std::shared_ptr<int> fits) : fits_(std::move(fits)) {}
  quorvel::Result<std::unique_ptr<qml::DynFittedModel>, qml::MlError> fit(qml::MatrixView, qml::VectorView,
                                                                          const qml::FitOptions&) const override {
    // fit is const, yet it may raise the count because only the pointer is const, not the int
    // behind it. The first call sees 0 and returns an error value. The second sees 1 and gets to
    // the throw below, so one instance shows both kinds of failure in a fixed order.
    if ((*fits_)++ == 0) return quorvel::Err(qml::MlError::invalid_input("refused"));
    throw std::runtime_error("unwound");
  }
  qml::ParamMap get_params() const override { return {}; }
  quorvel::Result<std::unique_ptr<qml::DynEstimator>, qml::MlError> with_params(const qml::ParamMap&) const override {
    // The map is ignored: re-parameterising gives a plain copy that shares the same count.
    return clone_box();
  }
  std::unique_ptr<qml::DynEstimator> clone_box() const override { return std::make_unique<ThrowingTable>(*this); }
  qml::EstimatorKind kind() const override { return qml::EstimatorKind::Regressor; }

 private:
  std::shared_ptr<int> fits_;
};

class TreeEnsembleClassesTest : public quorvel::python::testing::PythonScriptTest {
 protected:
  // The labels are a bool array times 1.0, so they are the floats 0.0 and 1.0 and serve regressors
  // and classifiers alike. The sign depends on a product of two columns, which no single split
  // captures. The grid is drawn after x from the same seeded generator, so predictions are
  // compared on rows the models were not trained on.
  TreeEnsembleClassesTest()
      : PythonScriptTest(
            "import numpy as np\n"
            "rng = np.random.default_rng(4)\n"
            "x = rng.normal(size=(400, 6))\n"
            "y = (x[:, 0] + x[:, 1] * x[:, 2] > 0) * 1.0\n"
            "grid = rng.normal(size=(2000, 6))\n") {}

  void SetUp() override {
    PythonScriptTest::SetUp();
    const std::pair<const char*, PyTypeObject*> classes[] = {
        {"DecisionTreeRegressor", pyml::PyDecisionTreeRegressor::type()},
        {"DecisionTreeClassifier", pyml::PyDecisionTreeClassifier::type()},
        {"RandomForestRegressor", pyml::PyRandomForestRegressor::type()},
        {"RandomForestClassifier", pyml::PyRandomForestClassifier::type()},
        {"ExtraTreesClassifier", pyml::PyExtraTreesClassifier::type()},
        {"BaggingClassifier", pyml::PyBaggingClassifier::type()},
        {"GradientBoostingRegressor", pyml::PyGradientBoostingRegressor::type()},
        {"GradientBoostingClassifier", pyml::PyGradientBoostingClassifier::type()},
        {"DartRegressor", pyml::PyDartRegressor::type()},
        {"HistGradientBoostingRegressor", pyml::PyHistGradientBoostingRegressor::type()},
        {"ExtraTreesRegressor", pyml::PyExtraTreesRegressor::type()},
        {"BaggingRegressor", pyml::PyBaggingRegressor::type()},
        {"AdaBoostRegressor", pyml::PyAdaBoostRegressor::type()},
        {"AdaBoostClassifier", pyml::PyAdaBoostClassifier::type()},
    };
    // A type that could not be made arrives here as null and is reported by bind. The ASSERT
    // inside bind returns from bind alone, so the loop still goes on to the remaining classes.
    for (const auto& [name, type] : classes) bind(name, reinterpret_cast<PyObject*>(type));
  }

  std::string outcome(const std::string& stmt) {
    // Py_eval_input accepts a single expression, not a statement, so callers must pass something
    // like a method call. A null result means a Python error is pending, and its text becomes the
    // outcome.
    frame::Ref r = frame::Ref::steal(PyRun_String(stmt.c_str(), Py_eval_input, globals_.get(), globals_.get()));
    return r ? std::string("<ok>") : frame::take_error_text(true);
  }
  // The dictionary takes its own reference, so the caller still owns the one it passed in. The
  // function must return void because ASSERT macros leave by a bare return.
  void bind(const char* name, PyObject* o) {
    ASSERT_NE(o, nullptr) << frame::take_error_text(true);
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), name, o), 0);
  }

  // `expr` evaluated with the calling thread in an arena of `threads`, so
  // the fits and predictions it runs share out their trees over that many.
  frame::Ref eval_in_arena(const std::string& expr, int threads) {
    // The result is declared outside the lambda because it has to outlive the arena call. execute
    // returns only once the lambda is done, so capturing by reference is sound.
    frame::Ref r;
    // One slot of the arena is reserved for the calling thread by default, so an arena of 1 has no
    // room for workers and the trees are built one after another. An arena of 16 allows up to 15
    // workers beside the caller.
    tbb::task_arena arena(threads);
    arena.execute([&] { r = eval(expr); });
    return r;
  }

  // The parameters of with_params(map) on the table of the instance <expr>
  // makes: the copy extract_estimator hands out, or for a class outside its
  // table the instance's own.
  qml::ParamMap reparameterised(const char* expr, const qml::ParamMap& map) {
    frame::Ref obj = eval(expr);
    std::unique_ptr<qml::DynEstimator> estimator;
    if (obj && (pyml::PyExtraTreesRegressor::check(obj.get()) || pyml::PyBaggingRegressor::check(obj.get()) ||
                pyml::PyAdaBoostRegressor::check(obj.get()) || pyml::PyAdaBoostClassifier::check(obj.get()))) {
      // These four classes are read through their own state instead of extract_estimator. The
      // clone gives the test an estimator it owns, so nothing below touches the one the instance
      // holds.
      estimator = pyml::SupervisedPy::of(obj.get())->value.inner->state.estimator->clone_box();
    } else if (obj) {
      estimator = pyml::extract_estimator(obj.get());
    }
    // If expr failed to evaluate, neither branch ran and the pointer is still null, so this one
    // check reports both a failed construction and a failed extraction.
    EXPECT_TRUE(estimator) << frame::take_error_text(true);
    if (!estimator) return {};
    auto changed = estimator->with_params(map);
    EXPECT_TRUE(changed);
    // The parameters are read from the estimator with_params returned, not from the one it was
    // called on. On failure an empty map comes back, which matches none of the expected maps in
    // the cases, so the case is reported too.
    return changed ? (*changed)->get_params() : qml::ParamMap{};
  }
};

TEST_F(TreeEnsembleClassesTest, OnlyAnUnwindingTablePoisonsTheState) {
  auto fits = std::make_shared<int>(0);
  // The instance has the real regressor type but holds the throwing table, so the calls below go
  // through the class's own methods and locking, and only the engine behind them is fake.
  frame::Ref m = frame::Ref::steal(
      pyml::new_supervised(pyml::PyDecisionTreeRegressor::type(), std::make_unique<ThrowingTable>(fits)));
  bind("m", m.get());
  EXPECT_EQ(outcome("m.fit(x, y)"), "RuntimeError: invalid input: refused");
  // The refused fit left the instance unfitted but usable: score gets as far as the fitted check,
  // which a poisoned lock would have prevented.
  EXPECT_EQ(outcome("m.score(x, y)"), "RuntimeError: Estimator is not fitted yet -- call fit() first");
  EXPECT_EQ(repr(m.get()), "DecisionTreeRegressor(unfitted)");
  // This is the second fit, so the table throws. Only the exception's own text is looked for, and
  // the wording around it is left open.
  EXPECT_NE(outcome("m.fit(x, y)").find("unwound"), std::string::npos);
  // get_params and repr are refused as well, so in this frame they go through the lock like fit
  // and predict do.
  for (const char* stmt : {"m.fit(x, y)", "m.predict(x)", "m.score(x, y)", "m.get_params()", "repr(m)"}) {
    EXPECT_EQ(outcome(stmt), "RuntimeError: internal state corrupted (lock poisoned)") << stmt;
  }
}

TEST_F(TreeEnsembleClassesTest, ASeededForestIsTheSameOnOneThreadAndOnSixteen) {
  for (const char* cls :
       {"RandomForestClassifier", "RandomForestRegressor", "ExtraTreesClassifier", "BaggingClassifier"}) {
    // The list runs construct, fit and fetch as one expression: the walrus names the model, the
    // fit result fills slot 1, and [2] picks the fitted model out.
    const std::string make = std::string("[m := ") + cls + "(n_estimators=40, random_state=11), m.fit(x, y), m][2]";
    frame::Ref one = eval_in_arena(make, 1);
    frame::Ref sixteen = eval_in_arena(make, 16);
    ASSERT_TRUE(one && sixteen);
    bind("one", one.get());
    bind("sixteen", sixteen.get());
    frame::Ref p1 = eval_in_arena("one.predict(grid).tolist()", 1);
    frame::Ref p16 = eval_in_arena("sixteen.predict(grid).tolist()", 16);
    // p1 and p16 differ in the arena of both the fit and the prediction. Running the first forest
    // again on 16 threads changes the prediction's arena alone, so a failure here points at
    // predict and not at fit.
    frame::Ref p1_on16 = eval_in_arena("one.predict(grid).tolist()", 16);
    ASSERT_TRUE(p1 && p16 && p1_on16);
    // The lists are compared element by element with exact float equality, no tolerance. The call
    // gives -1 when the comparison itself raises, so testing for 1 catches that as well as a
    // difference.
    EXPECT_EQ(PyObject_RichCompareBool(p1.get(), p16.get(), Py_EQ), 1) << cls;
    EXPECT_EQ(PyObject_RichCompareBool(p1.get(), p1_on16.get(), Py_EQ), 1) << cls;
  }
  // the record-frame classifier's trees themselves
  frame::Ref a = eval_in_arena("[m := RandomForestClassifier(n_estimators=40, random_state=11), m.fit(x, y), m][2]", 1);
  frame::Ref b =
      eval_in_arena("[m := RandomForestClassifier(n_estimators=40, random_state=11), m.fit(x, y), m][2]", 16);
  ASSERT_TRUE(a && b);
  // Equal predictions on the grid do not prove equal trees, so the fitted records are opened and
  // compared directly.
  const auto& fa = *pyml::PyRandomForestClassifier::of(a.get())->value.inner->fitted;
  const auto& fb = *pyml::PyRandomForestClassifier::of(b.get())->value.inner->fitted;
  ASSERT_EQ(fa.trees.size(), 40u);
  ASSERT_EQ(fb.trees.size(), 40u);
  for (std::size_t i = 0; i < fa.trees.size(); ++i) {
    // Tree i is compared with tree i, so the order of the trees must not depend on which thread
    // finished first.
    EXPECT_EQ(fa.trees[i].feature_indices, fb.trees[i].feature_indices) << i;
    EXPECT_TRUE(fa.trees[i].tree.tree() == fb.trees[i].tree.tree()) << i;
  }
}

TEST_F(TreeEnsembleClassesTest, ExtractedTablesTakeOnlyTheNamesAndKindsTheirClassesHandle) {
  using V = qml::ParamValue;
  // These two keep integer and real values apart. The cases rely on it, since 3 and 3.0 are
  // different kinds to the tables.
  const auto i = [](std::int64_t v) { return V::integer(v); };
  const auto f = [](double v) { return V::real(v); };
  // expected is the whole reported map, compared for equality, so a missing, extra or wrongly
  // typed entry fails the case.
  struct Case {
    const char* make;
    qml::ParamMap map;
    qml::ParamMap expected;
  };
  // A value of the wrong kind, or a name the table does not take, is skipped without an error and
  // the old value stays. DecisionTreeRegressor() given the real 3.0 and 9.0 still reports no depth
  // and a split size of 2. The boosting regressor keeps depth 3 when given 8 but takes the rate
  // 0.5, while its classifier takes depth 8 and keeps 0.1 when given the integer 1. None is a real
  // value for a depth: it clears the 4 in the first case.
  const Case cases[] = {
      {"DecisionTreeRegressor(4)",
       {{"max_depth", V::none()}, {"min_samples_split", i(9)}},
       {{"max_depth", V::none()}, {"min_samples_split", i(9)}}},
      {"DecisionTreeRegressor()",
       {{"max_depth", f(3.0)}, {"min_samples_split", f(9.0)}},
       {{"max_depth", V::none()}, {"min_samples_split", i(2)}}},
      {"DecisionTreeClassifier(min_samples_split=10)",
       {{"max_depth", i(2)}, {"min_samples_split", i(3)}},
       {{"max_depth", i(2)}}},
      {"RandomForestRegressor(max_depth=4)",
       {{"n_estimators", i(7)}, {"max_depth", i(1)}},
       {{"n_estimators", i(7)}, {"oob_score", V::boolean(false)}}},
      {"GradientBoostingRegressor()",
       {{"max_depth", i(8)}, {"learning_rate", f(0.5)}, {"n_estimators", i(4)}},
       {{"learning_rate", f(0.5)}, {"max_depth", i(3)}, {"n_estimators", i(4)}}},
      {"GradientBoostingClassifier()",
       {{"max_depth", i(8)}, {"learning_rate", i(1)}},
       {{"learning_rate", f(0.1)}, {"max_depth", i(8)}, {"n_estimators", i(100)}}},
      {"DartRegressor()",
       {{"max_depth", i(8)}, {"skip_drop", f(0.0)}, {"drop_rate", f(0.3)}},
       {{"drop_rate", f(0.3)},
        {"learning_rate", f(0.1)},
        {"max_depth", i(8)},
        {"n_estimators", i(100)},
        {"skip_drop", f(0.0)}}},
      {"HistGradientBoostingRegressor()",
       {{"max_depth", i(2)}, {"max_iter", i(5)}, {"max_bins", i(64)}},
       {{"learning_rate", f(0.1)}, {"max_bins", i(64)}, {"max_iter", i(5)}}},
      {"ExtraTreesRegressor()", {{"max_depth", i(3)}, {"n_estimators", f(5.0)}}, {{"n_estimators", i(100)}}},
      {"BaggingRegressor()",
       {{"max_samples", f(0.5)}, {"n_estimators", i(4)}},
       {{"max_features", f(1.0)}, {"max_samples", f(1.0)}, {"n_estimators", i(4)}}},
      {"AdaBoostRegressor()",
       {{"learning_rate", f(0.5)}, {"n_estimators", i(9)}},
       {{"learning_rate", f(1.0)}, {"n_estimators", i(9)}}},
      {"AdaBoostClassifier()", {{"learning_rate", f(0.5)}}, {{"learning_rate", f(0.5)}, {"n_estimators", i(50)}}},
  };
  for (const Case& c : cases) EXPECT_EQ(reparameterised(c.make, c.map), c.expected) << c.make;
  // The record behind the classifier keeps its split size, reported or not.
  frame::Ref obj = eval("DecisionTreeClassifier(min_samples_split=10)");
  auto estimator = pyml::extract_estimator(obj.get());
  ASSERT_TRUE(estimator);
  auto changed = estimator->with_params({{"min_samples_split", i(3)}});
  ASSERT_TRUE(changed);
  // The split size is absent from this table's get_params, so the only way to see it is to cast
  // down to the concrete table and read its record.
  const auto* table = dynamic_cast<const pyml::tables::DecisionTreeClassifierTable*>(changed->get());
  ASSERT_NE(table, nullptr);
  // The integer 3 was offered and skipped, so the 10 from the constructor is still there.
  EXPECT_EQ(table->params().min_samples_split, 10);
  // A bin count past 8 bits is kept as given and refused by the fit, never
  // cut to its low byte (300 would fit with 44 bins).
  frame::Ref hist = eval("HistGradientBoostingRegressor()");
  // The extracted estimator is a temporary that dies at the end of this statement, while the
  // re-parameterised one is owned by the result and lives on.
  auto bins = pyml::extract_estimator(hist.get())->with_params({{"max_bins", i(300)}});
  ASSERT_TRUE(bins);
  EXPECT_EQ((*bins)->get_params().at("max_bins"), i(300));
  qml::Matrix x(30, 2);
  std::vector<double> y(30);
  // The target equals the row number and so does the first feature, which leaves the bin count as
  // the setting under test.
  for (std::size_t r = 0; r < 30; ++r) x(r, 0) = y[r] = static_cast<double>(r);
  auto refused = (*bins)->fit(x, y, qml::FitOptions{});
  // This has to stop the test, because the error may be read only from a result that failed.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("max_bins"), std::string::npos) << refused.error().to_string();
}

}  // namespace
