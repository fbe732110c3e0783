// Module attributes for tests and benchmarks only: they are set on the module
// but kept out of __all__, so `from quorvel import *` never sees them. Built
// only with QUORVEL_TEST_HOOKS (core/register.hpp).
#include "convert/convert.hpp"
#include "core/register.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "ml/register.hpp"

namespace quorvel::python {

namespace {

constexpr frame::Param kRoundTripParams[] = {{"value"}};
constexpr frame::Signature kRoundTripSig{"_value_round_trip()", kRoundTripParams, 1};

// Python -> Value -> Python, as every engine boundary does.
PyObject* value_round_trip(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kRoundTripSig, args, nargs, kwnames)) return nullptr;
  core::Value v;
  if (!py_to_value(a[0], v)) return nullptr;
  return value_to_py(v);
}

constexpr frame::Signature kFromPySig{"_value_from_py()", kRoundTripParams, 1};

// Python -> Value only; the value is released before returning.
PyObject* value_from_py(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromPySig, args, nargs, kwnames)) return nullptr;
  core::Value v;
  if (!py_to_value(a[0], v)) return nullptr;
  return frame::none();
}

constexpr frame::Signature kNoopSig{"_noop()", {}, 0};

// The floor of one call through the frame.
PyObject* noop(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNoopSig, args, nargs, kwnames)) return nullptr;
  return frame::none();
}

PyMethodDef kHooks[] = {
    frame::function<&value_round_trip>("_value_round_trip", kRoundTripSig, ""),
    frame::function<&value_from_py>("_value_from_py", kFromPySig, ""),
    frame::function<&noop>("_noop", kNoopSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_test_hooks(PyObject* module) {
  return PyModule_AddFunctions(module, kHooks) == 0 && add_runtime_test_hooks(module) &&
         add_express_sync_test_hooks(module) && add_event_test_hooks(module) && add_nats_test_hooks(module) &&
         add_net_test_hooks(module) && add_row_stream_test_hooks(module) &&
         add_ovex_test_hooks(module) && add_enterprise_test_hooks(module) && add_vorda_test_hooks(module) &&
         add_ml_test_hooks(module) && add_tamrix_test_hooks(module) &&
         add_trust_directory_test_hooks(module) && add_orchestration_test_hooks(module) &&
         add_l3_test_hooks(module) && add_rl_test_hooks(module) && add_observability_test_hooks(module) &&
         add_align_serving_test_hooks(module);
}

}  // namespace quorvel::python
