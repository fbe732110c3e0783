// The supervised frame over fake engine tables, inside the embedded
// interpreter that pending_release_test.cpp starts: an engine error leaves
// the instance usable and its model in place, while only a C++ exception
// unwinding through the held state lock poisons it, after which every
// method and __repr__ refuse.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "ml/supervised/linear_regressor_classes.hpp"
#include "ml/supervised/supervised_frame.hpp"
#include "python_script_test.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace pyml = quorvel::python::ml;
namespace qml = quorvel::ml;

// What the fake's fit does.
enum class FitBehaviour { constant, error, throws };

// Answers the same value for each row, so a prediction reveals which fit produced the model: the
// number of rows sets the length and v_ the content.
class ConstantModel final : public qml::DynFittedModel {
 public:
  explicit ConstantModel(double v) : v_(v) {}
  quorvel::Result<std::vector<double>, qml::MlError> predict(qml::MatrixView x) const override {
    return std::vector<double>(x.rows(), v_);
  }

 private:
  double v_;
};

// The behaviour is read through a shared pointer at the time of each fit. A test can therefore
// change it after the estimator has been moved into the Python instance, and clones follow the
// change as well.
class FakeEstimator final : public qml::DynEstimator {
 public:
  explicit FakeEstimator(std::shared_ptr<FitBehaviour> behaviour) : behaviour_(std::move(behaviour)) {}
  quorvel::Result<std::unique_ptr<qml::DynFittedModel>, qml::MlError> fit(qml::MatrixView, qml::VectorView y,
                                                                 const qml::FitOptions&) const override {
    // The two failures take different routes: error comes back as a result value, while throws
    // leaves by exception and unwinds through the caller.
    switch (*behaviour_) {
      case FitBehaviour::error: return quorvel::Err(qml::MlError::invalid_input("fake refusal"));
      case FitBehaviour::throws: throw std::runtime_error("fake unwinding");
      case FitBehaviour::constant: break;
    }
    // The model remembers the first target, so the fixture's y of 7, 1, 2 gives a model that
    // predicts 7.0. An empty y gives 0.0 instead of reading out of range.
    return std::unique_ptr<qml::DynFittedModel>(std::make_unique<ConstantModel>(y.size() > 0 ? y[0] : 0.0));
  }
  qml::ParamMap get_params() const override { return {{"alpha", qml::ParamValue::real(0.5)}}; }
  quorvel::Result<std::unique_ptr<qml::DynEstimator>, qml::MlError> with_params(const qml::ParamMap&) const override {
    return clone_box();
  }
  // The copy shares behaviour_ with the original instead of getting its own.
  std::unique_ptr<qml::DynEstimator> clone_box() const override { return std::make_unique<FakeEstimator>(*this); }
  qml::EstimatorKind kind() const override { return qml::EstimatorKind::Regressor; }

 private:
  std::shared_ptr<FitBehaviour> behaviour_;
};

class SupervisedFrameTest : public quorvel::python::testing::PythonScriptTest {
 protected:
  SupervisedFrameTest()
      : PythonScriptTest("import numpy as np\nx = np.ones((3, 2))\ny = np.array([7.0, 1.0, 2.0])\n") {}

  // The base set-up comes first because it creates globals_, into which m is placed. The dict
  // takes its own reference, so m outlives the local one.
  void SetUp() override {
    PythonScriptTest::SetUp();
    behaviour_ = std::make_shared<FitBehaviour>(FitBehaviour::constant);
    frame::Ref m = frame::Ref::steal(
        pyml::new_supervised(pyml::PyRidge::type(), std::make_unique<FakeEstimator>(behaviour_)));
    ASSERT_TRUE(m) << frame::take_error_text(true);
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "m", m.get()), 0);
  }

  // The exception's "<type>: <text>" of running `stmt`, "<ok>" when none.
  std::string outcome(const std::string& stmt) {
    // Py_eval_input accepts a single expression only, so assignments and other statements would
    // fail as syntax errors.
    frame::Ref r = frame::Ref::steal(PyRun_String(stmt.c_str(), Py_eval_input, globals_.get(), globals_.get()));
    return r ? std::string("<ok>") : frame::take_error_text(true);
  }

  std::shared_ptr<FitBehaviour> behaviour_;
};

TEST_F(SupervisedFrameTest, AnEngineErrorKeepsTheModelAndPoisonsNothing) {
  EXPECT_EQ(outcome("m.fit(x, y)"), "<ok>");
  *behaviour_ = FitBehaviour::error;
  EXPECT_EQ(outcome("m.fit(x, y)"), "RuntimeError: invalid input: fake refusal");
  // The first fit saw y[0] = 7.0 and x has three rows, hence three sevens: the refused second fit
  // did not replace or drop the model.
  EXPECT_EQ(repr(eval("m.predict(x).tolist()").get()), "[7.0, 7.0, 7.0]");
  EXPECT_EQ(repr(eval("m").get()), "Ridge(fitted)");
  EXPECT_EQ(repr(eval("m.get_params()").get()), "{'alpha': 0.5}");
}

TEST_F(SupervisedFrameTest, AnUnwindingFitPoisonsEveryLockingMethod) {
  *behaviour_ = FitBehaviour::throws;
  const std::string first = outcome("m.fit(x, y)");
  // Only the fake's own message is looked for, which leaves the exception type and the surrounding
  // text open.
  EXPECT_NE(first.find("fake unwinding"), std::string::npos) << first;
  const std::string poisoned = "RuntimeError: internal state corrupted (lock poisoned)";
  *behaviour_ = FitBehaviour::constant;
  // The fake would fit normally again by now, so a refusal here can only come from the state the
  // first call left behind. No method, fit included, clears it.
  for (const char* stmt : {"m.fit(x, y)", "m.predict(x)", "m.score(x, y)", "m.get_params()", "repr(m)"}) {
    EXPECT_EQ(outcome(stmt), poisoned) << stmt;
  }
}

}  // namespace
