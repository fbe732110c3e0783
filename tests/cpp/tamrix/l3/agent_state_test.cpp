/*
 * Pins the JSON form of AgentState in both directions: the exact text written for a state, the
 * other spellings the reader accepts for it, and the wording of its refusals. Most cases go
 * through read_state, which parses one state and then insists that the input ends there. Reading
 * is lenient about form while writing has a single form, so text that is read and written again
 * may change its spelling but not its meaning. Messages and name lists are compared literally, so
 * rewording or reordering them breaks these tests.
 */
#include "tamrix/l3/agent_state.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quorvel::tamrix::l3;
using quorvel::core::Value;
using quorvel::core::json::Reader;

// The written form of the UUID. Upper-case, unhyphenated, braced and urn spellings of the same id
// must all read back equal to this one.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// from_json leaves whatever follows the state unread, so finish() is needed to turn trailing text
// into an error. That error then replaces the state that was read.
quorvel::Result<AgentState, quorvel::core::json::Error> read_state(std::string_view text) {
  Reader r(text);
  auto s = AgentState::from_json(r);
  if (s.ok()) {
    auto end = r.finish();
    if (!end.ok()) return quorvel::Err(end.error());
  }
  return s;
}

std::string write(const AgentState& s) {
  std::string out;
  s.to_json(out);
  return out;
}

// Comparing text fixes the exact output, and reading it back shows that nothing was lost. A state
// without data is written as a bare string; one with data is an object whose single key is the
// state's name. The nested reasons follow the same pattern.
TEST(AgentStateJson, WritesEveryVariantAndReadsItBack) {
  // The strings after the kind are dimension, detail and by, in that order. A kind that does not
  // use one leaves it empty, and it is then not written.
  TerminationReason violation{TerminationReason::Kind::EnvelopeViolation, "financial", "over budget", ""};
  const std::vector<std::pair<AgentState, std::string>> cases = {
      {AgentState::pending(), R"("Pending")"},
      {AgentState::running(), R"("Running")"},
      {AgentState::waiting({WaitReason::Kind::HumanApproval, ""}), R"({"Waiting":{"reason":"HumanApproval"}})"},
      {AgentState::waiting({WaitReason::Kind::DelegationResponse, kId}),
       std::string(R"({"Waiting":{"reason":{"DelegationResponse":{"message_id":")") + kId + "\"}}}}"},
      {AgentState::waiting({WaitReason::Kind::HumanApprovalHold, kId}),
       std::string(R"({"Waiting":{"reason":{"HumanApprovalHold":{"hold_id":")") + kId + "\"}}}}"},
      {AgentState::completed(Value()), R"({"Completed":{"result":null}})"},
      {AgentState::completed(Value(std::int64_t{7})), R"({"Completed":{"result":7}})"},
      {AgentState::failed("boom \"x\""), R"({"Failed":{"error":"boom \"x\""}})"},
      {AgentState::terminated({TerminationReason::Kind::Timeout, "", "", ""}), R"({"Terminated":{"reason":"Timeout"}})"},
      // dimension is written before detail
      {AgentState::terminated(violation),
       R"({"Terminated":{"reason":{"EnvelopeViolation":{"dimension":"financial","detail":"over budget"}}}})"},
      {AgentState::terminated({TerminationReason::Kind::BudgetExhausted, "temporal", "", ""}),
       R"({"Terminated":{"reason":{"BudgetExhausted":{"dimension":"temporal"}}}})"},
      {AgentState::terminated({TerminationReason::Kind::ExplicitTermination, "", "", kId}),
       std::string(R"({"Terminated":{"reason":{"ExplicitTermination":{"by":")") + kId + "\"}}}}"},
  };
  for (const auto& [state, text] : cases) {
    EXPECT_EQ(write(state), text);
    const auto back = read_state(text);
    // ASSERT stops the test here, since a failed result has no state to dereference below.
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, state) << text;
  }
}

// A state or reason without data may also come as an object with a null value, and one with data
// as an array of its fields in declared order: ["d","x"] is dimension "d", detail "x". In object
// form the fields may come in either order, and an unknown one such as "extra" is skipped.
TEST(AgentStateJson, ReadsTheOtherAcceptedForms) {
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::vector<std::pair<std::string, AgentState>> cases = {
      {R"({"Pending": null})", AgentState::pending()},
      {R"( { "Running" : null } )", AgentState::running()},
      {R"({"Waiting":["ChildAgent"]})", AgentState::waiting({WaitReason::Kind::ChildAgent, ""})},
      {R"({"Waiting":{"reason":{"ChildAgent":null},"extra":[1,2]}})",
       AgentState::waiting({WaitReason::Kind::ChildAgent, ""})},
      {R"({"Waiting":{"reason":{"DelegationResponse":{"message_id":")" + upper + "\"}}}}",
       AgentState::waiting({WaitReason::Kind::DelegationResponse, kId})},
      {R"({"Waiting":{"reason":{"DelegationResponse":["0f8fad5bd9cb469fa16570867728950e"]}}})",
       AgentState::waiting({WaitReason::Kind::DelegationResponse, kId})},
      {R"({"Waiting":{"reason":{"HumanApprovalHold":{"hold_id":"{)" + std::string(kId) + "}\"}}}}",
       AgentState::waiting({WaitReason::Kind::HumanApprovalHold, kId})},
      {R"({"Terminated":{"reason":{"ExplicitTermination":{"by":"urn:uuid:)" + std::string(kId) + "\"}}}}",
       AgentState::terminated({TerminationReason::Kind::ExplicitTermination, "", "", kId})},
      {R"({"Terminated":{"reason":{"EnvelopeViolation":["d","x"]}}})",
       AgentState::terminated({TerminationReason::Kind::EnvelopeViolation, "d", "x", ""})},
      {R"({"Terminated":{"reason":{"EnvelopeViolation":{"detail":"x","dimension":"d"}}}})",
       AgentState::terminated({TerminationReason::Kind::EnvelopeViolation, "d", "x", ""})},
  };
  for (const auto& [text, state] : cases) {
    const auto back = read_state(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().to_string();
    EXPECT_EQ(*back, state) << text;
  }
  // Whatever form was read, the UUID is written in its 36 lowercase characters.
  auto braced = read_state(R"({"Waiting":{"reason":{"DelegationResponse":{"message_id":")" + upper + "\"}}}}");
  ASSERT_TRUE(braced.ok());
  EXPECT_NE(write(*braced).find(kId), std::string::npos);
}

// The leniency has bounds. Names are case-sensitive, an array must have exactly as many elements
// as there are fields, a field may not appear twice, and null does not stand in for a string. A
// state object holds one key, so a second one is refused even when both are valid names.
TEST(AgentStateJson, RefusesWithTheReadersErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("Waiting")", "invalid type: unit variant, expected struct variant"},
      {R"("pending")", "unknown variant `pending`, expected one of `Pending`, `Running`, `Waiting`, `Completed`, "
                       "`Failed`, `Terminated`"},
      {R"({"Completed":{}})", "missing field `result`"},
      {R"({"Failed":{"error":null}})", "invalid type: null, expected a string"},
      {R"({"Failed":{"error":"a","error":"b"}})", "duplicate field `error`"},
      {R"({"Waiting":[]})", "invalid length 0, expected struct variant AgentState::Waiting with 1 element"},
      {R"({"Waiting":["ChildAgent","Timeout"]})",
       "invalid length 2, expected struct variant AgentState::Waiting with 1 element"},
      {R"({"Terminated":{"reason":{"EnvelopeViolation":["d"]}}})",
       "invalid length 1, expected struct variant TerminationReason::EnvelopeViolation with 2 elements"},
      {R"({"Waiting":"x"})", "invalid type: string \"x\", expected struct variant AgentState::Waiting"},
      {R"({"Pending":1})", "invalid type: integer `1`, expected unit"},
      {R"({"Pending":null,"Running":null})", "expected value"},
      {R"({})", "expected value"},
      {R"(3)", "expected value"},
      {R"({"Terminated":{"reason":"Killed"}})",
       "unknown variant `Killed`, expected one of `Cancelled`, `Timeout`, `ConstraintViolation`, "
       "`ParentTerminated`, `EnvelopeViolation`, `BudgetExhausted`, `ExplicitTermination`"},
      {R"({"Waiting":{"reason":{"HumanApprovalHold":{"hold_id":7}}}})",
       "invalid type: integer `7`, expected a formatted UUID string"},
  };
  for (const auto& [text, reason] : cases) {
    const auto r = read_state(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().reason, reason) << text;
  }
  const auto bad_uuid = read_state(R"({"Waiting":{"reason":{"HumanApprovalHold":{"hold_id":"xyz"}}}})");
  ASSERT_FALSE(bad_uuid.ok());
  // Only the prefix is fixed; what follows it depends on how the UUID text is malformed.
  EXPECT_EQ(bad_uuid.error().reason.rfind("UUID parsing failed: ", 0), 0u) << bad_uuid.error().reason;
}

// The visitors return a zero-based position in the declared list: Terminated is sixth, so 5, and
// ExplicitTermination is seventh, so 6. The error for an unknown name lists the names in that same
// order, so moving a variant changes both.
TEST(AgentStateJson, VisitorsListNamesInDeclarationOrder) {
  EXPECT_EQ(*visit_agent_state_variant("Terminated"), 5u);
  EXPECT_EQ(*visit_wait_reason_variant("ResourceAvailability"), 5u);
  EXPECT_EQ(*visit_termination_reason_variant("ExplicitTermination"), 6u);
  EXPECT_EQ(visit_wait_reason_variant("x").error(),
            "unknown variant `x`, expected one of `ChildAgent`, `HumanApproval`, `ExternalResource`, "
            "`DelegationResponse`, `HumanApprovalHold`, `ResourceAvailability`");
}

// Reading consumes just "Running" and succeeds with ", 1" still waiting. This lets a state be read
// from inside a larger document, and leaves it to the caller to check for the end.
TEST(AgentStateJson, ReaderStopsAfterTheValue) {
  Reader r(R"("Running", 1)");
  ASSERT_TRUE(AgentState::from_json(r).ok());
  EXPECT_FALSE(r.finish().ok());
}

}  // namespace
