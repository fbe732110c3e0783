// Hooks for the tests of the async bridge and the deferred drop: set on the
// module but kept out of __all__; built only with the module's test hooks.
#include <boost/asio/io_context.hpp>

#include "bridge/async_runtime.hpp"
#include "core/register.hpp"
#include "core/runtime/in_flight.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/runtime_metrics.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "runtime/runtime_classes.hpp"

namespace quorvel::python {

namespace {

constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kNameSig{"_thread_name_for_os()", kNameParams, 1};

PyObject* hook_thread_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNameSig, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(a[0], a.name(0), name)) return nullptr;
  return frame::str(thread_name_for_os(name));
}

constexpr frame::Signature kNoArgsSig{"hook()", {}, 0};

PyObject* hook_fail_next_drop(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNoArgsSig, args, nargs, kwnames)) return nullptr;
  testing::fail_next_drop_thread();
  return frame::none();
}

PyObject* hook_drop_counts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNoArgsSig, args, nargs, kwnames)) return nullptr;
  return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(testing::drop_threads_started()),
                       static_cast<Py_ssize_t>(testing::runtimes_leaked()));
}

constexpr frame::Param kFnParams[] = {{"fn"}};
constexpr frame::Signature kFnSig{"_in_current_thread_runtime()", kFnParams, 1};

// Calls fn() as if this thread were driving a current-thread runtime.
PyObject* hook_in_current_thread_runtime(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFnSig, args, nargs, kwnames)) return nullptr;
  boost::asio::io_context io;
  CurrentThreadRuntimeScope scope(io);
  return PyObject_CallNoArgs(a[0]);
}

StateMutex g_probe_state;

constexpr frame::Signature kWithLockSig{"_with_state_lock()", kFnParams, 1};

// Calls fn() while holding a process-wide StateMutex.
PyObject* hook_with_state_lock(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kWithLockSig, args, nargs, kwnames)) return nullptr;
  StateLock lock = lock_state_or_raise(g_probe_state);
  if (!lock) return nullptr;
  return PyObject_CallNoArgs(a[0]);
}

constexpr frame::Param kRuntimeParams[] = {{"runtime"}};
constexpr frame::Signature kCountsSig{"_runtime_run_counts()", kRuntimeParams, 1};

// A Runtime's runs in flight and its run counters, so that a test can see
// every run it started leave the registry and reach exactly one end.
PyObject* hook_run_counts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kCountsSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow b;
  auto* rt = PyRuntime::extract(a[0], a.name(0), b);
  if (rt == nullptr) return nullptr;
  const auto& engine = *rt->value.engine;
  const auto& m = engine.metrics();
  return Py_BuildValue("{s:n,s:K,s:K,s:K,s:K}", "in_flight", static_cast<Py_ssize_t>(engine.in_flight().size()),
                       "started", static_cast<unsigned long long>(m.workflows_started()), "completed",
                       static_cast<unsigned long long>(m.workflows_completed()), "failed",
                       static_cast<unsigned long long>(m.workflows_failed()), "abandoned",
                       static_cast<unsigned long long>(m.workflows_abandoned()));
}

PyMethodDef kHooks[] = {
    frame::function<&hook_run_counts>("_runtime_run_counts", kCountsSig, ""),
    frame::function<&hook_with_state_lock>("_with_state_lock", kWithLockSig, ""),
    frame::function<&hook_thread_name>("_thread_name_for_os", kNameSig, ""),
    frame::function<&hook_fail_next_drop>("_fail_next_drop_thread", kNoArgsSig, ""),
    frame::function<&hook_drop_counts>("_runtime_drop_counts", kNoArgsSig, ""),
    frame::function<&hook_in_current_thread_runtime>("_in_current_thread_runtime", kFnSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_runtime_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
