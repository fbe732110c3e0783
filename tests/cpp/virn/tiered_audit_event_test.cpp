/*
 * Follows an audit event from a verdict and a posture to a JSON line, back through the reader, and
 * into the hash that links it to a chain. Fresh events get a random id and the current time, so
 * tests that compare exact text overwrite both first. The writer drops some fields at their
 * default values and the reader puts the same defaults back, which is what lets a round trip
 * compare equal.
 */
#include "virn/audit/tiered_audit_event.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/hash.hpp"

namespace quorvel::virn {
namespace {

// The details entry is set on purpose: the expected line of the ten-key test has no trace of it.
GovernanceVerdict verdict(GradientZone zone = GradientZone::Flagged) {
  GovernanceVerdict v;
  v.reason = "near a boundary";
  v.action = "pay";
  v.role_address = "D1-R1";
  v.details = {{"financial", "flagged"}};
  v.zone = zone;
  return v;
}

// A failed write is recorded as a test failure and gives an empty string, so the caller's
// comparisons go on without touching a missing value.
std::string line_of(const TieredAuditEvent& e) {
  auto line = to_json_line(e);
  EXPECT_TRUE(line) << line.error().message();
  return line ? *line : std::string();
}

std::string read_error(std::string_view text) {
  auto r = read_tiered_audit_event(text);
  return r ? std::string("<ok>") : r.error().reason;
}

TEST(TieredAuditEvent, FromVerdictFillsIdTimeAndTier) {
  auto e = TieredAuditEvent::from_verdict(verdict(), TrustPostureLevel::Supervised);
  // This is the lower-case form of a version 4 UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(e.event_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << e.event_id;
  // The time needs exactly six fraction digits and a spelled-out +00:00 offset; a trailing Z would
  // not match.
  EXPECT_TRUE(std::regex_match(e.timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00)"))) << e.timestamp;
  EXPECT_EQ(e.role_address, "D1-R1");
  EXPECT_EQ(e.action, "pay");
  EXPECT_EQ(e.reason, "near a boundary");
  EXPECT_EQ(e.zone, GradientZone::Flagged);
  EXPECT_EQ(e.tier, PostureTier::Zone2Guardian);
  EXPECT_FALSE(e.tenant_id || e.signature || e.agent_id);
  EXPECT_EQ(e.envelope_id, "");
  EXPECT_EQ(e.sequence, 0u);
  EXPECT_EQ(e.prev_hash, GENESIS_PREV_HASH);
  // A second event from an equal verdict must still get its own id.
  EXPECT_NE(TieredAuditEvent::from_verdict(verdict(), TrustPostureLevel::Supervised).event_id, e.event_id);

  // Five postures map onto four tiers, with Supervised and SharedPlanning sharing one, so a
  // posture cannot be recovered from its tier.
  const std::pair<TrustPostureLevel, PostureTier> tiers[] = {
      {TrustPostureLevel::PseudoAgent, PostureTier::Zone1Pseudo},
      {TrustPostureLevel::Supervised, PostureTier::Zone2Guardian},
      {TrustPostureLevel::SharedPlanning, PostureTier::Zone2Guardian},
      {TrustPostureLevel::ContinuousInsight, PostureTier::Zone3Cognate},
      {TrustPostureLevel::Delegated, PostureTier::Zone4Delegated},
  };
  for (auto [posture, tier] : tiers) EXPECT_EQ(tier_for_posture(posture), tier);
  EXPECT_EQ(tier_text(PostureTier::Zone4Delegated), "zone4_delegated");
}

TEST(TieredAuditEvent, FreshEventWritesTenKeysAndRoundTrips) {
  auto e = TieredAuditEvent::from_verdict(verdict(), TrustPostureLevel::Supervised);
  e.event_id = "e1";
  e.timestamp = "2026-01-02T03:04:05.000006+00:00";
  // Key order is part of the comparison. An absent tenant_id or signature is written as null,
  // whereas envelope_id, sequence, prev_hash and agent_id vanish at their defaults.
  EXPECT_EQ(line_of(e),
            R"({"event_id":"e1","timestamp":"2026-01-02T03:04:05.000006+00:00","role_address":"D1-R1",)"
            R"("posture":"supervised","action":"pay","zone":"Flagged","reason":"near a boundary",)"
            R"("tier":"zone2_guardian","tenant_id":null,"signature":null})");
  auto back = read_tiered_audit_event(line_of(e));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);
}

TEST(TieredAuditEvent, DefaultsAreLeftOutAndEverythingElseWritten) {
  auto e = TieredAuditEvent::from_verdict(verdict(), TrustPostureLevel::Delegated);
  e.event_id = "e1";
  e.timestamp = "t";
  e.tenant_id = "acme";
  e.signature = "sig";
  e.envelope_id = "env";
  e.sequence = 1;
  // An empty prev_hash is not the default, which is GENESIS_PREV_HASH, so it must be written. If
  // it were left out, reading would turn it into the genesis value.
  e.prev_hash = "";
  e.agent_id = "agent-7";
  const std::string line = line_of(e);
  EXPECT_NE(line.find(R"("tenant_id":"acme","signature":"sig","envelope_id":"env","sequence":1,"prev_hash":"","agent_id":"agent-7"})"),
            std::string::npos)
      << line;
  auto back = read_tiered_audit_event(line);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, e);

  // Each default is judged on its own: sequence goes back to 0 and disappears while the changed
  // prev_hash stays.
  e.prev_hash = "ab";
  e.sequence = 0;
  EXPECT_NE(line_of(e).find(R"("prev_hash":"ab")"), std::string::npos);
  EXPECT_EQ(line_of(e).find("sequence"), std::string::npos);
}

TEST(TieredAuditEvent, ReadingForms) {
  // In the array form fields are taken by position, in the writer's key order. The first ten are
  // enough, and the last four then take their defaults. The alias tool reads as Supervised and is
  // written back as supervised.
  const std::string ten =
      R"(["e1","t","D1-R1","tool","pay","AutoApproved","r","zone2_guardian",null,null])";
  auto arr = read_tiered_audit_event(ten);
  ASSERT_TRUE(arr) << arr.error().to_string();
  EXPECT_EQ(arr->posture, TrustPostureLevel::Supervised);
  EXPECT_EQ(arr->envelope_id, "");
  EXPECT_EQ(arr->sequence, 0u);
  EXPECT_EQ(arr->prev_hash, GENESIS_PREV_HASH);
  EXPECT_FALSE(arr->agent_id);
  EXPECT_NE(line_of(*arr).find(R"("posture":"supervised")"), std::string::npos);

  // All fourteen positions are filled here, and the zone uses the object form of a variant without
  // data, its name mapped to null.
  auto fourteen = read_tiered_audit_event(
      R"(["e1","t","D1-R1","pseudo","pay",{"Held":null},"r","zone1_pseudo","x",null,"env",3,"ph","ag"])");
  ASSERT_TRUE(fourteen) << fourteen.error().to_string();
  EXPECT_EQ(fourteen->zone, GradientZone::Held);
  EXPECT_EQ(fourteen->sequence, 3u);
  EXPECT_EQ(fourteen->agent_id, "ag");

  // Keys may come in any order, and the unknown key extra is skipped together with its nested
  // value.
  auto obj = read_tiered_audit_event(
      R"({"zone":"Blocked","tier":"zone3_cognate","reason":"r","action":"a","posture":"autonomous",)"
      R"("role_address":"D1-R1","timestamp":"t","event_id":"e","extra":{"x":[1]}})");
  ASSERT_TRUE(obj) << obj.error().to_string();
  EXPECT_FALSE(obj->tenant_id);  // missing reads as absent
  EXPECT_EQ(obj->posture, TrustPostureLevel::ContinuousInsight);

  struct Case {
    std::string text;
    std::string reason;
  };
  // Nine elements are one too few, though the message names the full fourteen. Variant names match
  // by exact case, so tool is accepted and Tool is not. The repeated event_id is reported ahead of
  // the fields that input also lacks.
  const Case failures[] = {
      {R"(["e1","t","D1-R1","tool","pay","AutoApproved","r","zone2_guardian",null])",
       "invalid length 9, expected struct TieredAuditEvent with 14 elements"},
      {R"(["e1","t","D1-R1","tool","pay","AUTO_APPROVED","r","zone2_guardian",null,null])",
       "unknown variant `AUTO_APPROVED`, expected one of `AutoApproved`, `Flagged`, `Held`, `Blocked`"},
      {R"(["e1","t","D1-R1","tool","pay","auto_approved","r","zone2_guardian",null,null])",
       "unknown variant `auto_approved`, expected one of `AutoApproved`, `Flagged`, `Held`, `Blocked`"},
      {R"(["e1","t","D1-R1","Tool","pay","Held","r","zone2_guardian",null,null])",
       "unknown variant `Tool`, expected one of `PseudoAgent`, `pseudo`, `pseudo_agent`, `Supervised`, "
       "`supervised`, `tool`, `SharedPlanning`, `shared_planning`, `ContinuousInsight`, `autonomous`, "
       "`continuous_insight`, `Delegated`, `delegated`, `delegating`"},
      {R"({"event_id":"e","event_id":"f"})", "duplicate field `event_id`"},
      {R"({"event_id":"e","timestamp":"t","role_address":"r","posture":"tool","action":"a","zone":"Held","tier":"zone1_pseudo"})",
       "missing field `reason`"},
      {R"(["e1","t","D1-R1","tool","pay","Held","r","zone2_guardian",null,null,"",-1])",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const Case& c : failures) EXPECT_EQ(read_error(c.text), c.reason) << c.text;
}

TEST(TieredAuditEvent, LinkHashIsSha256OfTheAnchorPreimage) {
  auto e = TieredAuditEvent::from_verdict(verdict(), TrustPostureLevel::Supervised);
  e.event_id = "e1";
  e.timestamp = "2026-01-02T03:04:05.000006+00:00";
  e.envelope_id = "env";
  e.sequence = 2;
  e.prev_hash = "ph";
  // The parts are joined by colons: id, sequence, previous hash, role address, action, upper-cased
  // zone, envelope, outcome, timestamp, then a small JSON object. A Flagged zone counts as
  // success.
  const std::string preimage =
      R"(e1:2:ph:D1-R1:pay:FLAGGED:env:success:2026-01-02T03:04:05.000006+00:00:{"role_address":"D1-R1","virn_action":"pay"})";
  auto link = event_chain_hash(e);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, common::sha256_hex(preimage));

  // Signature, tenant, reason and posture are outside the preimage, so changing them must leave
  // the link alone.
  auto other = e;
  other.signature = "s";
  other.tenant_id = "t";
  other.reason = "another";
  other.posture = TrustPostureLevel::SharedPlanning;
  EXPECT_EQ(*event_chain_hash(other), *link);
  // Without an agent_id the role address takes its place in the preimage, so setting agent_id to
  // that same address changes nothing.
  other = e;
  other.agent_id = "D1-R1";
  EXPECT_EQ(*event_chain_hash(other), *link);
  // This is the same instant with nine fraction digits. The link depends on how the time is
  // spelled, so rewriting a stored timestamp would break the chain.
  other = e;
  other.timestamp = "2026-01-02T03:04:05.000006000+00:00";
  EXPECT_NE(*event_chain_hash(other), *link);
  other = e;
  other.zone = GradientZone::Held;
  // The match must begin right after "e1:2:ph:D1-R1:pay", which pins its place as well as its
  // text. Held counts as failure, unlike Flagged.
  EXPECT_EQ(ovex::ledger::AnchorInput::canonical_form("x", chain_hash_input(other))->find(":HELD:env:failure:"),
            std::string("e1:2:ph:D1-R1:pay").size());
}

}  // namespace
}  // namespace quorvel::virn
