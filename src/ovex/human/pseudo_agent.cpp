/*
 * Turns a human operator's decisions into signed records and passes their revocations to the
 * delegation chain. Both signing methods follow one path: check the input, fill in the record from
 * the origin and the clock, encode the payload as canonical JSON, sign it and store the signature.
 * Any failure returns an error text and no record. The payload functions stand apart from the
 * class, so the signed bytes can be rebuilt from a record.
 */
#include "ovex/human/pseudo_agent.hpp"

#include "common/async/clock.hpp"
#include "common/uuid.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::ovex::human {

namespace {

using canonical::JsonValue;

// The names capability_from_name() can recognise: a capability left out of this list is reported
// as unknown by override_block().
constexpr records::Capability kCapabilities[] = {
    records::Capability::LlmCall,       records::Capability::ToolCall,     records::Capability::ExternalApiCall,
    records::Capability::FileRead,      records::Capability::FileWrite,    records::Capability::DatabaseRead,
    records::Capability::DatabaseWrite, records::Capability::Delegation,   records::Capability::CodeExecution,
    records::Capability::TrustManagement,
};

const common::async::Clock& clock_or_system(const common::async::Clock* clock) {
  return clock ? *clock : common::async::system_clock();
}

}  // namespace

// Compares against display_text() instead of keeping a second table of names, so parsing and
// printing cannot drift apart. The match is exact: "llm_call" is found, "LLM_CALL" gives nullopt.
std::optional<records::Capability> capability_from_name(std::string_view name) noexcept {
  for (auto c : kCapabilities) {
    if (records::display_text(c) == name) return c;
  }
  return std::nullopt;
}

// Covers every field of the record except the signature itself. An override without an expiry
// signs expires_at as null, so the key is there either way.
Result<std::string, OvexError> override_signing_payload(const OverrideRecord& r) {
  JsonValue::Object m;
  m.emplace("action", "override_block");
  m.emplace("override_id", r.override_id);
  m.emplace("capability", records::display_text(r.capability));
  m.emplace("authorized_by", r.authorized_by);
  m.emplace("authorized_at", decision_time_text(r.authorized_at));
  m.emplace("justification", r.justification);
  m.emplace("expires_at", r.expires_at ? JsonValue(decision_time_text(*r.expires_at)) : JsonValue());
  return canonical::canonicalize(JsonValue(std::move(m)));
}

// The approval does not store agent_id, so whoever rebuilds these bytes must supply the same one.
// The conditions field is signed under the key "justification".
Result<std::string, OvexError> escalation_signing_payload(const EscalationApproval& a, std::string_view agent_id) {
  JsonValue::Object m;
  m.emplace("action", "approve_escalation");
  m.emplace("agent_id", agent_id);
  m.emplace("approved_by", a.approved_by);
  m.emplace("approved_at", decision_time_text(a.approved_at));
  m.emplace("justification", a.conditions);
  return canonical::canonicalize(JsonValue(std::move(m)));
}

PseudoAgent::PseudoAgent(HumanOrigin origin, KeyPair keys, const common::async::Clock* clock)
    : origin_(std::move(origin)), keys_(std::move(keys)), clock_(clock) {}

PseudoAgent PseudoAgent::from_config(PseudoAgentConfig config, const common::async::Clock* clock) {
  return PseudoAgent(std::move(config.origin), std::move(config.keys), clock);
}

Result<OverrideRecord, std::string> PseudoAgent::override_block(std::string_view capability,
                                                                std::string_view justification,
                                                                std::optional<std::string_view> expires_at) const {
  auto cap = capability_from_name(capability);
  if (!cap) return Err("unknown capability: '" + std::string(capability) + "'");
  OverrideRecord r;
  r.capability = *cap;
  if (expires_at) {
    // Parsed before the id, the clock and the key are used, so a malformed expiry ends the call
    // early.
    auto parsed = UtcDateTime::parse_rfc3339(*expires_at);
    if (!parsed) return Err("invalid expires_at: " + parsed.error());
    r.expires_at = *parsed;
  }
  r.override_id = common::uuid_v4();
  r.authorized_by = origin_.identity;
  r.authorized_at = UtcDateTime::from_system(clock_or_system(clock_).system_now());
  r.justification = std::string(justification);
  // Every signed field must be set by now; changing one after this line would leave the signature
  // not matching the record.
  auto payload = override_signing_payload(r);
  if (!payload) return Err(payload.error().message());
  auto signature = keys_.sign(*payload);
  if (!signature) return Err(signature.error().message());
  r.signature = *signature;
  return r;
}

Result<EscalationApproval, std::string> PseudoAgent::approve_escalation(std::string_view agent_id,
                                                                        std::string_view justification) const {
  if (agent_id.empty()) return Err(std::string("agent ID must not be empty"));
  EscalationApproval a;
  a.approved_by = origin_.identity;
  a.approved_at = UtcDateTime::from_system(clock_or_system(clock_).system_now());
  a.conditions = std::string(justification);
  auto payload = escalation_signing_payload(a, agent_id);
  if (!payload) return Err(payload.error().message());
  auto signature = keys_.sign(*payload);
  if (!signature) return Err(signature.error().message());
  a.signature = *signature;
  // Can be set after signing because the payload does not include hold_id.
  a.hold_id = common::uuid_v4();
  return a;
}

Result<std::vector<std::string>, OvexError> PseudoAgent::revoke_all_delegations(chain::DelegationChain& chain) const {
  // Selection goes by the origin's identity text alone, not its role. The clock is passed as a
  // callable, so the chain reads the time when it needs it; the lambda captures this, so the agent
  // must outlive its use.
  return chain.revoke_issued_by(origin_.identity,
                                [this] { return UtcDateTime::from_system(clock_or_system(clock_).system_now()); });
}

}  // namespace quorvel::ovex::human
