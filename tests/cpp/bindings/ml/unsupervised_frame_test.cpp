// The unsupervised frame over a fake core, inside the embedded interpreter
// that pending_release_test.cpp starts: an engine error stores nothing and
// poisons nothing; a C++ exception thrown under the state lock (the apply
// and update forms) poisons it, after which every locking call refuses
// while get_params, which takes no lock, still answers; a fit whose core
// throws runs outside the lock and poisons nothing.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "ml/core/estimator.hpp"
#include "ml/unsupervised/unsupervised_frame.hpp"
#include "python_script_test.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace pyml = quorvel::python::ml;
namespace qml = quorvel::ml;

// What the fake core does next, shared by the test and every record.
enum class Behaviour { ok, error, throws };
// The core functions are handed to the frame as template arguments and carry no state of their
// own, so the test steers them through this global. It outlives each test and has to be reset.
Behaviour g_behaviour = Behaviour::ok;

// After a fit, first is x(0, 0) times the scale, and each update adds its row count to it. With x
// full of 4.0 and a scale of 3 a fit gives 12, and an update with 3 rows makes it 15.
struct FakeFitted {
  double first = 0.0;  // x[0, 0] of the fit
  std::vector<std::uint64_t> labels;
};

// The one switch for failures: it throws, returns an error value or succeeds, as the global says.
// The core functions that use it call it before they touch anything, so a failure leaves no
// half-made record.
quorvel::Result<void, qml::MlError> fail_as_told() {
  if (g_behaviour == Behaviour::throws) throw std::runtime_error("fake unwinding");
  if (g_behaviour == Behaviour::error) return quorvel::Err(qml::MlError::invalid_input("fake refusal"));
  return {};
}

struct FakeParams {
  double scale = 2.0;
  static quorvel::Result<FakeFitted, qml::MlError> fit(const FakeParams& p, qml::MatrixView x) {
    // The error is wrapped again because a void result and a FakeFitted result are different
    // types.
    if (auto r = fail_as_told(); !r) return quorvel::Err(r.error());
    FakeFitted f;
    // With no rows there is no x(0, 0) to read, so first is 0.
    f.first = x.rows() > 0 ? x(0, 0) * p.scale : 0.0;
    f.labels.assign(x.rows(), 1);
    return f;
  }
  qml::ParamMap get_params() const { return qml::ParamWriter().real("scale", scale).take(); }
};

quorvel::Result<std::vector<double>, qml::MlError> fake_apply(const FakeFitted& f, qml::MatrixView x) {
  if (auto r = fail_as_told(); !r) return quorvel::Err(r.error());
  return std::vector<double>(x.rows(), f.first);
}

// This step has no failure switch, so when fit_predict fails in these tests the failure comes from
// the fit before it. The integer labels are widened to double for the returned array.
std::vector<double> fake_derive(FakeFitted& f, qml::MatrixView) {
  return std::vector<double>(f.labels.begin(), f.labels.end());
}

// The slot itself is passed by reference, so an update can create the record on an instance that
// was never fitted. The failure check comes first and leaves the slot as it was.
quorvel::Result<void, qml::MlError> fake_update(const FakeParams&, std::unique_ptr<FakeFitted>& slot,
                                                qml::MatrixView x) {
  if (auto r = fail_as_told(); !r) return r;
  if (!slot) slot = std::make_unique<FakeFitted>();
  slot->first += static_cast<double>(x.rows());
  return {};
}

double fake_first(const FakeFitted& f) { return f.first; }

struct FakeClass {
  static constexpr const char* kName = "FakeClusterer";
  using Params = FakeParams;
  using Fitted = FakeFitted;
  using Value = pyml::UnsupervisedValue<Params, Fitted>;
  // Only declared here: the definition needs fake_new and the signature, and fake_new in turn
  // needs this class.
  static frame::ClassSpec spec();
  // The text ends in a comma and a space because the frame puts the fitted state right after it,
  // as in FakeClusterer(scale=3, unfitted).
  static std::string repr_fields(const Params& p) { return "scale=" + pyml::repr_float(p.scale) + ", "; }
};
using PyFake = frame::Class<FakeClass>;

constexpr frame::Param kFakeParams[] = {{"scale", false, "2.0"}};
constexpr frame::Signature kFakeSig{"FakeClusterer.__new__()", kFakeParams, 1};
PyObject* fake_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  pyml::ArgReader<1> r;
  FakeParams p;
  // The checks stop at the first one that fails, and the null return tells the interpreter that an
  // exception is pending.
  if (!r.parse(kFakeSig, args, nargs, kw) || !r.real(0, p.scale).ok()) return nullptr;
  return pyml::new_unsupervised<FakeClass>(type, p);
}

frame::ClassSpec FakeClass::spec() {
  // The tables must be static because the type keeps pointers into them long after this function
  // has returned.
  static PyMethodDef methods[] = {
      pyml::fit_entry<FakeClass>(),
      pyml::fit_derive_entry<FakeClass, pyml::kFitPredictName, &fake_derive>(),
      pyml::apply_entry<FakeClass, pyml::kTransformName, &fake_apply>(),
      pyml::update_entry<FakeClass, pyml::kPartialFitName, &fake_update>(),
      pyml::get_params_entry<FakeClass>(),
      frame::end_of_methods(),
  };
  static PyGetSetDef getsets[] = {
      pyml::attribute_entry<FakeClass, &fake_first>("first_"),
      frame::end_of_getsets(),
  };
  return pyml::unsupervised_spec<FakeClass, &fake_new>(kFakeSig, "A fake.", methods, getsets);
}

// A class whose type cannot be made: a slot id the interpreter does not know.
struct BrokenClass {
  static constexpr const char* kName = "BrokenClusterer";
  using Params = FakeParams;
  using Fitted = FakeFitted;
  using Value = pyml::UnsupervisedValue<Params, Fitted>;
  static frame::ClassSpec spec() {
    static PyType_Slot slots[] = {{9999, nullptr}, {0, nullptr}};
    // Everything but the name and the slots is taken from the working class, so the unknown slot
    // id is the one reason the type cannot be made.
    frame::ClassSpec made = FakeClass::spec();
    made.name = "quorvel.ml.BrokenClusterer";
    made.slots = slots;
    return made;
  }
};

class UnsupervisedFrameTest : public quorvel::python::testing::PythonScriptTest {
 protected:
  UnsupervisedFrameTest()
      : PythonScriptTest("import numpy as np\nx = np.full((3, 2), 4.0)\nbig = np.ones((20000, 2))\n") {}

  void SetUp() override {
    PythonScriptTest::SetUp();
    g_behaviour = Behaviour::ok;
    PyTypeObject* type = PyFake::type();
    ASSERT_NE(type, nullptr) << frame::take_error_text(true);
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "Fake", reinterpret_cast<PyObject*>(type)), 0);
    // A scale of 3 differs from the default 2.0, so a result of 12 and not 8 shows that the
    // argument reached the core.
    frame::Ref m = eval("Fake(3)");
    ASSERT_TRUE(m);
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "m", m.get()), 0);
  }
  void TearDown() override {
    g_behaviour = Behaviour::ok;
    PythonScriptTest::TearDown();
  }

  // The exception's "<type>: <text>" of evaluating `expr`, else its repr.
  std::string outcome(const std::string& expr) {
    frame::Ref r = frame::Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, globals_.get(), globals_.get()));
    return r ? repr(r.get()) : frame::take_error_text(true);
  }
};

TEST_F(UnsupervisedFrameTest, TheFormsStoreReadAndUpdateTheRecord) {
  EXPECT_EQ(outcome("m"), "FakeClusterer(scale=3, unfitted)");
  EXPECT_EQ(outcome("m.transform(x)"), "RuntimeError: FakeClusterer is not fitted yet -- call fit() first");
  EXPECT_EQ(outcome("m.first_"), "RuntimeError: FakeClusterer is not fitted yet");
  EXPECT_EQ(outcome("m.fit(x)"), "None");
  EXPECT_EQ(outcome("m.first_"), "12.0");
  EXPECT_EQ(outcome("m.transform(x).tolist()"), "[12.0, 12.0, 12.0]");
  // fit_predict replaces the stored record: two rows give two labels, and first is again 4 times
  // 3. The update on the next line adds its 3 rows to that 12.
  EXPECT_EQ(outcome("m.fit_predict(x[:2]).tolist()"), "[1.0, 1.0]");
  EXPECT_EQ(outcome("m.partial_fit(x)"), "None");
  EXPECT_EQ(outcome("m.first_"), "15.0");
  EXPECT_EQ(outcome("m"), "FakeClusterer(scale=3, fitted)");
  EXPECT_EQ(outcome("Fake().partial_fit(x)"), "None");  // the core makes the record itself
  EXPECT_EQ(outcome("m.get_params()"), "{'scale': 3.0}");
  EXPECT_EQ(outcome("m.fit(X=x)"), "TypeError: FakeClusterer.fit() got an unexpected keyword argument 'X'");
}

TEST_F(UnsupervisedFrameTest, AnEngineErrorStoresNothingAndPoisonsNothing) {
  EXPECT_EQ(outcome("m.fit(x)"), "None");
  g_behaviour = Behaviour::error;
  for (const char* expr : {"m.fit(x[1:])", "m.fit_predict(x[1:])", "m.transform(x)", "m.partial_fit(x)"}) {
    EXPECT_EQ(outcome(expr), "RuntimeError: invalid input: fake refusal") << expr;
  }
  g_behaviour = Behaviour::ok;
  // Had the refused partial_fit got through, its 3 rows would have made this 15.
  EXPECT_EQ(outcome("m.first_"), "12.0");
  EXPECT_EQ(outcome("m.transform(x[:1]).tolist()"), "[12.0]");
}

TEST_F(UnsupervisedFrameTest, AFitThatThrowsRunsOutsideTheLockAndPoisonsNothing) {
  g_behaviour = Behaviour::throws;
  const std::string first = outcome("m.fit(x)");
  EXPECT_NE(first.find("fake unwinding"), std::string::npos) << first;
  g_behaviour = Behaviour::ok;
  // The same instance is fitted again, which a poisoned lock would refuse.
  EXPECT_EQ(outcome("m.fit(x)"), "None");
  EXPECT_EQ(outcome("m.first_"), "12.0");
}

TEST_F(UnsupervisedFrameTest, AFaultUnderTheLockPoisonsEveryLockingCallButNotGetParams) {
  // A large x runs the core with the interpreter lock released, a small one
  // with it held; the fault poisons alike.
  for (const char* faulting : {"m.transform(x)", "m.partial_fit(x)", "m.transform(big)", "m.partial_fit(big)"}) {
    // Each round needs a new model, because the round before left m poisoned.
    frame::Ref fresh = eval("Fake(3)");
    ASSERT_TRUE(fresh);
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "m", fresh.get()), 0);
    g_behaviour = Behaviour::ok;
    // The model must be fitted while the core still works. Otherwise transform would stop at the
    // unfitted check and never reach the code that throws.
    ASSERT_EQ(outcome("m.fit(x)"), "None");
    g_behaviour = Behaviour::throws;
    const std::string fault = outcome(faulting);
    EXPECT_NE(fault.find("fake unwinding"), std::string::npos) << fault;
    // With the core working again, a refusal below can come only from the poisoned lock.
    g_behaviour = Behaviour::ok;
    const std::string poisoned = "RuntimeError: internal state corrupted (lock poisoned)";
    for (const char* expr :
         {"m.fit(x)", "m.fit_predict(x)", "m.transform(x)", "m.partial_fit(x)", "m.first_", "repr(m)"}) {
      EXPECT_EQ(outcome(expr), poisoned) << faulting << " then " << expr;
    }
    EXPECT_EQ(outcome("m.get_params()"), "{'scale': 3.0}");
  }
}

TEST_F(UnsupervisedFrameTest, ATypeThatCannotBeMadeFailsItsAddStepWithTheClassName) {
  frame::Ref module = frame::Ref::steal(PyModule_New("broken_area"));
  ASSERT_TRUE(module);
  EXPECT_FALSE(frame::add_class<BrokenClass>(module.get()));
  frame::Ref error = frame::take_error();
  ASSERT_TRUE(error);
  // The interpreter's own complaint about the slot is replaced by an error naming the class, and
  // the original is kept as its cause.
  EXPECT_EQ(repr(error.get()), "RuntimeError('An error occurred while initializing class BrokenClusterer')");
  PyObject* cause = PyException_GetCause(error.get());  // new reference
  EXPECT_NE(cause, nullptr);
  // The failed check above does not end the test, so the pointer may still be null here, which
  // Py_XDECREF accepts.
  Py_XDECREF(cause);
  EXPECT_EQ(PyObject_HasAttrString(module.get(), "BrokenClusterer"), 0);
}

}  // namespace
