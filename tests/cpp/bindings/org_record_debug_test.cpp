/*
 * Pins the exact text debug_string gives for governance records, on one line and in the indented
 * form. Each test fills a few fields, leaves the others at their defaults and compares the whole
 * text or its two ends, so field order, names and defaults are all part of what is checked.
 * Optional fields print as None or Some(...), strings are quoted and escaped, and enum values
 * print as bare names. An address is spelled out segment by segment, which is why its expected
 * text is shared between the tests.
 */
#include "virn/org_record_debug.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace quorvel::governance;
using quorvel::python::frame::debug_string;

Address d1_r1() { return *Address::parse("D1-R1"); }

// D1-R1 parses to a department followed by a role, each with sequence 1. Being a std::string, this
// can be joined to the literals around it with +.
const std::string kD1R1 =
    "Address { segments: [AddressSegment { node_type: Department, sequence: 1 }, AddressSegment { node_type: Role, "
    "sequence: 1 }] }";

TEST(OrgRecordDebug, DepartmentAndTeamListsInFieldOrder) {
  DepartmentConfig d;
  d.id = "d1";
  d.name = "Eng \"core\"";
  d.head_role_id = "cto";
  // The role names only three of its fields, so the others show how defaults print: None for an
  // unset reference and false for a flag.
  d.teams = {TeamConfig{"t1", "T", "lead", {RoleConfig{.id = "r", .name = "R", .agent_id = "a"}}}};
  const std::vector<DepartmentConfig> departments{d};
  EXPECT_EQ(debug_string(departments),
            "[DepartmentConfig { id: \"d1\", name: \"Eng \\\"core\\\"\", head_role_id: \"cto\", teams: [TeamConfig { "
            "id: \"t1\", name: \"T\", lead_role_id: \"lead\", roles: [RoleConfig { id: \"r\", name: \"R\", "
            "reports_to_role_id: None, is_vacant: false, is_external: false, agent_id: Some(\"a\"), "
            "is_primary_for_unit: false, unit_id: None, auto_suspend_on_vacancy: false }] }], roles: [], "
            "departments: [] }]");
  // In the indented form each level adds four spaces and the last field and the last element are
  // also followed by a comma. An empty list stays on its line as [].
  EXPECT_EQ(debug_string(std::vector<TeamConfig>{TeamConfig{"t", "n", "l", {}}}, /*pretty=*/true),
            "[\n    TeamConfig {\n        id: \"t\",\n        name: \"n\",\n        lead_role_id: \"l\",\n"
            "        roles: [],\n    },\n]");
}

TEST(OrgRecordDebug, BridgeRendersAddressesStatusAndAllTwentyTwoFields) {
  VirnBridge b;
  b.id = "b";
  b.role_a_address = d1_r1();
  b.role_b_address = *Address::parse("R2");
  b.bridge_type = BridgeType::AdHoc;
  b.max_classification = ClassificationLevel::TopSecret;
  // A status that carries data prints it in braces, here the reason, while the pending status
  // checked at the end is just its name.
  b.approval_status = BridgeApprovalStatus::rejected("stale");
  // A list that is set but empty prints as Some([]), while write_paths, never set, prints as None.
  // The two must stay distinct in the output.
  b.read_paths = std::vector<std::string>{};
  b.expires_at = *UtcDateTime::from_civil(2024, 5, 1, 10);
  EXPECT_EQ(debug_string(b),
            "VirnBridge { id: \"b\", role_a_address: " + kD1R1 +
                ", role_b_address: Address { segments: [AddressSegment { node_type: Role, sequence: 2 }] }, "
                "bridge_type: AdHoc, bilateral: false, scope: None, expires_at: Some(2024-05-01T10:00:00Z), "
                "max_classification: TopSecret, active: false, created_by: None, approval_status: Rejected { reason: "
                "\"stale\" }, approved_by: None, approved_at: None, lca_address: None, read_paths: Some([]), "
                "write_paths: None, review_interval_days: None, next_review_at: None, last_reviewed_at: None, "
                "suspend_on_overdue: false, one_time_use: false, used_at: None }");
  EXPECT_EQ(debug_string(BridgeApprovalStatus::pending()), "Pending");
}

TEST(OrgRecordDebug, PolicyItemAndEnvelopesInBothForms) {
  KnowledgeSharePolicy p;
  p.id = "p";
  p.source_unit_address = d1_r1();
  p.target_unit_address = d1_r1();
  // Given as Secret, Public but expected as Public, Secret: the output follows the order of the
  // levels, not the order of insertion.
  p.shared_classifications = {ClassificationLevel::Secret, ClassificationLevel::Public};
  p.min_authority_level = TrustPostureLevel::SharedPlanning;
  // The window is present but has neither bound, so it prints as Some(...) around two None fields.
  // Its printed name is TimeWindow, not the C++ type name.
  p.conditions = KspConditions{KspTimeWindow{}};
  const std::string text = debug_string(p);
  // Only the start and the end of the text are compared, so the fields between them are not pinned
  // by this test.
  EXPECT_TRUE(text.starts_with("KnowledgeSharePolicy { id: \"p\", source_unit_address: " + kD1R1)) << text;
  EXPECT_TRUE(text.ends_with("shared_paths: [], shared_types: [], shared_classifications: [Public, Secret], "
                             "min_clearance: None, min_authority_level: Some(SharedPlanning), conditions: "
                             "Some(KspConditions { time_window: Some(TimeWindow { not_before: None, not_after: None "
                             "}) }) }"))
      << text;

  KnowledgeItem k;
  k.id = "k";
  k.owner_address = d1_r1();
  // The names go in as b, a and are expected as a, b, so the text does not depend on insertion
  // order.
  k.compartments = {"b", "a"};
  // Half a second, given in nanoseconds, prints as .500, whereas the whole-second times in these
  // tests print no fraction at all.
  k.created_at = *UtcDateTime::from_civil(2024, 5, 1, 10, 0, 0, 500'000'000);
  EXPECT_TRUE(debug_string(k).ends_with("classification: Public, compartments: [\"a\", \"b\"], org_id: \"\", name: "
                                        "None, created_at: 2024-05-01T10:00:00.500Z, lifecycle: Published, path: "
                                        "None, knowledge_type: None }"))
      << debug_string(k);

  RoleEnvelope e;
  e.role_address = d1_r1();
  e.set_by = *Address::parse("R1");
  // The id is assigned from a string but is expected without quotes, unlike the plain string ids
  // of the other records.
  e.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  const std::string pretty = debug_string(e, /*pretty=*/true);
  EXPECT_TRUE(pretty.starts_with("RoleEnvelope {\n    role_address: Address {\n        segments: [\n"
                                 "            AddressSegment {\n                node_type: Department,\n"))
      << pretty;
  EXPECT_NE(pretty.find("\n    envelope: ConstraintEnvelope {\n        envelope_id: 3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c,"),
            std::string::npos)
      << pretty;
  // None of these fields was set: the version starts at 0 and both times at the Unix epoch.
  EXPECT_TRUE(pretty.ends_with("    version: 0,\n    created_at: 1970-01-01T00:00:00Z,\n    modified_at: "
                               "1970-01-01T00:00:00Z,\n    allow_bridge: false,\n}"))
      << pretty;
}

}  // namespace
