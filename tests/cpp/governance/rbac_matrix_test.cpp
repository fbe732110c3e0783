/*
 * Checks the matrix of roles against actions and its Markdown, CSV and JSON forms. The export
 * takes its columns from the operations named in stored envelopes and fills each cell by verifying
 * that action for that role, with the same side effects as a direct verification. Rows follow the
 * order of the roles and cells the order of the actions, so the tests address both by index. The
 * rendering test builds matrices by hand to reach shapes that do not fit their own headings.
 */
#include "governance/access/rbac_matrix.hpp"

#include <gtest/gtest.h>

#include "access_fixture.hpp"
#include "core/value/json_parser.hpp"

namespace quorvel::governance {
namespace {

using namespace access_test;
using namespace ovex::envelope;

// The operational lists are given by position at the call sites: allowed operations first, denied
// ones second, and those needing approval last.
RoleEnvelope envelope_at(std::string_view address, OperationalConstraints ops) {
  RoleEnvelope r;
  r.role_address = at(address);
  r.set_by = at("D1-R1");
  r.version = 1;
  r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  r.envelope.dimensions.operational = std::move(ops);
  return r;
}

std::vector<GradientZone> zones(const std::vector<RbacCell>& row) {
  std::vector<GradientZone> out;
  for (const RbacCell& c : row) out.push_back(c.zone);
  return out;
}

TEST(RbacMatrix, ExportVerifiesEveryRoleAgainstEveryListedAction) {
  Fixture f;
  ASSERT_TRUE(f.engine.set_role_envelope(envelope_at("D1-R1", {{"read", "write"}, {"purge"}, {}, {}, {}})));
  // The report's envelope stays within its head's: it allows only `read`, which now needs
  // approval, and still denies `purge`.
  auto set = f.engine.set_role_envelope(envelope_at("D1-R1-R2", {{"read"}, {"purge"}, {}, {}, {"read"}}));
  ASSERT_TRUE(set) << set.error().message();
  const RbacMatrix m = f.engine.export_rbac_matrix();
  EXPECT_EQ(m.roles, (std::vector<std::string>{"D1-R1", "D1-R1-R2", "D1-R1-T1-R1", "D1-R1-T1-R1-R2", "D2-R1",
                                               "D2-R1-R2", "D3-R1", "D3-R1-R2", "D3-R1-R3"}));
  // The columns are the sorted union of the lists: `purge` and `read` stand in both envelopes but
  // appear once.
  EXPECT_EQ(m.actions, (std::vector<std::string>{"purge", "read", "write"}));  // a denied-only action too
  EXPECT_EQ(m.org_id, "o");
  EXPECT_EQ(m.exported_at, f.now);
  ASSERT_EQ(m.cells.size(), m.roles.size());
  using Z = GradientZone;
  // Zones read in column order: purge, read, write.
  EXPECT_EQ(zones(m.cells[0]), (std::vector<Z>{Z::Blocked, Z::AutoApproved, Z::AutoApproved}));
  // read needs approval; write, outside the allow-list, is held too.
  EXPECT_EQ(zones(m.cells[1]), (std::vector<Z>{Z::Blocked, Z::Held, Z::Held}));
  EXPECT_EQ(zones(m.cells[2]), zones(m.cells[0]));  // the lead inherits the head's envelope
  EXPECT_EQ(zones(m.cells[4]), (std::vector<Z>(3, Z::Blocked)));  // the vacant head
  EXPECT_EQ(zones(m.cells[6]), (std::vector<Z>(3, Z::Blocked)));  // no envelope on the chain
  EXPECT_TRUE(m.cells[0][1].allowed);
  // A held cell is not allowed, although its zone differs from a blocked one.
  EXPECT_FALSE(m.cells[1][1].allowed);
  // Verifying a blocked action again leaves nothing held, so this extra call does not disturb the
  // count of two below.
  auto verdict = f.engine.verify_action("D1-R1", "purge", {});
  EXPECT_EQ(m.cells[0][0].constraints, verdict->details);  // the verdict's details, its reason dropped
  // Each held cell left a held action for review, as verification does.
  auto held = f.engine.list_held_actions(true);
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ(held->at(0).role_address, "D1-R1-R2");
  EXPECT_EQ(held->at(0).action, "read");
  EXPECT_EQ(held->at(1).action, "write");
}

TEST(RbacMatrix, WithoutOperationsRolesHaveEmptyRows) {
  Fixture f;
  ASSERT_TRUE(f.engine.set_role_envelope(envelope_at("D3-R1", {})));
  f.fail->role_envelopes = true;  // an unreadable envelope only shrinks the actions
  const RbacMatrix m = f.engine.export_rbac_matrix();
  EXPECT_TRUE(m.actions.empty());
  // There is still one row for each of the nine roles, each without cells.
  EXPECT_EQ(m.cells, std::vector<std::vector<RbacCell>>(9));
  std::string expected = "| Role |\n|------|\n";
  for (const std::string& r : m.roles) expected += "| " + r + " |\n";
  EXPECT_EQ(m.to_markdown(), expected);
}

TEST(RbacMatrix, Renderings) {
  RbacMatrix m;
  m.roles = {"D1-R1", "D2-R1"};
  m.actions = {"a,b", "q\"x"};
  m.cells = {{{true, GradientZone::Flagged, {}}, {false, GradientZone::Blocked, {{"k", "v"}}}}};  // no row for D2-R1
  m.org_id = "o";
  m.exported_at = *UtcDateTime::from_civil(2024, 5, 1, 12);
  // An allowed cell names its zone and a denied one does not. The role without a row keeps its
  // line and has no cells.
  EXPECT_EQ(m.to_markdown(),
            "| Role | a,b | q\"x |\n|------|------|------|\n| D1-R1 | allowed (flagged) | denied |\n| D2-R1 |\n");
  // A field with a comma or a quote is quoted and its inner quotes are doubled, so `q"x` becomes
  // `"q""x"`. The zone follows without a space here.
  EXPECT_EQ(m.to_csv(), "Role,\"a,b\",\"q\"\"x\"\nD1-R1,allowed(flagged),denied\nD2-R1\n");
  const std::string json = m.to_json();
  EXPECT_EQ(json,
            "{\n"
            "  \"roles\": [\n    \"D1-R1\",\n    \"D2-R1\"\n  ],\n"
            "  \"actions\": [\n    \"a,b\",\n    \"q\\\"x\"\n  ],\n"
            "  \"cells\": [\n"
            "    [\n"
            "      {\n        \"allowed\": true,\n        \"zone\": \"Flagged\",\n        \"constraints\": {}\n      },\n"
            "      {\n        \"allowed\": false,\n        \"zone\": \"Blocked\",\n        \"constraints\": {\n"
            "          \"k\": \"v\"\n        }\n      }\n"
            "    ]\n"
            "  ],\n"
            "  \"org_id\": \"o\",\n"
            "  \"exported_at\": \"2024-05-01T12:00:00Z\"\n"
            "}");
  // The exact text above fixes the layout; reading it back shows that it is also valid JSON.
  EXPECT_TRUE(core::json::read(json));

  // Rows longer or shorter than the actions are written with what they hold;
  // rows past the roles are not written.
  m.roles = {"R"};
  m.actions = {"a\nb", "c\rd"};
  // The first row has three cells for two actions, and the second row has no role to stand beside.
  m.cells = {{{true, GradientZone::AutoApproved, {}}, {true, GradientZone::Held, {}}, {false, GradientZone::Held, {}}},
             {{true, GradientZone::AutoApproved, {}}}};
  // The newline forces quotes around the first action, while a lone carriage return does not.
  EXPECT_EQ(m.to_csv(), "Role,\"a\nb\",c\rd\nR,allowed(auto_approved),allowed(held),denied\n");
  m.cells = {{}};
  EXPECT_EQ(m.to_markdown(), "| Role | a\nb | c\rd |\n|------|------|------|\n| R |\n");

  // 250000000 ns appears as `.250`; a time on a whole second, as in the JSON above, has no
  // fraction.
  const RbacMatrix empty{{}, {}, {}, "", *UtcDateTime::from_civil(2024, 5, 1, 12, 0, 0, 250000000)};
  EXPECT_EQ(empty.to_json(),
            "{\n  \"roles\": [],\n  \"actions\": [],\n  \"cells\": [],\n  \"org_id\": \"\",\n  \"exported_at\": "
            "\"2024-05-01T12:00:00.250Z\"\n}");
  EXPECT_EQ(empty.to_markdown(), "| Role |\n|------|\n");
  EXPECT_EQ(empty.to_csv(), "Role\n");
}

}  // namespace
}  // namespace quorvel::governance
