/*
 * Builds a GovernanceEngine from a loaded document by replaying it: the engine is created from the
 * organisation, then given each clearance, then each envelope. The document holds levels, vetting
 * states and addresses as text, so they are converted here to their typed forms. The engine stays
 * local until the end, so a failure at any step discards the partly built one.
 */
#include "virn/loader/org_engine.hpp"

#include <chrono>

#include "common/case_mapping.hpp"
#include "governance/classification.hpp"

namespace quorvel::virn {
namespace {

// The loader has already refused any other spelling.
governance::VettingStatus vetting_of(std::string_view text) {
  const std::string v = common::unicode_lower(text);
  if (v == "pending") return governance::VettingStatus::Pending;
  if (v == "suspended") return governance::VettingStatus::Suspended;
  if (v == "expired") return governance::VettingStatus::Expired;
  if (v == "revoked") return governance::VettingStatus::Revoked;
  // "active" has no test of its own and lands here. A new vetting state therefore needs a line
  // above as well as a place in the loader's list, or it would be read as Active.
  return governance::VettingStatus::Active;
}

}  // namespace

Result<governance::GovernanceEngine, governance::VirnError> build_org_engine(const YamlOrgConfig& document) {
  auto engine = governance::GovernanceEngine::create(document.org);
  if (!engine) return Err(std::move(engine).error());
  for (const YamlClearanceEntry& c : document.clearances) {
    auto level = governance::parse_classification_level(c.max_clearance);
    if (!level) {
      return Err(governance::VirnError(governance::StoreError(governance::StoreError::SerializationError{
          "invalid classification level '" + c.max_clearance + "' for role '" + c.role_id + "': " + level.error()})));
    }
    governance::RoleClearance clearance;
    clearance.role_id = c.role_id;
    clearance.max_clearance = *level;
    clearance.compartments.insert(c.compartments.begin(), c.compartments.end());
    clearance.vetting_status = vetting_of(c.vetting_status);
    clearance.granted_by = c.granted_by;
    clearance.nda_signed = c.nda_signed;
    QV_TRY(engine->grant_clearance(std::move(clearance)));
  }
  // The clock is read once, so all envelopes of one build carry the same time, and created_at
  // equals modified_at in each.
  const auto now = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  for (const YamlEnvelopeEntry& e : document.envelopes) {
    auto role = governance::Address::parse(e.role_address);
    // Address errors pass on in their own kind here, while load_org_document wraps them as
    // serialization errors.
    if (!role) return Err(governance::VirnError(std::move(role).error()));
    auto set_by = governance::Address::parse(e.set_by);
    if (!set_by) return Err(governance::VirnError(std::move(set_by).error()));
    governance::RoleEnvelope envelope;
    envelope.role_address = std::move(*role);
    envelope.envelope = e.envelope;
    envelope.set_by = std::move(*set_by);
    envelope.created_at = now;
    envelope.modified_at = now;
    QV_TRY(engine->set_role_envelope(std::move(envelope)));
  }
  return std::move(*engine);
}

}  // namespace quorvel::virn
