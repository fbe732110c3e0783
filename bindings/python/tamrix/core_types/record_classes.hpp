// The records an agent run and its loop hand out, as Python classes:
//
//   TokenUsage(prompt_tokens=0, completion_tokens=0, total_tokens=None)
//       total defaults to the sum; `a + b` sums all three counts
//   LlmResponse       content, tool calls, usage and finish reason of one
//                     completion (no constructor)
//   AgentResult       final text, session id and counters of a run (no
//                     constructor); to_dict()
//   Observation(summary), Decision(next_step, response=None)
//   ConversationTurn  made by user(), assistant(), system(), stamped now
//
// Each object owns its record; getters hand out new objects built from
// copies and nothing changes a record after construction, so instances may
// be shared between threads. Previews in the reprs are cut on character
// boundaries. Every function needs the interpreter lock; nullptr means a
// Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tamrix/agent/agent_kinds.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(TokenUsage, tamrix::llm::TokenUsage);
QV_AREA_CLASS(LlmResponse, tamrix::llm::LlmResponse);
QV_AREA_CLASS(AgentResult, tamrix::AgentResult);
QV_AREA_CLASS(Observation, tamrix::Observation);
QV_AREA_CLASS(Decision, tamrix::Decision);
QV_AREA_CLASS(ConversationTurn, tamrix::llm::ConversationTurn);

}  // namespace quorvel::python::tamrix_area
