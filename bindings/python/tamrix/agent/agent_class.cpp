// Agent's construction, properties, repr and the copies other objects take.
#include "tamrix/agent/agent_class.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/process_runtimes.hpp"
#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "governance/governance_gate.hpp"
#include "tamrix/agent_config/agent_config_class.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/output/output_classes.hpp"
#include "tamrix/tools/tool_classes.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::agent::Agent;
using tamrix::agent::AgentConfig;
using tamrix::llm::LlmClient;

// The order here is a contract: agent_new reads the parsed values by position, a[0] for config up
// to a[6] for ungoverned, and takes the names for its errors from the same positions. Adding or
// moving an entry means changing those indices, the count in kNewSig and frame::Args<7> together.
constexpr frame::Param kNewParams[] = {{"config"},
                                       {"llm_client", false, "None"},
                                       {"output_schema", false, "None"},
                                       {"tools", false, "None"},
                                       {"governance", false, "None"},
                                       {"role_address", false, "None"},
                                       {"ungoverned", false, "None"}};
constexpr frame::Signature kNewSig{"Agent.__new__()", kNewParams, 7};

// What the arguments say, converted, before anything is built.
struct AgentArgs {
  // Points into the Python object's own value, so it is good only while config_held in agent_new
  // lives; client and tools depend on their holders in the same way.
  const AgentConfig* config = nullptr;
  const LlmClientState* client = nullptr;
  PyObject* output_schema = nullptr;  // borrowed; nullptr for none
  const tamrix::agent::ToolRegistry* tools = nullptr;
  GovernancePairArgs pair;
  common::UngovernedChoice ungoverned;
};

// Converts every argument but the schema, settles governance, and only then makes the runtime, the
// client and the agent, so a bad argument or a refused posture costs no resources. An early return
// leaves a Python exception set, and the locals release the borrows and whatever was built.
PyObject* agent_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<7> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  AgentArgs in;
  // The holders must last to the end of the function: the client and the tools are read long after
  // their conversion, and the configuration as late as the AgentState.
  frame::SharedBorrow config_held, client_held, tools_held;
  auto* config = PyAgentConfig::extract(a[0], a.name(0), config_held);
  if (config == nullptr) return nullptr;
  in.config = &config->value;
  // The null test runs only when an argument was given, so it catches a failed extraction. An
  // argument not given leaves in.client null, which later selects the gate and the environment
  // client.
  if (frame::given(a[1]) && (in.client = extract_llm_client(a[1], a.name(1), client_held)) == nullptr) return nullptr;
  // Only the pointer is kept here. The conversion waits until the agent exists, so a bad schema is
  // reported after any governance, client or model error.
  if (frame::given(a[2])) in.output_schema = a[2];
  if (frame::given(a[3]) && (in.tools = extract_tool_registry_arg(a[3], a.name(3), tools_held)) == nullptr) {
    return nullptr;
  }
  if (!convert_governance_args(a[4], a[5], in.pair) || !arg_ungoverned(a[6], a.name(6), in.ungoverned)) {
    return nullptr;
  }

  // The pair and the posture decide before any client or runtime is made.
  tamrix::executor::InterceptorHandle interceptor;
  if (!interceptor_from_pair(in.pair, interceptor)) return nullptr;
  // Only an explicit True contradicts the pair; with any other choice the pair simply applies.
  if (in.ungoverned == true && interceptor) {
    frame::raise(PyExc_ValueError, "cannot pass both ungoverned=True and a (governance, role_address) pair");
    return nullptr;
  }
  // The gate runs only when this constructor has to make the client itself. The pair's interceptor
  // counts as governance, and the false says that there is no client interceptor to count.
  if (in.client == nullptr &&
      !enforce_governance_gate(in.ungoverned, interceptor != nullptr, false, kClientGateLabel)) {
    return nullptr;
  }
  // The guard is tested and dropped at once, since AgentState has no place for it; the call is
  // here so that a runtime that cannot be created fails the construction.
  if (!process_runtime_guard(ProcessRuntime::Tamrix, "failed to create the asynchronous runtime: ")) return nullptr;

  std::shared_ptr<const LlmClient> client;
  if (in.client != nullptr) {
    client = in.client->client;
  } else {
    auto made = LlmClient::from_env();
    if (!made) {
      frame::raise(PyExc_RuntimeError, "failed to create LLM client from env: " + made.error().to_string());
      return nullptr;
    }
    // The client is marked ungoverned only after the gate has accepted the construction, so the
    // mark never stands in for that check. When a pair was given, the gating sits in the agent's
    // interceptor and not in this client.
    client = std::make_shared<const LlmClient>(std::move(*made).with_ungoverned(true));
  }

  // The placeholder client is replaced before anything can use it.
  auto built = Agent::create(*in.config, LlmClient::with_mock(tamrix::llm::MockLlmProvider()));
  if (!built) {
    frame::raise(PyExc_RuntimeError, "failed to create agent: " + built.error().to_string());
    return nullptr;
  }
  Agent agent = std::move(*built);
  // Copied rather than moved, because the AgentState below takes the same pointer: the agent and
  // its state then share one client.
  agent.llm_client = client;
  if (in.output_schema != nullptr) {
    core::Value schema;
    if (!extract_schema_arg(in.output_schema, a.name(2), schema)) return nullptr;
    agent = std::move(agent).with_output_schema(std::move(schema));
  }
  if (in.tools != nullptr) agent = std::move(agent).with_tools(*in.tools);
  agent.interceptor = std::move(interceptor);

  // The configuration is copied because it belongs to the caller's AgentConfig object; the client
  // is moved, this being its last use.
  AgentState state{std::make_shared<Agent>(std::move(agent)), *in.config, std::move(client)};
  return PyAgent::create_in(type, std::move(state));
}

// Reads the built agent and not the stored configuration, so it shows the model as it was resolved
// at construction.
PyObject* agent_model(PyObject* self) {
  return frame::read_shared<PyAgent>(self, [](const AgentState& s) { return frame::str(s.agent->model); });
}

// Builds a new list on each read, so changing it in Python leaves the agent alone. The sort
// compares bytes, which puts upper case first: "add" and "Zip" come out as "Zip", "add". An agent
// without a registry gives an empty list.
PyObject* agent_tool_names(PyObject* self) {
  return frame::read_shared<PyAgent>(self, [](const AgentState& s) -> PyObject* {
    std::vector<std::string> names;
    if (s.agent->tools) {
      names.reserve(s.agent->tools->size());
      for (const auto& entry : *s.agent->tools) names.push_back(entry.second.name);
    }
    std::stable_sort(names.begin(), names.end());
    return frame::list_of(names, [](const std::string& n) { return frame::str(n); });
  });
}

PyObject* agent_repr(PyObject* self) {
  return frame::read_shared<PyAgent>(
      self, [](const AgentState& s) { return frame::str("Agent(model=" + common::quoted(s.agent->model) + ")"); });
}

// CPython keeps pointers into this table and reads it up to the end marker, so it needs static
// storage and new methods go before the last entry.
PyMethodDef kMethods[] = {
    frame::method<&agent_run>(
        "run", kAgentRunSig,
        "Run the agent with the given input.\n\nWith tools registered, drives the Think-Act-Observe-Decide loop; "
        "otherwise makes one completion. Releases the GIL while the run executes.\n\nArgs:\n    input: The user's "
        "query or task.\n\nReturns:\n    A dict with \"response\", \"iterations\", \"tool_calls_made\", "
        "\"total_tokens\", \"prompt_tokens\", \"completion_tokens\", \"duration_ms\", \"session_id\" and "
        "\"tool_names_invoked\".\n\nRaises:\n    RuntimeError: If the run fails."),
    frame::method<&agent_register_tool>(
        "register_tool", kAgentRegisterToolSig,
        "Register a tool on this agent after construction.\n\nA tool of the same name is replaced. An agent that "
        "had no tools runs the tool loop from its next run on.\n\nArgs:\n    tool: A ToolDef.\n\nRaises:\n    "
        "RuntimeError: While a run of this agent is in progress (\"Already borrowed\")."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&agent_model>("model", "Get the agent's model name."),
    frame::getter<&agent_tool_names>(
        "tool_names",
        "The names of every tool currently registered on this agent.\n\nA list of names rather than a registry: a "
        "registry handed back would invite registering on a copy, which would leave this agent's own tool set "
        "unchanged. Use `register_tool` to add a tool. Sorted ascending."),
    frame::end_of_getsets(),
};

// There is no tp_init entry: agent_new does the whole construction, so no Agent object exists
// before its state is complete.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&agent_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&agent_repr>)},
    {0, nullptr},
};

}  // namespace

// The returned pointer aims into the Python object, so the caller must keep holder alive for as
// long as it uses the pointer.
const AgentState* extract_agent_arg(PyObject* o, const char* param, frame::SharedBorrow& holder) {
  auto* obj = PyAgent::extract(o, param, holder);
  return obj != nullptr ? &obj->value : nullptr;
}

std::shared_ptr<Agent> clone_inner(const AgentState& state) {
  Agent copy = state.agent->clone();
  copy.config = state.config;
  copy.llm_client = state.client;
  return std::make_shared<Agent>(std::move(copy));
}

frame::ClassSpec AgentClass::spec() {
  return {"builtins.Agent",
          frame::class_doc(
              "Agent", kNewSig,
              "An AI agent with the Think-Act-Observe-Decide (TAOD) loop.\n\nExample:\n    config = "
              "AgentConfig(model=\"gpt-4o\")\n    client = LlmClient()\n    agent = Agent(config, client)\n    "
              "result = agent.run(\"What is 2+2?\")\n    print(result[\"response\"])\n\nGovernance is optional and "
              "off by default: with no `governance` and no `role_address` the agent is built with no outbound-effect "
              "interceptor, making no governance claim. Passing BOTH `governance` (a VirnGovernanceEngine) and "
              "`role_address` attaches a fail-closed GovernanceInterceptor that gates every LLM and tool egress of "
              "the agent against that engine; supplying only one of the pair raises ValueError. A StreamingAgent "
              "wrapping this agent inherits the interceptor. For non-optional governed egress use "
              "quorvel.GovernedAgentRuntime."),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::tamrix_area
