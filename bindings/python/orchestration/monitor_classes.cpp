// OrchMonitorConfig, OrchMonitorResult and OrchPlanMonitor: the whole
// orchestration loop of one objective, driven from Python with the
// interpreter lock released and every plan node executed by a Python
// callable; and OrchSupervisorConfig, OrchSupervisorResult and
// OrchGovernedSupervisor, the same loop over a supervisor's own ten
// governance components from a model name and a budget.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/float_text.hpp"
#include "convert/sequence_args.hpp"
#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "governance/governance_gate.hpp"
#include "orchestration/governance_classes.hpp"
#include "orchestration/orch_frame.hpp"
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

// python_node_executor's delegate (planning_classes.hpp), on whichever
// thread drives the run; the monitor wraps returned text that is not JSON
// as {"result": text}.
class PythonNodeExecutor final : public NodeDelegate {
 public:
  // No check is made here that the object can be called. If it cannot,
  // PyObject_CallFunctionObjArgs sets a TypeError when the first node is executed, and that node
  // gets the error text.
  explicit PythonNodeExecutor(PyObject* callable) : callable_(callable) {}

  // Each failure comes back as an Err whose text starts with "Python callback failed: ", so a
  // Python exception ends as this node's error and does not travel through the native run. The run
  // can drive this from a thread that does not hold the interpreter lock, so the lock is taken
  // anew for each node.
  Result<std::string, std::string> execute_node(std::string_view node,
                                                const std::optional<std::string>& spec_json) override {
    // Declared before the lock and so destroyed after it: the slot covers the whole stretch in
    // which this thread holds or waits for the interpreter lock.
    const tamrix_area::PythonCallbackSlot slot;
    // Must come before the lock is asked for, because a thread that asks for it while the
    // interpreter finalizes may hang or be ended. For the same reason the message is a fixed C++
    // string, made without touching Python.
    if (!slot.entered) return Err(std::string("Python callback failed: the interpreter is shutting down"));
    // The references below are declared after the lock, so they are dropped while it is still
    // held, on the early returns too. Moving one of them above this line would release a Python
    // object without the lock.
    const frame::GilAcquire gil;
    frame::Ref node_arg = frame::Ref::steal(frame::str(node));
    // A node without a spec still gets two arguments, the second being None, so the callable's
    // signature is the same for every node.
    frame::Ref spec_arg = frame::Ref::steal(spec_json ? frame::str(*spec_json) : frame::none());
    // Both objects are created before either is tested. A null in one of them means that Python
    // has an error set, which is turned into text here instead of being left pending on this
    // thread.
    if (!node_arg || !spec_arg) return Err("Python callback failed: " + frame::take_error_text(true));
    frame::Ref returned = frame::Ref::steal(
        PyObject_CallFunctionObjArgs(callable_.get(), node_arg.get(), spec_arg.get(), nullptr));
    // Null means the callable raised or could not be called at all. The exception's text becomes
    // the node's error, and the run decides what follows from it.
    if (!returned) return Err("Python callback failed: " + frame::take_error_text(true));
    // Anything but a str counts as an empty JSON object, not as a failure. A callable that returns
    // None gives "{}", and so does one that returns the dict {"result": 1}: its contents are not
    // serialized, so a callable has to return json.dumps(...) to pass data on.
    if (!PyUnicode_Check(returned.get())) return std::string("{}");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(returned.get(), &size);
    if (utf8 == nullptr) return Err("Python callback failed: " + frame::take_error_text(true));
    // The UTF-8 buffer belongs to the str object, which is released when this function returns, so
    // the text is copied out. Passing the size keeps text with an embedded NUL whole.
    return std::string(utf8, static_cast<std::size_t>(size));
  }

 private:
  // A run left by Ctrl-C can outlive the Python call that passed the callable in, so a borrowed
  // pointer would not do here.
  frame::SharedRef callable_;
};

// The run future: owns what it reads, so a run left by Ctrl-C ends by itself.
boost::asio::awaitable<Result<MonitorResult, tamrix::executor::OrchestrationError>> run_plan_monitor(
    std::shared_ptr<const PlanMonitor> monitor, std::string objective, std::vector<std::string> context_keys,
    std::shared_ptr<NodeDelegate> executor) {
  // The parameters are taken by value and therefore live in the coroutine frame until the awaited
  // run is done. In particular monitor keeps the object alive whose run() is suspended; with a
  // reference parameter the caller could return and leave it dangling.
  co_return co_await monitor->run(std::move(objective), std::move(context_keys), std::move(executor));
}

}  // namespace

// Defined outside the unnamed namespace because planning_classes.hpp declares it for other users,
// and the supervisor's run below calls it too. Callers see only the NodeDelegate base, since the
// class itself is local to this file.
std::shared_ptr<NodeDelegate> python_node_executor(PyObject* execute_node) {
  return std::make_shared<PythonNodeExecutor>(execute_node);
}

namespace {

// One run: the objective and the context keys converted, the run driven
// with the lock released; false with a Python exception set otherwise.
bool run_orchestration(std::shared_ptr<const PlanMonitor> monitor, PyObject* objective, PyObject* context_keys,
                       PyObject* execute_node, MonitorResult& out) {
  // Owned copies, not views into the Python objects: the run works with the lock released and may
  // go on after this call has returned.
  std::string text;
  std::vector<std::string> keys;
  // Both conversions read Python objects, so they are done here, while the lock is still held. The
  // first one that fails ends the call before any run is started.
  if (!frame::arg_text(objective, "objective", text) || !arg_str_list(context_keys, "context_keys", keys)) {
    return false;
  }
  // The outcome has two layers. The outer one is empty when the call itself was broken off, with
  // the Python exception already set; the inner one holds either the result or the orchestration's
  // own error.
  auto outcome = bridge::call(tamrix_area::kOrchestrationRuns, run_plan_monitor(std::move(monitor), std::move(text),
                                                                                std::move(keys),
                                                                                python_node_executor(execute_node)));
  if (!outcome) return false;
  // The run came to an end but reported an error, for which no Python exception exists yet, so one
  // is raised here. A plan that merely ran without success does not come this way: it is a
  // MonitorResult whose success is false.
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "orchestration failed: " + outcome->error().to_string());
    return false;
  }
  // The first star opens the outer layer and the second the inner Result; both were tested above.
  // out is written only on this path, so a caller that gets false must not use it.
  out = std::move(**outcome);
  return true;
}

using frame::read_shared;
using frame::str;

// ---------------------------------------------------------------------------
// OrchMonitorConfig

constexpr frame::Param kConfigParams[] = {{"max_recovery_cycles", false, "3"}, {"budget_reserve_pct", false, "0.05"}};
// The count has to match both the table above and the size of frame::Args in config_new, which
// reads the arguments by their position in the table. The default texts in the table are not read
// by config_new, so they must be kept in step with MonitorConfig's own initial values.
constexpr frame::Signature kConfigSig{"OrchMonitorConfig.__new__()", kConfigParams, 2};

// Starts from a default MonitorConfig and overwrites just the fields whose argument was passed.
// With max_recovery_cycles=5 alone, a[1] is null and budget_reserve_pct keeps the struct's initial
// value.
PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  MonitorConfig c;
  // A null entry means the argument was omitted. An explicit None is not null, so it goes to the
  // converter like any other object. The chain stops at the first failure, leaving that step's
  // exception as the one Python sees.
  if (!a.parse(kConfigSig, args, nargs, kwnames) ||
      (a[0] != nullptr && !frame::arg_u32(a[0], a.name(0), c.max_recovery_cycles)) ||
      (a[1] != nullptr && !frame::arg_f64(a[1], a.name(1), c.budget_reserve_pct))) {
    return nullptr;
  }
  // The type is passed on because tp_new may be called for a Python subclass, whose instance must
  // be of that subclass and not of the base.
  return PyOrchMonitorConfig::create_in(type, c);
}
// An unsigned long has at least 32 bits on every platform, so the 32-bit counter always fits.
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
// The table holds getters only, so a config is read-only from Python; a different setting needs a
// new config object. The closing entry is required, since CPython walks the table until it meets
// an empty one.
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_cycles>("max_recovery_cycles", nullptr),
    frame::getter<&config_reserve>("budget_reserve_pct", nullptr),
    frame::end_of_getsets(),
};
// CPython calls tp_new with a tuple and a dict, while config_new takes an argument array and a
// tuple of keyword names; the trampoline stands between the two. The zero entry ends the list.
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchMonitorResult

using Outcome = PyOrchMonitorResult;

// False is an ordinary outcome, meaning that the plan ran without success. A run that ended in an
// orchestration error never yields a result object, because run raises RuntimeError then.
PyObject* result_success(PyObject* self) {
  return read_shared<Outcome>(self, [](const MonitorResult& r) { return frame::boolean(r.success); });
}
PyObject* result_error(PyObject* self) {
  return read_shared<Outcome>(self, [](const MonitorResult& r) { return frame::optional_str(r.error); });
}
PyObject* result_cycles(PyObject* self) {
  return read_shared<Outcome>(self, [](const MonitorResult& r) { return PyLong_FromUnsignedLong(r.recovery_cycles); });
}
// Counts the same vector that events_json serializes, so callers can test for events without
// parsing JSON.
PyObject* result_event_count(PyObject* self) {
  return read_shared<Outcome>(self, [](const MonitorResult& r) { return PyLong_FromSize_t(r.events.size()); });
}
// Writes success in lower case, unlike Python's True and False. A successful run with four events
// and one recovery cycle reads OrchMonitorResult(success=true, events=4, recovery_cycles=1).
PyObject* result_repr(PyObject* self) {
  return read_shared<Outcome>(self, [](const MonitorResult& r) {
    return str(std::string("OrchMonitorResult(success=") + (r.success ? "true" : "false") +
               ", events=" + std::to_string(r.events.size()) + ", recovery_cycles=" +
               std::to_string(r.recovery_cycles) + ")");
  });
}

constexpr frame::Signature kEventsSig{"OrchMonitorResult.events_json()", {}, 0};

// The JSON text is built anew on every call and nothing is cached, so a caller that needs it
// repeatedly should keep the string.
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
// There is no tp_new entry: monitor_run makes the instances, through Outcome::create, once a run
// has delivered its result.
PyType_Slot kResultSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchPlanMonitor

using Monitor = PyOrchPlanMonitor;

// The order of the entries fixes the indices used in monitor_new: a[0] is the client, a[2] and
// a[3] together form the governance pair, a[4] is the opt-out. Inserting a parameter anywhere but
// at the end shifts them.
constexpr frame::Param kMonitorParams[] = {
    {"llm_client"}, {"config", false}, {"governance", false}, {"role_address", false}, {"ungoverned", false}};
constexpr frame::Signature kMonitorSig{"OrchPlanMonitor.__new__()", kMonitorParams, 5};

// Converts all arguments, settles which interceptor will govern the model calls, passes the
// governance gate and only then builds the monitor. A refused combination therefore fails at
// construction, before any objective is run.
PyObject* monitor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kMonitorSig, args, nargs, kwnames)) return nullptr;
  // The client pointer below points into the Python object's state, so this borrow has to stay in
  // scope for as long as client is used, which is up to the return.
  frame::SharedBorrow client_borrow;
  const tamrix_area::LlmClientState* client = tamrix_area::extract_llm_client(a[0], a.name(0), client_borrow);
  if (client == nullptr) return nullptr;
  // Keeps its default values when no config is given. Otherwise the caller's config is copied into
  // it, so the monitor holds no tie to that Python object.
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
  // False means an error with the exception set. True with an empty handle means that no pair was
  // passed, which is what makes the fallback on the next line possible.
  if (!tamrix_area::interceptor_from_pair(pair, interceptor)) return nullptr;
  if (!interceptor) interceptor = client->interceptor;
  // Has to follow the fallback above, because the gate is told whether an interceptor is in force
  // at all. Asked earlier, it would treat a client that brings its own interceptor as ungoverned.
  // Whether the client has a mock provider is reported separately.
  if (!enforce_governance_gate(ungoverned, interceptor != nullptr, client->client->mock_provider != nullptr,
                               "OrchPlanMonitor(...)")) {
    return nullptr;
  }
  // The monitor is shared and const: runs take their own handle to it, and with_governance
  // replaces it instead of changing it. It also holds the client by handle, so it does not depend
  // on the Python LlmClient staying alive.
  return Monitor::create_in(
      type, std::make_shared<const PlanMonitor>(tamrix::planning::StructuredLlmContext{client->client, interceptor},
                                                config));
}

constexpr frame::Param kHooksParams[] = {{"hooks"}};
constexpr frame::Signature kWithGovernanceSig{"OrchPlanMonitor.with_governance()", kHooksParams, 1};

// Changes the Python object in place and returns None. The work is done on copies, of the hooks
// and of the monitor, and the single assignment at the end makes the result visible; a failure
// before that leaves the old monitor in place.
PyObject* monitor_with_governance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Exclusive, because the stored monitor pointer is replaced below while other methods read it.
  frame::MethodCall<Monitor, 1, frame::ExclusiveBorrow> call;
  if (!call.begin(kWithGovernanceSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow hooks_borrow;
  auto* given = PyOrchGovernanceHooks::extract(call[0], call.name(0), hooks_borrow);
  if (given == nullptr) return nullptr;
  // The same ten components (handles, not copies) under the settings every
  // governed run of this area uses.
  auto hooks = std::make_shared<tamrix::governance::GovernanceHooks>(given->value);
  // These four settings are overwritten on the copy only. Whatever the caller's hooks hold for
  // them does not reach the monitor, and the caller's object keeps its own values.
  hooks->role_address = "D1-R1";
  hooks->hold_timeout = std::chrono::seconds(300);
  hooks->default_clearance = 1;
  hooks->node_entry = nullptr;
  // A new monitor, so that a run still going (left by Ctrl-C) keeps the
  // one it started with.
  auto next = std::make_shared<PlanMonitor>(*call.value());
  // The hooks must be attached before the pointer is stored, since the object holds its monitor as
  // const and offers no way to change it afterwards.
  next->with_governance(std::move(hooks));
  // The former monitor is freed when its last holder lets go: at once if no run uses it, otherwise
  // when that run ends.
  call.value() = std::move(next);
  return frame::none();
}

constexpr frame::Param kRunParams[] = {{"objective"}, {"context_keys"}, {"execute_node"}};
constexpr frame::Signature kRunSig{"OrchPlanMonitor.run()", kRunParams, 3};

// The arguments go to run_orchestration unconverted, which checks the objective and the keys. The
// callable is not looked at before the first node needs it.
PyObject* monitor_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Monitor, 3> call;
  if (!call.begin(kRunSig, self, args, nargs, kwnames)) return nullptr;
  MonitorResult result;
  // call.value() is a shared pointer passed by value, so the run owns a handle of its own and does
  // not rely on this Python object.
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
// Reads the cycle limit from the monitor's own config, the copy made at construction, and not from
// the OrchMonitorConfig that was passed in.
PyObject* monitor_repr(PyObject* self) {
  return read_shared<Monitor>(self, [](const std::shared_ptr<const PlanMonitor>& m) {
    return str("OrchPlanMonitor(max_recovery_cycles=" + std::to_string(m->config().max_recovery_cycles) + ")");
  });
}

PyType_Slot kMonitorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&monitor_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&monitor_repr>)},
    {0, nullptr},
};

}  // namespace

// The entries after the doc text are the methods, the getters and the slots, in that order. The
// null stands for the methods, of which a config has none.
frame::ClassSpec OrchMonitorConfigClass::spec() {
  return {"builtins.OrchMonitorConfig",
          frame::class_doc("OrchMonitorConfig", kConfigSig,
                           "Configuration for the PlanMonitor.\n\nArgs:\n    max_recovery_cycles: Maximum recovery "
                           "cycles (default 3).\n    budget_reserve_pct: Budget reserve for parent (default 0.05)."),
          nullptr, kConfigGetSets, kConfigSlots};
}
// A plain doc text instead of frame::class_doc, which takes a constructor signature; this class
// defines none.
frame::ClassSpec OrchMonitorResultClass::spec() {
  return {"builtins.OrchMonitorResult", "Result of a PlanMonitor run.", kResultMethods, kResultGetSets,
          kResultSlots};
}
// The arrows are written as UTF-8 bytes in hex escapes. A hex escape takes in every hex digit that
// follows it, so the space after \x92 matters: a word starting with a letter from a to f, placed
// directly behind it, would be read as part of the escape.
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

// Named apart: the supervisor classes reuse the monitor classes' local names.
namespace supervision {

using frame::read_shared;
using frame::str;
using gov::GovernedSupervisor;
using gov::SupervisorConfig;
using gov::SupervisorResult;

// ---------------------------------------------------------------------------
// OrchSupervisorConfig

constexpr frame::Param kConfigParams[] = {{"model"},
                                          {"budget_usd"},
                                          {"clearance", false, "\"restricted\""},
                                          {"max_agents", false, "50"},
                                          {"max_recovery_cycles", false, "3"}};
// Five must match the table and frame::Args in config_new. Two defaults exist elsewhere as well:
// the clearance name is repeated there as a literal, and the two limits come from
// SupervisorConfig's initial values.
constexpr frame::Signature kConfigSig{"OrchSupervisorConfig.__new__()", kConfigParams, 5};

// The cast carries the number over unchanged, so gov::ClearanceLevel and the type
// parse_clearance_level returns have to number their levels alike. On an unknown name out is left
// as it was.
bool parse_clearance(std::string_view text, gov::ClearanceLevel& out) {
  const auto level = parse_clearance_level(text);
  if (!level) return false;
  out = static_cast<gov::ClearanceLevel>(*level);
  return true;
}
// Converts and looks up the name in one step, for with_clearance. The constructor cannot use it,
// because there the budget check has to come between those two steps.
bool read_clearance(PyObject* o, const char* param, gov::ClearanceLevel& out) {
  std::string_view text;
  return frame::arg_str(o, param, text) && parse_clearance(text, out);
}

// Every argument converts first; a budget that is not finite is refused
// before the clearance's name is looked at.
PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  SupervisorConfig c;
  // A separate 64-bit variable, since arg_u64 needs one to write to. It starts with the struct's
  // default, so an omitted argument passes through the cast below unchanged.
  std::uint64_t max_agents = c.max_agents;
  // A view either of this literal or of the Python str passed in. The latter stays valid because
  // the caller holds its arguments for the length of the call.
  std::string_view clearance = "restricted";
  if (!a.parse(kConfigSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), c.model) ||
      !frame::arg_f64(a[1], a.name(1), c.budget_usd) || (a[2] != nullptr && !frame::arg_str(a[2], a.name(2), clearance)) ||
      (a[3] != nullptr && !frame::arg_u64(a[3], a.name(3), max_agents)) ||
      (a[4] != nullptr && !frame::arg_u32(a[4], a.name(4), c.max_recovery_cycles))) {
    return nullptr;
  }
  // NaN and infinity are valid Python floats and need a test of their own. With
  // budget_usd=float("nan") and an unknown clearance name, the caller hears about the budget; with
  // a budget of 10.0, about the name.
  if (!std::isfinite(c.budget_usd)) {
    frame::raise(PyExc_ValueError, "budget_usd must be finite (not NaN or Inf)");
    return nullptr;
  }
  // Runs for an omitted clearance too, so the default goes through the same lookup as a name given
  // by the caller.
  if (!parse_clearance(clearance, c.clearance)) return nullptr;
  c.max_agents = static_cast<std::size_t>(max_agents);
  return PyOrchSupervisorConfig::create_in(type, std::move(c));
}
PyObject* config_model(PyObject* self) {
  return read_shared<PyOrchSupervisorConfig>(self, [](const SupervisorConfig& c) { return str(c.model); });
}
PyObject* config_budget(PyObject* self) {
  return read_shared<PyOrchSupervisorConfig>(self,
                                             [](const SupervisorConfig& c) { return PyFloat_FromDouble(c.budget_usd); });
}
PyObject* config_agents(PyObject* self) {
  return read_shared<PyOrchSupervisorConfig>(self,
                                             [](const SupervisorConfig& c) { return PyLong_FromSize_t(c.max_agents); });
}
PyObject* config_cycles(PyObject* self) {
  return read_shared<PyOrchSupervisorConfig>(
      self, [](const SupervisorConfig& c) { return PyLong_FromUnsignedLong(c.max_recovery_cycles); });
}
// Shows three of the settings; clearance and max_recovery_cycles are left out, so two configs with
// equal text need not be equal.
PyObject* config_repr(PyObject* self) {
  return read_shared<PyOrchSupervisorConfig>(self, [](const SupervisorConfig& c) {
    return str("OrchSupervisorConfig(model='" + c.model + "', budget=" + common::plain_float(c.budget_usd) +
               ", max_agents=" + std::to_string(c.max_agents) + ")");
  });
}
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_model>("model", nullptr),
    frame::getter<&config_budget>("budget_usd", nullptr),
    frame::getter<&config_agents>("max_agents", nullptr),
    frame::getter<&config_cycles>("max_recovery_cycles", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchSupervisorResult

using Outcome = PyOrchSupervisorResult;

// One getter body for all the counters: Field is a pointer to a member of SupervisorResult, and
// each instantiation is a function of its own that the getter table can name. A field used here
// must be an unsigned integer, since it is widened to unsigned long long.
template <auto Field>
PyObject* result_count(PyObject* self) {
  return read_shared<Outcome>(self, [](const SupervisorResult& r) { return PyLong_FromUnsignedLongLong(r.*Field); });
}
// The property is JSON text, not a Python dict, and it is written anew on every access. Callers
// parse it with json.loads.
PyObject* result_output(PyObject* self) {
  // The writer puts every object's keys in ascending order, no whitespace.
  return read_shared<Outcome>(self, [](const SupervisorResult& r) { return str(core::json::write(r.output)); });
}
PyObject* result_remaining(PyObject* self) {
  return read_shared<Outcome>(self,
                              [](const SupervisorResult& r) { return PyFloat_FromDouble(r.budget_remaining_pct); });
}
// The percentage is printed as it is stored, with one decimal and no scaling: 87.456 gives
// "87.5%", and 0.5 gives "0.5%", not "50.0%".
PyObject* result_repr(PyObject* self) {
  return read_shared<Outcome>(self, [](const SupervisorResult& r) {
    char pct[64];
    std::snprintf(pct, sizeof pct, "%.1f", r.budget_remaining_pct);
    return str("OrchSupervisorResult(agents_spawned=" + std::to_string(r.agents_spawned) + ", budget_remaining=" +
               pct + "%)");
  });
}
PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_output>("output", nullptr),
    frame::getter<&result_count<&SupervisorResult::audit_record_count>>("audit_record_count", nullptr),
    frame::getter<&result_count<&SupervisorResult::cascade_event_count>>("cascade_event_count", nullptr),
    frame::getter<&result_remaining>("budget_remaining_pct", nullptr),
    frame::getter<&result_count<&SupervisorResult::agents_spawned>>("agents_spawned", nullptr),
    frame::getter<&result_count<&SupervisorResult::dereliction_warning_count>>("dereliction_warning_count", nullptr),
    frame::getter<&result_count<&SupervisorResult::bypass_approvals>>("bypass_approvals", nullptr),
    frame::end_of_getsets(),
};
// No tp_new entry here either: results come from run and from build_result, both through
// Outcome::create.
PyType_Slot kResultSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchGovernedSupervisor

using Supervisor = PyOrchGovernedSupervisor;

constexpr frame::Param kNewParams[] = {{"model"}, {"budget_usd"}};
constexpr frame::Signature kNewSig{"OrchGovernedSupervisor.__new__()", kNewParams, 2};

// The null handle means that no outbound governance is installed; run then falls back on the
// interceptor of the client it is given.
PyObject* supervisor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string model;
  double budget = 0.0;
  if (!a.parse(kNewSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), model) ||
      !frame::arg_f64(a[1], a.name(1), budget)) {
    return nullptr;
  }
  return Supervisor::create_in(type, SupervisorState{GovernedSupervisor(std::move(model), budget), nullptr});
}

constexpr frame::Param kOutboundParams[] = {{"engine"}, {"role_address"}};
constexpr frame::Signature kOutboundSig{"OrchGovernedSupervisor.with_outbound_governance()", kOutboundParams, 2};
// One table serves two signatures, so both methods take their argument under the keyword max,
// though one reads it as 64 bits and the other as 32.
constexpr frame::Param kMaxParams[] = {{"max"}};
constexpr frame::Signature kMaxAgentsSig{"OrchGovernedSupervisor.with_max_agents()", kMaxParams, 1};
constexpr frame::Signature kMaxCyclesSig{"OrchGovernedSupervisor.with_max_recovery_cycles()", kMaxParams, 1};
constexpr frame::Param kLevelParams[] = {{"level"}};
constexpr frame::Signature kClearanceSig{"OrchGovernedSupervisor.with_clearance()", kLevelParams, 1};

// Builds an interceptor from the engine and the role address and stores it for later runs. A
// second call replaces the first one's interceptor.
PyObject* supervisor_outbound(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Supervisor, 2, frame::ExclusiveBorrow> call;
  if (!call.begin(kOutboundSig, self, args, nargs, kwnames)) return nullptr;
  // The conversion below also serves monitor_new, where the pair is optional. Here the engine is
  // required, so None is refused first, with a type error, and cannot pass for an absent pair.
  if (call[0] == Py_None) {
    frame::raise_not_instance(call[0], "VirnGovernanceEngine", call.name(0));
    return nullptr;
  }
  std::string_view role;
  // Only checks that the role address is a str, which rules out None. The view is not used
  // further, as convert_governance_args reads the same argument itself.
  if (!frame::arg_str(call[1], call.name(1), role)) return nullptr;
  tamrix_area::GovernancePairArgs pair;
  tamrix::executor::InterceptorHandle interceptor;
  if (!tamrix_area::convert_governance_args(call[0], call[1], pair) ||
      !tamrix_area::interceptor_from_pair(pair, interceptor)) {
    return nullptr;
  }
  // Reached only when every step has succeeded, so a failed call keeps the interceptor installed
  // before. A run takes its own copy of the handle when it starts.
  call.value().outbound = std::move(interceptor);
  return frame::none();
}
PyObject* supervisor_max_agents(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Supervisor, 1, frame::ExclusiveBorrow> call;
  std::uint64_t max = 0;
  // The number is converted before the supervisor is touched, so a wrong type or a negative value
  // leaves the old limit standing.
  if (!call.begin(kMaxAgentsSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), max)) {
    return nullptr;
  }
  call.value().supervisor.with_max_agents(static_cast<std::size_t>(max));
  return frame::none();
}
PyObject* supervisor_max_cycles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Supervisor, 1, frame::ExclusiveBorrow> call;
  std::uint32_t max = 0;
  if (!call.begin(kMaxCyclesSig, self, args, nargs, kwnames) || !frame::arg_u32(call[0], call.name(0), max)) {
    return nullptr;
  }
  call.value().supervisor.with_max_recovery_cycles(max);
  return frame::none();
}
PyObject* supervisor_clearance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Supervisor, 1, frame::ExclusiveBorrow> call;
  // Just a placeholder: it is overwritten when the name is known, and otherwise the function
  // returns before using it.
  gov::ClearanceLevel level{};
  if (!call.begin(kClearanceSig, self, args, nargs, kwnames) || !read_clearance(call[0], call.name(0), level)) {
    return nullptr;
  }
  call.value().supervisor.with_clearance(level);
  return frame::none();
}

constexpr frame::Param kBuildParams[] = {{"output_json"}};
constexpr frame::Signature kBuildSig{"OrchGovernedSupervisor.build_result()", kBuildParams, 1};
constexpr frame::Signature kConfigOfSig{"OrchGovernedSupervisor.config()", {}, 0};
constexpr frame::Signature kSnapshotSig{"OrchGovernedSupervisor.governance_snapshot()", {}, 0};

// Makes a result without running anything: the caller supplies the output as JSON text, and the
// supervisor adds the rest. The text is only required to parse; its shape is not checked here.
PyObject* supervisor_build_result(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Supervisor, 1> call;
  std::string_view text;
  if (!call.begin(kBuildSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), text)) {
    return nullptr;
  }
  auto parsed = core::json::read(text);
  // Bad JSON is the caller's mistake and raises ValueError, unlike a failed run, which raises
  // RuntimeError.
  if (!parsed.ok()) {
    frame::raise(PyExc_ValueError, "invalid JSON: " + parsed.error().to_string());
    return nullptr;
  }
  return Outcome::create(call.value().supervisor.build_result(std::move(parsed.value())));
}
PyObject* supervisor_config(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Supervisor> call;
  if (!call.begin(kConfigOfSig, self, args, nargs, kwnames)) return nullptr;
  // create, not create_in: no Python type was asked for here, so the result is the plain class
  // even when the supervisor is an instance of a subclass.
  return PyOrchSupervisorConfig::create(call.value().supervisor.config());
}
PyObject* supervisor_snapshot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Supervisor> call;
  if (!call.begin(kSnapshotSig, self, args, nargs, kwnames)) return nullptr;
  return PyOrchGovernanceSnapshot::create(call.value().supervisor.governance_snapshot());
}

// The run future: a copy of the supervisor shares its components, so a run
// left by Ctrl-C ends by itself on what it holds.
boost::asio::awaitable<Result<SupervisorResult, tamrix::executor::OrchestrationError>> run_supervisor(
    std::shared_ptr<const GovernedSupervisor> supervisor, std::shared_ptr<const tamrix::llm::LlmClient> client,
    std::string objective, std::vector<std::string> context_keys,
    std::shared_ptr<tamrix::orchestration::NodeDelegate> executor, tamrix::executor::InterceptorHandle interceptor) {
  // As with the monitor's future, the by-value parameters stay in the coroutine frame until the
  // awaited run ends, so the supervisor cannot go away under its own suspended run().
  co_return co_await supervisor->run(std::move(client), std::move(objective), std::move(context_keys),
                                     std::move(executor), std::move(interceptor));
}

constexpr frame::Param kRunParams[] = {
    {"llm_client"}, {"objective"}, {"context_keys"}, {"execute_node"}, {"ungoverned", false}};
constexpr frame::Signature kRunSig{"OrchGovernedSupervisor.run()", kRunParams, 5};

// Arguments are converted first, then the interceptor is chosen and the gate asked, and only then
// does the run begin, so a refusal costs no model call. The client comes with each run, unlike in
// OrchPlanMonitor, which fixes it at construction.
PyObject* supervisor_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Supervisor, 5> call;
  if (!call.begin(kRunSig, self, args, nargs, kwnames)) return nullptr;
  // Has to outlive client, which points into the borrowed object and is read again for the
  // interceptor, the gate and the run.
  frame::SharedBorrow client_borrow;
  const tamrix_area::LlmClientState* client = tamrix_area::extract_llm_client(call[0], call.name(0), client_borrow);
  if (client == nullptr) return nullptr;
  std::string objective;
  std::vector<std::string> keys;
  common::UngovernedChoice ungoverned;
  if (!frame::arg_text(call[1], call.name(1), objective) || !arg_str_list(call[2], call.name(2), keys) ||
      !arg_ungoverned(call[4], call.name(4), ungoverned)) {
    return nullptr;
  }
  // Outbound governance, when installed, replaces the client's own gate.
  tamrix::executor::InterceptorHandle interceptor = call.value().outbound ? call.value().outbound : client->interceptor;
  // Judges the interceptor that the run will really use. With outbound governance installed, the
  // gate is told that one is present even if the client has none of its own.
  if (!enforce_governance_gate(ungoverned, interceptor != nullptr, client->client->mock_provider != nullptr,
                               "OrchGovernedSupervisor.run(...)")) {
    return nullptr;
  }
  // The run gets a copy of the supervisor and its own handles to the client and the interceptor,
  // so nothing it reads belongs to this Python object. The callable travels inside the node
  // executor.
  auto outcome = bridge::call(
      tamrix_area::kOrchestrationRuns,
      run_supervisor(std::make_shared<const GovernedSupervisor>(call.value().supervisor), client->client,
                     std::move(objective), std::move(keys), python_node_executor(call[3]), std::move(interceptor)));
  // Empty means the call was broken off and the exception is already set, so raising another one
  // here would hide it. Only the inner error, tested next, still has to be turned into an
  // exception.
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "orchestration failed: " + outcome->error().to_string());
    return nullptr;
  }
  return Outcome::create(std::move(**outcome));
}

PyMethodDef kSupervisorMethods[] = {
    frame::method<&supervisor_outbound>(
        "with_outbound_governance", kOutboundSig,
        "Install outbound governance on the orchestration LLM client.\n\nAn explicit opt-in: the client that run "
        "builds carries an OutboundEffectInterceptor\nthat gates every orchestration LLM egress fail-closed against "
        "`engine` under\nthe acting role's D/T/R `role_address` (for example \"D1-R1\"). Not calling it\nleaves the "
        "default un-governed path; the global default is not switched to\ngoverned. `engine` is shared by handle. "
        "Returns None (builders do not chain)."),
    frame::method<&supervisor_max_agents>("with_max_agents", kMaxAgentsSig, "Set maximum concurrent agents."),
    frame::method<&supervisor_max_cycles>("with_max_recovery_cycles", kMaxCyclesSig, "Set maximum recovery cycles."),
    frame::method<&supervisor_clearance>("with_clearance", kClearanceSig, "Set agent clearance level."),
    frame::method<&supervisor_build_result>("build_result", kBuildSig, "Build a result from current state."),
    frame::method<&supervisor_run>(
        "run", kRunSig,
        "Execute governed orchestration: decompose \xe2\x86\x92 design \xe2\x86\x92 compose \xe2\x86\x92 execute "
        "\xe2\x86\x92 recover.\n\nArgs:\n    llm_client: The LlmClient for orchestration calls.\n    objective: The "
        "high-level objective.\n    context_keys: Available context keys.\n    execute_node: A callable (node_id, "
        "spec_json) returning the node's JSON result text.\n    ungoverned: Opt this run out of the "
        "governance-required posture.\n\nA plan that runs without success is a result (its output has success "
        "false);\nan exception raised by execute_node fails that node and never leaves run.\n"
        "dereliction_warning_count is always 0.\n\nExample:\n    supervisor = OrchGovernedSupervisor(\"gpt-4o\", "
        "10.0)\n    result = supervisor.run(client, \"Plan a trip\", [\"city\"],\n        lambda node_id, spec: "
        "json.dumps({\"result\": f\"executed {node_id}\"}))"),
    frame::method<&supervisor_config>("config", kConfigOfSig, "Get the supervisor configuration."),
    frame::method<&supervisor_snapshot>("governance_snapshot", kSnapshotSig, "Get a governance snapshot."),
    frame::end_of_methods(),
};
// Takes model and budget from the supervisor's own config; whether outbound governance is
// installed does not show.
PyObject* supervisor_repr(PyObject* self) {
  return read_shared<Supervisor>(self, [](const SupervisorState& s) {
    const SupervisorConfig& c = s.supervisor.config();
    return str("OrchGovernedSupervisor(model='" + c.model + "', budget=" + common::plain_float(c.budget_usd) + ")");
  });
}

PyType_Slot kSupervisorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&supervisor_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&supervisor_repr>)},
    {0, nullptr},
};

}  // namespace supervision

// Qualified names are needed from here on: the monitor section has its own kConfigSig,
// kConfigGetSets and kConfigSlots, and the unqualified names would pick those and still compile.
frame::ClassSpec OrchSupervisorConfigClass::spec() {
  return {"builtins.OrchSupervisorConfig",
          frame::class_doc("OrchSupervisorConfig", supervision::kConfigSig,
                           "Configuration for the governed supervisor.\n\nArgs:\n    model: LLM model identifier.\n"
                           "    budget_usd: Total budget in USD.\n    clearance: Clearance level name (default "
                           "restricted).\n    max_agents: Maximum concurrent agents (default 50).\n    "
                           "max_recovery_cycles: Maximum recovery cycles (default 3)."),
          nullptr, supervision::kConfigGetSets, supervision::kConfigSlots};
}
frame::ClassSpec OrchSupervisorResultClass::spec() {
  return {"builtins.OrchSupervisorResult", "Result of a governed supervisor run.", nullptr, supervision::kResultGetSets,
          supervision::kResultSlots};
}
// The null is the getter table: the supervisor has no properties, and its settings are read
// through the config() method.
frame::ClassSpec OrchGovernedSupervisorClass::spec() {
  return {"builtins.OrchGovernedSupervisor",
          frame::class_doc("OrchGovernedSupervisor", supervision::kNewSig,
                           "Progressive-disclosure entry point for governed orchestration.\n\nLayer 1: a supervisor "
                           "from a model name and a budget, with sensible defaults.\nLayer 2: configure clearance, "
                           "max_agents and recovery cycles.\nLayer 3: inject custom governance components."),
          supervision::kSupervisorMethods, nullptr, supervision::kSupervisorSlots};
}

}  // namespace quorvel::python::orchestration
