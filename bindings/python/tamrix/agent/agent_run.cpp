// Agent.run and Agent.register_tool, and the run result dict.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/uuid.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/agent/agent_class.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tamrix/tools/tool_classes.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentError;
using tamrix::AgentResult;
using tamrix::agent::Agent;
using tamrix::executor::TaodResult;

// A run waits where its caller is, so a Python tool is called on the
// caller's own thread; Ctrl-C cancels it, and the operation owns its share
// of the agent, so a late end touches nothing of the caller's.
constexpr bridge::Policy kRuns{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::cancel};

// Both parameters are taken by value so that the coroutine frame owns them: after a Ctrl-C the run
// may end later than agent_run, when a reference to the caller's data would dangle.
boost::asio::awaitable<Result<AgentResult, AgentError>> single_shot(std::shared_ptr<Agent> agent, std::string input) {
  RowTask task;
  co_return co_await agent->run(std::move(input));
}

// Owns its arguments as single_shot does. The const pointer shares the reference count of the
// state's pointer, so the use_count test in agent_register_tool sees this run too.
boost::asio::awaitable<Result<TaodResult, AgentError>> tool_loop(std::shared_ptr<const Agent> agent,
                                                                 std::string input) {
  RowTask task;
  auto loop = agent->run_with_tools(std::move(input));
  co_return co_await std::move(loop);
}

// The views and the tool_names pointer own nothing. They borrow from the result being converted,
// or from a local of the converter, and must be used up by run_dict before that goes away.
struct RunFields {
  std::string_view response;
  std::uint64_t iterations, tool_calls_made, total_tokens, prompt_tokens, completion_tokens, duration_ms;
  std::string_view session_id;
  const std::vector<std::string>* tool_names;  // none: an empty list
};

// The order of the array is the key order of the dict. No item is checked here: one that could not
// be made is a null pointer in the array passed to dict_of.
PyObject* run_dict(const RunFields& f) {
  static const std::vector<std::string> kNone;
  const std::pair<const char*, PyObject*> items[] = {
      {"response", frame::str(f.response)},
      {"iterations", PyLong_FromUnsignedLongLong(f.iterations)},
      {"tool_calls_made", PyLong_FromUnsignedLongLong(f.tool_calls_made)},
      {"total_tokens", PyLong_FromUnsignedLongLong(f.total_tokens)},
      {"prompt_tokens", PyLong_FromUnsignedLongLong(f.prompt_tokens)},
      {"completion_tokens", PyLong_FromUnsignedLongLong(f.completion_tokens)},
      {"duration_ms", PyLong_FromUnsignedLongLong(f.duration_ms)},
      {"session_id", frame::str(f.session_id)},
      {"tool_names_invoked", frame::list_of(f.tool_names != nullptr ? *f.tool_names : kNone,
                                            [](const std::string& n) { return frame::str(n); })},
  };
  return frame::dict_of(items);
}

// An empty optional means that the wait ended with a Python exception already set, so nothing
// further is raised. An error result becomes RuntimeError, and a value goes to to_py, through
// which the caller picks the dict form.
template <class T>
PyObject* finish_run(std::optional<Result<T, AgentError>> outcome, PyObject* (*to_py)(const T&)) {
  if (!outcome) return nullptr;
  const Result<T, AgentError>& r = *outcome;
  if (!r) {
    frame::raise(PyExc_RuntimeError, "agent run failed: " + r.error().to_string());
    return nullptr;
  }
  return to_py(*r);
}

}  // namespace

constexpr frame::Param kInputParams[] = {{"input"}};
// The extern declaration in agent_class.hpp gives this constant external linkage, which the method
// table in agent_class.cpp needs.
const frame::Signature kAgentRunSig{"Agent.run()", kInputParams, 1};
constexpr frame::Param kToolParams[] = {{"tool"}};
const frame::Signature kAgentRegisterToolSig{"Agent.register_tool()", kToolParams, 1};

PyObject* agent_run_result_to_pydict(const AgentResult& r) {
  return run_dict({r.response, r.iterations, r.tool_calls_made, r.total_tokens, r.prompt_tokens, r.completion_tokens,
                   r.duration_ms, r.session_id, nullptr});
}

// Derives what the single-shot result carries ready-made: 120 prompt and 30 completion tokens give
// a total of 150, and three entries in tool_calls give tool_calls_made 3. The session id is new
// for each conversion, so converting one result twice gives two ids.
PyObject* tool_loop_result_to_pydict(const TaodResult& r) {
  // A negative duration would become a huge number in the unsigned casts below, so it counts as
  // zero.
  const auto elapsed = r.elapsed.count() < 0 ? std::chrono::nanoseconds(0) : r.elapsed;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // Seconds and remainder are converted apart, and a partial millisecond is dropped: 2,345,678,901
  // ns is 2 s and 345,678,901 ns, so 2000 + 345 = 2345 ms.
  const std::uint64_t ms = static_cast<std::uint64_t>(secs.count()) * 1000 +
                           static_cast<std::uint64_t>((elapsed - secs).count()) / 1'000'000;
  const std::string session = common::uuid_v4();
  return run_dict({r.final_response, r.iterations, r.tool_calls.size(), r.prompt_tokens + r.completion_tokens,
                   r.prompt_tokens, r.completion_tokens, ms, session, &r.tool_calls});
}

PyObject* agent_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgent, 1> call;
  std::string_view input;
  if (!call.begin(kAgentRunSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), input)) {
    return nullptr;
  }
  // A reference is enough, since either branch copies the pointer into its coroutine, and that
  // copy keeps the agent alive beyond the borrow.
  const std::shared_ptr<Agent>& agent = call.value().agent;
  // An empty registry counts as no tools and takes the single completion. The test is made afresh
  // on each run, which is how a first registered tool switches the next run to the loop.
  if (agent->tools && !agent->tools->empty()) {
    return finish_run(call_stoppable(kRuns, tool_loop(agent, std::string(input))), &tool_loop_result_to_pydict);
  }
  return finish_run(call_stoppable(kRuns, single_shot(agent, std::string(input))), &agent_run_result_to_pydict);
}

// The tool is converted before the agent is touched, so a bad argument leaves both the agent and
// its tool set as they were.
PyObject* agent_register_tool(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyAgent, 1> call;
  if (!call.begin(kAgentRegisterToolSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const tamrix::ToolDef* tool = extract_tool_def_arg(call[0], call.name(0), held);
  if (tool == nullptr) return nullptr;
  // A reference to the state's own pointer, so assigning a clone through it changes which agent
  // this object uses. A count of 1 is the state's share alone; 2 means that one run still holds
  // the agent, and it goes on with the old tool set.
  std::shared_ptr<Agent>& agent = call.value().agent;
  // No run can start while this call holds the object, so a second holder
  // is a run a Ctrl-C left to end by itself: it keeps the agent it had.
  if (agent.use_count() > 1) agent = std::make_shared<Agent>(agent->clone());
  agent->register_tool(*tool);
  return frame::none();
}

}  // namespace quorvel::python::tamrix_area
