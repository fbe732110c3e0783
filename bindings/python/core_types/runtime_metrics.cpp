// RuntimeMetrics: a counter block of its own that Python code feeds, apart
// from any Runtime's.
#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/runtime_metrics.hpp"
#include "core_types/core_types.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

struct RuntimeMetricsClass {
  // The engine block cannot move; the object holds the only handle to it.
  using Value = std::shared_ptr<core::RuntimeMetrics>;
  static constexpr const char* kName = "RuntimeMetrics";
  static frame::ClassSpec spec();
};
using PyRuntimeMetrics = frame::Class<RuntimeMetricsClass>;

namespace {

// Counters are atomic, so recording needs no more than a shared borrow: the
// methods take it through their prologue, __repr__ through this.
template <class F>
PyObject* with_metrics(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(PyRuntimeMetrics::of(self)->borrow)) return nullptr;
  return f(*PyRuntimeMetrics::of(self)->value);
}

constexpr frame::Signature kNewSig{"RuntimeMetrics.__new__()", {}, 0};

PyObject* metrics_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyRuntimeMetrics::create_in(type, std::make_shared<core::RuntimeMetrics>());
}

// A method without arguments that records one event.
template <void (core::RuntimeMetrics::*Record)() noexcept>
PyObject* record_event(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  frame::MethodCall<PyRuntimeMetrics> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  ((*call.value()).*Record)();
  return frame::none();
}

// A method that records the end of a run of `duration_us` microseconds.
template <void (core::RuntimeMetrics::*Record)(std::uint64_t) noexcept>
PyObject* record_run_end(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  frame::MethodCall<PyRuntimeMetrics, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::uint64_t duration_us = 0;
  if (!frame::arg_u64(call[0], "duration_us", duration_us)) return nullptr;
  ((*call.value()).*Record)(duration_us);
  return frame::none();
}

// A method that reads one counter.
template <std::uint64_t (core::RuntimeMetrics::*Read)() const noexcept>
PyObject* read_counter(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) {
  frame::MethodCall<PyRuntimeMetrics> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromUnsignedLongLong(((*call.value()).*Read)());
}

constexpr frame::Param kDurationParams[] = {{"duration_us"}};

constexpr frame::Signature kStartSig{"RuntimeMetrics.record_workflow_start()", {}, 0};
constexpr frame::Signature kNodeExecutedSig{"RuntimeMetrics.record_node_executed()", {}, 0};
constexpr frame::Signature kNodeFailedSig{"RuntimeMetrics.record_node_failed()", {}, 0};
constexpr frame::Signature kStartedSig{"RuntimeMetrics.workflows_started()", {}, 0};
constexpr frame::Signature kCompletedSig{"RuntimeMetrics.workflows_completed()", {}, 0};
constexpr frame::Signature kFailedSig{"RuntimeMetrics.workflows_failed()", {}, 0};
constexpr frame::Signature kNodesExecutedSig{"RuntimeMetrics.nodes_executed()", {}, 0};
constexpr frame::Signature kNodesFailedSig{"RuntimeMetrics.nodes_failed()", {}, 0};
constexpr frame::Signature kTotalSig{"RuntimeMetrics.total_execution_us()", {}, 0};
constexpr frame::Signature kPrometheusSig{"RuntimeMetrics.to_prometheus()", {}, 0};
constexpr frame::Signature kCompleteSig{"RuntimeMetrics.record_workflow_complete()", kDurationParams, 1};
constexpr frame::Signature kWorkflowFailedSig{"RuntimeMetrics.record_workflow_failed()", kDurationParams, 1};

PyObject* m_start(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return record_event<&core::RuntimeMetrics::record_workflow_start>(s, kStartSig, a, n, k);
}
PyObject* m_complete(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return record_run_end<&core::RuntimeMetrics::record_workflow_complete>(s, kCompleteSig, a, n, k);
}
PyObject* m_failed(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return record_run_end<&core::RuntimeMetrics::record_workflow_failed>(s, kWorkflowFailedSig, a, n, k);
}
PyObject* m_node_executed(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return record_event<&core::RuntimeMetrics::record_node_executed>(s, kNodeExecutedSig, a, n, k);
}
PyObject* m_node_failed(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return record_event<&core::RuntimeMetrics::record_node_failed>(s, kNodeFailedSig, a, n, k);
}
PyObject* m_started(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return read_counter<&core::RuntimeMetrics::workflows_started>(s, kStartedSig, a, n, k);
}
PyObject* m_completed(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return read_counter<&core::RuntimeMetrics::workflows_completed>(s, kCompletedSig, a, n, k);
}
PyObject* m_workflows_failed(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return read_counter<&core::RuntimeMetrics::workflows_failed>(s, kFailedSig, a, n, k);
}
PyObject* m_nodes_executed(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return read_counter<&core::RuntimeMetrics::nodes_executed>(s, kNodesExecutedSig, a, n, k);
}
PyObject* m_nodes_failed(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return read_counter<&core::RuntimeMetrics::nodes_failed>(s, kNodesFailedSig, a, n, k);
}
PyObject* m_total(PyObject* s, PyObject* const* a, Py_ssize_t n, PyObject* k) {
  return read_counter<&core::RuntimeMetrics::total_execution_us>(s, kTotalSig, a, n, k);
}

PyObject* m_to_prometheus(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRuntimeMetrics> call;
  if (!call.begin(kPrometheusSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value()->to_prometheus());
}

PyObject* metrics_repr(PyObject* self) {
  return with_metrics(self, [](core::RuntimeMetrics& m) {
    return frame::str("RuntimeMetrics(started=" + std::to_string(m.workflows_started()) +
                      ", completed=" + std::to_string(m.workflows_completed()) +
                      ", failed=" + std::to_string(m.workflows_failed()) + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&m_start>("record_workflow_start", kStartSig, ""),
    frame::method<&m_complete>("record_workflow_complete", kCompleteSig, ""),
    frame::method<&m_failed>("record_workflow_failed", kWorkflowFailedSig, ""),
    frame::method<&m_node_executed>("record_node_executed", kNodeExecutedSig, ""),
    frame::method<&m_node_failed>("record_node_failed", kNodeFailedSig, ""),
    frame::method<&m_started>("workflows_started", kStartedSig, ""),
    frame::method<&m_completed>("workflows_completed", kCompletedSig, ""),
    frame::method<&m_workflows_failed>("workflows_failed", kFailedSig, ""),
    frame::method<&m_nodes_executed>("nodes_executed", kNodesExecutedSig, ""),
    frame::method<&m_nodes_failed>("nodes_failed", kNodesFailedSig, ""),
    frame::method<&m_total>("total_execution_us", kTotalSig, ""),
    frame::method<&m_to_prometheus>("to_prometheus", kPrometheusSig, "Export metrics in Prometheus text format."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&metrics_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&metrics_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec RuntimeMetricsClass::spec() {
  return {"builtins.RuntimeMetrics",
          frame::class_doc(
              "RuntimeMetrics", kNewSig,
              "Process-level metrics for the Quorvel workflow runtime.\n\nLock-free atomic counters with zero overhead "
              "on the hot path.\n\nExample:\n\n```python\nmetrics = "
              "RuntimeMetrics()\nmetrics.record_workflow_start()\nmetrics.record_node_executed()\nmetrics.record_"
              "workflow_complete(1200)\nassert metrics.workflows_started() == 1\nprint(metrics.to_prometheus())\n```"),
          kMethods, nullptr, kSlots};
}

bool add_runtime_metrics_class(PyObject* module) { return frame::add_class<RuntimeMetricsClass>(module); }

}  // namespace quorvel::python
