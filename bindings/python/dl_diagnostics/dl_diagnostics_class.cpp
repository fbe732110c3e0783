// DLDiagnostics: the surface a Python training loop hooks into. Each
// recording and each report also records a trace event, so the session can
// be correlated with the surrounding agent or workflow trace.
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/value/json.hpp"
#include "dl_diagnostics/register.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "rag_diagnostics/metric_convert.hpp"
#include "tools/dl_diagnostics/dl_diagnostics.hpp"

namespace quorvel::python {
namespace {

using frame::Ref;
using rag_diagnostics::metric_value;
using tools::DlDiagnostics;

struct DLDiagnosticsClass {
  using Value = std::shared_ptr<DlDiagnostics>;
  static constexpr const char* kName = "DLDiagnostics";
  static frame::ClassSpec spec();
};
using PyDLDiagnostics = frame::Class<DLDiagnosticsClass>;

// A new dict of `keys[i]: values[i]`, stealing the values; nullptr when
// any value is nullptr.
template <std::size_t N>
PyObject* dict_of(const char* const (&keys)[N], PyObject* const (&values)[N]) {
  Ref owned[N];
  for (std::size_t i = 0; i < N; ++i) owned[i] = Ref::steal(values[i]);
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t i = 0; i < N; ++i) {
    if (!owned[i] || PyDict_SetItemString(dict.get(), keys[i], owned[i].get()) != 0) return nullptr;
  }
  return dict.release();
}

PyObject* finding_dict(const tools::DiagnosticFinding& f) {
  return dict_of({"severity", "message"},
                 {frame::str(tools::diagnostic_severity_name(f.severity)), frame::str(f.message)});
}

bool optional_f64(PyObject* o, const char* param, std::optional<double>& out) {
  if (!frame::given(o)) return true;
  double d = 0;
  if (!frame::arg_f64(o, param, d)) return false;
  out = d;
  return true;
}

constexpr frame::Param kNewParams[] = {
    {"agent_id"}, {"run_id", false}, {"dead_neuron_threshold", false, "0.5"}, {"window", false, "64"}};
constexpr frame::Signature kNewSig{"DLDiagnostics.__new__()", kNewParams, 4};

PyObject* diagnostics_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view agent;
  std::optional<std::string> run_id;
  double threshold = 0.5;
  std::uint64_t window = 64;
  if (!frame::arg_str(a[0], a.name(0), agent)) return nullptr;
  if (frame::given(a[1])) {
    std::string_view id;
    if (!frame::arg_str(a[1], a.name(1), id)) return nullptr;
    run_id = std::string(id);
  }
  if ((a[2] != nullptr && !frame::arg_f64(a[2], a.name(2), threshold)) ||
      (a[3] != nullptr && !frame::arg_u64(a[3], a.name(3), window))) {
    return nullptr;
  }
  auto session = DlDiagnostics::create(std::string(agent), std::move(run_id), threshold, window);
  if (!session) {
    frame::raise(PyExc_ValueError, session.error().to_string());
    return nullptr;
  }
  return PyDLDiagnostics::create_in(type, std::move(*session));
}

template <class F>
PyObject* read_session(PyObject* self, F f) {
  return frame::read_shared<PyDLDiagnostics>(self, [&](const DLDiagnosticsClass::Value& s) { return f(*s); });
}

PyObject* get_agent_id(PyObject* self) {
  return read_session(self, [](const DlDiagnostics& s) { return frame::str(s.agent_id()); });
}
PyObject* get_run_id(PyObject* self) {
  return read_session(self, [](const DlDiagnostics& s) { return frame::str(s.run_id()); });
}
PyObject* get_threshold(PyObject* self) {
  return read_session(self, [](const DlDiagnostics& s) { return PyFloat_FromDouble(s.dead_neuron_threshold()); });
}

constexpr frame::Param kBatchParams[] = {{"loss"}, {"lr", false}};
constexpr frame::Signature kBatchSig{"DLDiagnostics.record_batch()", kBatchParams, 2};

PyObject* record_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDLDiagnostics, 2> call;
  if (!call.begin(kBatchSig, self, args, nargs, kwnames)) return nullptr;
  double loss = 0;
  std::optional<double> lr;
  if (!frame::arg_f64(call[0], call.name(0), loss) || !optional_f64(call[1], call.name(1), lr)) return nullptr;
  call.value()->record_batch(loss, lr);
  return frame::none();
}

constexpr frame::Param kEpochParams[] = {{"train_loss", false}, {"val_loss", false}};
constexpr frame::Signature kEpochSig{"DLDiagnostics.record_epoch()", kEpochParams, 2};

PyObject* record_epoch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDLDiagnostics, 2> call;
  if (!call.begin(kEpochSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<double> train, val;
  if (!optional_f64(call[0], call.name(0), train) || !optional_f64(call[1], call.name(1), val)) return nullptr;
  call.value()->record_epoch(train, val);
  return frame::none();
}

constexpr frame::Signature kBatchesSig{"DLDiagnostics.batches()", {}, 0};

PyObject* batches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDLDiagnostics> call;
  if (!call.begin(kBatchesSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(call.value()->batches(), [](const tools::BatchRecord& b) {
    return dict_of({"batch", "epoch", "loss", "lr"},
                   {PyLong_FromUnsignedLongLong(b.batch), PyLong_FromUnsignedLongLong(b.epoch), metric_value(b.loss),
                    metric_value(b.lr)});
  });
}

constexpr frame::Signature kEpochsSig{"DLDiagnostics.epochs()", {}, 0};

PyObject* epochs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDLDiagnostics> call;
  if (!call.begin(kEpochsSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(call.value()->epochs(), [](const tools::EpochRecord& e) {
    return dict_of({"epoch", "train_loss", "val_loss"},
                   {PyLong_FromUnsignedLongLong(e.epoch), metric_value(e.train_loss), metric_value(e.val_loss)});
  });
}

// The type names this class has always shown: the enumerators' own names
// ("AgentStep", "AgentRunEnd"), not the wire names of the canonical form.
std::string_view event_type_name(quorvel::tamrix::TraceEventType type) noexcept {
  static constexpr std::string_view kNames[] = {
      "AgentRunStart", "AgentRunEnd",  "AgentStep",     "ToolCallStart",  "ToolCallEnd", "LlmCallStart",
      "LlmCallEnd",    "JudgeVerdict", "LoopSuspected", "BudgetExceeded", "Error"};
  const auto i = static_cast<std::size_t>(type);
  return i < std::size(kNames) ? kNames[i] : std::string_view{};
}

constexpr frame::Signature kEventsSig{"DLDiagnostics.events()", {}, 0};

PyObject* events(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDLDiagnostics> call;
  if (!call.begin(kEventsSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(call.value()->events(), [](const quorvel::tamrix::TraceEvent& e) {
    return dict_of({"event_type", "run_id", "agent_id", "payload_json"},
                   {frame::str(event_type_name(e.event_type)), frame::str(e.run_id), frame::str(e.agent_id),
                    frame::str(e.payload ? core::json::write(*e.payload) : std::string("null"))});
  });
}

constexpr frame::Signature kReportSig{"DLDiagnostics.report()", {}, 0};

PyObject* report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDLDiagnostics> call;
  if (!call.begin(kReportSig, self, args, nargs, kwnames)) return nullptr;
  const tools::DlReport r = call.value()->report();
  return dict_of({"run_id", "batches", "epochs", "gradient_flow", "dead_neurons", "loss_trend"},
                 {frame::str(r.run_id), PyLong_FromUnsignedLongLong(r.batches), PyLong_FromUnsignedLongLong(r.epochs),
                  finding_dict(r.gradient_flow), finding_dict(r.dead_neurons), finding_dict(r.loss_trend)});
}

PyMethodDef kMethods[] = {
    frame::method<&record_batch>("record_batch", kBatchSig,
                                 "Record one per-batch scalar training signal.\n\nArgs:\n    loss: The batch's "
                                 "training loss after the backward pass.\n    lr: The current learning rate; stored as "
                                 "the string \"NaN\" when None so that the emitted dict keeps its shape."),
    frame::method<&record_epoch>(
        "record_epoch", kEpochSig,
        "Record one per-epoch summary.\n\nArgs:\n    train_loss: The epoch's mean training loss; when None, computed "
        "from the batches recorded during this epoch.\n    val_loss: The validation loss at the end of the epoch."),
    frame::method<&batches>("batches", kBatchesSig,
                            "The captured batch records in insertion order; NaN encoded as the "
                            "string \"NaN\"."),
    frame::method<&epochs>("epochs", kEpochsSig,
                           "The captured epoch records in insertion order; NaN encoded as the "
                           "string \"NaN\"."),
    frame::method<&events>("events", kEventsSig,
                           "The session's trace events, for correlation with the surrounding "
                           "trace."),
    frame::method<&report>(
        "report", kReportSig,
        "A structured summary with the keys run_id, batches, epochs, gradient_flow, "
        "dead_neurons and loss_trend, matching field for field the report of the sibling Python implementation."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&get_agent_id>("agent_id", "Diagnostic owner (trainer agent identifier)."),
    frame::getter<&get_run_id>("run_id", "Diagnostic-session correlation identifier."),
    frame::getter<&get_threshold>("dead_neuron_threshold",
                                  "Configured dead-neuron threshold (mirrors Python sibling)."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&diagnostics_new>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec DLDiagnosticsClass::spec() {
  return {
      "quorvel.ml.dl_diagnostics.DLDiagnostics",
      frame::class_doc(
          "DLDiagnostics", kNewSig,
          "The Python wrapper of "
          "the trainer-driven deep-learning diagnostics adapter: the surface into which Python trainers hook.\n\n"
          "Every record_batch, record_epoch and report call also records a trace event, so that the session is "
          "correlated with the surrounding agent or workflow trace.\n\nExample:\n    diag = DLDiagnostics(\"trainer\")"
          "\n    for _ in range(32):\n        diag.record_batch(0.42, lr=0.001)\n    diag.record_epoch(val_loss=0.40)"
          "\n    diag.report()[\"epochs\"] == 1"),
      kMethods, kGetSets, kSlots};
}

bool register_dl_diagnostics(PyObject* module) { return frame::add_class<DLDiagnosticsClass>(module); }

}  // namespace quorvel::python
