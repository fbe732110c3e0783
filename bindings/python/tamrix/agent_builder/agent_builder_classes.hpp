// The Python classes LlmAgentBuilder and BuiltAgent: the layer-3 builder
// (tamrix/l3_builder/l3_builder.hpp) and the agents it makes.
//
//   LlmAgentBuilder(llm_client, tools=None, governance=None, ungoverned=None)
//       arguments converted in that order (TypeError naming the first bad
//       one); ValueError "cannot pass both ungoverned=True and governance
//       to LlmAgentBuilder(...)"; the construction gate (ValueError under
//       the governance-required posture, passed when the builder or its
//       client is governed). The registry's tools are copied now.
//   is_governed, repr "LlmAgentBuilder(is_governed=true|false)"
//   build(spec)
//       a BuiltAgent; RuntimeError "agent build failed: <error>" with
//       nothing made. A governed builder gates each agent under its own
//       AgentSpec's "role_address" and refuses one without it.
//   BuiltAgent: no constructor; name, description,
//       repr 'BuiltAgent(name="<quoted>")'
//   run(input)
//       the single-shot run dict; RuntimeError "agent run failed: <error>".
//       Any number of threads may run one agent at once.
//
// Built agents share their builder's client and runtime and outlive the
// builder. Both objects are immutable.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/l3_builder/l3_builder.hpp"

namespace quorvel::python::tamrix_area {

struct LlmAgentBuilderState {
  tamrix::l3::L3AgentBuilder builder;
  GuardedRuntime runtime;
};

struct BuiltAgentState {
  std::shared_ptr<tamrix::BaseAgent> agent;
  GuardedRuntime runtime;
};

QV_AREA_CLASS(LlmAgentBuilder, LlmAgentBuilderState);
QV_AREA_CLASS(BuiltAgent, BuiltAgentState);

}  // namespace quorvel::python::tamrix_area
