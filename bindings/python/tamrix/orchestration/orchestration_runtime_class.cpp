// OrchestrationRuntime: its settings, registration and run.
#include "tamrix/orchestration/orchestration_runtime_class.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "common/async/mutex.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"
#include "common/white_space.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/agent/agent_class.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

namespace orch = tamrix::orchestration;
using tamrix::AgentError;
using tamrix::AgentResult;
using tamrix::BaseAgent;
using tamrix::agent::Agent;

constexpr std::string_view kBindingTarget = "quorvel_python::tamrix::orchestration";

// The strategies' tasks run on the area's runtime; Ctrl-C cancels the run,
// which owns its snapshot of the registry.
constexpr bridge::Policy kRuns{bridge::on(ProcessRuntime::Tamrix), bridge::Interrupted::cancel};

// A registered agent: a copy of a Python Agent, whose runs take turns.
class Participant final : public BaseAgent {
 public:
  // The description reads the member agent_, not the moved-from parameter. This works because
  // agent_ is declared before description_ and so is initialised first. Model "mock-model" gives
  // "Tamrix agent (Python binding, model=mock-model)".
  explicit Participant(std::shared_ptr<Agent> agent)
      : agent_(std::move(agent)), description_("Tamrix agent (Python binding, model=" + agent_->model + ")") {}

  std::string name() const override { return agent_->model; }
  std::string description() const override { return description_; }

  Task<AgentResult> run(std::string input) override {
    // The guard lives in the coroutine's frame until the agent's run has finished, so a second run
    // of this participant waits here for its turn.
    auto turn = co_await lock_.lock();
    // An empty guard: the wait was cancelled, and so is the run it was for.
    if (!turn) co_return Err(AgentError::other("agent run cancelled while waiting for its turn"));
    // Awaiting here, instead of handing the agent's awaitable back, is what keeps the guard held
    // during the run.
    co_return co_await agent_->run(std::move(input));
  }

 private:
  std::shared_ptr<Agent> agent_;
  std::string description_;
  common::async::AsyncMutex lock_;
};

constexpr frame::Signature kNewSig{"OrchestrationRuntime.__new__()", {}, 0};

PyObject* runtime_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // The area's runtime is asked for at construction, so a failure to create it is raised here and
  // not first met in run().
  if (!process_runtime_guard(ProcessRuntime::Tamrix, "failed to create the asynchronous runtime: ")) return nullptr;
  return PyOrchestrationRuntime::create_in(type, OrchestrationState{});
}

// ---------------------------------------------------------------------------
// Settings

template <class T, bool (*Convert)(PyObject*, const char*, T&), const char* Param, T orch::OrchestrationConfig::*Field>
int set_number(PyObject* self, PyObject* value) {
  // The value is converted into a local first; a failed conversion returns -1 and leaves the
  // stored configuration as it was. The change applies to runs started afterwards, since each run
  // copies the configuration.
  T v{};
  if (!Convert(value, Param, v)) return -1;
  return frame::write_exclusive<PyOrchestrationRuntime>(self, [&](OrchestrationState& s) {
    s.config.*Field = v;
    return true;
  });
}

// These names are arrays with static storage because a string literal cannot be a template
// argument. Both integer limits report their parameter as "max".
constexpr char kMax[] = "max";
constexpr char kFailFast[] = "fail_fast";

int set_timeout(PyObject* self, PyObject* value) {
  // An empty optional stands for no timeout, which is what None stores. 300 stores 300, and 0 is
  // stored as a timeout of zero seconds, not as None.
  std::optional<std::uint64_t> secs;
  if (value != Py_None) {
    std::uint64_t v = 0;
    if (!frame::arg_u64(value, "seconds", v)) return -1;
    secs = v;
  }
  return frame::write_exclusive<PyOrchestrationRuntime>(self, [&](OrchestrationState& s) {
    s.config.timeout_secs = secs;
    return true;
  });
}

PyObject* strategy_name(PyObject* self) {
  return frame::read_shared<PyOrchestrationRuntime>(
      self, [](const OrchestrationState& s) { return frame::str(s.strategy.name()); });
}
// Counts registry entries, so adding an agent under a name already present leaves the number
// unchanged.
PyObject* agent_count(PyObject* self) {
  return frame::read_shared<PyOrchestrationRuntime>(
      self, [](const OrchestrationState& s) { return PyLong_FromSize_t(s.agents.size()); });
}
// With the default strategy and two agents this gives OrchestrationRuntime(strategy="sequential",
// agent_count=2).
PyObject* runtime_repr(PyObject* self) {
  return frame::read_shared<PyOrchestrationRuntime>(self, [](const OrchestrationState& s) {
    return frame::str("OrchestrationRuntime(strategy=\"" + std::string(s.strategy.name()) +
                      "\", agent_count=" + std::to_string(s.agents.size()) + ")");
  });
}

// ---------------------------------------------------------------------------
// set_strategy, add_agent

constexpr frame::Param kStrategyParams[] = {{"strategy"}, {"coordinator", false, "None"}};
constexpr frame::Signature kStrategySig{"OrchestrationRuntime.set_strategy()", kStrategyParams, 2};

// The new strategy is built in a local and stored only at the end, so a ValueError leaves the
// earlier strategy in force. A coordinator given with "sequential" or "parallel" is type-checked
// and then ignored.
PyObject* set_strategy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyOrchestrationRuntime, 2> call;
  std::string_view name;
  std::optional<std::string> coordinator;
  if (!call.begin(kStrategySig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), name) ||
      !frame::arg_optional_str(call[1], call.name(1), coordinator)) {
    return nullptr;
  }
  orch::OrchestrationStrategy strategy;
  if (name == "sequential") {
    strategy = orch::OrchestrationStrategy::sequential();
  } else if (name == "parallel") {
    strategy = orch::OrchestrationStrategy::parallel();
  } else if (name == "hierarchical") {
    // Only the presence of a name is checked. Whether an agent is registered under it is not
    // looked at here, so the strategy may be set before the coordinator is added.
    if (!coordinator) {
      frame::raise(PyExc_ValueError, "hierarchical strategy requires a coordinator name");
      return nullptr;
    }
    strategy = orch::OrchestrationStrategy::hierarchical(std::move(*coordinator));
  } else {
    frame::raise(PyExc_ValueError, "unknown strategy: " + common::quoted(name));
    return nullptr;
  }
  call.value().strategy = std::move(strategy);
  return frame::none();
}

constexpr frame::Param kAddParams[] = {{"name"}, {"agent"}};
constexpr frame::Signature kAddSig{"OrchestrationRuntime.add_agent()", kAddParams, 2};

PyObject* add_agent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyOrchestrationRuntime, 2> call;
  std::string_view name;
  if (!call.begin(kAddSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), name)) return nullptr;
  // `agent` points into the Python Agent's state, so this borrow has to stay alive until
  // clone_inner has made the copy below.
  frame::SharedBorrow held;
  const AgentState* agent = extract_agent_arg(call[1], call.name(1), held);
  if (agent == nullptr) return nullptr;
  // Trimming serves this test alone. The name is stored as given, so " a" and "a" are two
  // different agents.
  if (common::trim_white_space(name).empty()) {
    frame::raise(PyExc_ValueError, "agent name must be non-empty (whitespace-only names rejected)");
    return nullptr;
  }
  // Each registration makes its own copy with its own lock. One Python Agent added as "step1" and
  // "step2" therefore becomes two participants that do not wait for each other.
  auto participant = std::make_shared<Participant>(clone_inner(*agent));
  auto& agents = call.value().agents;
  // A linear search over a vector keeps registration order, which a map keyed by name would lose.
  // With step1 and step2 registered, adding step1 again swaps the agent in the first place and
  // leaves the order alone.
  for (auto& [registered, entry] : agents) {
    if (registered == name) {
      common::log::warn(kBindingTarget, "PyOrchestrationRuntime.add_agent replacing existing agent with same name",
                        {{"agent_name", std::string(name)}});
      entry = std::move(participant);
      return frame::none();
    }
  }
  agents.emplace_back(std::string(name), std::move(participant));
  return frame::none();
}

// ---------------------------------------------------------------------------
// run

boost::asio::awaitable<Result<orch::OrchestrationResult, AgentError>> orchestrate(orch::OrchestrationRuntime rt,
                                                                                 std::string input) {
  // The task object is a local of the coroutine, so it lasts until the run has finished. The
  // runtime and the input are parameters by value and live in the same frame, so the run does not
  // refer to the caller's stack.
  RowTask task;
  co_return co_await std::move(rt).run(std::move(input));
}

// Strategy, count and names come from the object's state, and the rest from the result. The caller
// still holds its borrow of that state, so the setters cannot have changed it since the run began.
PyObject* result_to_py(const OrchestrationState& s, std::string_view input, const orch::OrchestrationResult& r) {
  frame::Ref results = frame::Ref::steal(PyDict_New());
  if (!results) return nullptr;
  for (const auto& [name, result] : r.agent_results) {
    // Both new references are owned before either is tested, so a failure of one still releases
    // the other.
    frame::Ref d = frame::Ref::steal(agent_run_result_to_pydict(result));
    frame::Ref key = frame::Ref::steal(frame::str(name));
    if (!d || !key || PyDict_SetItem(results.get(), key.get(), d.get()) != 0) return nullptr;
  }
  // The entries are new references, and `results` gives up its own here, so dict_of is handed nine
  // owned values or nulls where a conversion failed.
  const std::pair<const char*, PyObject*> items[] = {
      {"input", frame::str(input)},
      {"strategy", frame::str(s.strategy.name())},
      {"agent_count", PyLong_FromSize_t(s.agents.size())},
      {"agents", frame::list_of(s.agents, [](const auto& entry) { return frame::str(entry.first); })},
      {"agent_results", results.release()},
      {"final_output", frame::str(r.final_output)},
      {"total_iterations", PyLong_FromUnsignedLong(r.total_iterations)},
      {"total_tokens", PyLong_FromUnsignedLongLong(r.total_tokens)},
      {"duration_ms", PyLong_FromUnsignedLongLong(r.duration_ms)},
  };
  return frame::dict_of(items);
}

constexpr frame::Param kInputParams[] = {{"input"}};
constexpr frame::Signature kRunSig{"OrchestrationRuntime.run()", kInputParams, 1};

// Copies the registry into a fresh framework runtime, runs that, and reports the outcome next to
// the state it ran with. `call` keeps the object borrowed until the dict is built, which is why a
// setter or add_agent from another thread is refused meanwhile.
PyObject* runtime_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOrchestrationRuntime, 1> call;
  std::string_view input;
  if (!call.begin(kRunSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), input)) {
    return nullptr;
  }
  const OrchestrationState& s = call.value();
  orch::OrchestrationRuntime rt;
  rt.config = s.config;
  rt.strategy = s.strategy;
  // The entries are shared pointers, so the snapshot copies no agents: two runs of one object meet
  // at the same participants and their locks, and calls of one agent take turns across both runs.
  for (const auto& [name, agent] : s.agents) rt.add_agent(name, agent);
  // The coroutine gets its own copy of the input because it outlives this statement's temporaries;
  // the view stays valid for the result dict, as the argument is still held by the caller.
  auto outcome = call_stoppable(kRuns, orchestrate(std::move(rt), std::string(input)));
  // Empty means that a Python exception, such as KeyboardInterrupt, is already set and must not be
  // replaced. A failed run is the inner error handled below.
  if (!outcome) return nullptr;
  const auto& r = *outcome;
  if (!r) {
    frame::raise(PyExc_RuntimeError, "orchestration run failed: " + r.error().to_string());
    return nullptr;
  }
  return result_to_py(s, input, *r);
}

// The type object keeps pointing into this table, so it needs static storage. CPython reads
// entries until the closing empty one, so new methods go before end_of_methods().
PyMethodDef kMethods[] = {
    frame::method<&set_strategy>(
        "set_strategy", kStrategySig,
        "Set the orchestration strategy.\n\nArgs:\n    strategy: \"sequential\", \"parallel\" or \"hierarchical\".\n"
        "    coordinator: The coordinator agent's name (required for \"hierarchical\").\n\nRaises:\n    ValueError: "
        "For an unknown strategy, or \"hierarchical\" without a coordinator."),
    frame::method<&add_agent>(
        "add_agent", kAddSig,
        "Register an agent under a name.\n\nThe runtime keeps a copy bound to the agent's LLM client; a name "
        "registered again replaces the earlier agent in its place.\n\nRaises:\n    ValueError: If the name is empty "
        "or white space only."),
    frame::method<&runtime_run>(
        "run", kRunSig,
        "Run the orchestration on an input.\n\nReleases the GIL while the agents run.\n\nReturns:\n    A dict with "
        "\"input\", \"strategy\", \"agent_count\", \"agents\", \"agent_results\", \"final_output\", "
        "\"total_iterations\", \"total_tokens\" and \"duration_ms\".\n\nRaises:\n    RuntimeError: If the run "
        "fails."),
    frame::end_of_methods(),
};

// In the entries written out by hand the first nullptr is the getter: reading such an attribute
// raises AttributeError, and only assignment works. The set_number arguments pick the type, the
// converter, the name used in errors and the configuration field.
PyGetSetDef kGetSets[] = {
    frame::getter<&strategy_name>("strategy_name", "The current strategy name."),
    frame::getter<&agent_count>("agent_count", "The number of registered agents."),
    {"max_iterations", nullptr,
     &frame::setter_trampoline<&set_number<std::uint32_t, &frame::arg_u32, kMax,
                                           &orch::OrchestrationConfig::max_total_iterations>>,
     "Set the maximum total iterations.", nullptr},
    {"max_agent_calls", nullptr,
     &frame::setter_trampoline<
         &set_number<std::uint32_t, &frame::arg_u32, kMax, &orch::OrchestrationConfig::max_agent_calls>>,
     "Maximum individual agent invocations allowed across one run.\n\nA production ceiling against cost runaway in "
     "multi-agent loops, independent of `max_total_iterations` (which counts think/act/observe/decide cycles within "
     "an agent). The default from OrchestrationConfig is 100.",
     nullptr},
    {"fail_fast", nullptr,
     &frame::setter_trampoline<&set_number<bool, &frame::arg_bool, kFailFast, &orch::OrchestrationConfig::fail_fast>>,
     "Set the fail-fast flag.", nullptr},
    {"timeout_secs", nullptr, &frame::setter_trampoline<&set_timeout>,
     "Wall-clock timeout in seconds for the whole orchestration run.\n\nPass None to disable. The default from "
     "OrchestrationConfig is None, which means a multi-agent run with an LLM outage blocks indefinitely; set a real "
     "ceiling (for example 300) in production to bound cost and latency.",
     nullptr},
    frame::end_of_getsets(),
};

// The zero entry ends the list; slots placed after it would not be read.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&runtime_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&runtime_repr>)},
    {0, nullptr},
};

}  // namespace

// CPython splits this name at its last dot, so the class reports "builtins" as its __module__.
frame::ClassSpec OrchestrationRuntimeClass::spec() {
  return {"builtins.OrchestrationRuntime",
          frame::class_doc(
              "OrchestrationRuntime", kNewSig,
              "Multi-agent orchestration runtime.\n\nCoordinates multiple agents using the strategies sequential, "
              "parallel or hierarchical. Each run delegates to the agent framework's orchestration runtime, which "
              "drives the registered agents through the configured strategy. LLM calls release the GIL during "
              "network I/O.\n\nExample:\n    config = AgentConfig(model=\"mock-model\", max_iterations=1)\n    "
              "client = LlmClient.mock(responses=[\"one\", \"two\"])\n    rt = OrchestrationRuntime()\n    "
              "rt.set_strategy(\"sequential\")\n    rt.add_agent(\"step1\", Agent(config, client))\n    "
              "rt.add_agent(\"step2\", Agent(config, client))\n    result = rt.run(\"start\")\n    "
              "print(result[\"final_output\"])  # the last agent's response"),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::tamrix_area
