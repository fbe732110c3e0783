/*
 * Loads YAML texts through load_org_document and compares either the loaded fields or the refusal
 * text. Inputs are glued together from kOrg, a minimal valid org block, optional top-level keys,
 * and kEnvelope, which must follow the opening lines of an envelopes entry. Where an input holds
 * two faults, the message that comes back shows which check ran first.
 */
#include "virn/loader/org_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::virn {
namespace {

const std::string kOrg =
    "org:\n  org_id: acme\n  name: Acme\n  departments:\n    - {id: d1, name: Eng, head_role_id: cto}\n";
// The four-space indent makes this a sibling of role_address and set_by, so those keys must be
// written before it. The tags !public and !encrypted carry no content; the tag name itself is the
// value. future_dimension is an unknown key that must be tolerated at this depth.
const std::string kEnvelope =
    "    envelope:\n      envelope_id: 3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c\n      version: 1\n"
    "      issued_at: 2024-05-01T12:00:00Z\n      issuer: org\n      subject: {subject_type: Agent, id: a1}\n"
    "      dimensions:\n        financial: {max_transaction_cents: 100, max_cumulative_cents: 1000,"
    " approval_threshold_cents: 0, allowed_currencies: [USD], spending_allowed: true}\n"
    "        data_access: {data_classifications: [!public , secret], pii_handling: !encrypted ,"
    " allowed_data_sources: [], denied_data_sources: []}\n"
    "        future_dimension: {anything: 1}\n";

// A text that loads gives "<ok>", so an unexpected success shows up as a plain string mismatch.
std::string error_of(std::string_view text) {
  auto r = load_org_document(text);
  return r ? std::string("<ok>") : r.error().message();
}

TEST(OrgDocument, TopLevelKeysDefaultsAndEnvelopeEntries) {
  // An extra top-level key such as version does not stop the load, and each omitted list comes
  // back empty.
  auto only_org = load_org_document(kOrg + "version: 3\n");
  ASSERT_TRUE(only_org) << only_org.error().message();
  EXPECT_EQ(only_org->org.org_id, "acme");
  EXPECT_TRUE(only_org->clearances.empty() && only_org->envelopes.empty() && only_org->bridges.empty() &&
              only_org->ksps.empty());

  // The role ghost appears nowhere in the org block and still loads, so role ids are not checked
  // against it here. The spellings topsecret and Suspended must also be accepted.
  auto full = load_org_document(kOrg + "clearances:\n  - {role_id: cto, max_clearance: TOP_SECRET}\n"
                                       "  - {role_id: ghost, max_clearance: topsecret, vetting_status: Suspended,"
                                       " compartments: [b, a, b]}\nenvelopes:\n  - role_address: D1-R1\n"
                                       "    set_by: R1\n" +
                                kEnvelope);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->clearances[0].max_clearance, "TOP_SECRET");  // as written
  EXPECT_EQ(full->clearances[0].vetting_status, "active");
  // Order and the repeated b survive, so the list is not turned into a set.
  EXPECT_EQ(full->clearances[1].compartments, (std::vector<std::string>{"b", "a", "b"}));
  const ConstraintEnvelope& e = full->envelopes[0].envelope;
  // The YAML value is the bare number 1, yet the field holds text.
  EXPECT_EQ(e.version, "1");
  EXPECT_EQ(e.dimensions.data_access->pii_handling, ovex::records::PiiHandling::Encrypted);
  EXPECT_EQ(e.dimensions.data_access->data_classifications.size(), 2u);
  EXPECT_EQ(full->envelopes[0].set_by, "R1");
}

TEST(OrgDocument, RefusalsInTheirOrder) {
  struct Case {
    std::string text, error;
  };
  const std::string bad_envelope = "envelopes:\n  - role_address: D1\n    set_by: R1\n" + kEnvelope;
  // A refused level is quoted twice: as written, then lower-cased. Lower-casing does not turn the
  // hyphen into an underscore, so Top-Secret becomes top-secret and matches nothing.
  for (const Case& c : std::vector<Case>{
           {"", "serialization error: YAML parse error: EOF while parsing a value"},
           {"org:\n", "serialization error: YAML parse error: missing field `org_id` at line 2 column 1"},
           {kOrg + "---\n" + kOrg,
            "serialization error: YAML parse error: deserializing from YAML containing more than one document is not "
            "supported"},
           {kOrg + "clearances:\n  - {role_id: r1, max_clearance: Top-Secret}\n",
            "serialization error: invalid classification level 'Top-Secret' for role 'r1': invalid classification "
            "level: 'top-secret'. Valid values: public, restricted, confidential, secret, top_secret"},
           {kOrg + "clearances:\n  - {role_id: r1, max_clearance: public, vetting_status: ''}\n",
            "serialization error: invalid vetting status: ''. Valid values: active, pending, suspended, expired, "
            "revoked"},
           {kOrg + bad_envelope,
            "serialization error: invalid role_address 'D1' in envelope entry: Department (D) segment must be "
            "immediately followed by a Role (R) segment"},
           {kOrg + "envelopes:\n  - role_address: D1-R1\n    set_by: ''\n" + kEnvelope,
            "serialization error: invalid set_by address '' in envelope entry: address must contain at least one "
            "segment"},
           // All clearances are checked before any envelope entry.
           {kOrg + bad_envelope + "clearances:\n  - {role_id: ok, max_clearance: public}\n"
                                  "  - {role_id: r2, max_clearance: Top-Secret}\n",
            "serialization error: invalid classification level 'Top-Secret' for role 'r2': invalid classification "
            "level: 'top-secret'. Valid values: public, restricted, confidential, secret, top_secret"},
       }) {
    EXPECT_EQ(error_of(c.text), c.error) << c.text;
  }
  // Six spaces put bogus beside envelope_id, where unknown keys are refused, unlike under
  // dimensions.
  const std::string unknown = error_of(kOrg + "envelopes:\n  - role_address: D1-R1\n    set_by: R1\n" + kEnvelope +
                                       "      bogus: 1\n");
  EXPECT_TRUE(unknown.starts_with("serialization error: YAML parse error: unknown field `bogus`")) << unknown;
}

// Each level lists the one below ten times, so *l9 stands for 10^9 copies of l0 in a document of a
// few short lines. The loader has to count nodes as aliases expand, since the text length gives no
// hint of the size.
TEST(OrgDocument, AliasBombFailsOnTheBudget) {
  std::string doc = "l0: &l0 {id: d, name: n, head_role_id: h}\n";
  for (int level = 1; level <= 9; ++level) {
    doc += "l" + std::to_string(level) + ": &l" + std::to_string(level) +
           " {id: d, name: n, head_role_id: h, departments: [";
    // The first alias has no comma before it; level 1 thus gives "*l0, *l0" and so on, ten times.
    for (int i = 0; i < 10; ++i) doc += (i ? ", *l" : "*l") + std::to_string(level - 1);
    doc += "]}\n";
  }
  doc += "org: {org_id: o, name: n, departments: [*l9]}\n";
  EXPECT_NE(error_of(doc).find("alias expansion exceeds 1000000 nodes"), std::string::npos) << error_of(doc);
}

}  // namespace
}  // namespace quorvel::virn
