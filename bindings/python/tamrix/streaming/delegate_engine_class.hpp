// DelegateEngine: the deprecated, never-governed way to run an agent's TAOD
// loop with a given LlmClient, blocking or streamed, on the process-wide
// TAOD runtime (ProcessRuntime::Taod) that TaodRunner uses too.
//
//   DelegateEngine(agent, llm_client, governed=False, ungoverned=None)
//       checks in this order: llm_client an LlmClient, governed a bool,
//       ungoverned a bool or None (TypeError naming it); then one
//       DeprecationWarning (an error when the filters say so); governed=True
//       ValueError "quorvel.DelegateEngine cannot run governed -- ..."; the
//       agent (resolve_agent_arg's TypeErrors); the governance-required gate
//       "DelegateEngine(...)" (ValueError; a mock client passes); RuntimeError
//       when the shared runtime cannot be made.
//   run(prompt)         {"response", "iterations", "tool_calls_made",
//                       "duration_ms"}; RuntimeError "DelegateEngine run
//                       failed: <error>". The lock is released for the run.
//   run_stream(prompt)  a CallerEventStream at once (a fresh runner).
//   model               the agent's model (its borrow error raised);
//   is_governed         False; repr 'DelegateEngine(model="...", governed=false)'
//                       with <unknown> when the agent cannot be read.
//
// Each call reads the agent's configuration afresh: model (or "default"),
// max_iterations, system_prompt, temperature, max_tokens, a 120 s timeout,
// the agent's tool registry and a memory of its own. Any number of threads
// may call one engine at once. Needs the interpreter lock.
#pragma once

#include <memory>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::python::tamrix_area {

struct DelegateEngineState {
  frame::SharedRef agent;  // the Python Agent
  std::shared_ptr<const tamrix::llm::LlmClient> client;
  AsyncRuntime* runtime = nullptr;
};

QV_AREA_CLASS(DelegateEngine, DelegateEngineState);

}  // namespace quorvel::python::tamrix_area
