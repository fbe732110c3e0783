/*
 * Turns YAML text into a YamlOrgConfig, then checks the fields the record reader takes as plain
 * strings. Clearances are checked before envelopes, and the first bad entry ends the load. The
 * parsed levels and addresses serve only as a test and are dropped, so build_org_engine parses the
 * same text again.
 */
#include "virn/loader/org_document.hpp"

#include "common/case_mapping.hpp"
#include "governance/classification.hpp"
#include "ovex/records/record_yaml_reader.hpp"

namespace quorvel::virn {

namespace {

governance::VirnError serialization(std::string text) {
  return governance::StoreError(governance::StoreError::SerializationError{std::move(text)});
}

}  // namespace

Result<YamlOrgConfig, governance::VirnError> load_org_document(std::string_view text) {
  auto doc = ovex::records::read_yaml_text<YamlOrgConfig>(text);
  if (!doc) return Err(serialization("YAML parse error: " + doc.error().to_string()));
  // A document without clearances or envelopes passes both loops untouched, because those lists
  // may be left out.
  for (const YamlClearanceEntry& c : doc->clearances) {
    if (auto level = governance::parse_classification_level(c.max_clearance); !level) {
      return Err(serialization("invalid classification level '" + c.max_clearance + "' for role '" + c.role_id +
                               "': " + level.error()));
    }
    // The lower-cased copy is for comparing and for the error text; the entry keeps its own
    // spelling, so "Active" passes here and vetting_of has to fold case again.
    const std::string vetting = common::unicode_lower(c.vetting_status);
    if (vetting != "pending" && vetting != "active" && vetting != "suspended" && vetting != "expired" &&
        vetting != "revoked") {
      return Err(serialization("invalid vetting status: '" + vetting +
                               "'. Valid values: active, pending, suspended, expired, revoked"));
    }
  }
  for (const YamlEnvelopeEntry& e : doc->envelopes) {
    if (auto a = governance::Address::parse(e.role_address); !a) {
      return Err(serialization("invalid role_address '" + e.role_address + "' in envelope entry: " +
                               a.error().message()));
    }
    if (auto a = governance::Address::parse(e.set_by); !a) {
      return Err(serialization("invalid set_by address '" + e.set_by + "' in envelope entry: " + a.error().message()));
    }
  }
  return std::move(*doc);
}

}  // namespace quorvel::virn
