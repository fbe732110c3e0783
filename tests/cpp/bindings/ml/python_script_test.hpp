// The fixture of the ML bridge tests: a Python script run into fresh globals
// before each test, expressions evaluated in them, and no Python error nor
// pending release left behind after it. Runs inside the embedded interpreter
// that pending_release_test.cpp starts (its main thread holds the lock
// between tests).
#pragma once

#include <gtest/gtest.h>

#include <Python.h>

#include <string>

#include "frame/frame.hpp"

namespace quorvel::python::testing {

// The error text of a failed result, "<ok>" for a success.
std::string error_text(const auto& result) { return result ? std::string("<ok>") : result.error().to_string(); }

class PythonScriptTest : public ::testing::Test {
 protected:
  explicit PythonScriptTest(const char* script) : script_(script) {}

  void SetUp() override {
    ASSERT_TRUE(PyGILState_Check());
    globals_ = frame::Ref::steal(PyDict_New());
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins()), 0);
    frame::Ref done = frame::Ref::steal(PyRun_String(script_, Py_file_input, globals_.get(), globals_.get()));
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

  frame::Ref globals_;

 private:
  const char* script_;
};

}  // namespace quorvel::python::testing
