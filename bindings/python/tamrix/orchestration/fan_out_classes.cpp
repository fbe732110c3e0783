/*
 * Defines two Python types from one set of function templates, each instantiated with a bound
 * class, a FanOutKind holding the texts and default reducer that differ, and a signature.
 * Construction turns the arguments into a FanOutConfig, and the add methods append agent handles
 * to its members. A run reads that config under a borrow, builds a new engine agent from it, wraps
 * the agent in a coroutine and hands that to run_to_dict with the kind's error prefix. The tables
 * and the two spec() functions bind the instantiations to their Python names.
 */
#include "tamrix/orchestration/fan_out_classes.hpp"

#include <utility>

#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/orchestration/ensemble_agent.hpp"
#include "tamrix/orchestration/orchestration_calls.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tamrix/orchestration/worker_class.hpp"
#include "tamrix/py_reducer.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::orchestration::EnsembleAgent;
using tamrix::orchestration::MapReduceAgent;

// What tells the two classes apart.
struct FanOutKind {
  // Must be a name builtin_reducer knows, because fan_out_new dereferences the lookup without
  // testing it.
  const char* default_reducer;
  const char* empty_message;
  const char* failed_prefix;
  const char* repr_head;   // "EnsembleAgent(name="
  const char* repr_count;  // ", members="
};

// Both kinds are bound by reference as template arguments, which needs static storage, and
// engine_agent tells them apart by address, not by content. Pass them on by reference: a copy of
// kEnsemble would be taken for map-reduce.
constexpr FanOutKind kEnsemble{"majority_vote", "ensemble has no members; call add_member() before run()",
                               "ensemble run failed: ", "EnsembleAgent(name=", ", members="};
constexpr FanOutKind kMapReduce{"concat", "map-reduce has no workers; call add_worker() before run()",
                                "map-reduce run failed: ", "MapReduceAgent(name=", ", workers="};

// The order fixes the indexes fan_out_new reads: 0 name, 1 reducer, 2 parallel, 3 and 4 the
// governance pair. The count 5 is repeated in both signatures and in frame::Args, so a new
// parameter changes them all.
constexpr frame::Param kNewParams[] = {
    {"name"}, {"reducer", false}, {"parallel", false, "True"}, {"governance", false}, {"role_address", false}};
constexpr frame::Signature kEnsembleNewSig{"EnsembleAgent.__new__()", kNewParams, 5};
constexpr frame::Signature kMapReduceNewSig{"MapReduceAgent.__new__()", kNewParams, 5};

template <class Py, const FanOutKind& K, const frame::Signature& Sig>
PyObject* fan_out_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  FanOutConfig c;
  GovernancePairArgs pair;
  // parse has to come first, since the conversions read the slots it fills. An omitted parallel
  // leaves a null slot and keeps the true set by FanOutConfig, while an explicit None is not null
  // and goes to arg_flag.
  if (!a.parse(Sig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), c.name) ||
      (a[2] != nullptr && !frame::arg_flag(a[2], a.name(2), c.parallel)) ||
      !convert_governance_args(a[3], a[4], pair)) {
    return nullptr;
  }
  // Without a reducer the kind supplies one, so an ensemble built from just a name votes by
  // majority and a map-reduce concatenates.
  if (frame::given(a[1])) {
    auto reducer = parse_reducer_arg(a[1]);
    if (!reducer) return nullptr;
    c.reducer = std::move(*reducer);
  } else {
    c.reducer = *tamrix::orchestration::builtin_reducer(K.default_reducer);
  }
  if (!interceptor_from_pair(pair, c.gate)) return nullptr;
  return Py::create_in(type, std::move(c));
}

// The push comes after both checks, so a rejected argument leaves the members as they were.
// Duplicates are not filtered: adding one worker twice stores two entries and raises the count by
// two.
template <class Py>
PyObject* fan_out_add(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  frame::MutatingCall<Py, 1> call;
  frame::SharedBorrow worker_borrow;
  tamrix::orchestration::WorkerHandle worker;
  if (!call.begin(sig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !worker_arg(call[0], worker_borrow, worker)) {
    return nullptr;
  }
  call.value().members.push_back(std::move(worker));
  return frame::none();
}

constexpr frame::Param kWorkerParams[] = {{"worker"}};
constexpr frame::Signature kAddMemberSig{"EnsembleAgent.add_member()", kWorkerParams, 1};
constexpr frame::Signature kAddWorkerSig{"MapReduceAgent.add_worker()", kWorkerParams, 1};

PyObject* ensemble_add_member(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return fan_out_add<PyEnsembleAgent>(kAddMemberSig, self, args, nargs, kwnames);
}
PyObject* map_reduce_add_worker(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return fan_out_add<PyMapReduceAgent>(kAddWorkerSig, self, args, nargs, kwnames);
}

// Agent and input are taken by value so that the coroutine frame owns them across suspensions,
// whatever becomes of the caller's objects. task is a frame local too and lasts until the agent's
// run has finished.
AgentRun fan_out_op(std::shared_ptr<tamrix::BaseAgent> agent, std::string input) {
  RowTask task;
  co_return co_await agent->run(std::move(input));
}

// The engine's agent over a snapshot of the configuration.
std::shared_ptr<tamrix::BaseAgent> engine_agent(const FanOutConfig& c, const FanOutKind& kind) {
  if (&kind == &kEnsemble) {
    // The member list is copied but its entries are shared pointers, so the new agent has its own
    // list over the same member objects.
    auto e = std::make_shared<EnsembleAgent>(c.name, c.members);
    e->reducer = c.reducer;
    e->interceptor = c.gate;
    e->parallel = c.parallel;
    return e;
  }
  auto m = std::make_shared<MapReduceAgent>(c.name, c.members, c.reducer);
  m->interceptor = c.gate;
  m->parallel = c.parallel;
  return m;
}

constexpr frame::Param kRunParams[] = {{"input"}};
constexpr frame::Signature kEnsembleRunSig{"EnsembleAgent.run()", kRunParams, 1};
constexpr frame::Signature kMapReduceRunSig{"MapReduceAgent.run()", kRunParams, 1};

// call is a local, so its shared borrow lasts until run_to_dict has returned; that is what keeps
// add_member and add_worker out during a run.
template <class Py, const FanOutKind& K, const frame::Signature& Sig>
PyObject* fan_out_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 1> call;
  std::string input;
  if (!call.begin(Sig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), input)) {
    return nullptr;
  }
  // Tested after the arguments, so a bad input is reported before an empty member list, and no
  // engine agent is built for zero members.
  if (call.value().members.empty()) {
    frame::raise(PyExc_RuntimeError, K.empty_message);
    return nullptr;
  }
  return run_to_dict(fan_out_op(engine_agent(call.value(), K), std::move(input)), K.failed_prefix);
}

template <class Py>
PyObject* fan_out_name(PyObject* self) {
  return frame::read_shared<Py>(self, [](const FanOutConfig& c) { return frame::str(c.name); });
}
template <class Py>
PyObject* fan_out_count(PyObject* self) {
  return frame::read_shared<Py>(self, [](const FanOutConfig& c) { return PyLong_FromSize_t(c.members.size()); });
}
// Joins the kind's pieces with the values: an ensemble of three members with the default setting
// ends in ", members=3, parallel=true)", the flag in lower case rather than as Python writes it.
template <class Py, const FanOutKind& K>
PyObject* fan_out_repr(PyObject* self) {
  return frame::read_shared<Py>(self, [](const FanOutConfig& c) {
    std::string out = K.repr_head;
    common::append_quoted(out, c.name);
    out += K.repr_count;
    out += std::to_string(c.members.size());
    out += c.parallel ? ", parallel=true)" : ", parallel=false)";
    return frame::str(out);
  });
}

// The Python type keeps pointers into these tables, so they need static storage, and the closing
// entry marks where reading stops.
PyMethodDef kEnsembleMethods[] = {
    frame::method<&ensemble_add_member>("add_member", kAddMemberSig, "Adds a member agent to the ensemble."),
    frame::method<&fan_out_run<PyEnsembleAgent, kEnsemble, kEnsembleRunSig>>(
        "run", kEnsembleRunSig,
        "Runs every member on the input and returns the reduced agent-result dict.\n\n"
        "Failed members are left out of the reduction; when none succeeds, the first member error is raised."),
    frame::end_of_methods(),
};
PyMethodDef kMapReduceMethods[] = {
    frame::method<&map_reduce_add_worker>("add_worker", kAddWorkerSig, "Adds a worker agent to the map pool."),
    frame::method<&fan_out_run<PyMapReduceAgent, kMapReduce, kMapReduceRunSig>>(
        "run", kMapReduceRunSig,
        "Runs every worker on the whole input and returns the reduced agent-result dict.\n\n"
        "Failed workers are left out of the reduction; when none succeeds, the first worker error is raised."),
    frame::end_of_methods(),
};

PyGetSetDef kEnsembleGetSets[] = {
    frame::getter<&fan_out_name<PyEnsembleAgent>>("name", "The ensemble's name."),
    frame::getter<&fan_out_count<PyEnsembleAgent>>("member_count", "The number of registered members."),
    frame::end_of_getsets(),
};
PyGetSetDef kMapReduceGetSets[] = {
    frame::getter<&fan_out_name<PyMapReduceAgent>>("name", "The map-reduce agent's name."),
    frame::getter<&fan_out_count<PyMapReduceAgent>>("worker_count", "The number of registered map workers."),
    frame::end_of_getsets(),
};

// Slots hold untyped pointers, hence the casts; the compiler cannot check that a trampoline has
// the shape its slot expects.
PyType_Slot kEnsembleSlots[] = {
    {Py_tp_new,
     reinterpret_cast<void*>(&frame::new_trampoline<&fan_out_new<PyEnsembleAgent, kEnsemble, kEnsembleNewSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&fan_out_repr<PyEnsembleAgent, kEnsemble>>)},
    {0, nullptr},
};
PyType_Slot kMapReduceSlots[] = {
    {Py_tp_new,
     reinterpret_cast<void*>(&frame::new_trampoline<&fan_out_new<PyMapReduceAgent, kMapReduce, kMapReduceNewSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&fan_out_repr<PyMapReduceAgent, kMapReduce>>)},
    {0, nullptr},
};

constexpr const char* kReducerDoc =
    "\n\nArgs:\n    name: The agent's name.\n"
    "    reducer: None (the default), \"concat\", \"majority_vote\" (or \"vote\"), \"best_score\", or a callable\n"
    "        (responses: list[str]) -> str given the successful responses in member order.\n"
    "    parallel: Run the members concurrently (True) or one after another in the order added.\n"
    "    governance, role_address: Optional governance engine and D/T/R role address, together.";

}  // namespace

frame::ClassSpec EnsembleAgentClass::spec() {
  // Static, so the pointer from c_str() stays valid after spec() returns; a local string would
  // free its buffer.
  static const std::string doc =
      std::string("Runs every member agent on the same input and reduces their answers (majority vote by "
                  "default).") +
      kReducerDoc;
  return {"quorvel._quorvel.EnsembleAgent", frame::class_doc("EnsembleAgent", kEnsembleNewSig, doc.c_str()),
          kEnsembleMethods, kEnsembleGetSets, kEnsembleSlots};
}

frame::ClassSpec MapReduceAgentClass::spec() {
  static const std::string doc =
      std::string("Runs every map worker on the whole input and reduces their answers (concatenated by default).") +
      kReducerDoc;
  return {"quorvel._quorvel.MapReduceAgent", frame::class_doc("MapReduceAgent", kMapReduceNewSig, doc.c_str()),
          kMapReduceMethods, kMapReduceGetSets, kMapReduceSlots};
}

}  // namespace quorvel::python::tamrix_area
