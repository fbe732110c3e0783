// The transformer bridge for Python transformers and the conversions it
// shares with the estimator bridge, inside the embedded interpreter that
// pending_release_test.cpp starts (its main thread holds the lock between
// tests): any Python answer to an owned float64 matrix, fit and transform
// through Python objects with their failures as engine errors, clones
// sharing their object, calls from a thread without the lock, and a drift
// distribution as a dict.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "frame/frame.hpp"
#include "ml/array_borrows.hpp"
#include "ml/core/dataset.hpp"
#include "ml/drift_monitor_class.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/py_object_transformer.hpp"
#include "python_script_test.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace pyml = quorvel::python::ml;
using quorvel::ml::DataSet;
using quorvel::ml::Matrix;
using quorvel::ml::VectorView;

// Scale learns its factor only in fit, so transform on an instance that was never fitted would
// raise AttributeError. It logs each call with the shape it received, which lets a test check what
// reached Python and in what order. The other classes each misbehave in one way, and Answers falls
// through to returning X unchanged for a kind it does not list.
constexpr const char* kTransformers = R"(
import numpy as np

class Scale:
    """Multiplies by the factor fit learnt; counts its calls."""
    def __init__(self):
        self.calls = []
    def fit(self, X, y=None):
        self.calls.append(("fit", X.shape, None if y is None else y.tolist()))
        self.factor = 2.0
        return self
    def transform(self, X):
        self.calls.append(("transform", X.shape))
        return X * self.factor

class NoneFromFit:
    def fit(self, X, y=None):
        self.fitted = True
        return None
    def transform(self, X):
        return X

class Answers:
    """transform answers `kind`."""
    def __init__(self, kind):
        self.kind = kind
    def fit(self, X, y=None):
        return self
    def transform(self, X):
        if self.kind == "raise":
            raise ValueError("cannot transform")
        if self.kind == "lists":
            return [[1, 2], [3, 4], [5, 6]]
        if self.kind == "flat":
            return X[:, 0]
        if self.kind == "float32":
            return X.astype(np.float32)
        return X

class RaisesInFit:
    def fit(self, X, y=None):
        raise RuntimeError("fit broke")
    def transform(self, X):
        return X
)";

using quorvel::python::testing::error_text;

class PyObjectTransformerTest : public quorvel::python::testing::PythonScriptTest {
 protected:
  PyObjectTransformerTest() : PythonScriptTest(kTransformers) {}

  // The set must be dense, because the result of dense_matrix() is dereferenced unchecked. The
  // values are copied into a vector, so the result may outlive the set it came from.
  static std::vector<double> values(const DataSet& d) {
    const Matrix& m = *d.dense_matrix();
    return {m.values().begin(), m.values().end()};
  }

  // Stored row by row: (1, 2), (3, 4), (5, 6). Scale doubles it, which gives the 2, 4, 6, 8, 10,
  // 12 expected below.
  const DataSet x_ = *DataSet::dense(*Matrix::from_values(3, 2, {1, 2, 3, 4, 5, 6}));
  const std::vector<double> y_{0, 1, 0};
};

TEST_F(PyObjectTransformerTest, AnyAnswerBecomesAnOwnedMatrixOrSaysWhyNot) {
  struct Case {
    const char* object;
    const char* want;  // the error text, or nullptr for the values 0..5 as (2, 3)
  };
  // The layouts differ but hold the same six numbers. In the strided case the rows before slicing
  // are 0, 0.5, 1, 1.5, 2, 2.5 and 3, 3.5, 4, 4.5, 5, 5.5; taking each second column leaves 0, 1,
  // 2 and 3, 4, 5, so a reader that ignored the strides would pick up the halves.
  const Case cases[] = {
      {"np.arange(6.0).reshape(2, 3)", nullptr},
      {"(np.arange(12.0).reshape(2, 6) / 2)[:, ::2]", nullptr},        // strided
      {"np.asfortranarray(np.arange(6.0).reshape(2, 3))", nullptr},     // column-major
      {"[[0, 1, 2], [3, 4, 5]]", nullptr},                              // nested lists through asarray
      {"np.arange(6, dtype=np.float32).reshape(2, 3)", nullptr},       // through astype
      {"np.arange(6.0).reshape(2, 3).astype('>f8')", nullptr},         // foreign byte order through astype
      {"[0.0, 1.0, 2.0]", "expected 2-D array"},
      {"np.zeros((1, 2, 3))", "expected 2-D array"},
      {"[[1, 2], [3]]", "ValueError: setting an array element with a sequence. The requested array has an "
                        "inhomogeneous shape after 1 dimensions. The detected shape was (2,) + inhomogeneous part."},
      {"[['a', 'b']]", "ValueError: could not convert string to float: 'a'"},
  };
  for (const Case& c : cases) {
    frame::Ref obj = eval(c.object);
    auto m = pyml::pyobject_to_float64_array(obj.get());
    // Checked for successes and failures alike: a conversion that fails must hand its error over
    // as text and clear it, or the next Python call would run with an exception pending.
    EXPECT_EQ(PyErr_Occurred(), nullptr) << c.object;
    if (c.want != nullptr) {
      EXPECT_EQ(std::holds_alternative<std::string>(m) ? std::get<std::string>(m) : "<ok>", c.want) << c.object;
      continue;
    }
    // The streamed std::get<std::string> is evaluated only when the assertion fails, that is when
    // the variant does hold the text, so it does not throw on the passing path.
    ASSERT_TRUE(std::holds_alternative<Matrix>(m)) << c.object << ": " << std::get<std::string>(m);
    const Matrix& got = std::get<Matrix>(m);
    EXPECT_EQ(got.rows(), 2u) << c.object;
    // Order matters here: the column-major case lies in memory as 0, 3, 1, 4, 2, 5, and copying
    // that buffer straight through would fail. With two rows checked above, six values also fix
    // the column count at three.
    EXPECT_EQ(std::vector<double>(got.values().begin(), got.values().end()), (std::vector<double>{0, 1, 2, 3, 4, 5}))
        << c.object;
  }
}

TEST_F(PyObjectTransformerTest, AnArrayUnderAWriteBorrowIsRefusedNotRead) {
  frame::Ref array = eval("np.ones((2, 2))");
  pyml::ArrayBorrow writer;
  // The borrow has to be in force before the conversion below, otherwise the refusal would not be
  // exercised.
  ASSERT_TRUE(writer.write(array.get(), "array"));
  auto m = pyml::pyobject_to_float64_array(array.get());
  ASSERT_TRUE(std::holds_alternative<std::string>(m));
  EXPECT_EQ(std::get<std::string>(m), "RuntimeError: Already mutably borrowed");
  EXPECT_EQ(PyErr_Occurred(), nullptr);
  writer.release();
  // The same array converts once the borrow is gone, so the refusal came from the borrow and not
  // from the array itself.
  EXPECT_TRUE(std::holds_alternative<Matrix>(pyml::pyobject_to_float64_array(array.get())));
}

TEST_F(PyObjectTransformerTest, FitTransformsThroughTheObjectFitReturned) {
  frame::Ref scale = eval("Scale()");
  pyml::PyObjectTransformer t(scale.get());
  EXPECT_EQ(t.name(), "Scale");
  // Runs fit and then transform on the same data; the result carries both the transformed set and
  // a fitted transformer for later calls.
  auto fitted = t.dyn_fit_transform(x_, VectorView(y_));
  ASSERT_TRUE(fitted) << error_text(fitted);
  EXPECT_EQ(values(fitted->transformed), (std::vector<double>{2, 4, 6, 8, 10, 12}));
  auto again = fitted->fitted->dyn_transform(x_);
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(values(*again), (std::vector<double>{2, 4, 6, 8, 10, 12}));
  // Without y, fit is called with X alone.
  ASSERT_TRUE(t.dyn_fit_transform(x_, std::nullopt));
  // This is the object's own list and not a copy, so calls made after this point would show up in
  // it too.
  frame::Ref calls = frame::Ref::steal(PyObject_GetAttrString(scale.get(), "calls"));
  EXPECT_EQ(repr(calls.get()),
            "[('fit', (3, 2), [0.0, 1.0, 0.0]), ('transform', (3, 2)), ('transform', (3, 2)), "
            "('fit', (3, 2), None), ('transform', (3, 2))]");
  // The unfitted adapter does not transform; the fitted one does not refit
  // (and does not call Python for it).
  EXPECT_EQ(error_text(t.dyn_transform(x_)), "this Scale instance is not fitted yet \u2014 call fit() first");
  EXPECT_EQ(error_text(fitted->fitted->dyn_fit_transform(x_, std::nullopt)),
            "invalid input: Scale is already fitted \u2014 create a new instance to refit");
  // Still five entries: neither of the two refused calls above reached the Python object.
  EXPECT_EQ(PyList_GET_SIZE(calls.get()), 5);
}

TEST_F(PyObjectTransformerTest, FailuresBecomeInvalidInputWithNoPythonErrorLeft) {
  struct Case {
    const char* object;
    const char* want;
  };
  // NoneFromFit answers None, which has no transform method. The flat answer is the first column,
  // of shape (3,), so it fails the 2-D check, while nested lists and float32 are converted and
  // accepted.
  const Case cases[] = {
      {"NoneFromFit()",
       "invalid input: NoneFromFit.fit() must return an object with a transform() method (sklearn returns self)"},
      {"RaisesInFit()", "invalid input: RaisesInFit.fit() raised: fit broke"},
      {"Answers('raise')", "invalid input: Answers.transform() raised: cannot transform"},
      {"Answers('flat')",
       "invalid input: Answers.transform() must return a 2-D numpy.ndarray (n_samples, n_features) of float64: "
       "expected 2-D array"},
      {"Answers('lists')", "<ok>"},
      {"Answers('float32')", "<ok>"},
  };
  for (const Case& c : cases) {
    frame::Ref obj = eval(c.object);
    pyml::PyObjectTransformer t(obj.get());
    auto fitted = t.dyn_fit_transform(x_, std::nullopt);
    // error_text gives "<ok>" for a success, so one comparison serves both the refused and the
    // accepted answers.
    EXPECT_EQ(error_text(fitted), c.want) << c.object;
    EXPECT_EQ(PyErr_Occurred(), nullptr) << c.object;
  }
  // fit ran before its answer was refused.
  frame::Ref none_from_fit = eval("NoneFromFit()");
  (void)pyml::PyObjectTransformer(none_from_fit.get()).dyn_fit_transform(x_, std::nullopt);
  // The attribute is set inside fit, just before it returns None, so its presence shows that the
  // call took place.
  EXPECT_TRUE(PyObject_HasAttrString(none_from_fit.get(), "fitted"));
  // A sparse set is refused before Python is reached.
  auto sparse = *quorvel::ml::SparseMatrix::create(quorvel::ml::SparseFormat::Csr, 1, 2, {0, 1}, {0}, {1.0});
  frame::Ref scale = eval("Scale()");
  pyml::PyObjectTransformer t(scale.get());
  EXPECT_EQ(error_text(t.dyn_fit_transform(*DataSet::sparse(sparse), std::nullopt)),
            "invalid input: expected dense dataset, got sparse \u2014 call to_dense() first");
  // Scale logs at the start of both methods, so an empty log means neither was entered.
  EXPECT_EQ(repr(frame::Ref::steal(PyObject_GetAttrString(scale.get(), "calls")).get()), "[]");
}

TEST_F(PyObjectTransformerTest, ClonesShareTheObject) {
  frame::Ref scale = eval("Scale()");
  pyml::PyObjectTransformer t(scale.get());
  auto clone = t.clone_box();
  // Compares identity, not equality: the clone must hold the very same Python object. The cast is
  // unchecked and relies on clone_box returning the same adapter type.
  EXPECT_EQ(static_cast<pyml::PyObjectTransformer&>(*clone).object(), scale.get());
  auto fitted = clone->dyn_fit_transform(x_, std::nullopt);
  ASSERT_TRUE(fitted);
  // The state fit set through the clone is the original's.
  EXPECT_TRUE(PyObject_HasAttrString(scale.get(), "factor"));
  auto fitted_clone = fitted->fitted->clone_box();
  // The fitted adapter follows the same rule. Scale.fit returns self, so the object behind it is
  // still the one created above.
  EXPECT_EQ(static_cast<pyml::FittedPyObjectTransformer&>(*fitted_clone).object(), scale.get());
}

TEST_F(PyObjectTransformerTest, ThreadsWithoutTheLockFitAndTransform) {
  frame::Ref scale = eval("Scale()");
  // Held by pointer so that the worker can destroy the adapter itself, before the main thread has
  // the lock back.
  auto t = std::make_unique<pyml::PyObjectTransformer>(scale.get());
  std::string failure;
  std::vector<double> out;
  {
    // The main thread holds the lock on entry. Without giving it up, the worker would wait for the
    // lock while join waits for the worker, and the test would hang.
    frame::GilRelease release;
    std::thread worker([&] {
      auto fitted = t->dyn_fit_transform(x_, std::nullopt);
      if (!fitted) {
        // The worker reports through these captured variables and the main thread checks them
        // after join, so there is no concurrent access to them.
        failure = fitted.error().to_string();
        return;
      }
      auto again = fitted->fitted->dyn_transform(x_);
      // If this second transform fails, out stays empty and the comparison after the join reports
      // it.
      if (again) out = values(*again);
      t.reset();  // the last reference may go on a thread without the lock
    });
    worker.join();
  }
  EXPECT_EQ(failure, "");
  EXPECT_EQ(out, (std::vector<double>{2, 4, 6, 8, 10, 12}));
}

TEST_F(PyObjectTransformerTest, DistributionSnapshotDict) {
  // The bin vectors are left untouched, which covers the case of no histogram: the dict must still
  // have both keys, with empty lists.
  quorvel::ml::engine::FeatureReference empty;
  empty.mean = 1.5;
  empty.std_dev = 0.5;
  empty.min = 1;
  empty.max = 2;
  frame::Ref d = frame::Ref::steal(pyml::distribution_snapshot_to_dict(empty));
  EXPECT_EQ(repr(d.get()), "{'bins': [], 'counts': [], 'mean': 1.5, 'std_dev': 0.5, 'min': 1.0, 'max': 2.0}");
  quorvel::ml::engine::FeatureReference some = empty;
  some.bin_edges = {0.0, 0.5, 1.0};
  // Three edges bound two bins. The second count is the largest 64-bit unsigned value, which would
  // come out as -1 through a signed conversion and rounded through a double.
  some.bin_counts = {3, 18446744073709551615u};
  d = frame::Ref::steal(pyml::distribution_snapshot_to_dict(some));
  EXPECT_EQ(repr(d.get()),
            "{'bins': [0.0, 0.5, 1.0], 'counts': [3, 18446744073709551615], 'mean': 1.5, 'std_dev': 0.5, 'min': 1.0, "
            "'max': 2.0}");
}

}  // namespace
