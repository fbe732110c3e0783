// LlmAgentBuilder's construction and build, BuiltAgent's properties and run.
#include "tamrix/agent_builder/agent_builder_classes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/process_runtimes.hpp"
#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "governance/governance_gate.hpp"
#include "tamrix/agent/agent_class.hpp"
#include "tamrix/agent_spec/agent_spec_class.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tamrix/tools/tool_classes.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentError;
using tamrix::AgentResult;
using tamrix::BaseAgent;

constexpr std::string_view kGateLabel = "LlmAgentBuilder(...)";

// builder_new reads these by position, a[0] to a[3]. llm_client has no default, so unlike Agent
// the builder never makes a client from the environment.
constexpr frame::Param kNewParams[] = {
    {"llm_client"}, {"tools", false, "None"}, {"governance", false, "None"}, {"ungoverned", false, "None"}};
constexpr frame::Signature kNewSig{"LlmAgentBuilder.__new__()", kNewParams, 4};
constexpr frame::Param kSpecParams[] = {{"spec"}};
constexpr frame::Signature kBuildSig{"LlmAgentBuilder.build()", kSpecParams, 1};
constexpr frame::Param kInputParams[] = {{"input"}};
constexpr frame::Signature kRunSig{"BuiltAgent.run()", kInputParams, 1};

// A built agent never runs a Python tool, so its run waits on the area's
// runtime; Ctrl-C cancels it and the run owns its share of the agent.
constexpr bridge::Policy kRuns{bridge::on(ProcessRuntime::Tamrix), bridge::Interrupted::cancel};

// Converts the arguments, settles governance, then gathers shared handles and a copy of the tools
// into a state that needs none of the borrows, which end on return. Failures at any step leave a
// Python exception set and no builder.
PyObject* builder_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow client_held, tools_held, engine_held;
  const LlmClientState* client = extract_llm_client(a[0], a.name(0), client_held);
  if (client == nullptr) return nullptr;
  const tamrix::agent::ToolRegistry* tools = nullptr;
  // Past this test a null tools pointer can only mean that the argument was not given; a failed
  // extraction has already returned.
  if (frame::given(a[1]) && (tools = extract_tool_registry_arg(a[1], a.name(1), tools_held)) == nullptr) {
    return nullptr;
  }
  const governance::GovernanceEngine* engine = nullptr;
  if (frame::given(a[2])) {
    auto* held = virn::PyVirnGovernanceEngine::extract(a[2], a.name(2), engine_held);
    if (held == nullptr) return nullptr;
    // Points into the Python engine object, which engine_held keeps borrowed until the engine is
    // copied for the factory below.
    engine = &held->value;
  }
  common::UngovernedChoice ungoverned;
  if (!arg_ungoverned(a[3], a.name(3), ungoverned)) return nullptr;

  // The governance checks decide before any tool is copied or runtime had.
  if (engine != nullptr && ungoverned == true) {
    frame::raise(PyExc_ValueError, "cannot pass both ungoverned=True and governance to LlmAgentBuilder(...)");
    return nullptr;
  }
  // The gate is told the caller's choice, whether an engine was given and whether the client
  // carries an interceptor of its own. Agent skips its gate when it is handed a client; here the
  // client is always handed in and the gate runs regardless.
  if (!enforce_governance_gate(ungoverned, engine != nullptr, client->interceptor != nullptr, kGateLabel)) {
    return nullptr;
  }
  // Stays null without an engine, and that null is what is_governed and the repr read. An
  // interceptor on the client does not change it: such a builder may pass the gate and still
  // report False.
  std::shared_ptr<const tamrix::l3::InterceptorFactory> factory;
  if (engine != nullptr) {
    // A handle: the copy shares the engine's state with the Python object.
    factory = std::make_shared<const tamrix::l3::GovernanceInterceptorFactory>(
        std::make_shared<const governance::GovernanceEngine>(*engine));
  }
  // Without tools the builder gets an empty registry and not a null pointer, so the pointer in its
  // state can be followed without a test.
  auto registry = std::make_shared<const tamrix::agent::ToolRegistry>(
      tools != nullptr ? *tools : tamrix::agent::ToolRegistry());
  // Kept and not merely tested, because kRuns waits on this runtime. The guard goes into the
  // builder's state and is copied from there into each BuiltAgent, so an agent that outlives its
  // builder still holds one.
  std::optional<GuardedRuntime> runtime =
      process_runtime_guard(ProcessRuntime::Tamrix, "failed to create the asynchronous runtime: ");
  if (!runtime) return nullptr;
  // The inner braces fill the core builder with client, tools and factory in that order; the guard
  // sits beside it. The client is the one the Python LlmClient holds, shared and not duplicated.
  LlmAgentBuilderState state{{client->client, std::move(registry), std::move(factory)}, std::move(*runtime)};
  return PyLlmAgentBuilder::create_in(type, std::move(state));
}

PyObject* builder_is_governed(PyObject* self) {
  return frame::read_shared<PyLlmAgentBuilder>(
      self, [](const LlmAgentBuilderState& s) { return frame::boolean(s.builder.interceptor_factory != nullptr); });
}

// The flag is spelled in lower case in this text, while is_governed returns a Python bool.
PyObject* builder_repr(PyObject* self) {
  return frame::read_shared<PyLlmAgentBuilder>(self, [](const LlmAgentBuilderState& s) {
    return frame::str(s.builder.interceptor_factory ? "LlmAgentBuilder(is_governed=true)"
                                                    : "LlmAgentBuilder(is_governed=false)");
  });
}

// Works through a const view of the state, so building leaves the builder as it was and one
// builder can serve many specs, or the same spec repeatedly. The spec is borrowed only for the
// length of the call.
PyObject* builder_build(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyLlmAgentBuilder, 1> call;
  if (!call.begin(kBuildSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow spec_held;
  const tamrix::l3::AgentSpec* spec = extract_agent_spec_arg(call[0], call.name(0), spec_held);
  if (spec == nullptr) return nullptr;
  const LlmAgentBuilderState& state = call.value();
  // A refusal comes back as an error value, for example when a governed builder meets a blueprint
  // without a role_address, and is raised below as RuntimeError, not as the ValueError that the
  // constructor uses for governance.
  auto built = state.builder.build(*spec);
  if (!built) {
    frame::raise(PyExc_RuntimeError, "agent build failed: " + built.error().to_string());
    return nullptr;
  }
  // The new agent is moved out of the result, while the guard is copied, since the builder keeps
  // its own for later builds.
  return PyBuiltAgent::create(BuiltAgentState{std::move(*built), state.runtime});
}

PyObject* agent_name(PyObject* self) {
  return frame::read_shared<PyBuiltAgent>(self, [](const BuiltAgentState& s) { return frame::str(s.agent->name()); });
}

PyObject* agent_description(PyObject* self) {
  return frame::read_shared<PyBuiltAgent>(
      self, [](const BuiltAgentState& s) { return frame::str(s.agent->description()); });
}

// Shows the name only. It is passed through common::quoted because it comes from the blueprint and
// may hold any text.
PyObject* agent_repr(PyObject* self) {
  return frame::read_shared<PyBuiltAgent>(self, [](const BuiltAgentState& s) {
    return frame::str("BuiltAgent(name=" + common::quoted(s.agent->name()) + ")");
  });
}

// Owns a share of the agent and its own copy of the input, because a cancelled run may end after
// agent_run has returned and the caller's string or BuiltAgent object is gone. It calls through
// BaseAgent, so the concrete agent type does not matter here.
boost::asio::awaitable<Result<AgentResult, AgentError>> run_op(std::shared_ptr<BaseAgent> agent, std::string input) {
  RowTask task;
  co_return co_await agent->run(std::move(input));
}

// Unlike Agent.run there is no branch on tools: the built agent's own run decides what one call
// does, and its result has a single form.
PyObject* agent_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBuiltAgent, 1> call;
  std::string_view input;
  if (!call.begin(kRunSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), input)) {
    return nullptr;
  }
  // The input is a view of the caller's argument, so it is copied into a std::string before the
  // operation starts.
  auto outcome = call_stoppable(kRuns, run_op(call.value().agent, std::string(input)));
  // An empty outcome means that an exception is already set, as after a Ctrl-C; raising another
  // here would replace it.
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "agent run failed: " + outcome->error().to_string());
    return nullptr;
  }
  // The first star opens the optional and the second the Result, both tested above. This converter
  // passes no tool names, so tool_names_invoked is an empty list even when the blueprint names
  // tools.
  return agent_run_result_to_pydict(**outcome);
}

PyMethodDef kBuilderMethods[] = {
    frame::method<&builder_build>(
        "build", kBuildSig,
        "Build a runnable agent from an AgentSpec blueprint.\n\nIts metadata may name \"model\", "
        "\"model_env_var\" and \"system_prompt\"; its tool_ids narrow the builder's tools (an empty list gives "
        "none). A governed builder gates the agent under the blueprint's \"role_address\" and refuses a "
        "blueprint without one.\n\nArgs:\n    spec: An AgentSpec.\n\nReturns:\n    A BuiltAgent.\n\nRaises:\n    "
        "RuntimeError: If the build fails (\"agent build failed: ...\")."),
    frame::end_of_methods(),
};

PyGetSetDef kBuilderGetSets[] = {
    frame::getter<&builder_is_governed>(
        "is_governed",
        "Whether this builder produces GOVERNED agents.\n\nTrue exactly when a governance engine was supplied; a "
        "builder without one reports False even over an LlmClient that carries its own governance."),
    frame::end_of_getsets(),
};

// Construction happens entirely in builder_new, so there is no tp_init entry and no builder with a
// half-filled state.
PyType_Slot kBuilderSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&builder_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&builder_repr>)},
    {0, nullptr},
};

PyMethodDef kAgentMethods[] = {
    frame::method<&agent_run>(
        "run", kRunSig,
        "Run the agent once on the given input.\n\nOne completion with the blueprint's tools advertised; no tool is "
        "run. Releases the GIL while the run executes.\n\nArgs:\n    input: The user's query or task.\n\n"
        "Returns:\n    The run result dict (\"tool_names_invoked\" is empty).\n\nRaises:\n    RuntimeError: If "
        "the run fails, including a governance denial (\"agent run failed: ...\")."),
    frame::end_of_methods(),
};

PyGetSetDef kAgentGetSets[] = {
    frame::getter<&agent_name>("name", "The agent's human-readable name (from its AgentSpec)."),
    frame::getter<&agent_description>("description", "The agent's description (from its AgentSpec)."),
    frame::end_of_getsets(),
};

// No constructor slot is given: instances come from builder_build, which supplies the agent and
// the guard that a run needs.
PyType_Slot kAgentSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&agent_repr>)},
    {0, nullptr},
};

}  // namespace

// The doc text is built with kNewSig, the same signature that parses the arguments, so a changed
// parameter table serves both.
frame::ClassSpec LlmAgentBuilderClass::spec() {
  return {"builtins.LlmAgentBuilder",
          frame::class_doc(
              "LlmAgentBuilder", kNewSig,
              "Builds real LLM-backed agents from AgentSpec blueprints: the Python surface for the layer-3 "
              "factory's governance seam.\n\nArgs:\n    llm_client: The LlmClient every built agent talks "
              "through.\n    tools: A ToolRegistry scoping the callable tool set, which each blueprint's tool_ids narrow "
              "further (an empty list of tool ids means no tools). Copied now.\n    governance: A "
              "VirnGovernanceEngine: every agent of the builder gates every outbound effect fail-closed under its "
              "own blueprint's role_address.\n    ungoverned: True opts the builder out of governance explicitly under "
              "the QUORVEL_GOVERNANCE_REQUIRED posture; contradicts governance."),
          kBuilderMethods, kBuilderGetSets, kBuilderSlots};
}

// Takes a plain doc string instead of frame::class_doc, as this class has no constructor signature
// to show.
frame::ClassSpec BuiltAgentClass::spec() {
  return {"builtins.BuiltAgent",
          "An agent built by LlmAgentBuilder.build: its name, its description and run.", kAgentMethods,
          kAgentGetSets, kAgentSlots};
}

}  // namespace quorvel::python::tamrix_area
