// The fit bridge for Python estimators, inside the embedded interpreter that
// pending_release_test.cpp starts for this binary (its main thread holds the
// lock between tests): fit and predict through Python objects, their
// failures as engine errors with no Python error left behind, calls from
// threads without the lock, and a Python model served by the inference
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
#include "ml/extract_estimator.hpp"
#include "ml/inference_calls.hpp"
#include "ml/py_estimator_adapter.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace pyml = quorvel::python::ml;
using quorvel::ml::DynEstimator;
using quorvel::ml::DynFittedModel;
using quorvel::ml::FitOptions;
using quorvel::ml::Matrix;
using quorvel::ml::MatrixView;
using quorvel::ml::MlError;
using quorvel::ml::VectorView;
using quorvel::ml::engine::InferenceConfig;
using quorvel::ml::engine::InferenceServer;
using namespace std::chrono_literals;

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

class Est:
    def fit(self, X, y):
        return None

class Raiser:
    def fit(self, X, y):
        raise ValueError("bad")

class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("str() fails too")

class RaisesUnprintable:
    def fit(self, X, y):
        raise Unprintable()

class GivesPlainObject:
    def fit(self, X, y):
        return object()

class Guarded:
    def __getattribute__(self, name):
        if name == "predict":
            raise RuntimeError("no looking")
        return object.__getattribute__(self, name)

class GivesGuarded:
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
)";

std::string error_text(const auto& result) { return result ? std::string("<ok>") : result.error().to_string(); }

class PyEstimatorAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PyGILState_Check());
    globals_ = frame::Ref::steal(PyDict_New());
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins()), 0);
    frame::Ref done = frame::Ref::steal(PyRun_String(kEstimators, Py_file_input, globals_.get(), globals_.get()));
    ASSERT_TRUE(done) << frame::take_error_text(true);
  }
  void TearDown() override {
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    frame::drain_pending_releases();
    globals_ = frame::Ref();
  }

  frame::Ref eval(const std::string& expr) {
    frame::Ref r = frame::Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, globals_.get(), globals_.get()));
    EXPECT_TRUE(r) << frame::take_error_text(true);
    return r;
  }
  std::string repr(PyObject* o) {
    frame::Ref r = frame::Ref::steal(PyObject_Repr(o));
    const char* u = r ? PyUnicode_AsUTF8(r.get()) : nullptr;
    return u ? u : frame::take_error_text(true);
  }
  std::unique_ptr<DynEstimator> estimator(const std::string& expr) {
    frame::Ref obj = eval(expr);
    return pyml::extract_estimator(obj.get());
  }

  const Matrix x_ = *Matrix::from_values(3, 2, {1, 10, 2, 20, 3, 30});
  const std::vector<double> y_{1.0, 2.0, 6.0};
  frame::Ref globals_;
};

TEST_F(PyEstimatorAdapterTest, FitCopiesTheInputsAndPredictsThroughTheReturnedObject) {
  frame::Ref mean = eval("Mean()");
  auto adapter = pyml::extract_estimator(mean.get());
  EXPECT_EQ(static_cast<pyml::PyEstimatorAdapter&>(*adapter).name(), "Mean");
  // X given as a transposed view: Python sees its logical rows, C-ordered.
  const Matrix xt = *Matrix::from_values(2, 3, {1, 2, 3, 10, 20, 30});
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
  frame::Ref count = frame::Ref::steal(PyObject_GetAttrString(mean.get(), "predicted"));
  EXPECT_EQ(PyLong_AsLong(count.get()), 1);
  // A copy of the adapter fits the same object.
  auto copy = adapter->clone_box();
  EXPECT_EQ(static_cast<pyml::PyEstimatorAdapter&>(*copy).estimator(), mean.get());
  EXPECT_TRUE(adapter->get_params().empty());
  EXPECT_EQ(adapter->with_params({}).error().to_string(),
            "unsupported operation: Mean: the parameters of a Python estimator are set in Python");
}

TEST_F(PyEstimatorAdapterTest, FitFailuresBecomeInvalidInputWithNoPythonErrorLeft) {
  struct Case {
    const char* estimator;
    const char* want;
  };
  const Case cases[] = {
      {"Est()", "invalid input: Est.fit() must return an object with a predict() method (sklearn returns self)"},
      {"Raiser()", "invalid input: Raiser.fit() raised: bad"},
      {"RaisesUnprintable()", "invalid input: RaisesUnprintable.fit() raised: Unprintable"},
      {"GivesPlainObject()",
       "invalid input: GivesPlainObject.fit() must return an object with a predict() method (sklearn returns self)"},
      {"GivesGuarded()",
       "invalid input: GivesGuarded.fit() must return an object with a predict() method (sklearn returns self)"},
      {"3", "invalid input: int.fit() raised: 'int' object has no attribute 'fit'"},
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
  const Case cases[] = {
      {"raise", "invalid input: Wrong.predict() raised: 'missing column'"},
      {"list", "invalid input: Wrong.predict() must return a one-dimensional float64 numpy array, got list"},
      {"int64", "invalid input: Wrong.predict() must return a one-dimensional float64 numpy array, got an array of "
                "format 'l'"},
      {"2d", "invalid input: Wrong.predict() must return a one-dimensional float64 numpy array, got a 2-dimensional "
             "array"},
      {"short", "invalid input: Wrong.predict() returned 2 values for 3 rows"},
      {"strided", "<ok>"},
  };
  for (const Case& c : cases) {
    auto fitted = estimator(std::string("Wrong('") + c.kind + "')")->fit(x_, VectorView(y_), FitOptions{});
    ASSERT_TRUE(fitted) << error_text(fitted);
    auto predicted = (*fitted)->predict(x_);
    EXPECT_EQ(error_text(predicted), c.want) << c.kind;
    if (predicted) {
      EXPECT_EQ(*predicted, (std::vector<double>{0, 2, 4}));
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
  bool held_after = true;
  {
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
  std::atomic<bool>& entered;
  std::atomic<bool>& python_ran;
  WaitsForPython(std::atomic<bool>& e, std::atomic<bool>& r) : entered(e), python_ran(r) {}
  quorvel::Result<std::vector<double>, MlError> predict(MatrixView) const override {
    entered.store(true);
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
      frame::GilAcquire python_caller;
      auto y = pyml::predict_releasing_lock(server, "m", x_);
      answer = y ? std::to_string((*y)[0]) : y.error().to_string();
    });
    while (!entered.load()) std::this_thread::sleep_for(1ms);
    {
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
  InferenceServer server(InferenceConfig{.cache_ttl_secs = 300}, {});
  auto fit_const = [&](int k) {
    std::unique_ptr<DynEstimator> est;
    {
      frame::GilAcquire hold;
      est = estimator("Const(" + std::to_string(k) + ")");
    }
    auto fitted = est->fit(x_, VectorView(y_), FitOptions{});
    EXPECT_TRUE(fitted) << error_text(fitted);
    return fitted ? std::move(*fitted) : std::unique_ptr<DynFittedModel>();
  };
  ASSERT_TRUE(server.load_model("m", fit_const(0)));
  std::atomic<int> replaced{0};
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0}, future_answers{0}, failed{0};
  std::atomic<long> answers{0};
  std::string first_failure;
  std::future<void> run;
  {
    frame::GilRelease release;
    run = std::async(std::launch::async, [&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
          const Matrix x = *Matrix::from_values(1, 2, {0.0, static_cast<double>(t % 2)});
          frame::GilAcquire python_caller;
          while (!stop.load()) {
            const int before = replaced.load();
            auto y = pyml::predict_releasing_lock(server, "m", x);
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
  EXPECT_EQ(metrics.total_requests, static_cast<std::uint64_t>(answers.load()));
}

}  // namespace
