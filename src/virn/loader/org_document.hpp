// The organisation document: one YAML text holding an organisation
// definition and, beside it, the clearances, role envelopes, bridges and
// knowledge-sharing policies that go with it.
//
//   org:        {org_id: acme, name: Acme, departments: [...]}
//   clearances: [{role_id: cto, max_clearance: TOP_SECRET, vetting_status: Active}]
//   envelopes:  [{role_address: D1-R1, set_by: R1, envelope: {...}}]
//   bridges:    [...]
//   ksps:       [...]
//
//   auto doc = load_org_document(text);   // Result<YamlOrgConfig, governance::VirnError>
//
// The text must hold exactly one document, 128 levels deep at most, with
// aliases expanded under the YAML reader's node budget. Records follow the
// record YAML rules (unknown keys skipped, except inside an envelope, which
// refuses them). After reading, the clearance entries are checked in
// document order (the level by the lenient classification reader, the
// vetting state lower-cased against pending, active, suspended, expired,
// revoked), then the envelope entries' role_address and set_by by
// Address::parse; the first failure ends the load. On success the document
// comes back exactly as read: every text as written.
//
// Failures are VirnError::Store carrying SerializationError, displayed
// "serialization error: " and then "YAML parse error: <the reader's text>",
// "invalid classification level 'Top-Secret' for role 'r1': <why>",
// "invalid vetting status: '<lower-cased>'. Valid values: active, pending,
// suspended, expired, revoked", "invalid role_address '<text>' in envelope
// entry: <why>" or "invalid set_by address '<text>' in envelope entry: <why>".
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "governance/model/org_model.hpp"
#include "governance/virn_error.hpp"

namespace quorvel::virn {

using governance::ConstraintEnvelope;
using governance::KnowledgeSharePolicy;
using governance::OrgDefinition;
using governance::VirnBridge;

// A clearance in the document's loose form: level and vetting state as free
// text, checked by the loader without regard to letter case.
struct YamlClearanceEntry {
  std::string role_id;
  std::string max_clearance;
  std::vector<std::string> compartments;  // as written, repeats kept
  std::string vetting_status = "active";
  bool nda_signed = false;
  std::optional<std::string> granted_by;
  friend bool operator==(const YamlClearanceEntry&, const YamlClearanceEntry&) = default;
};

// A role envelope with its addresses in the text form ("D1-R1").
struct YamlEnvelopeEntry {
  std::string role_address;
  ConstraintEnvelope envelope;
  std::string set_by;
  friend bool operator==(const YamlEnvelopeEntry&, const YamlEnvelopeEntry&) = default;
};

struct YamlOrgConfig {
  OrgDefinition org;
  std::vector<YamlClearanceEntry> clearances;
  std::vector<YamlEnvelopeEntry> envelopes;
  std::vector<VirnBridge> bridges;
  std::vector<KnowledgeSharePolicy> ksps;
  friend bool operator==(const YamlOrgConfig&, const YamlOrgConfig&) = default;
};

Result<YamlOrgConfig, governance::VirnError> load_org_document(std::string_view text);

constexpr auto record_fields(std::type_identity<YamlClearanceEntry>) {
  using namespace governance::model_fields;
  using R = YamlClearanceEntry;
  return record_table("YamlClearanceEntry", field("role_id", &R::role_id), field("max_clearance", &R::max_clearance),
                      field("compartments", &R::compartments).or_default(),
                      field("vetting_status", &R::vetting_status).or_default(),
                      field("nda_signed", &R::nda_signed).or_default(),
                      field("granted_by", &R::granted_by, kNull).or_default());
}

constexpr auto record_fields(std::type_identity<YamlEnvelopeEntry>) {
  using namespace governance::model_fields;
  using R = YamlEnvelopeEntry;
  return record_table("YamlEnvelopeEntry", field("role_address", &R::role_address), field("envelope", &R::envelope),
                      field("set_by", &R::set_by));
}

constexpr auto record_fields(std::type_identity<YamlOrgConfig>) {
  using namespace governance::model_fields;
  using R = YamlOrgConfig;
  return record_table("YamlOrgConfig", field("org", &R::org), field("clearances", &R::clearances).or_default(),
                      field("envelopes", &R::envelopes).or_default(), field("bridges", &R::bridges).or_default(),
                      field("ksps", &R::ksps).or_default());
}

}  // namespace quorvel::virn
