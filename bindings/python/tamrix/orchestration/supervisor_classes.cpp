/*
 * Exposes a supervisor that delegates to workers, and a small value class naming a routing
 * strategy. The supervisor's Python object holds only a configuration: the constructor fills in
 * name, depth and gate, add_worker appends handles, and the getters read them. Each run builds a
 * core supervisor from that configuration, sets the gate on it and drives it through run_to_dict,
 * so workers must be added before run. The strategy class is independent of this path: it stores
 * one of two accepted texts and compares equal to a str of the same text.
 */
#include "tamrix/orchestration/supervisor_classes.hpp"

#include <memory>
#include <utility>

#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/orchestration/orchestration_calls.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tamrix/orchestration/routing.hpp"
#include "tamrix/orchestration/supervisor_agent.hpp"
#include "tamrix/orchestration/worker_class.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::orchestration::WorkerHandle;

// One constant serves as the default, the accepted value and the text in the supervisor's repr, so
// the three cannot drift apart.
constexpr char kRoundRobin[] = "round_robin";

// ---------------------------------------------------------------------------
// SupervisorAgent

constexpr frame::Param kNewParams[] = {{"name"},
                                       {"routing", false, "\"round_robin\""},
                                       {"max_delegation_depth", false, "3"},
                                       {"governance", false},
                                       {"role_address", false}};
constexpr frame::Signature kNewSig{"SupervisorAgent.__new__()", kNewParams, 5};

// Arguments are converted into a local configuration, and the Python object is made only when they
// have all passed, so a failure leaves no half-filled supervisor behind.
PyObject* supervisor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  SupervisorConfig config;
  std::string_view routing = kRoundRobin;
  GovernancePairArgs pair;
  // An omitted routing or depth takes its default; None is refused as any
  // other non-str or non-int is.
  if (!a.parse(kNewSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), config.name) ||
      (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), routing)) ||
      (a[2] != nullptr && !frame::arg_u32(a[2], a.name(2), config.max_delegation_depth)) ||
      !convert_governance_args(a[3], a[4], pair)) {
    return nullptr;
  }
  // The comparison is exact and case-sensitive. "llm_based" is refused here too, although
  // RoutingStrategy accepts it.
  if (routing != kRoundRobin) {
    frame::raise(PyExc_ValueError, "unknown routing strategy: " + common::quoted(routing) +
                                       "; only \"round_robin\" is supported via the string constructor. LLM-based "
                                       "routing requires explicit router agent setup.");
    return nullptr;
  }
  // Built last, after the cheaper checks. The gate is kept in the configuration because the core
  // supervisor it belongs to does not exist until run.
  if (!interceptor_from_pair(pair, config.gate)) return nullptr;
  return PySupervisorAgent::create_in(type, std::move(config));
}

PyObject* supervisor_name(PyObject* self) {
  return frame::read_shared<PySupervisorAgent>(self, [](const SupervisorConfig& c) { return frame::str(c.name); });
}
PyObject* supervisor_worker_count(PyObject* self) {
  return frame::read_shared<PySupervisorAgent>(
      self, [](const SupervisorConfig& c) { return PyLong_FromSize_t(c.workers.size()); });
}
PyObject* supervisor_worker_names(PyObject* self) {
  return frame::read_shared<PySupervisorAgent>(self, [](const SupervisorConfig& c) {
    return frame::list_of(c.workers, [](const WorkerHandle& w) { return frame::str(w->name()); });
  });
}

constexpr frame::Signature kStatusesSig{"SupervisorAgent.worker_statuses()", {}, 0};

// Each status is read from its worker at the moment of the call, and nothing is cached in the
// supervisor.
PyObject* supervisor_worker_statuses(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySupervisorAgent> call;
  if (!call.begin(kStatusesSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(call.value().workers, [](const WorkerHandle& w) -> PyObject* {
    // Held in a local because Py_BuildValue reads through its pointer. The name goes in with its
    // length, so a NUL inside it survives, while the status is read up to its terminator and must
    // therefore be NUL-terminated text.
    const std::string name = w->name();
    return Py_BuildValue("(s#s)", name.data(), static_cast<Py_ssize_t>(name.size()),
                         tamrix::orchestration::worker_status_text(w->status()).data());
  });
}

constexpr frame::Param kWorkerParams[] = {{"worker"}};
constexpr frame::Signature kAddWorkerSig{"SupervisorAgent.add_worker()", kWorkerParams, 1};

// A refused worker leaves the list unchanged, since the append is the last step. The supervisor is
// held exclusively throughout, so no other call can add the same name between the search and the
// append.
PyObject* supervisor_add_worker(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PySupervisorAgent, 1> call;
  frame::SharedBorrow worker_borrow;
  WorkerHandle worker;
  if (!call.begin(kAddWorkerSig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !worker_arg(call[0], worker_borrow, worker)) {
    return nullptr;
  }
  auto& workers = call.value().workers;
  const std::string name = worker->name();
  // Names are compared exactly, so "a" and "A" may both be registered. The list stays in the order
  // of adding, which the getters report and the router works on.
  for (const WorkerHandle& w : workers) {
    if (w->name() == name) {
      frame::raise(PyExc_ValueError, "duplicate worker name: " + common::quoted(name) + " is already registered");
      return nullptr;
    }
  }
  workers.push_back(std::move(worker));
  return frame::none();
}

constexpr frame::Param kRunParams[] = {{"input", false}, {"input_text", false}};
constexpr frame::Signature kRunSig{"SupervisorAgent.run()", kRunParams, 2};

// Supervisor and input are taken by value, so the coroutine's frame owns them until the run ends;
// with a reference, the supervisor could be gone before the first resumption.
AgentRun supervisor_run_op(std::shared_ptr<tamrix::orchestration::SupervisorAgent> supervisor, std::string input) {
  RowTask task;
  co_return co_await supervisor->run(std::move(input));
}

PyObject* supervisor_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySupervisorAgent, 2> call;
  std::string input;
  // The input is settled before the workers are looked at, so a call without input raises
  // TypeError even on a supervisor that has no workers.
  if (!call.begin(kRunSig, self, args, nargs, kwnames) ||
      !resolve_input("SupervisorAgent.run", call[0], call[1], input)) {
    return nullptr;
  }
  const SupervisorConfig& c = call.value();
  // Tested ahead of create(), whose failures are raised as ValueError; an empty supervisor is
  // reported as a RuntimeError instead.
  if (c.workers.empty()) {
    frame::raise(PyExc_RuntimeError, "supervisor has no workers; call add_worker() before run()");
    return nullptr;
  }
  // The configuration is only read here, so the same name, workers and depth serve the next run.
  // The router is new each time and carries no position from one run to the next.
  auto made = tamrix::orchestration::SupervisorAgent::create(
      c.name, c.workers, std::make_shared<tamrix::orchestration::RoundRobin>(), c.max_delegation_depth);
  if (!made) {
    frame::raise(PyExc_ValueError, "supervisor construction failed: " + made.error().to_string());
    return nullptr;
  }
  (*made)->set_interceptor(c.gate);
  // No cancel function is passed, so Ctrl-C has nothing to call for this run. A failure's text
  // follows the prefix, as in "supervisor run failed: <agent error>".
  return run_to_dict(supervisor_run_op(std::move(*made), std::move(input)), "supervisor run failed: ");
}

// The routing is a constant here because the constructor refuses any other value. A supervisor
// with two workers shows workers=2.
PyObject* supervisor_repr(PyObject* self) {
  return frame::read_shared<PySupervisorAgent>(self, [](const SupervisorConfig& c) {
    std::string out = "SupervisorAgent(name=";
    common::append_quoted(out, c.name);
    out += ", workers=" + std::to_string(c.workers.size()) + ", routing=";
    common::append_quoted(out, kRoundRobin);
    out += ')';
    return frame::str(out);
  });
}

PyMethodDef kSupervisorMethods[] = {
    frame::method<&supervisor_add_worker>(
        "add_worker", kAddWorkerSig,
        "Adds a worker agent.\n\nRaises ValueError when a worker of the same name is already registered."),
    frame::method<&supervisor_worker_statuses>("worker_statuses", kStatusesSig,
                                               "The (name, status) of each worker, in the order they were added."),
    frame::method<&supervisor_run>(
        "run", kRunSig,
        "Executes the supervisor, delegating the input to a worker, and returns the worker's agent-result dict.\n\n"
        "Every run builds a new round-robin router, so every run goes to the first registered worker.\n\n"
        "Raises RuntimeError when no workers are registered, the delegation depth is exceeded, the governance\n"
        "gate refuses or the worker fails."),
    frame::end_of_methods(),
};

// The list of workers has no setter here; add_worker is the way to change it, which keeps the
// check for duplicate names in force.
PyGetSetDef kSupervisorGetSets[] = {
    frame::getter<&supervisor_name>("name", "The supervisor's name."),
    frame::getter<&supervisor_worker_count>("worker_count", "The number of registered workers."),
    frame::getter<&supervisor_worker_names>("worker_names", "The workers' names, in the order they were added."),
    frame::end_of_getsets(),
};

PyType_Slot kSupervisorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&supervisor_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&supervisor_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// RoutingStrategy

constexpr frame::Param kStrategyParams[] = {{"strategy", false, "\"round_robin\""}};
constexpr frame::Signature kStrategyNewSig{"RoutingStrategy.__new__()", kStrategyParams, 1};

// Accepts exactly two texts and stores a copy, as the view belongs to the argument. An omitted
// argument gives "round_robin", while None goes to the str conversion and is not treated as
// omitted.
PyObject* strategy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view strategy = kRoundRobin;
  if (!a.parse(kStrategyNewSig, args, nargs, kwnames) ||
      (a[0] != nullptr && !frame::arg_str(a[0], a.name(0), strategy))) {
    return nullptr;
  }
  if (strategy != kRoundRobin && strategy != "llm_based") {
    frame::raise(PyExc_ValueError, "unknown routing strategy: " + common::quoted(strategy) +
                                       "; expected round_robin or llm_based");
    return nullptr;
  }
  return PyRoutingStrategy::create_in(type, std::string(strategy));
}

// Also fills the __str__ slot, so str(s) and s.value give the same text.
PyObject* strategy_value(PyObject* self) {
  return frame::read_shared<PyRoutingStrategy>(self, [](const std::string& v) { return frame::str(v); });
}
// The quotes can be put on without escaping because the constructor admits only two plain words:
// the result is RoutingStrategy('round_robin') or RoutingStrategy('llm_based').
PyObject* strategy_repr(PyObject* self) {
  return frame::read_shared<PyRoutingStrategy>(
      self, [](const std::string& v) { return frame::str("RoutingStrategy('" + v + "')"); });
}

// `==` holds against a str of the same text only; anything else, another
// RoutingStrategy included, is left to Python (identity).
PyObject* strategy_richcompare(PyObject* self, PyObject* other, int op) {
  // `!=` is derived from `==`, so the two cannot disagree.
  if (op == Py_NE) return frame::negated_equality(self, other);
  // NotImplemented lets Python try the other operand and then fall back to identity; for `<` and
  // the other orderings it ends in a TypeError. With the str on the left, Python comes here
  // through the reflected comparison, so "round_robin" == s works as well.
  if (op != Py_EQ || !PyUnicode_Check(other)) Py_RETURN_NOTIMPLEMENTED;
  return frame::read_shared<PyRoutingStrategy>(self, [other](const std::string& v) -> PyObject* {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(other, &size);
    if (utf8 == nullptr) {
      PyErr_Clear();  // lone surrogates: no strategy's text
      return frame::boolean(false);
    }
    // Compared with its length, so a str with a NUL after "round_robin" is not taken for equal.
    return frame::boolean(std::string_view(utf8, static_cast<std::size_t>(size)) == v);
  });
}

PyGetSetDef kStrategyGetSets[] = {
    frame::getter<&strategy_value>("value", "The strategy as a string."),
    frame::end_of_getsets(),
};

// PyObject_HashNotImplemented makes instances unhashable, so they cannot be dict keys or set
// members. As they equal a str of the same text, a hash would have to match that str's to keep
// Python's rule for equal objects.
PyType_Slot kStrategySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&strategy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&strategy_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&strategy_value>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&strategy_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

}  // namespace

// The part after the last dot becomes the class name and the part before it the __module__.
frame::ClassSpec SupervisorAgentClass::spec() {
  return {"quorvel._quorvel.SupervisorAgent",
          frame::class_doc(
              "SupervisorAgent", kNewSig,
              "A supervisor that delegates tasks to worker agents through a routing strategy.\n\n"
              "The binding stores the configuration and the pending workers, so that Python can construct the\n"
              "supervisor first and add workers afterwards; the core supervisor is built at run time."),
          kSupervisorMethods, kSupervisorGetSets, kSupervisorSlots};
}

// The nullptr stands where the method table would go: this class has a getter and slots but no
// methods of its own.
frame::ClassSpec RoutingStrategyClass::spec() {
  return {"quorvel._quorvel.RoutingStrategy",
          frame::class_doc(
              "RoutingStrategy", kStrategyNewSig,
              "How a supervisor picks a worker.\n\n"
              "- \"round_robin\" (the default) cycles through the workers in turn and does not look at the input.\n"
              "- \"llm_based\" leaves the choice to an LLM that reasons about each worker's capability description;\n"
              "  it needs a router agent set up explicitly, so it cannot be built from a string alone.\n\n"
              "Keyword-matching strategies were removed; \"llm_based\" is the content-aware choice."),
          nullptr, kStrategyGetSets, kStrategySlots};
}

}  // namespace quorvel::python::tamrix_area
