// The ML frame inside the embedded interpreter that pending_release_test.cpp
// starts (its main thread holds the lock between tests): two-dimensional
// float64 arguments read in place or through one copy, their refusals, and
// the state lock refusing a thread that already holds it.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"
#include "ml/numpy_api.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace pyml = quorvel::python::ml;

// Each test gets its own globals dict, filled by a small numpy script; the test body evaluates
// expressions against it, and the dict goes away again in TearDown.
class MlFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PyGILState_Check());
    globals_ = frame::Ref::steal(PyDict_New());
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins()), 0);
    // raw holds 49 bytes, so raw[1:] is 48 bytes, room for six doubles, starting one byte past
    // numpy's allocation. That odd address is what makes the array unaligned while its values
    // equal those of m.
    frame::Ref done = frame::Ref::steal(PyRun_String(
        "import numpy as np\n"
        "m = np.arange(6.0).reshape(2, 3)\n"
        "raw = np.zeros(6 * 8 + 1, dtype=np.uint8)\n"
        "unaligned = raw[1:].view(np.float64).reshape(2, 3)\n"
        "unaligned[:] = m\n",
        Py_file_input, globals_.get(), globals_.get()));
    ASSERT_TRUE(done) << frame::take_error_text(true);
  }
  void TearDown() override {
    // An error left pending would surface in whichever Python call comes next, so each test must
    // have taken the ones it provoked.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    globals_ = frame::Ref();
  }
  frame::Ref eval(const char* expr) {
    frame::Ref r = frame::Ref::steal(PyRun_String(expr, Py_eval_input, globals_.get(), globals_.get()));
    EXPECT_TRUE(r) << frame::take_error_text(true);
    return r;
  }
  // Reads by logical index rather than by address, so strides and direction are applied: m.T comes
  // out as 0, 3, 1, 4, 2, 5.
  static std::vector<double> values(quorvel::ml::MatrixView v) {
    std::vector<double> out;
    for (std::size_t i = 0; i < v.rows(); ++i) {
      for (std::size_t j = 0; j < v.cols(); ++j) out.push_back(v(i, j));
    }
    return out;
  }

  frame::Ref globals_;
};

TEST_F(MlFrameTest, MatricesAreReadInPlaceWhenAlignedAndCopiedOtherwise) {
  struct Case {
    const char* expr;
    std::vector<double> expected;
    bool in_place;
  };
  // The third case reverses the rows and takes columns 0 and 2, giving 3, 5, 0, 2; reading it in
  // place needs a negative row stride.
  const Case cases[] = {
      {"m", {0, 1, 2, 3, 4, 5}, true},
      {"m.T", {0, 3, 1, 4, 2, 5}, true},
      {"m[::-1, ::2]", {3, 5, 0, 2}, true},
      {"np.asfortranarray(m)", {0, 1, 2, 3, 4, 5}, true},
      {"unaligned", {0, 1, 2, 3, 4, 5}, false},
      {"unaligned.T[::-1]", {2, 5, 1, 4, 0, 3}, false},
  };
  for (const Case& c : cases) {
    frame::Ref array = eval(c.expr);
    ASSERT_TRUE(array);
    pyml::Array2 held;
    ASSERT_TRUE(pyml::extract_array2_f64(array.get(), "x", held)) << c.expr << ": " << frame::take_error_text(true);
    EXPECT_EQ(values(held.view()), c.expected) << c.expr;
    const char* data = static_cast<const char*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
    const char* first = reinterpret_cast<const char*>(held.view().data());
    // PyArray_DATA points at element [0, 0] even for a reversed view, so equal addresses mean no
    // copy was made.
    EXPECT_EQ(first == data, c.in_place) << c.expr;
  }
}

TEST_F(MlFrameTest, OtherArgumentsAreRefusedWithTheirNote) {
  // One dimension, three dimensions, a narrower float, big-endian float64 and a plain list: none
  // of these is converted, each is a TypeError.
  for (const char* expr : {"m[0]", "m.reshape(1, 2, 3)", "m.astype(np.float32)", "m.astype('>f8')", "[[1.0]]"}) {
    frame::Ref o = eval(expr);
    pyml::Array2 held;
    EXPECT_FALSE(pyml::extract_array2_f64(o.get(), "x", held)) << expr;
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError)) << expr;
    frame::Ref error = frame::take_error();
    frame::Ref notes = frame::Ref::steal(PyObject_GetAttrString(error.get(), "__notes__"));
    ASSERT_TRUE(notes) << expr;
    EXPECT_STREQ(PyUnicode_AsUTF8(PyList_GetItem(notes.get(), 0)), "while processing 'x'");
  }
}

TEST_F(MlFrameTest, EmptyMatricesKeepTheirShape) {
  frame::Ref o = eval("np.zeros((0, 4))");
  pyml::Array2 held;
  ASSERT_TRUE(pyml::extract_array2_f64(o.get(), "x", held));
  EXPECT_EQ(held.view().rows(), 0u);
  EXPECT_EQ(held.view().cols(), 4u);
}

TEST_F(MlFrameTest, TheStateLockRefusesTheThreadThatHoldsIt) {
  quorvel::python::StateMutex state;
  {
    quorvel::python::StateLock held = quorvel::python::lock_state_or_raise(state);
    ASSERT_TRUE(held);
    // The second attempt comes from the thread that owns the lock, where waiting would never end;
    // it returns an empty lock with a Python error set instead.
    quorvel::python::StateLock again = quorvel::python::lock_state_or_raise(state);
    EXPECT_FALSE(again);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
    EXPECT_EQ(frame::take_error_text(false), "Already borrowed");
  }
  // The first lock ended with its scope, and a refusal does not poison the mutex, so the lock can
  // be taken again.
  quorvel::python::StateLock after = quorvel::python::lock_state_or_raise(state);
  EXPECT_TRUE(after);
  EXPECT_FALSE(state.poisoned());
}

TEST(MlFrame, ReprValuesArePlainFloatsAndQuotedOptionalTexts) {
  namespace ml = quorvel::python::ml;
  // Whole numbers carry no trailing .0 and large ones no exponent, so these texts differ from what
  // Python's own repr gives, such as 2.0 and 1e+21.
  const std::pair<double, const char*> floats[] = {
      {2.0, "2"}, {0.0, "0"}, {0.05, "0.05"}, {1e21, "1000000000000000000000"}, {-0.5, "-0.5"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
  for (const auto& [value, text] : floats) EXPECT_EQ(ml::repr_float(value), text);
  EXPECT_EQ(ml::repr_optional_text(std::nullopt), "None");
  EXPECT_EQ(ml::repr_optional_text(std::string("runs/a\"b\\c\n")), "Some(\"runs/a\\\"b\\\\c\\n\")");
}

TEST(MlFrame, LockedWorkRunsWithoutTheInterpreterLockAndRefusesItsHolder) {
  namespace ml = quorvel::python::ml;
  quorvel::python::StateMutex state;
  // The callable reports the interpreter lock's state as seen while it runs; 0 means the lock was
  // given up around it.
  auto held_gil = ml::locked_released(state, [] { return PyGILState_Check(); });
  ASSERT_TRUE(held_gil.has_value());
  EXPECT_FALSE(*held_gil);
  EXPECT_TRUE(PyGILState_Check());
  quorvel::python::StateLock mine = quorvel::python::lock_state_or_raise(state);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(ml::locked_released(state, [] { return 1; }).has_value());
  EXPECT_EQ(frame::take_error_text(false), "Already borrowed");
}

}  // namespace
