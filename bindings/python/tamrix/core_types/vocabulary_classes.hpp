// The agent framework's closed vocabularies as Python classes, each built
// from a string and holding the parsed value:
//
//   ExecutionMode, MemoryConfigKind, AgentNextStep, FinishReason,
//   MessageRole  exact canonical words (case-sensitive, no trimming);
//                 ExecutionMode("Autonomous") raises ValueError
//                 'unknown mode: "Autonomous"; expected autonomous/single_shot'
//   AgentPosture  five levels, matched after Unicode lower-casing, with
//                 aliases ("tool" is level 2 "supervised"); hashes to its
//                 level and equals only another posture of that level
//   ToolAccess    "none", "full", or a sequence of tool names
//   LlmProvider   ten providers with their catalogue (display name, base
//                 URL, key variables, capabilities); from_model finds one
//                 by a model name's prefix
//   ProviderCapability  one of nine capability names
//
// Equality with a str (all but AgentPosture, MemoryConfigKind, ToolAccess)
// compares the canonical word byte for byte; such instances are unhashable.
// Instances never change after construction, so they may be shared between
// threads. Every function needs the interpreter lock; nullptr means a
// Python exception is set.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "ovex/records/spellings.hpp"
#include "tamrix/agent/agent_kinds.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/llm/chat_records.hpp"
#include "tamrix/llm/llm_provider.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(ExecutionMode, tamrix::ExecutionMode);
QV_AREA_CLASS(MemoryConfigKind, tamrix::MemoryConfigKind);
QV_AREA_CLASS(AgentNextStep, tamrix::AgentNextStep);
QV_AREA_CLASS(FinishReason, tamrix::llm::FinishReason);
QV_AREA_CLASS(MessageRole, tamrix::llm::MessageRole);
QV_AREA_CLASS(AgentPosture, ovex::records::PostureLevel);
QV_AREA_CLASS(ToolAccess, tamrix::ToolAccess);
QV_AREA_CLASS(LlmProvider, tamrix::llm::LlmProvider);
QV_AREA_CLASS(ProviderCapability, std::string);

// The canonical words, for records that show one in their text forms.
std::string_view next_step_word(tamrix::AgentNextStep step) noexcept;
std::string_view role_word(tamrix::llm::MessageRole role) noexcept;

}  // namespace quorvel::python::tamrix_area
