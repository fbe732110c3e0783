#include "tamrix/streaming/delegate_engine_class.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "governance/governance_gate.hpp"
#include "tamrix/agent/agent_class.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/streaming/runner_classes.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

namespace ex = tamrix::executor;

constexpr const char* kDeprecation =
    "quorvel.DelegateEngine runs the TAOD loop UNGOVERNED (no egress interceptor) and is deprecated; use "
    "quorvel.GovernedAgentRuntime for the governed path (spine-adjudicated, fail-closed egress).";
constexpr const char* kGovernedRefused =
    "quorvel.DelegateEngine cannot run governed -- it has no egress interceptor; governed=True is refused "
    "fail-closed. Use quorvel.GovernedAgentRuntime for spine-adjudicated, fail-closed governed execution.";

constexpr frame::Param kNewParams[] = {
    {"agent"}, {"llm_client"}, {"governed", false, "False"}, {"ungoverned", false}};
constexpr frame::Signature kNewSig{"DelegateEngine.__new__()", kNewParams, 4};

PyObject* engine_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  DelegateEngineState s;
  bool is_mock = false;
  {
    frame::SharedBorrow held;
    const LlmClientState* client = extract_llm_client(a[1], a.name(1), held);
    if (client == nullptr) return nullptr;
    s.client = client->client;
    is_mock = s.client != nullptr && s.client->mock_provider != nullptr;
  }
  bool governed = false;
  if (a[2] != nullptr && !frame::arg_bool(a[2], a.name(2), governed)) return nullptr;
  common::UngovernedChoice ungoverned;
  if (!arg_ungoverned(a[3], a.name(3), ungoverned)) return nullptr;
  // Every construction warns, before the checks that may refuse it.
  if (PyErr_WarnEx(PyExc_DeprecationWarning, kDeprecation, 1) < 0) return nullptr;
  if (governed) {
    frame::raise(PyExc_ValueError, kGovernedRefused);
    return nullptr;
  }
  frame::Ref agent = frame::Ref::steal(resolve_agent_arg(a[0], "DelegateEngine"));
  if (!agent) return nullptr;
  if (!enforce_governance_gate(ungoverned, false, is_mock, "DelegateEngine(...)")) return nullptr;
  s.runtime = try_shared_taod_runtime();
  if (s.runtime == nullptr) return nullptr;
  s.agent = frame::SharedRef(agent.get());
  return PyDelegateEngine::create_in(type, std::move(s));
}

// A fresh loop from the agent's configuration as it is now, over the
// engine's client, the agent's tools and a memory `make_memory` gives.
template <class MakeMemory>
std::optional<ex::TaodRunner> loop_for(const DelegateEngineState& s, MakeMemory make_memory) {
  ex::TaodConfig config;
  std::shared_ptr<const tamrix::agent::ToolRegistry> tools;
  {
    frame::SharedBorrow held;
    const AgentState* agent = extract_agent_arg(s.agent.get(), "agent", held);
    if (agent == nullptr) return std::nullopt;
    const tamrix::agent::AgentConfig& c = agent->config;
    config.model = c.model.value_or("default");
    config.max_iterations = c.max_iterations;
    config.timeout = std::chrono::seconds(120);
    config.system_prompt = c.system_prompt;
    config.temperature = c.temperature;
    config.max_tokens = c.max_tokens;
    tools = agent->agent->tools;
  }
  return ex::TaodRunner(std::move(config), s.client, std::move(tools), make_memory());
}

constexpr frame::Param kPromptParams[] = {{"prompt"}};
constexpr frame::Signature kRunSig{"DelegateEngine.run()", kPromptParams, 1};
constexpr frame::Signature kStreamSig{"DelegateEngine.run_stream()", kPromptParams, 1};

PyObject* engine_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateEngine, 1> call;
  std::string_view prompt;
  if (!call.begin(kRunSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), prompt)) {
    return nullptr;
  }
  auto runner = loop_for(call.value(), [] { return std::make_shared<tamrix::SessionMemory>(); });
  if (!runner) return nullptr;
  return run_taod_to_dict(std::move(*runner), std::string(prompt), "DelegateEngine run failed: ");
}

PyObject* engine_run_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateEngine, 1> call;
  std::string_view prompt;
  if (!call.begin(kStreamSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), prompt)) {
    return nullptr;
  }
  auto runner = loop_for(call.value(), stream_loop_memory);
  if (!runner) return nullptr;
  return start_caller_stream(std::move(*runner), std::string(prompt), *call.value().runtime);
}

// The agent's resolved model, or nullopt with its borrow error set.
std::optional<std::string> model_of(const DelegateEngineState& s) {
  frame::SharedBorrow held;
  const AgentState* agent = extract_agent_arg(s.agent.get(), "agent", held);
  if (agent == nullptr) return std::nullopt;
  return agent->agent->model;
}

PyObject* engine_model(PyObject* self) {
  return frame::read_shared<PyDelegateEngine>(self, [](const DelegateEngineState& s) -> PyObject* {
    auto model = model_of(s);
    return model ? frame::str(*model) : nullptr;
  });
}

PyObject* engine_is_governed(PyObject* self) {
  return frame::read_shared<PyDelegateEngine>(self, [](const DelegateEngineState&) { return frame::boolean(false); });
}

PyObject* engine_repr(PyObject* self) {
  return frame::read_shared<PyDelegateEngine>(self, [](const DelegateEngineState& s) {
    auto model = model_of(s);
    if (!model) PyErr_Clear();
    return frame::str("DelegateEngine(model=" + (model ? frame::debug_quoted(*model) : std::string("\"<unknown>\"")) +
                      ", governed=false)");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&engine_run>(
        "run", kRunSig,
        "Run the TAOD loop to completion (blocking).\n\nCreates a fresh ``TaodRunner`` and runs the loop until the LLM "
        "responds\nwithout tool calls or limits are reached.\n\nReturns:\n    A dict with \"response\" (str), "
        "\"iterations\" (int), \"tool_calls_made\"\n    (list of str) and \"duration_ms\" (int).\n\nRaises:\n    "
        "RuntimeError: If the TAOD loop fails."),
    frame::method<&engine_run_stream>(
        "run_stream", kStreamSig,
        "Stream the TAOD loop execution as ``CallerEventWire`` events.\n\nReturns a ``CallerEventStream`` iterator; "
        "each ``__next__`` call blocks\nuntil the next event arrives.\n\nEvent types: text_delta, tool_call_start, "
        "tool_call_done, iteration_start,\ndone, error.\n\nThe stream is single-use: each call creates a fresh "
        "runner."),
    frame::end_of_methods(),
};

PyGetSetDef kGetters[] = {
    frame::getter<&engine_model>("model", "The model name from the underlying agent."),
    frame::getter<&engine_is_governed>(
        "is_governed",
        "Whether this engine governs its egress.\n\nAlways False: the engine has no egress interceptor and "
        "governed=True is refused\nat construction. Use quorvel.GovernedAgentRuntime for governed egress; this "
        "getter\nnever returns True while egress is ungoverned."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec DelegateEngineClass::spec() {
  return {"builtins.DelegateEngine",
          frame::class_doc(
              "DelegateEngine", kNewSig,
              "Unified autonomous delegate engine for governed agent execution.\n\nDespite its name it never governs "
              "egress: it is kept for existing callers and\nwarns on every construction. Configure an ``Agent`` and "
              "an ``LlmClient``, then call\n``run`` for the final answer or ``run_stream`` for the run's events.\n\n"
              "Example:\n    client = LlmClient.mock([\"Hello!\"])\n    agent = Agent(AgentConfig(model=\"mock\"), "
              "client)\n    engine = DelegateEngine(agent, client)\n    result = engine.run(\"Hi\")\n    "
              "print(result[\"response\"])\n\nConstruction can raise RuntimeError when the shared TAOD runtime cannot "
              "be built.\n\nRaises:\n    TypeError: A wrong-typed argument, or an agent that is not an Agent.\n    "
              "ValueError: governed=True, or the governance-required gate over a real client\n        without "
              "ungoverned=True.\n    RuntimeError: The shared runtime cannot be built."),
          kMethods, kGetters, kSlots};
}

}  // namespace quorvel::python::tamrix_area
