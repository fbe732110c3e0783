// The governance engine of an organisation document: the organisation
// compiled, then the document's clearances granted and its role envelopes
// set, in document order (bridges and knowledge-sharing policies are not
// applied).
//
//   auto doc = load_org_document(text);
//   auto engine = build_org_engine(*doc);   // Result<GovernanceEngine, VirnError>
//
// Errors: the engine's own, first failure wins: compilation, then a
// clearance for an unknown role, then an envelope refused (unknown role,
// widening its ancestor). Pure; any thread.
#pragma once

#include "common/result.hpp"
#include "governance/engine/governance_engine.hpp"
#include "virn/loader/org_document.hpp"

namespace quorvel::virn {

Result<governance::GovernanceEngine, governance::VirnError> build_org_engine(const YamlOrgConfig& document);

}  // namespace quorvel::virn
