/*
 * Fixes the wording of the orchestration errors and the cutting of a fenced body out of a model's
 * reply. The first test builds an error of each kind through its factory, compares kind and text,
 * and then confirms that no kind was left without a row. The second runs replies with complete,
 * broken and absent fences through the stripper and compares what is left.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamrix/executor/structured_llm/code_fences.hpp"
#include "tamrix/executor/structured_llm/orchestration_error.hpp"

namespace quorvel::tamrix::executor {
namespace {

using E = OrchestrationError;

// Shared by the rows whose error names an agent or action; their expected texts spell it out, so
// both must change together.
const std::string kId = "0b5e7c2a-3f4d-4c1e-9a8b-7d6e5f4a3b2c";

TEST(OrchestrationError, EveryKindPrintsItsFixedText) {
  struct Case {
    E error;
    E::Kind kind;
    const char* text;
  };
  // The factories only format and do not judge their arguments: 255 against 200 still prints with
  // a less-than sign. An empty key list leaves the text ending in a colon and a space. The escaped
  // bytes in the budget row are a UTF-8 em dash.
  const std::vector<Case> cases = {
      {E::llm_call_failed("x"), E::Kind::LlmCallFailed, "LLM call failed: x"},
      {E::structured_output_parse(2, "m"), E::Kind::StructuredOutputParse,
       "structured output parsing failed after 2 retries: m"},
      {E::empty_response(), E::Kind::EmptyResponse, "LLM returned empty response"},
      {E::plan_validation("v"), E::Kind::PlanValidation, "plan validation failed: v"},
      {E::plan_modification_rejected("r"), E::Kind::PlanModificationRejected, "plan modification rejected: r"},
      {E::plan_state("Draft", "Executing"), E::Kind::PlanState, "plan in state Draft, expected Executing"},
      {E::agent_spawn_failed("s"), E::Kind::AgentSpawnFailed, "agent spawn failed: s"},
      {E::max_agents_exceeded(4, 5), E::Kind::MaxAgentsExceeded, "max agents exceeded: limit 4, currently active 5"},
      {E::agent_instance_not_found(kId), E::Kind::AgentInstanceNotFound,
       "agent instance not found: 0b5e7c2a-3f4d-4c1e-9a8b-7d6e5f4a3b2c"},
      {E::invalid_state_transition("t"), E::Kind::InvalidStateTransition, "invalid state transition: t"},
      {E::required_context_keys_missing({"a", "b"}), E::Kind::RequiredContextKeysMissing,
       "required context key(s) missing: a, b"},
      {E::required_context_keys_missing({}), E::Kind::RequiredContextKeysMissing, "required context key(s) missing: "},
      {E::context_write_denied("k"), E::Kind::ContextWriteDenied, "context write denied: key 'k' not in write projection"},
      {E::projection_not_subset("p"), E::Kind::ProjectionNotSubset, "projection not subset of parent: p"},
      {E::message_routing("m"), E::Kind::MessageRouting, "message routing failed: m"},
      {E::channel("c"), E::Kind::Channel, "channel error: c"},
      {E::insufficient_budget("financial", "5", "3"), E::Kind::InsufficientBudget,
       "insufficient budget: financial \xE2\x80\x94 requested 5, available 3"},
      {E::invalid_allocation("a"), E::Kind::InvalidAllocation, "invalid allocation: a"},
      {E::configuration("c"), E::Kind::Configuration, "configuration error: c"},
      {E::timeout("t"), E::Kind::Timeout, "operation timed out: t"},
      {E::internal("i"), E::Kind::Internal, "internal error: i"},
      {E::clearance_violation(0, 1), E::Kind::ClearanceViolation, "clearance violation: agent level 0 < required 1"},
      {E::clearance_violation(255, 200), E::Kind::ClearanceViolation,
       "clearance violation: agent level 255 < required 200"},
      {E::envelope_adapter("e"), E::Kind::EnvelopeAdapter, "envelope adapter error: e"},
      {E::cascade_failed("c"), E::Kind::CascadeFailed, "cascade failed: c"},
      {E::bypass_required(kId), E::Kind::BypassRequired,
       "bypass required for held action 0b5e7c2a-3f4d-4c1e-9a8b-7d6e5f4a3b2c"},
      {E::dereliction_detected(kId, "ReportProgress"), E::Kind::DerelictionDetected,
       "dereliction detected: agent 0b5e7c2a-3f4d-4c1e-9a8b-7d6e5f4a3b2c failed duty 'ReportProgress'"},
      {E::vacancy_detected(kId), E::Kind::VacancyDetected,
       "vacancy detected: agent 0b5e7c2a-3f4d-4c1e-9a8b-7d6e5f4a3b2c"},
      {E::governance_violation("g"), E::Kind::GovernanceViolation, "governance violation: g"},
  };
  // One slot for each kind, numbered 0 to 26. A new kind needs a larger vector as well as a row,
  // or the write in the loop below goes out of bounds.
  std::vector<bool> seen(27, false);
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    seen[static_cast<std::size_t>(c.kind)] = true;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "kind " << i << " untested";
  // Ties the vector's size to the enum: the last kind must have the value 26.
  EXPECT_EQ(E::Kind::GovernanceViolation, static_cast<E::Kind>(26));
  EXPECT_EQ(E::plan_validation("x").kind_name(), "PlanValidation");
  EXPECT_EQ(E::timeout("x"), E::timeout("x"));
  // Equality takes the kind into account, not just the message.
  EXPECT_FALSE(E::timeout("x") == E::internal("x"));
}

TEST(StripCodeFences, CutsTheBodyOutOfAFence) {
  struct Case {
    std::string reply;
    std::string body;
  };
  // The reply is trimmed first and must then begin with a fence; otherwise the trimmed text comes
  // back whole. Only the tag json is dropped, so python stays as part of the body. A fence that is
  // never closed leaves the reply as it was, tag included. The closing fence needs three backticks
  // of its own: six in a row give an empty body, while four are returned unchanged.
  const std::vector<Case> cases = {
      {"```json\n{\n  \"a\": 1\n}\n```", "{\n  \"a\": 1\n}"},
      {"```\n{\n  \"a\": 1\n}\n```", "{\n  \"a\": 1\n}"},
      {"  \n```json {\"a\": 1} ```  \n", "{\"a\": 1}"},
      // No fence at the end, one further in: cut at the last one inside.
      {"```json\n{\"a\": 1}\n``` trailing ``` words", "{\"a\": 1}\n``` trailing"},
      {"```json\n{\"a\": 1}\n``` and then some", "{\"a\": 1}"},
      {"```json```", ""},
      {"``````", ""},
      {"```python\nx = 1\n```", "python\nx = 1"},
      {"```json", "```json"},
      {"```json\n{\"open\": true}", "```json\n{\"open\": true}"},
      {"```", "```"},
      {"``", "``"},
      {" a ", "a"},
      {"", ""},
      {"plain {\"a\": 1} text", "plain {\"a\": 1} text"},
      {"text ```json {} ```", "text ```json {} ```"},
      // Unicode white space around the fence and the body.
      {"\xE2\x80\x83```json\xC2\xA0{}\xE3\x80\x80```\xE2\x80\xA8", "{}"},
      {"````", "````"},
      {"```json ``", "```json ``"},
  };
  // The failing reply is printed, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(strip_code_fences(c.reply), c.body) << c.reply;
}

}  // namespace
}  // namespace quorvel::tamrix::executor
