/*
 * Fills trust records by hand and compares the text debug_string gives for them with literal
 * strings, so a renamed, moved or reformatted field shows up as a failed comparison. The dims()
 * record and the kDims text are a pair used by the posture and block tests, and must be changed
 * together. Short records are compared whole; the long ones are searched for pieces that each span
 * several fields. The last test also covers the indented form, which debug_string gives when its
 * second argument is true.
 */
#include "ovex/trust_record_debug.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quorvel::ovex::records;
using quorvel::python::frame::debug_string;

// What a 32-byte hash left at its default prints as: a list of decimal numbers, not hex text.
const std::string kZeros32 = "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]";
const std::string kDims =
    "ConstraintDimensions { allow_network: false, allow_filesystem: true, allow_code_execution: false, "
    "allow_state_mutation: false, allow_delegation: false, max_context_tokens: 18446744073709551615, "
    "allowed_tools: Some([\"a\\\"b\"]), reasoning_required: false }";

ConstraintDimensions dims() {
  ConstraintDimensions d;
  d.allow_filesystem = true;
  // The largest 64-bit unsigned value, 2^64 - 1; a rendering that passed through a signed type
  // would print -1.
  d.max_context_tokens = 18446744073709551615u;
  // The name is a"b with a real quote in it, so the text must show it escaped inside its own
  // quotes.
  d.allowed_tools = std::vector<std::string>{"a\"b"};
  return d;
}

TEST(TrustRecordDebug, PostureLimitsAndConstraintsInFieldOrder) {
  TrustPosture p;
  p.level = TrustLevel::Supervised;
  p.constraints = dims();
  p.resource_limits = {1, 2, 3, 4};
  // The same capability twice, because the list prints as stored, with duplicates kept.
  p.capabilities = {Capability::ToolCall, Capability::ToolCall};
  EXPECT_EQ(debug_string(p), "TrustPosture { level: Supervised, constraints: " + kDims +
                                 ", resource_limits: ResourceLimits { max_llm_calls: 1, max_tool_calls: 2, "
                                 "max_total_tokens: 3, max_execution_secs: 4 }, capabilities: [ToolCall, ToolCall] }");
  // An absent list prints as None, while the one from dims() is wrapped in Some([...]).
  EXPECT_TRUE(debug_string(ConstraintDimensions{}).ends_with("allowed_tools: None, reasoning_required: false }"));
}

TEST(TrustRecordDebug, TrustBlockRendersHashesSignatureOptionalsAndTimes) {
  TrustBlock b;
  b.block_id = "0190a3b4-c5d6-47e8-99aa-bbccddeeff00";
  b.agent_id = "agent";
  b.issued_by = "org";
  // 250,000,000 nanoseconds print as .250: the fraction is cut to three digits when the rest are
  // zeros.
  b.issued_at = *UtcDateTime::from_civil(2025, 1, 31, 9, 30, 0, 250'000'000);
  b.constraints = dims();
  // The constraints stand twice in a block, once inside the posture and once on the block itself,
  // and both are filled alike.
  b.posture.constraints = dims();
  b.rfc3161_timestamp = Rfc3161Timestamp{{48, 255}, "https://tsa", true};
  const std::string text = debug_string(b);
  const std::string sig = "TrustSignature { hex: \"" + std::string(128, '0') + "\" }";
  EXPECT_TRUE(text.starts_with("TrustBlock { block_id: 0190a3b4-c5d6-47e8-99aa-bbccddeeff00, parent_hash: [")) << text;
  // Each piece begins with the comma and name of a field and runs into the fields after it, so it
  // fixes their order as well as their values.
  for (const std::string& part :
       {", parent_hash: " + kZeros32 + ", agent_id: \"agent\", posture: TrustPosture { level: Untrusted, ",
        std::string(", trust_level: Untrusted, constraints: ") + kDims,
        std::string(", issued_by: \"org\", issued_at: 2025-01-31T09:30:00.250Z, expires_at: None, payload_hash: "),
        ", signature: " + sig +
            ", rfc3161_timestamp: Some(Rfc3161Timestamp { tsa_response: [48, 255], tsa_url: \"https://tsa\", "
            "verified: true }), reasoning_trace: None, reasoning_trace_hash: None, reasoning_signature: None, "
            "posture_hash: None }"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(TrustRecordDebug, TraceAndGenesisInBothForms) {
  ReasoningTrace t;
  t.decision = "grant";
  t.confidentiality = ConfidentialityLevel::TopSecret;
  t.evidence = {{"doc", "r", std::nullopt}};
  // With only a date given the time is midnight, and a zero fraction is not printed at all.
  t.timestamp = *UtcDateTime::from_civil(2025, 1, 31);
  EXPECT_EQ(debug_string(t),
            "ReasoningTrace { decision: \"grant\", rationale: \"\", confidentiality: TopSecret, "
            "alternatives_considered: [], evidence: [EvidenceReference { evidence_type: \"doc\", reference: \"r\", "
            "summary: None }], methodology: None, confidence_bps: 0, timestamp: 2025-01-31T00:00:00Z }");

  GenesisBlock g;
  g.org_id = "o";
  g.created_at = t.timestamp;
  g.metadata = {{"k", "v"}};
  g.capabilities = {Capability::LlmCall};
  const std::string pretty = debug_string(g, /*pretty=*/true);
  EXPECT_TRUE(pretty.starts_with(
      "GenesisBlock {\n    org_id: \"o\",\n    public_key_hex: \"\",\n    created_at: 2025-01-31T00:00:00Z,\n"))
      << pretty;
  // Each nested level is indented four more spaces, and the last element of a list also ends in a
  // comma.
  EXPECT_NE(pretty.find("    capabilities: [\n        LlmCall,\n    ],\n    constraints: ConstraintDimensions {\n"
                        "        allow_network: false,\n"),
            std::string::npos)
      << pretty;
  // The closing brace right after the map shows that metadata is the last field.
  EXPECT_NE(pretty.find("    metadata: {\n        \"k\": \"v\",\n    },\n}"), std::string::npos) << pretty;
}

}  // namespace
