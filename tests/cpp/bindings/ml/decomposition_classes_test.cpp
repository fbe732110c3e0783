// The decomposition classes with a state lock poisoned by a fault that
// unwound through it, as a throwing core does: every method and attribute
// that takes the lock refuses with the poisoned text, while get_params,
// which takes none, still answers. Runs inside the embedded interpreter
// that pending_release_test.cpp starts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "ml/unsupervised/decomposition_classes.hpp"
#include "python_script_test.hpp"

namespace {

namespace frame = quorvel::python::frame;
namespace pyml = quorvel::python::ml;

// What a core that throws under the held lock leaves behind.
template <class Def>
void fault_under_the_lock(PyObject* obj) {
  auto& inner = *frame::Class<Def>::of(obj)->value.inner;
  try {
    quorvel::python::StateLock held = quorvel::python::lock_state_or_raise(inner.mutex);
    ASSERT_TRUE(held);
    throw std::runtime_error("core fault");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(inner.mutex.poisoned());
}

struct Case {
  const char* name;
  PyTypeObject* (*type)();
  void (*poison)(PyObject*);
  const char* make;                // a new object, given the class as `C`
  const char* data;                // what it fits on
  std::vector<const char*> calls;  // every locking call, `m` the object and `x` the data
};

template <class Def>
Case row(const char* make, const char* data, std::vector<const char*> calls) {
  return {Def::kName, &frame::Class<Def>::type, &fault_under_the_lock<Def>, make, data, std::move(calls)};
}

const std::vector<const char*> kProjection = {"m.fit(x)", "m.fit_transform(x)", "m.transform(x)", "repr(m)"};
std::vector<const char*> with(std::vector<const char*> calls, std::initializer_list<const char*> more) {
  calls.insert(calls.end(), more);
  return calls;
}

std::vector<Case> cases() {
  return {
      row<pyml::PCAClass>("C(2)", "w",
                          with(kProjection, {"m.inverse_transform(x[:, :2])", "m.components_", "m.explained_variance_",
                                             "m.explained_variance_ratio_"})),
      row<pyml::IncrementalPCAClass>("C(2)", "w", with(kProjection, {"m.partial_fit(x)"})),
      row<pyml::KernelPCAClass>("C(2)", "w", kProjection),
      row<pyml::TruncatedSVDClass>("C(2, random_state=0)", "w", with(kProjection, {"m.components_"})),
      row<pyml::FastICAClass>("C(2, random_state=0)", "w", kProjection),
      row<pyml::FactorAnalysisClass>("C(2)", "w", with(kProjection, {"m.components_"})),
      row<pyml::NMFClass>("C(2, random_state=0)", "abs(w)", with(kProjection, {"m.components_"})),
      row<pyml::LatentDirichletAllocationClass>("C(2, random_state=0)", "abs(w)", with(kProjection, {"m.components_"})),
      row<pyml::SparsePCAClass>("C(2, max_iter=5, random_state=0)", "w", with(kProjection, {"m.components_"})),
      row<pyml::DictionaryLearningClass>("C(2, max_iter=5, random_state=0)", "w", with(kProjection, {"m.components_"})),
      row<pyml::TSNEClass>("C(perplexity=5.0, n_iter=50, random_state=0)", "w",
                           {"m.fit(x)", "m.fit_transform(x)", "m.embedding_", "m.kl_divergence_", "repr(m)"}),
  };
}

class DecompositionClassesTest : public quorvel::python::testing::PythonScriptTest {
 protected:
  DecompositionClassesTest()
      : PythonScriptTest(
            "import numpy as np\n"
            "w = np.random.default_rng(3).normal(size=(24, 4))\n") {}

  std::string outcome(const std::string& expr) {
    frame::Ref r = frame::Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, globals_.get(), globals_.get()));
    return r ? repr(r.get()) : frame::take_error_text(true);
  }
};

TEST_F(DecompositionClassesTest, APoisonedLockIsReportedByEveryLockingCallButNotGetParams) {
  const std::string poisoned = "RuntimeError: internal state corrupted (lock poisoned)";
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    PyTypeObject* type = c.type();
    ASSERT_NE(type, nullptr) << frame::take_error_text(true);
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "C", reinterpret_cast<PyObject*>(type)), 0);
    frame::Ref x = eval(c.data);
    ASSERT_TRUE(x);
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "x", x.get()), 0);
    frame::Ref m = eval(c.make);
    ASSERT_TRUE(m);
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "m", m.get()), 0);
    ASSERT_EQ(outcome("m.fit(x)"), "None");
    const std::string params = outcome("m.get_params()");
    ASSERT_EQ(params.front(), '{') << params;
    c.poison(m.get());
    for (const char* call : c.calls) {
      EXPECT_EQ(outcome(call), poisoned) << call;
    }
    EXPECT_EQ(outcome("m.get_params()"), params);
    // a new object of the class is untouched by the other's fault
    const std::string fresh = outcome(std::string("(lambda o: (o.fit(x), repr(o))[1])(") + c.make + ")");
    EXPECT_TRUE(fresh.find("fitted)") != std::string::npos && fresh.find("unfitted") == std::string::npos) << fresh;
  }
}

}  // namespace
