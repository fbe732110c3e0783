// The Python class Agent: one framework agent (tamrix/agent/agent.hpp) with
// the configuration it was built from and the shared client it talks
// through.
//
//   Agent(config, llm_client=None, output_schema=None, tools=None,
//         governance=None, role_address=None, ungoverned=None)
//       arguments converted in that order (TypeError naming the first bad
//       one); the governance pair (ValueError when half given or the
//       address is blank, or beside ungoverned=True), all before any
//       client is made; without llm_client the construction gate
//       (ValueError) and a client from the environment (RuntimeError
//       "failed to create LLM client from env: <error>"); the model
//       (RuntimeError "failed to create agent: <error>"); the output
//       schema's conversion errors. A failure keeps nothing it made.
//   model, tool_names (sorted), repr 'Agent(model="<quoted>")'
//   run(input)
//       the tool loop when the agent has tools, else the single shot; the
//       run result dict of nine keys; RuntimeError "agent run failed:
//       <error>". Any number of threads may run one agent at once.
//   register_tool(tool)
//       exclusive: RuntimeError "Already borrowed" while a run is open.
//
// A run waits on the calling thread's own loop (a Python tool runs right
// there), the interpreter lock released; Ctrl-C on the main thread cancels
// the run and ends the wait. Runs own a share of the agent, so
// register_tool never changes an agent a run left behind still reads: it
// works on a copy then.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "tamrix/agent/agent.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::python::tamrix_area {

struct AgentState {
  std::shared_ptr<tamrix::agent::Agent> agent;
  // The configuration again, and the client the agent shares: what a copy
  // of the agent is built from.
  tamrix::agent::AgentConfig config;
  std::shared_ptr<const tamrix::llm::LlmClient> client;
};

QV_AREA_CLASS(Agent, AgentState);

// An Agent argument (subclasses too), borrowed shared until `holder` goes:
// TypeError naming `param` for another object, "Already mutably borrowed"
// when held exclusively.
const AgentState* extract_agent_arg(PyObject* o, const char* param, frame::SharedBorrow& holder);

// A new agent from the object's configuration, bound to the same shared
// client, with its tools, structured output and interceptor: later changes
// to the Python object do not reach it. The model was resolved when the
// object was built, so a copy cannot fail.
std::shared_ptr<tamrix::agent::Agent> clone_inner(const AgentState& state);

// The run result dict: "response", "iterations", "tool_calls_made",
// "total_tokens", "prompt_tokens", "completion_tokens", "duration_ms",
// "session_id", "tool_names_invoked" in that order. The single-shot form
// lists no tool names.
PyObject* agent_run_result_to_pydict(const tamrix::AgentResult& result);
PyObject* tool_loop_result_to_pydict(const tamrix::executor::TaodResult& result);

// The methods (agent_run.cpp).
PyObject* agent_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* agent_register_tool(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const frame::Signature kAgentRunSig;
extern const frame::Signature kAgentRegisterToolSig;

}  // namespace quorvel::python::tamrix_area
