// OrchMonitorConfig, OrchMonitorResult and OrchPlanMonitor: the whole
// orchestration loop of one objective, driven from Python with the
// interpreter lock released and every plan node executed by a Python
// callable.
#include <memory>
#include <string>
#include <vector>

#include "common/float_text.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "governance/governance_gate.hpp"
#include "orchestration/governance_classes.hpp"
#include "orchestration/planning_classes.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/orchestration/orchestration_calls.hpp"

namespace quorvel::python::orchestration {

// ---------------------------------------------------------------------------
// The node executor

namespace {

using tamrix::orchestration::MonitorConfig;
using tamrix::orchestration::MonitorResult;
using tamrix::orchestration::NodeDelegate;
using tamrix::orchestration::PlanMonitor;

// Calls `execute_node(node, spec_json or None)` with the lock taken for
// the call alone, on whichever thread drives the run. An exception is the
// node's failure; any return that is not a str counts as "{}" (the monitor
// wraps text that is not JSON as {"result": text}).
class PythonNodeExecutor final : public NodeDelegate {
 public:
  explicit PythonNodeExecutor(PyObject* callable) : callable_(callable) {}

  Result<std::string, std::string> execute_node(std::string_view node,
                                                const std::optional<std::string>& spec_json) override {
    const tamrix_area::PythonCallbackSlot slot;
    if (!slot.entered) return Err(std::string("Python callback failed: the interpreter is shutting down"));
    const frame::GilAcquire gil;
    frame::Ref node_arg = frame::Ref::steal(frame::str(node));
    frame::Ref spec_arg = frame::Ref::steal(spec_json ? frame::str(*spec_json) : frame::none());
    if (!node_arg || !spec_arg) return Err("Python callback failed: " + frame::take_error_text(true));
    frame::Ref returned = frame::Ref::steal(
        PyObject_CallFunctionObjArgs(callable_.get(), node_arg.get(), spec_arg.get(), nullptr));
    if (!returned) return Err("Python callback failed: " + frame::take_error_text(true));
    if (!PyUnicode_Check(returned.get())) return std::string("{}");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(returned.get(), &size);
    if (utf8 == nullptr) return Err("Python callback failed: " + frame::take_error_text(true));
    return std::string(utf8, static_cast<std::size_t>(size));
  }

 private:
  frame::SharedRef callable_;
};

// The run future: owns what it reads, so a run left by Ctrl-C ends by itself.
boost::asio::awaitable<Result<MonitorResult, tamrix::executor::OrchestrationError>> run_plan_monitor(
    std::shared_ptr<const PlanMonitor> monitor, std::string objective, std::vector<std::string> context_keys,
    std::shared_ptr<NodeDelegate> executor) {
  co_return co_await monitor->run(std::move(objective), std::move(context_keys), std::move(executor));
}

// One run: the objective and the context keys converted, the run driven
// with the lock released; false with a Python exception set otherwise.
bool run_orchestration(std::shared_ptr<const PlanMonitor> monitor, PyObject* objective, PyObject* context_keys,
                       PyObject* execute_node, MonitorResult& out) {
  std::string text;
  std::vector<std::string> keys;
  if (!frame::arg_text(objective, "objective", text) || !arg_str_list(context_keys, "context_keys", keys)) {
    return false;
  }
  auto executor = std::make_shared<PythonNodeExecutor>(execute_node);
  auto outcome = bridge::call(tamrix_area::kOrchestrationRuns,
                              run_plan_monitor(std::move(monitor), std::move(text), std::move(keys), executor));
  if (!outcome) return false;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "orchestration failed: " + outcome->error().to_string());
    return false;
  }
  out = std::move(**outcome);
  return true;
}

using frame::read_shared;
using frame::str;

// ---------------------------------------------------------------------------
// OrchMonitorConfig

constexpr frame::Param kConfigParams[] = {{"max_recovery_cycles", false, "3"}, {"budget_reserve_pct", false, "0.05"}};
constexpr frame::Signature kConfigSig{"OrchMonitorConfig.__new__()", kConfigParams, 2};

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  MonitorConfig c;
  if (!a.parse(kConfigSig, args, nargs, kwnames) ||
      (a[0] != nullptr && !frame::arg_u32(a[0], a.name(0), c.max_recovery_cycles)) ||
      (a[1] != nullptr && !frame::arg_f64(a[1], a.name(1), c.budget_reserve_pct))) {
    return nullptr;
  }
  return PyOrchMonitorConfig::create_in(type, c);
}
PyObject* config_cycles(PyObject* self) {
  return read_shared<PyOrchMonitorConfig>(
      self, [](const MonitorConfig& c) { return PyLong_FromUnsignedLong(c.max_recovery_cycles); });
}
PyObject* config_reserve(PyObject* self) {
  return read_shared<PyOrchMonitorConfig>(self,
                                          [](const MonitorConfig& c) { return PyFloat_FromDouble(c.budget_reserve_pct); });
}
PyObject* config_repr(PyObject* self) {
  return read_shared<PyOrchMonitorConfig>(self, [](const MonitorConfig& c) {
    return str("OrchMonitorConfig(max_recovery_cycles=" + std::to_string(c.max_recovery_cycles) +
               ", budget_reserve_pct=" + common::plain_float(c.budget_reserve_pct) + ")");
  });
}
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_cycles>("max_recovery_cycles", nullptr),
    frame::getter<&config_reserve>("budget_reserve_pct", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchMonitorResult

using Outcome = PyOrchMonitorResult;

PyObject* result_success(PyObject* self) {
  return read_shared<Outcome>(self, [](const MonitorResult& r) { return frame::boolean(r.success); });
}
PyObject* result_error(PyObject* self) {
  return read_shared<Outcome>(self, [](const MonitorResult& r) { return frame::optional_str(r.error); });
}
PyObject* result_cycles(PyObject* self) {
  return read_shared<Outcome>(self, [](const MonitorResult& r) { return PyLong_FromUnsignedLong(r.recovery_cycles); });
}
PyObject* result_event_count(PyObject* self) {
  return read_shared<Outcome>(self, [](const MonitorResult& r) { return PyLong_FromSize_t(r.events.size()); });
}
PyObject* result_repr(PyObject* self) {
  return read_shared<Outcome>(self, [](const MonitorResult& r) {
    return str(std::string("OrchMonitorResult(success=") + (r.success ? "true" : "false") +
               ", events=" + std::to_string(r.events.size()) + ", recovery_cycles=" +
               std::to_string(r.recovery_cycles) + ")");
  });
}

constexpr frame::Signature kEventsSig{"OrchMonitorResult.events_json()", {}, 0};

PyObject* result_events_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Outcome> call;
  if (!call.begin(kEventsSig, self, args, nargs, kwnames)) return nullptr;
  return str(tamrix::orchestration::events_json(call.value().events));
}

PyMethodDef kResultMethods[] = {
    frame::method<&result_events_json>("events_json", kEventsSig, "Returns the events as a JSON string."),
    frame::end_of_methods(),
};
PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_success>("success", nullptr),
    frame::getter<&result_error>("error", nullptr),
    frame::getter<&result_cycles>("recovery_cycles", nullptr),
    frame::getter<&result_event_count>("event_count", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kResultSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchPlanMonitor

using Monitor = PyOrchPlanMonitor;

constexpr frame::Param kMonitorParams[] = {
    {"llm_client"}, {"config", false}, {"governance", false}, {"role_address", false}, {"ungoverned", false}};
constexpr frame::Signature kMonitorSig{"OrchPlanMonitor.__new__()", kMonitorParams, 5};

PyObject* monitor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kMonitorSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow client_borrow;
  const tamrix_area::LlmClientState* client = tamrix_area::extract_llm_client(a[0], a.name(0), client_borrow);
  if (client == nullptr) return nullptr;
  MonitorConfig config;
  tamrix_area::GovernancePairArgs pair;
  common::UngovernedChoice ungoverned;
  if ((frame::given(a[1]) && !frame::copy_instance<PyOrchMonitorConfig>(a[1], a.name(1), config)) ||
      !tamrix_area::convert_governance_args(a[2], a[3], pair) || !arg_ungoverned(a[4], a.name(4), ungoverned)) {
    return nullptr;
  }
  // A governance pair governs the monitor's model calls; without one the
  // client's own interceptor, if it has one, is taken over.
  tamrix::executor::InterceptorHandle interceptor;
  if (!tamrix_area::interceptor_from_pair(pair, interceptor)) return nullptr;
  if (!interceptor) interceptor = client->interceptor;
  if (!enforce_governance_gate(ungoverned, interceptor != nullptr, client->client->mock_provider != nullptr,
                               "OrchPlanMonitor(...)")) {
    return nullptr;
  }
  return Monitor::create_in(
      type, std::make_shared<const PlanMonitor>(tamrix::planning::StructuredLlmContext{client->client, interceptor},
                                                config));
}

constexpr frame::Param kHooksParams[] = {{"hooks"}};
constexpr frame::Signature kWithGovernanceSig{"OrchPlanMonitor.with_governance()", kHooksParams, 1};

PyObject* monitor_with_governance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Monitor, 1, frame::ExclusiveBorrow> call;
  if (!call.begin(kWithGovernanceSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hooks_borrow;
  auto* given = PyOrchGovernanceHooks::extract(call[0], call.name(0), hooks_borrow);
  if (given == nullptr) return nullptr;
  // The same ten components (handles, not copies) under the settings every
  // governed run of this area uses.
  auto hooks = std::make_shared<tamrix::governance::GovernanceHooks>(given->value);
  hooks->role_address = "D1-R1";
  hooks->hold_timeout = std::chrono::seconds(300);
  hooks->default_clearance = 1;
  hooks->node_entry = nullptr;
  // A new monitor, so that a run still going (left by Ctrl-C) keeps the
  // one it started with.
  auto next = std::make_shared<PlanMonitor>(*call.value());
  next->with_governance(std::move(hooks));
  call.value() = std::move(next);
  return frame::none();
}

constexpr frame::Param kRunParams[] = {{"objective"}, {"context_keys"}, {"execute_node"}};
constexpr frame::Signature kRunSig{"OrchPlanMonitor.run()", kRunParams, 3};

PyObject* monitor_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Monitor, 3> call;
  if (!call.begin(kRunSig, self, args, nargs, kwnames)) return nullptr;
  MonitorResult result;
  if (!run_orchestration(call.value(), call[0], call[1], call[2], result)) return nullptr;
  return Outcome::create(std::move(result));
}

PyMethodDef kMonitorMethods[] = {
    frame::method<&monitor_with_governance>("with_governance", kWithGovernanceSig,
                                            "Attach governance hooks to the monitor."),
    frame::method<&monitor_run>(
        "run", kRunSig,
        "Run the full orchestration cycle.\n\nArgs:\n    objective: The high-level objective to decompose and "
        "execute.\n    context_keys: Available context keys for the decomposer.\n    execute_node: A callable "
        "(node_id, spec_json) that executes a plan node and\n        returns a JSON result string.\n\nReturns:\n"
        "    OrchMonitorResult with success status and events.\n\nA plan that runs without success is a result "
        "(success False), not an exception;\nan exception raised by execute_node fails that node and never "
        "leaves run."),
    frame::end_of_methods(),
};
PyType_Slot kMonitorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&monitor_new>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OrchMonitorConfigClass::spec() {
  return {"builtins.OrchMonitorConfig",
          frame::class_doc("OrchMonitorConfig", kConfigSig,
                           "Configuration for the PlanMonitor.\n\nArgs:\n    max_recovery_cycles: Maximum recovery "
                           "cycles (default 3).\n    budget_reserve_pct: Budget reserve for parent (default 0.05)."),
          nullptr, kConfigGetSets, kConfigSlots};
}
frame::ClassSpec OrchMonitorResultClass::spec() {
  return {"builtins.OrchMonitorResult", "Result of a PlanMonitor run.", kResultMethods, kResultGetSets,
          kResultSlots};
}
frame::ClassSpec OrchPlanMonitorClass::spec() {
  return {"builtins.OrchPlanMonitor",
          frame::class_doc(
              "OrchPlanMonitor", kMonitorSig,
              "Full orchestration monitor: decompose \xe2\x86\x92 design \xe2\x86\x92 compose \xe2\x86\x92 execute "
              "\xe2\x86\x92 recover.\n\nUse PlanMonitor.run() for direct control, or GovernedSupervisor.run() for "
              "governance\ndefaults.\n\nExample:\n    def execute(node_id, spec_json):\n        return "
              "'{\"result\": \"done\"}'\n\n    monitor = OrchPlanMonitor(LlmClient.mock(), OrchMonitorConfig())\n"
              "    result = monitor.run(\"Analyze data\", [\"context\"], execute)\n    print(result.success, "
              "result.event_count)"),
          kMonitorMethods, nullptr, kMonitorSlots};
}

}  // namespace quorvel::python::orchestration
