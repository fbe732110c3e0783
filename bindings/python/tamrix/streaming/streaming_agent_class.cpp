/*
 * Gives Python an agent wrapper whose runs feed a stream handler. Construction resolves the agent
 * and handler arguments, clones the agent and freezes the clone and its runner into one shared
 * const core. run() starts a coroutine that holds its own reference to that core, then turns the
 * outcome into a result dict or an exception. The model getter and the repr read the same core,
 * and spec() hands the method, getter and slot tables over with the docstring.
 */
#include "tamrix/streaming/streaming_agent_class.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "tamrix/agent/agent_class.hpp"
#include "tamrix/streaming/handler_classes.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentError;
using tamrix::AgentResult;

// A run waits where its caller is, as Agent.run does; Ctrl-C cancels it,
// and the run owns its share of the copy, so a late end touches nothing of
// the caller's.
constexpr bridge::Policy kRuns{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::cancel};

constexpr frame::Param kNewParams[] = {{"agent"}, {"handler", false}};
constexpr frame::Signature kNewSig{"StreamingAgent.__new__()", kNewParams, 2};

PyObject* streaming_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // Must outlive the agent pointer obtained through it: clone_inner still reads through that
  // pointer further down, so the borrow lasts until the function returns.
  frame::SharedBorrow held;
  const AgentState* agent = extract_agent_arg(a[0], a.name(0), held);
  if (agent == nullptr) return nullptr;
  // Comes before the handler is adapted and the agent cloned, so a process that cannot have the
  // runtime fails before either is built.
  if (!process_runtime_guard(ProcessRuntime::Tamrix, "failed to create the asynchronous runtime: ")) return nullptr;
  std::shared_ptr<tamrix::streaming::StreamHandler> handler;
  // An omitted handler arrives as a null slot and an explicit None as Py_None. Both leave the
  // pointer empty, so StreamingAgent(agent) and StreamingAgent(agent, None) build the same thing.
  // A null pointer after the conversion, in contrast, is a failure.
  if (a[1] != nullptr && a[1] != Py_None) {
    handler = native_stream_handler(a[1]);
    if (handler == nullptr) return nullptr;
  }
  auto copy = clone_inner(*agent);
  // The same clone goes into the core and into the runner, so model and repr describe the very
  // agent that the runs use.
  auto core = std::make_shared<const StreamingAgentCore>(
      StreamingAgentCore{copy, tamrix::streaming::StreamingAgent(std::move(handler), copy)});
  return PyStreamingAgent::create_in(type, StreamingAgentState{std::move(core)});
}

// Both parameters are taken by value, so they live in the coroutine frame: the core stays alive
// even if the Python object is dropped during the run, and the prompt does not depend on the
// caller's buffer.
boost::asio::awaitable<Result<AgentResult, AgentError>> streamed_run(std::shared_ptr<const StreamingAgentCore> core,
                                                                     std::string input) {
  RowTask task;
  co_return co_await core->streaming.run(std::move(input));
}

constexpr frame::Param kInputParams[] = {{"input"}};
constexpr frame::Signature kRunSig{"StreamingAgent.run()", kInputParams, 1};

PyObject* streaming_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyStreamingAgent, 1> call;
  std::string_view input;
  if (!call.begin(kRunSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), input)) {
    return nullptr;
  }
  // The prompt is copied out of its string_view here, before the coroutine starts, because the
  // view only borrows the Python string's text.
  auto outcome = call_stoppable(kRuns, streamed_run(call.value().core, std::string(input)));
  // Two layers of failure: an empty outer result means the call itself did not finish and its
  // exception is already set, so nothing is raised here. An error in the inner result is the
  // agent's own and still has to become a RuntimeError.
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "streaming agent run failed: " + outcome->error().to_string());
    return nullptr;
  }
  return agent_run_result_to_pydict(**outcome);
}

// Reads the clone's model, not that of the Agent passed in.
PyObject* streaming_model(PyObject* self) {
  return frame::read_shared<PyStreamingAgent>(self,
                                              [](const StreamingAgentState& s) { return frame::str(s.core->agent->model); });
}

PyObject* streaming_repr(PyObject* self) {
  return frame::read_shared<PyStreamingAgent>(self, [](const StreamingAgentState& s) {
    return frame::str("StreamingAgent(model=" + frame::debug_quoted(s.core->agent->model) + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&streaming_run>(
        "run", kRunSig,
        "Run the streaming agent with a prompt.\n\nThe handler receives on_start, the response as one token (when it "
        "is not\nempty) and on_end, once the agent has finished.\n\nReturns:\n    A dict with \"response\" (str), "
        "\"iterations\" (int), \"tool_calls_made\" (int),\n    \"total_tokens\", \"prompt_tokens\", "
        "\"completion_tokens\" (int, token counts),\n    \"duration_ms\" (int, elapsed milliseconds) and "
        "\"session_id\" (str, a fresh UUID).\n\nRaises:\n    RuntimeError: If the agent run fails."),
    frame::end_of_methods(),
};

PyGetSetDef kGetters[] = {
    frame::getter<&streaming_model>("model", "The model name from the wrapped agent."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&streaming_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&streaming_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec StreamingAgentClass::spec() {
  return {"builtins.StreamingAgent",
          frame::class_doc(
              "StreamingAgent", kNewSig,
              "A streaming wrapper around an Agent.\n\nWraps an Agent and streams its LLM responses token-by-token to a "
              "handler.\n\nExample:\n    client = LlmClient.mock([\"Hello world!\"])\n    agent = "
              "Agent(AgentConfig(model=\"mock\"), client)\n    collector = TokenCollector()\n    streaming = "
              "StreamingAgent(agent, collector)\n    streaming.run(\"Hello\")\n    print(collector.full_text)\n\n"
              "Governance: inherits the wrapped Agent's governance\n    Egress runs through the wrapped agent's own "
              "fail-closed gate, carried onto\n    the copy by Agent.clone_inner: a denied egress fails closed before "
              "the LLM\n    is reached, and a raw Agent behaves exactly as without the wrapper. There is\n    no "
              "separate governance argument: govern the Agent you wrap. The\n    non-optional governed path is "
              "quorvel.GovernedAgentRuntime."),
          kMethods, kGetters, kSlots};
}

}  // namespace quorvel::python::tamrix_area
