// Shadow mode through a project: enable, disable and promote, the files and
// anchors each leaves, and the refusals that change nothing.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/canonical.hpp"
#include "zavov_odade/shadow_records.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;

// Adds "delete" to the actions small_envelope() blocks, so production and this candidate disagree
// about that one action. The divergence counts further down rest on this difference.
ConstraintEnvelope tighter() {
  ConstraintEnvelope e = small_envelope();
  e.operational.blocked_actions.push_back("delete");
  return e;
}

// Reads the anchor that the in-memory chain_tip names, so chain_tip must hold a value here. If the
// file can't be read, the expectation fails and a default record goes back, which lets the
// caller's own comparisons still run and report.
AnchorRecord tip_anchor(const TrustProject& project) {
  auto anchor = AnchorRecord::deserialize(TrustPath::below(project.trust_dir, "anchors/" + *project.chain_tip + ".json"));
  EXPECT_TRUE(anchor);
  return anchor ? *anchor : AnchorRecord{};
}

// The length has to be tested as well, because find_first_not_of also gives npos for an empty
// text. Upper-case digits are refused.
bool hex12(std::string_view text) {
  return text.size() == 12 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST(ShadowMode, EnablingNeedsAProductionEnvelopeAndATighterCandidate) {
  testing::TempDir tmp;
  // Created without an envelope, so there is no production envelope to compare a candidate with,
  // and even a tight candidate is refused.
  auto bare = created(tmp.file("bare"));
  EXPECT_EQ(error_of(bare.enable_shadow_mode(tighter())),
            "constraint violation: cannot enable shadow mode: no production constraint envelope configured");
  // The refusal has to come before anything is written; a shadow folder left behind would look
  // like an active shadow mode.
  EXPECT_FALSE(fs::exists(tmp.file("bare/shadow")));

  const fs::path dir = tmp.file("p");
  auto project = created(dir, small_envelope());
  ConstraintEnvelope looser;  // allows "deploy", which production blocks
  EXPECT_EQ(error_of(project.enable_shadow_mode(looser)),
            "constraint violation: candidate envelope must be tighter than or equal to production envelope");
  EXPECT_FALSE(fs::exists(dir / "shadow"));
  // A refused candidate leaves no anchor either. As creating the project writes none, the folder
  // is still empty and the next successful enable makes the first anchor.
  EXPECT_TRUE(fs::is_empty(dir / "anchors"));

  ASSERT_TRUE(project.enable_shadow_mode(small_envelope()));  // equal is tight enough
  ASSERT_TRUE(project.shadow);
  const std::string hash = envelope_hash(small_envelope());
  const AnchorRecord anchor = tip_anchor(project);
  EXPECT_EQ(anchor.anchor_type, "shadow_enabled");
  // The record id is taken from the candidate's hash, so enabling with the same candidate again
  // gives the same record id.
  EXPECT_EQ(anchor.record_id, "shadow-enable-" + hash.substr(0, 12));
  // The anchor's record hash covers exactly these two entries. Rebuilding them by hand pins the
  // hashed content: one more key, or another spelling, would change the hash.
  JsonValue::Object metadata;
  metadata.emplace("action", JsonValue("shadow_enabled"));
  metadata.emplace("candidate_envelope_hash", JsonValue(hash));
  EXPECT_EQ(anchor.record_hash, canonical::content_hash(JsonValue(metadata)));
  // No configuration was passed to enable, so the file must read back equal to a default
  // ShadowConfig.
  EXPECT_EQ(*read_shadow_config(TrustPath::below(dir, "shadow/config.json")), ShadowConfig{});
  EXPECT_EQ(*read_envelope_file(TrustPath::below(dir, "shadow/candidate_envelope.json")), small_envelope());
  EXPECT_TRUE(fs::is_directory(dir / "shadow/records"));

  // What enable wrote is what a later open restores.
  auto opened = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(opened->shadow);
  EXPECT_EQ(opened->shadow->candidate, small_envelope());
  // One anchor in total: the manifest on disk counts the successful enable and not the refused one
  // before it.
  EXPECT_EQ(opened->manifest.anchor_count, 1u);
}

TEST(ShadowMode, EnablingAgainReplacesTheCandidateAndStartsTheReportAfresh) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"), small_envelope());
  ASSERT_TRUE(project.enable_shadow_mode(small_envelope()));
  // Gives the first enforcer a count of one, so that the zero after the second enable can only
  // come from a new enforcer.
  project.shadow->enforcer->evaluate("delete", {});
  ASSERT_EQ(project.shadow->enforcer->report().total_evaluated, 1u);

  // Installed after the first enable, so the single warning expected below belongs to the
  // replacement.
  auto capture = common::log::CaptureSink::install();
  ASSERT_TRUE(project.enable_shadow_mode(tighter()));
  const auto warnings = events_of(*capture, common::log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "replacing active shadow enforcer; previous records discarded");
  EXPECT_EQ(project.shadow->enforcer->report().total_evaluated, 0u);
  EXPECT_EQ(project.shadow->candidate, tighter());
  // Replacing a candidate is anchored like the first enable, which makes two anchors although just
  // one candidate is active.
  EXPECT_EQ(project.manifest.anchor_count, 2u);
}

TEST(ShadowMode, DisablingReturnsTheReportAnchorsItAndRemovesTheFolder) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir, small_envelope());
  // Disabling while inactive is a success that carries no report, not an error: the outer result
  // holds a value and the optional inside it is empty. No anchor is written for it.
  auto inactive = project.disable_shadow_mode();
  ASSERT_TRUE(inactive);
  EXPECT_EQ(*inactive, std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir / "anchors"));

  ASSERT_TRUE(project.enable_shadow_mode(tighter()));
  // Production and candidate differ on "delete" alone. "read" passes both and "deploy" is blocked
  // by both, so four evaluations give two divergent ones and a rate of 2 / 4 = 0.5.
  for (const char* action : {"read", "delete", "delete", "deploy"}) project.shadow->enforcer->evaluate(action, {});
  auto report = project.disable_shadow_mode();
  ASSERT_TRUE(report) << report.error().message();
  // The outer check above covers failure; this one covers the inner optional, which is empty when
  // shadow mode was not active.
  ASSERT_TRUE(*report);
  EXPECT_EQ((*report)->total_evaluated, 4u);
  EXPECT_EQ((*report)->divergent_count, 2u);
  EXPECT_FALSE(project.shadow);
  EXPECT_FALSE(fs::exists(dir / "shadow"));

  const AnchorRecord anchor = tip_anchor(project);
  EXPECT_EQ(anchor.anchor_type, "shadow_disabled");
  // The whole summary goes into the hash, so the counts, the rate and the recommendation can't be
  // altered later without leaving the anchor's record hash behind.
  JsonValue::Object metadata;
  metadata.emplace("action", JsonValue("shadow_disabled"));
  metadata.emplace("total_evaluated", JsonValue(4));
  metadata.emplace("divergent_count", JsonValue(2));
  metadata.emplace("divergence_rate", JsonValue(0.5));
  metadata.emplace("recommendation", JsonValue("Keep"));
  const std::string hash = canonical::content_hash(JsonValue(metadata));
  EXPECT_EQ(anchor.record_hash, hash);
  // Here the id comes from the hash of the summary itself, unlike enabling and promoting, which
  // use the hash of the envelope.
  EXPECT_EQ(anchor.record_id, "shadow-disable-" + hash.substr(0, 12));
  // "shadow-disable-" is 15 characters long, so the rest must be the 12 hash digits and nothing
  // more.
  EXPECT_TRUE(hex12(anchor.record_id.substr(15)));
  EXPECT_EQ(read_manifest(TrustPath::below(dir, "manifest.json"))->anchor_count, 2u);
}

TEST(ShadowMode, AProjectWithoutItsSignersStaysInShadowMode) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto creator = created(dir, small_envelope());
  ASSERT_TRUE(creator.enable_shadow_mode(tighter()));
  // Loading brings back the candidate from disk but no signing keys, so this value knows it is in
  // shadow mode and yet can't sign a step out of it.
  auto opened = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(opened && opened->shadow);

  EXPECT_EQ(error_of(opened->disable_shadow_mode()),
            "key not found: " + operational_key_missing_text("disable shadow mode"));
  // The authority key is asked for first.
  EXPECT_EQ(error_of(opened->promote_shadow_candidate()),
            opened->require_authority_signer("promote a shadow candidate").error().message());
  // Enabling asks for the operational key first, the reverse of promotion. With both keys absent,
  // the operational one is therefore the one named in the error.
  EXPECT_EQ(error_of(opened->enable_shadow_mode(tighter())),
            "key not found: " + operational_key_missing_text("enable shadow mode"));
  // With the operational key lent by the creator, the same call gets one check further and now
  // stops at the authority key.
  opened->operational_signer = creator.operational_signer;
  EXPECT_EQ(error_of(opened->enable_shadow_mode(tighter())),
            opened->require_authority_signer("enable shadow mode").error().message());
  // After four refusals the state in memory, the folder and the manifest are as the creator left
  // them, with the one anchor from its enable.
  EXPECT_TRUE(opened->shadow);
  EXPECT_TRUE(fs::exists(dir / "shadow/config.json"));
  EXPECT_EQ(read_manifest(TrustPath::below(dir, "manifest.json"))->anchor_count, 1u);
  // The operational key alone is enough to end it.
  ASSERT_TRUE(opened->disable_shadow_mode());
  EXPECT_FALSE(fs::exists(dir / "shadow"));
}

TEST(ShadowMode, PromotionMakesTheCandidateProductionSignedByTheAuthority) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir, small_envelope());
  // Promotion needs an active candidate. The same message is expected again after a successful
  // promotion, because promoting ends shadow mode.
  EXPECT_EQ(error_of(project.promote_shadow_candidate()),
            "constraint violation: cannot promote: shadow mode is not active");
  ASSERT_TRUE(project.enable_shadow_mode(tighter()));
  ASSERT_TRUE(project.promote_shadow_candidate());
  EXPECT_EQ(project.envelope, tighter());
  // The production enforcer must be rebuilt along with the envelope. An enforcer still holding the
  // old one would not block "delete".
  EXPECT_EQ(project.enforcer->check("delete", {}), EnforcementVerdict::Blocked);
  EXPECT_FALSE(project.shadow);
  EXPECT_FALSE(fs::exists(dir / "shadow"));
  EXPECT_EQ(*read_envelope_file(TrustPath::below(dir, "constraint-envelope.json")), tighter());
  // The signature file has to be replaced together with the envelope file; the old signature would
  // not fit the new content.
  EXPECT_TRUE(verify_envelope_signature(tighter(), authority_key_of(dir), read_text(dir / "constraint-envelope.sig")));

  const AnchorRecord anchor = tip_anchor(project);
  EXPECT_EQ(anchor.anchor_type, "shadow_promoted");
  EXPECT_EQ(anchor.record_id, "shadow-promote-" + envelope_hash(tighter()).substr(0, 12));
  EXPECT_EQ(error_of(project.promote_shadow_candidate()),
            "constraint violation: cannot promote: shadow mode is not active");

  auto opened = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->envelope, tighter());
  // One anchor for enabling and one for promoting. The two refused promotions, before and after,
  // add none.
  EXPECT_EQ(opened->manifest.anchor_count, 2u);
}

TEST(ShadowMode, AFailedPromotionKeepsTheCandidateForARetry) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir, small_envelope());
  ASSERT_TRUE(project.enable_shadow_mode(tighter()));
  // The pair cannot be staged while a folder sits where the staged
  // signature goes.
  fs::create_directory(dir / "constraint-envelope.sig.pending");
  // The entry inside keeps the folder from being empty, so a plain remove or a rename onto it
  // fails too.
  fs::create_directory(dir / "constraint-envelope.sig.pending" / "x");
  EXPECT_TRUE(error_of(project.promote_shadow_candidate()).starts_with("I/O error: "));
  // The envelope in memory and the one on disk must both still be the old one. If one had moved on
  // without the other, the running project and a later load would enforce different rules.
  EXPECT_EQ(project.envelope, small_envelope());
  ASSERT_TRUE(project.shadow);
  EXPECT_EQ(project.shadow->candidate, tighter());
  EXPECT_EQ(*read_envelope_file(TrustPath::below(dir, "constraint-envelope.json")), small_envelope());

  // Once the obstacle is gone the same call succeeds without enabling again, since the failed
  // attempt left the candidate in place.
  fs::remove_all(dir / "constraint-envelope.sig.pending");
  ASSERT_TRUE(project.promote_shadow_candidate());
  EXPECT_EQ(project.envelope, tighter());
}

TEST(ShadowMode, AnchorsOfShadowStepsFollowRecordsOfOtherWriters) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir, small_envelope());
  auto other = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(other);
  other->operational_signer = project.operational_signer;
  // Recorded through the second value, so the first one's chain tip and manifest in memory are now
  // out of date.
  auto decided = other->record_decision(DecisionRecord::create(
      "d", "r", DecisionType::from_str("testing"), std::nullopt, {}, {}, {}, {},
      UtcDateTime::from_system(std::chrono::system_clock::now()), ReviewRequirement::Quick,
      ConfidentialityLevel::Public));
  ASSERT_TRUE(decided);
  ASSERT_TRUE(project.enable_shadow_mode(tighter()));
  // Enabling must pick up the other writer's anchor from disk. Chaining onto the stale tip in
  // memory would fork the chain.
  EXPECT_EQ(tip_anchor(project).parent_anchor_id, *decided);
  const ProjectManifest manifest = *read_manifest(TrustPath::below(dir, "manifest.json"));
  // The other writer's decision has to survive the manifest write made by enabling; writing back
  // the stale copy would reset this count to zero.
  EXPECT_EQ(manifest.decision_count, 1u);
  EXPECT_EQ(manifest.anchor_count, 2u);
  auto report = project.verify();
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->is_valid);
}

}  // namespace
}  // namespace quorvel::zavov_odade
