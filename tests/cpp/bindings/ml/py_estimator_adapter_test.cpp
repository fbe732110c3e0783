// The fit bridge for Python estimators, inside the embedded interpreter that
// pending_release_test.cpp starts for this binary (its main thread holds the
// lock between tests): extraction through the registry, fit and predict
// through Python objects, their failures as engine errors with no Python
// error left behind, parameters read and set, clones fitting copies, calls
// from threads without the lock, and a Python model served by the inference
// server while it is replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.hpp"
#include "ml/core/matrix.hpp"
#include "ml/engine/inference/inference_server.hpp"
#include "ml/estimator_registry.hpp"
#include "ml/extract_estimator.hpp"
#include "ml/inference_calls.hpp"
#include "ml/py_estimator_adapter.hpp"
#include "python_script_test.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace pyml = quorvel::python::ml;
using quorvel::ml::DynEstimator;
using quorvel::ml::DynFittedModel;
using quorvel::ml::FitOptions;
using quorvel::ml::Matrix;
using quorvel::ml::MatrixView;
using quorvel::ml::MlError;
using quorvel::ml::ParamMap;
using quorvel::ml::ParamValue;
using quorvel::ml::VectorView;
using quorvel::ml::engine::InferenceConfig;
using quorvel::ml::engine::InferenceServer;
using namespace std::chrono_literals;

// The script that defines the estimators for these tests, each class showing the bridge one
// behaviour. Predicts supplies a working predict, so that classes built on it can fail in fit
// alone. NotRegistered and Nameless are both left out of the registered list; the second is still
// accepted through its base Mean.
constexpr const char* kEstimators = R"(
import numpy as np

class Mean:
    """Predicts the mean of y; remembers what fit and predict were given."""
    def fit(self, X, y):
        self.seen = (X.shape, X.dtype.name, X.flags['C_CONTIGUOUS'], X.tolist(), y.shape, y.tolist())
        self.mean = float(y.mean())
        self.predicted = 0
        return self
    def predict(self, X):
        self.predicted += 1
        return np.full(X.shape[0], self.mean + X[:, 0])

class Predicts:
    def predict(self, X):
        return X[:, 0]

class Est(Predicts):
    def fit(self, X, y):
        return None

class Raiser(Predicts):
    def fit(self, X, y):
        raise ValueError("bad")

class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("str() fails too")

class RaisesUnprintable(Predicts):
    def fit(self, X, y):
        raise Unprintable()

class GivesPlainObject(Predicts):
    def fit(self, X, y):
        return object()

class Guarded:
    def __getattribute__(self, name):
        if name == "predict":
            raise RuntimeError("no looking")
        return object.__getattribute__(self, name)

class GivesGuarded(Predicts):
    def fit(self, X, y):
        return Guarded()

class Wrong:
    """predict gives what `kind` names instead of a float64 vector."""
    def __init__(self, kind):
        self.kind = kind
    def fit(self, X, y):
        return self
    def predict(self, X):
        if self.kind == "raise":
            raise KeyError("missing column")
        if self.kind == "list":
            return [0.0] * len(X)
        if self.kind == "int64":
            return np.zeros(len(X), dtype=np.int64)
        if self.kind == "2d":
            return np.zeros((len(X), 1))
        if self.kind == "short":
            return np.zeros(len(X) - 1)
        return np.arange(2 * len(X), dtype=np.float64)[::2]  # strided, fine

class Const:
    def __init__(self, k):
        self.k = float(k)
    def fit(self, X, y):
        return self
    def predict(self, X):
        return np.full(X.shape[0], self.k)

class Params:
    """get_params answers `answer`; no set_params."""
    def __init__(self, answer):
        self.answer = answer
        self.alpha = 1.0
    def get_params(self):
        if isinstance(self.answer, Exception):
            raise self.answer
        return self.answer
    def fit(self, X, y):
        return self
    def predict(self, X):
        return np.full(X.shape[0], self.alpha)

class Settable(Params):
    """set_params records its keywords and answers `returns`."""
    def set_params(self, **kw):
        self.set_with = kw
        if self.returns == "raise":
            raise ValueError("no such parameter")
        return self if self.returns == "self" else None

class Frozen:
    __slots__ = ("alpha",)
    def __init__(self, answer):
        self.alpha = 1.0
    def fit(self, X, y):
        return self
    def predict(self, X):
        return np.full(X.shape[0], self.alpha)

class Both(Mean):
    def transform(self, X):
        return X

class NotRegistered:
    def fit(self, X, y):
        return self
    def predict(self, X):
        return X[:, 0]

class Nameless(Mean):
    pass
Nameless.__name__ = ""

registered = [Mean, Est, Raiser, RaisesUnprintable, GivesPlainObject, GivesGuarded, Wrong, Const, Params,
              Settable, Frozen, Both]
)";

using quorvel::python::testing::error_text;

// Registers the script's classes before each test and removes them afterwards, so the registry,
// which lives outside the fixture, does not keep one test's classes for the next. Tests obtain
// adapters through estimator or extract_estimator, the same path that checks registration.
class PyEstimatorAdapterTest : public quorvel::python::testing::PythonScriptTest {
 protected:
  PyEstimatorAdapterTest() : PythonScriptTest(kEstimators) {}

  void SetUp() override {
    PythonScriptTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so this check is what
    // stops the registration from running without a script.
    if (HasFatalFailure()) return;
    frame::Ref classes = eval("registered");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(classes.get()); ++i) {
      call_registry("register_py_estimator", PyList_GET_ITEM(classes.get(), i));
    }
  }
  void TearDown() override {
    frame::Ref classes = eval("registered");
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(classes.get()); ++i) {
      call_registry("unregister_py_estimator", PyList_GET_ITEM(classes.get(), i));
    }
    PythonScriptTest::TearDown();
  }

  // The registry's module function `name` called with `cls`.
  frame::Ref call_registry(const char* name, PyObject* cls) {
    // Wraps the C function in a callable with no self and no module, which lets the test call it
    // as Python would without importing an extension. A null fn skips the call and fails below
    // with the pending error's text.
    frame::Ref fn = frame::Ref::steal(PyCFunction_NewEx(pyml::estimator_registry_function(name), nullptr, nullptr));
    frame::Ref r = frame::Ref::steal(fn ? PyObject_CallOneArg(fn.get(), cls) : nullptr);
    EXPECT_TRUE(r) << frame::take_error_text(true);
    return r;
  }

  // obj goes away on return, so from then on the Python object lives on through the adapter. A
  // refused object gives a null pointer.
  std::unique_ptr<DynEstimator> estimator(const std::string& expr) {
    frame::Ref obj = eval(expr);
    return pyml::extract_estimator(obj.get());
  }

  // The rows are (1,10), (2,20), (3,30) and the mean of y_ is 9 / 3 = 3, so Mean, which adds the
  // first column to the mean, predicts 4, 5, 6.
  const Matrix x_ = *Matrix::from_values(3, 2, {1, 10, 2, 20, 3, 30});
  const std::vector<double> y_{1.0, 2.0, 6.0};
};

TEST_F(PyEstimatorAdapterTest, FitCopiesTheInputsAndPredictsThroughTheReturnedObject) {
  frame::Ref mean = eval("Mean()");
  auto adapter = pyml::extract_estimator(mean.get());
  EXPECT_EQ(static_cast<pyml::PyEstimatorAdapter&>(*adapter).name(), "Mean");
  // X given as a transposed view: Python sees its logical rows, C-ordered.
  const Matrix xt = *Matrix::from_values(2, 3, {1, 2, 3, 10, 20, 30});
  // The transposed 2 by 3 matrix equals x_ but runs down the columns in memory; the C_CONTIGUOUS
  // flag recorded by fit shows that Python received a row-ordered copy. The weights are accepted
  // though Mean.fit has no parameter for them.
  auto fitted = adapter->fit(xt.view().transposed(), VectorView(y_), FitOptions{.sample_weight = {{1, 1, 1}}});
  ASSERT_TRUE(fitted) << error_text(fitted);
  frame::Ref seen = frame::Ref::steal(PyObject_GetAttrString(mean.get(), "seen"));
  EXPECT_EQ(repr(seen.get()),
            "((3, 2), 'float64', True, [[1.0, 10.0], [2.0, 20.0], [3.0, 30.0]], (3,), [1.0, 2.0, 6.0])");
  // fit returned self: the fitted model predicts through that same object.
  EXPECT_EQ(static_cast<pyml::PyFittedModel&>(**fitted).fitted(), mean.get());
  auto predicted = (*fitted)->predict(x_);
  ASSERT_TRUE(predicted) << error_text(predicted);
  EXPECT_EQ(*predicted, (std::vector<double>{4, 5, 6}));
  // fit sets this counter to 0 and each Python predict adds one, so 1 means a single call per
  // prediction.
  frame::Ref count = frame::Ref::steal(PyObject_GetAttrString(mean.get(), "predicted"));
  EXPECT_EQ(PyLong_AsLong(count.get()), 1);
  EXPECT_EQ(adapter->kind(), quorvel::ml::EstimatorKind::Regressor);
  EXPECT_FALSE(static_cast<pyml::PyEstimatorAdapter&>(*adapter).has_transform());
  EXPECT_TRUE(static_cast<pyml::PyEstimatorAdapter&>(*estimator("Both()")).has_transform());
}

// Clones are fitted side by side (one-vs-rest classes, search candidates,
// folds): each fits a deep copy, so neither the object nor another clone's
// fitted model changes.
TEST_F(PyEstimatorAdapterTest, ClonesFitDeepCopiesAndLeaveTheObjectAsItWas) {
  frame::Ref mean = eval("Mean()");
  auto adapter = pyml::extract_estimator(mean.get());
  auto first = adapter->clone_box();
  auto second = first->clone_box();
  // Cloning copies no Python object: the clone refers to the same one, and the deep copy waits
  // until fit.
  EXPECT_EQ(static_cast<pyml::PyEstimatorAdapter&>(*first).estimator(), mean.get());
  // The mean is 10, so the second clone must predict 11, 12, 13, while the first keeps 4, 5, 6.
  const std::vector<double> y2{10, 10, 10};
  auto f1 = first->fit(x_, VectorView(y_), FitOptions{});
  auto f2 = second->fit(x_, VectorView(y2), FitOptions{});
  ASSERT_TRUE(f1 && f2) << error_text(f1) << error_text(f2);
  EXPECT_NE(static_cast<pyml::PyFittedModel&>(**f1).fitted(), mean.get());
  EXPECT_NE(static_cast<pyml::PyFittedModel&>(**f1).fitted(), static_cast<pyml::PyFittedModel&>(**f2).fitted());
  EXPECT_EQ(*(*f1)->predict(x_), (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(*(*f2)->predict(x_), (std::vector<double>{11, 12, 13}));
  // Mean.fit stores mean on the object it runs on, so its absence shows the original was not
  // fitted.
  EXPECT_FALSE(PyObject_HasAttrString(mean.get(), "mean"));
  // A copy that cannot be made is the fit's error.
  frame::Ref locked = eval("Mean()");
  // A thread lock cannot be pickled, which is what deepcopy falls back on. clone_box itself still
  // succeeds, since the copy is not made until fit.
  frame::Ref lock = eval("__import__('threading').Lock()");
  ASSERT_EQ(PyObject_SetAttrString(locked.get(), "lock", lock.get()), 0);
  auto clone = pyml::extract_estimator(locked.get())->clone_box();
  EXPECT_EQ(error_text(clone->fit(x_, VectorView(y_), FitOptions{})),
            "invalid input: Mean: copy.deepcopy failed: TypeError: cannot pickle '_thread.lock' object");
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(PyEstimatorAdapterTest, ExtractionTakesRegisteredPredictorsOnly) {
  struct Case {
    const char* object;
    const char* name;  // in the TypeError, or nullptr when taken
  };
  // "Mean" is the class rather than an instance, so its type is type and it is refused under that
  // name.
  const Case cases[] = {
      {"Mean()", nullptr},
      {"type('Sub', (Mean,), {})()", nullptr},  // a subclass, through __mro__
      {"Nameless()", nullptr},
      {"NotRegistered()", "NotRegistered"},
      {"3", "int"},
      {"Mean", "type"},
  };
  for (const Case& c : cases) {
    frame::Ref obj = eval(c.object);
    auto est = pyml::extract_estimator(obj.get());
    if (c.name == nullptr) {
      EXPECT_TRUE(est) << c.object << frame::take_error_text(true);
      continue;
    }
    EXPECT_FALSE(est) << c.object;
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError)) << c.object;
    const std::string n = c.name;
    EXPECT_EQ(frame::take_error_text(false),
              "Pipeline final estimator must be a built-in supervised estimator or a class registered via "
              "`quorvel.ml.register_estimator`. Got '" + n + "'. Register a custom class with: "
              "`quorvel.ml.register_estimator(" + n + ")` \u2014 the class must define fit(self, X, y) and "
              "predict(self, X).")
        << c.object;
  }
  frame::Ref nameless = eval("Nameless()");
  EXPECT_EQ(static_cast<pyml::PyEstimatorAdapter&>(*pyml::extract_estimator(nameless.get())).name(), "<custom>");
}

TEST_F(PyEstimatorAdapterTest, GetParamsConvertsWhatItCanAndNeverFails) {
  using V = ParamValue;
  struct Case {
    const char* answer;
    ParamMap want;
  };
  // A Python bool is also an int, so it must be told apart to stay a boolean. 2**70 does not fit
  // 64 bits and becomes the double 1180591620717411303424.0, which is exact. The list under
  // weights is dropped alone, whereas a key that is not a string empties the whole map, 'a'
  // included.
  const Case cases[] = {
      {"{'alpha': 0.5, 'fit_intercept': True, 'n': 3, 'solver': 'lbfgs', 'cb': None, 'weights': [1, 2]}",
       {{"alpha", V::real(0.5)}, {"fit_intercept", V::boolean(true)}, {"n", V::integer(3)},
        {"solver", V::text("lbfgs")}, {"cb", V::none()}}},
      {"{'flag': np.bool_(False), 'big': 2**70, 'f32': np.float32(0.25), 'i': np.int64(-4)}",
       {{"flag", V::boolean(false)}, {"big", V::real(1180591620717411303424.0)}, {"f32", V::real(0.25)},
        {"i", V::integer(-4)}}},
      {"{'a': 1, 2: 'b'}", {}},
      {"[('a', 1)]", {}},
      {"ValueError('no params')", {}},
  };
  for (const Case& c : cases) {
    auto est = estimator(std::string("Params(") + c.answer + ")");
    EXPECT_EQ(est->get_params(), c.want) << c.answer;
    EXPECT_EQ(PyErr_Occurred(), nullptr) << c.answer;
  }
  EXPECT_EQ(estimator("Mean()")->get_params(), ParamMap{});
}

TEST_F(PyEstimatorAdapterTest, WithParamsSetsThroughSetParamsOrOnAShallowCopy) {
  using V = ParamValue;
  const ParamMap params{{"alpha", V::real(2.5)}, {"deep", V::boolean(true)}, {"k", V::integer(7)},
                        {"name", V::text("x")}, {"cb", V::none()}};
  // No set_params: attributes on copy.copy, the old object untouched.
  frame::Ref plain = eval("Params({})");
  auto adapter = pyml::extract_estimator(plain.get());
  auto changed = adapter->with_params(params);
  ASSERT_TRUE(changed) << error_text(changed);
  PyObject* copy = static_cast<pyml::PyEstimatorAdapter&>(**changed).estimator();
  EXPECT_NE(copy, plain.get());
  EXPECT_EQ(repr(frame::Ref::steal(PyObject_GetAttrString(plain.get(), "alpha")).get()), "1.0");
  frame::Ref attrs = frame::Ref::steal(PyRun_String("lambda o: (o.alpha, o.deep, o.k, o.name, o.cb)", Py_eval_input,
                                                    globals_.get(), globals_.get()));
  EXPECT_EQ(repr(frame::Ref::steal(PyObject_CallOneArg(attrs.get(), copy)).get()), "(2.5, True, 7, 'x', None)");
  EXPECT_EQ(static_cast<pyml::PyEstimatorAdapter&>(**changed).name(), "Params");
  // set_params returning self: both adapters share the changed object.
  frame::Ref settable = eval("Settable({})");
  // set_params reads returns to choose its answer; the class does not define the attribute, so it
  // must be set before with_params is called.
  ASSERT_EQ(PyObject_SetAttrString(settable.get(), "returns", eval("'self'").get()), 0);
  auto shared = pyml::extract_estimator(settable.get())->with_params(params);
  ASSERT_TRUE(shared) << error_text(shared);
  EXPECT_EQ(static_cast<pyml::PyEstimatorAdapter&>(**shared).estimator(), settable.get());
  // The keywords arrive in name order, cb second, because ParamMap iterates that way; the order in
  // which params was written is lost.
  EXPECT_EQ(repr(frame::Ref::steal(PyObject_GetAttrString(settable.get(), "set_with")).get()),
            "{'alpha': 2.5, 'cb': None, 'deep': True, 'k': 7, 'name': 'x'}");
  // A name is passed whole, a NUL in it included.
  ASSERT_TRUE(pyml::extract_estimator(settable.get())->with_params({{std::string("a\0b", 3), V::integer(1)}}));
  // The explicit length 3 keeps the whole name; built from the literal alone, the string would end
  // at the NUL and be just a.
  EXPECT_EQ(repr(frame::Ref::steal(PyObject_GetAttrString(settable.get(), "set_with")).get()), "{'a\\x00b': 1}");
  // set_params returning None: the adapter holds None, and its fit fails.
  ASSERT_EQ(PyObject_SetAttrString(settable.get(), "returns", eval("'none'").get()), 0);
  auto holds_none = pyml::extract_estimator(settable.get())->with_params(params);
  ASSERT_TRUE(holds_none) << error_text(holds_none);
  // What set_params returned is taken without a check, so None shows up at fit. The adapter keeps
  // the name Settable, which is why the message speaks of Settable.fit().
  EXPECT_EQ(static_cast<pyml::PyEstimatorAdapter&>(**holds_none).estimator(), Py_None);
  EXPECT_EQ(error_text((*holds_none)->fit(x_, VectorView(y_), FitOptions{})),
            "invalid input: Settable.fit() raised: 'NoneType' object has no attribute 'fit'");
  // Failures.
  ASSERT_EQ(PyObject_SetAttrString(settable.get(), "returns", eval("'raise'").get()), 0);
  EXPECT_EQ(error_text(pyml::extract_estimator(settable.get())->with_params(params)),
            "invalid input: set_params raised: no such parameter");
  // Frozen has a slot for alpha and no other attribute. Entries are set in name order, so alpha
  // succeeds on the copy and cb, the second, is the one reported.
  frame::Ref frozen = eval("Frozen({})");
  EXPECT_EQ(error_text(pyml::extract_estimator(frozen.get())->with_params(params)),
            "invalid input: setattr cb: AttributeError: 'Frozen' object has no attribute 'cb'");
  EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(PyEstimatorAdapterTest, FitFailuresBecomeInvalidInputWithNoPythonErrorLeft) {
  struct Case {
    const char* estimator;
    const char* want;
  };
  // Est's own predict does not help, because fit returned None and the result is what gets
  // checked. Guarded raises RuntimeError while predict is being looked up; that counts as having
  // no predict, and the error is dropped. When str() of an exception fails as well, fixed text
  // stands in for it.
  const Case cases[] = {
      {"Est()", "invalid input: Est.fit() must return an object with a predict() method (sklearn returns self)"},
      {"Raiser()", "invalid input: Raiser.fit() raised: bad"},
      {"RaisesUnprintable()", "invalid input: RaisesUnprintable.fit() raised: <exception str() failed>"},
      {"GivesPlainObject()",
       "invalid input: GivesPlainObject.fit() must return an object with a predict() method (sklearn returns self)"},
      {"GivesGuarded()",
       "invalid input: GivesGuarded.fit() must return an object with a predict() method (sklearn returns self)"},
  };
  for (const Case& c : cases) {
    auto fitted = estimator(c.estimator)->fit(x_, VectorView(y_), FitOptions{});
    EXPECT_EQ(error_text(fitted), c.want) << c.estimator;
    EXPECT_EQ(PyErr_Occurred(), nullptr) << c.estimator;
  }
}

TEST_F(PyEstimatorAdapterTest, PredictDemandsOneFloat64ValuePerRow) {
  struct Case {
    const char* kind;
    const char* want;
  };
  // str() of a KeyError is the repr of its key, hence the inner quotes. The 2d case is 3 by 1 and
  // is refused rather than flattened. The strided case is arange(6)[::2], or 0, 2, 4; a reader
  // that ignored the stride would return 0, 1, 2.
  const Case cases[] = {
      {"raise", "invalid input: Wrong.predict() raised: 'missing column'"},
      {"list", "<ok>"},   // converted through numpy.asarray
      {"int64", "<ok>"},  // converted through astype
      {"2d", "invalid input: Wrong.predict() must return a 1-D numpy.ndarray (n_samples,) of float64: expected 1-D "
             "array"},
      {"short", "invalid input: Wrong.predict() must return a 1-D numpy.ndarray (n_samples,) of float64: got 2 "
                "values for 3 rows"},
      {"strided", "<ok>"},
  };
  for (const Case& c : cases) {
    auto fitted = estimator(std::string("Wrong('") + c.kind + "')")->fit(x_, VectorView(y_), FitOptions{});
    ASSERT_TRUE(fitted) << error_text(fitted);
    auto predicted = (*fitted)->predict(x_);
    EXPECT_EQ(error_text(predicted), c.want) << c.kind;
    if (predicted && std::string(c.kind) == "strided") {
      EXPECT_EQ(*predicted, (std::vector<double>{0, 2, 4}));
    } else if (predicted) {
      EXPECT_EQ(*predicted, (std::vector<double>{0, 0, 0}));
    }
    EXPECT_EQ(PyErr_Occurred(), nullptr) << c.kind;
  }
}

// An engine thread (a pool worker) has no Python thread state: the bridge
// takes the lock for the call and leaves the thread without it.
TEST_F(PyEstimatorAdapterTest, ThreadsWithoutTheLockFitAndPredict) {
  auto adapter = estimator("Mean()");
  std::unique_ptr<DynFittedModel> fitted;
  std::vector<double> predicted;
  std::string failure;
  // Starts true so that a worker that returns early fails the check below instead of passing it by
  // default.
  bool held_after = true;
  {
    // Without this the worker would wait for the lock while this thread waits in join, and neither
    // would move.
    frame::GilRelease release;
    std::thread worker([&] {
      auto f = adapter->fit(x_, VectorView(y_), FitOptions{});
      if (!f) {
        failure = f.error().to_string();
        return;
      }
      auto p = (*f)->predict(x_);
      if (p) predicted = *p;
      held_after = PyGILState_Check() != 0;
      fitted = std::move(*f);  // the last reference may go on a thread without the lock
    });
    worker.join();
  }
  EXPECT_EQ(failure, "");
  EXPECT_FALSE(held_after);
  EXPECT_EQ(predicted, (std::vector<double>{4, 5, 6}));
  EXPECT_TRUE(PyGILState_Check());
}

// A native model that waits until the main thread has run Python code.
class WaitsForPython final : public DynFittedModel {
 public:
  // References to flags owned by the test, which must outlive the model, so the test declares them
  // before the server.
  std::atomic<bool>& entered;
  std::atomic<bool>& python_ran;
  WaitsForPython(std::atomic<bool>& e, std::atomic<bool>& r) : entered(e), python_ran(r) {}
  quorvel::Result<std::vector<double>, MlError> predict(MatrixView) const override {
    entered.store(true);
    // The limit turns a lock that is not given up into an error result after 5 seconds, so the
    // test fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!python_ran.load()) {
      if (std::chrono::steady_clock::now() > deadline) return quorvel::Err(MlError::invalid_input("lock never given"));
      std::this_thread::sleep_for(1ms);
    }
    return std::vector<double>{1.0};
  }
};

// A Python caller waiting on the server does not hold the lock meanwhile.
TEST_F(PyEstimatorAdapterTest, APredictionWaitsWithoutTheLock) {
  std::atomic<bool> entered{false}, python_ran{false};
  InferenceServer server(InferenceConfig{}, {});
  ASSERT_TRUE(server.load_model("m", std::make_unique<WaitsForPython>(entered, python_ran)));
  std::string answer;
  {
    frame::GilRelease release;
    std::thread caller([&] {
      // Puts this thread in the position of a Python caller; predict_releasing_lock has to let go
      // of the lock taken here while it waits.
      frame::GilAcquire python_caller;
      auto y = pyml::predict_releasing_lock(server, "m", x_);
      answer = y ? std::to_string((*y)[0]) : y.error().to_string();
    });
    while (!entered.load()) std::this_thread::sleep_for(1ms);
    {
      // Succeeds at once if the caller let go. If it kept the lock, this would block until the
      // model gave up after its 5 seconds, and answer would be the error text.
      frame::GilAcquire hold;
      frame::Ref two = eval("1 + 1");
      python_ran.store(two && PyLong_AsLong(two.get()) == 2);
    }
    caller.join();
  }
  EXPECT_EQ(answer, "1.000000");
}

// 16 threads, each a Python caller holding the lock, predict through a
// Python model while another thread replaces it 1,000 times: the lock is
// released around the server's wait, so nothing deadlocks; every answer
// comes from the model loaded before the request or a later one.
TEST_F(PyEstimatorAdapterTest, ServedPythonModelReplacedUnderLoadNeverDeadlocksOrAnswersStale) {
  // Cached answers live 300 seconds, longer than the 60 second limit on the run, so they do not
  // expire during it. An old answer can be kept out only by the replacement of the model itself.
  InferenceServer server(InferenceConfig{.cache_ttl_secs = 300}, {});
  auto fit_const = [&](int k) {
    std::unique_ptr<DynEstimator> est;
    {
      // Held just for building the estimator. fit comes after the block and takes the lock by
      // itself, so this works both from the main thread, which holds it, and from the replacing
      // thread, which does not.
      frame::GilAcquire hold;
      est = estimator("Const(" + std::to_string(k) + ")");
    }
    auto fitted = est->fit(x_, VectorView(y_), FitOptions{});
    EXPECT_TRUE(fitted) << error_text(fitted);
    return fitted ? std::move(*fitted) : std::unique_ptr<DynFittedModel>();
  };
  // Loaded before any thread starts, so no request can find the name m empty.
  ASSERT_TRUE(server.load_model("m", fit_const(0)));
  // The number of the newest model whose load has returned; the threads use it to bound the
  // answers they may see.
  std::atomic<int> replaced{0};
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0}, future_answers{0}, failed{0};
  std::atomic<long> answers{0};
  // Written by the one thread that raises failed from 0, and read after the run has ended, so it
  // needs no mutex.
  std::string first_failure;
  std::future<void> run;
  {
    frame::GilRelease release;
    run = std::async(std::launch::async, [&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
          // Even and odd threads send two different rows, so many requests repeat an input and can
          // be answered from the cache. Const ignores the values.
          const Matrix x = *Matrix::from_values(1, 2, {0.0, static_cast<double>(t % 2)});
          frame::GilAcquire python_caller;
          while (!stop.load()) {
            const int before = replaced.load();
            auto y = pyml::predict_releasing_lock(server, "m", x);
            // Read after the answer, so it bounds it from above. With before 5 and after 7,
            // answers 5 to 8 are right: model 8 may already be serving before replaced is set to
            // 8, but model 9 is not loaded until that has happened.
            const int after = replaced.load();
            if (!y || y->size() != 1) {
              if (failed.fetch_add(1) == 0) first_failure = error_text(y);
              continue;
            }
            const int tag = static_cast<int>((*y)[0]);
            if (tag < before) stale.fetch_add(1);
            if (tag > after + 1) future_answers.fetch_add(1);
            answers.fetch_add(1);
          }
        });
      }
      for (int i = 1; i <= 1000; ++i) {
        EXPECT_TRUE(server.load_model("m", fit_const(i)));
        // Stored after load_model returns. Done earlier, a request could see the new number while
        // the old model was still serving, and a correct answer would count as stale.
        replaced.store(i);
      }
      stop.store(true);
      for (std::thread& th : threads) th.join();
    });
    // The watchdog: a stuck run would also block the future's destructor.
    if (run.wait_for(60s) != std::future_status::ready) {
      std::fprintf(stderr, "deadlock: predictions through a Python model did not finish in 60 s\n");
      std::abort();
    }
  }
  run.get();
  EXPECT_EQ(failed.load(), 0) << first_failure;
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(future_answers.load(), 0);
  EXPECT_GT(answers.load(), 0);
  const auto metrics = server.get_metrics();
  EXPECT_EQ(metrics.total_requests, metrics.cache_hits + metrics.cache_misses);
  // Holds when no request failed, since failed ones are not counted in answers.
  EXPECT_EQ(metrics.total_requests, static_cast<std::uint64_t>(answers.load()));
}

}  // namespace
