// Posture transitions: the one-level rule, the anchor and manifest they
// write, the posture store's say, and a rule that holds across processes.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "common/uuid.hpp"
#include "zavov_odade/canonical.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;
using L = TrustLevel;

// Reads manifest.json afresh from disk, so the assertions judge what was persisted and not the
// copy a TrustProject holds in memory. A failed read is a non-fatal failure and yields a default
// manifest, so the caller's later comparisons still run and report.
ProjectManifest manifest_of(const fs::path& dir) {
  auto manifest = read_manifest(TrustPath::below(dir, "manifest.json"));
  EXPECT_TRUE(manifest);
  return manifest ? *manifest : ProjectManifest{};
}

// Changes the project's own manifest first and then writes the whole of it, so memory and disk
// agree before a transition is tried. An empty optional clears the posture. The ASSERT leaves only
// this helper; the calling test goes on after a failed write.
void set_posture_on_disk(TrustProject& project, std::optional<std::string> text) {
  project.manifest.trust_posture = std::move(text);
  ASSERT_TRUE(write_manifest(TrustPath::below(project.trust_dir, "manifest.json"), project.manifest));
}

// Reading is an exact match on two spellings for each level: "Full" and "full" read, while "FULL",
// "fULL" and "Full " with its trailing space do not. Text that does not read gives no level at
// all, rather than an error or a lowest level.
TEST(TrustPosture, ExactlyTheNamesAndTheirLowerCaseSpellingsRead) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"));
  // A newly created project has no posture, which is a different state from Untrusted.
  EXPECT_EQ(project.posture(), std::nullopt);
  struct Case {
    std::string text;
    std::optional<L> level;
  } cases[] = {
      {"Untrusted", L::Untrusted},   {"untrusted", L::Untrusted}, {"Restricted", L::Restricted},
      {"restricted", L::Restricted}, {"Supervised", L::Supervised}, {"supervised", L::Supervised},
      {"Autonomous", L::Autonomous}, {"autonomous", L::Autonomous}, {"Full", L::Full},
      {"full", L::Full},             {"FULL", std::nullopt},       {"AUTONOMOUS", std::nullopt},
      {"fULL", std::nullopt},        {"Full ", std::nullopt},      {"", std::nullopt},
      {"auto", std::nullopt},
  };
  for (const Case& c : cases) {
    // posture() works from the manifest field in memory, so setting the field is enough here and
    // nothing has to be written.
    project.manifest.trust_posture = c.text;
    EXPECT_EQ(project.posture(), c.level) << c.text;
  }
}

// The levels run Untrusted, Restricted, Supervised, Autonomous, Full, and a move may cross one
// boundary in either direction. Missing or unreadable text counts as Supervised. "AUTONOMOUS"
// shows this: the move to Restricted succeeds as one step down from Supervised, whereas from a
// real Autonomous it would be two steps and be refused.
TEST(TrustPosture, MovesOneLevelAtATimeFromSupervisedWhenNoneIsSet) {
  testing::TempDir tmp;
  struct Case {
    // The raw text put into the manifest, kept beside the level it reads as because the two can
    // differ: "SUPERVISED" is unreadable and reaches Supervised only as the default.
    std::optional<std::string> on_disk;
    L from;  // as the text reads
    L target;
    std::string outcome;  // "" success with an anchor, "same" success with nothing written, else the error
  } cases[] = {
      {std::nullopt, L::Supervised, L::Supervised, "same"},
      {std::nullopt, L::Supervised, L::Autonomous, ""},
      {std::nullopt, L::Supervised, L::Restricted, ""},
      {std::nullopt, L::Supervised, L::Full, "invalid posture transition from Supervised to Full"},
      {"SUPERVISED", L::Supervised, L::Untrusted, "invalid posture transition from Supervised to Untrusted"},
      {"AUTONOMOUS", L::Supervised, L::Restricted, ""},
      {"Full", L::Full, L::Autonomous, ""},
      {"full", L::Full, L::Full, "same"},
      {"Full", L::Full, L::Supervised, "invalid posture transition from Full to Supervised"},
      {"Untrusted", L::Untrusted, L::Restricted, ""},
      {"Untrusted", L::Untrusted, L::Supervised, "invalid posture transition from Untrusted to Supervised"},
      {"Restricted", L::Restricted, L::Supervised, ""},
      {"autonomous", L::Autonomous, L::Full, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string context = std::string(posture_level_name(c.target)) + " from " + c.on_disk.value_or("none");
    // Each row gets its own directory, p0, p1 and so on, so an anchor count of 0 or 1 speaks for
    // that row alone.
    const fs::path dir = tmp.file("p" + std::to_string(n++));
    auto project = created(dir);
    // The starting posture has to be on disk, not just in memory, because a transition is judged
    // against the manifest on disk.
    set_posture_on_disk(project, c.on_disk);
    auto done = project.transition_posture(c.target, "reviewed");
    if (!c.outcome.empty() && c.outcome != "same") {
      EXPECT_EQ(error_of(done), c.outcome) << context;
    } else {
      ASSERT_TRUE(done) << done.error().message() << context;
    }
    const ProjectManifest manifest = manifest_of(dir);
    // Refusals and moves to the same level share these checks, since both carry a non-empty
    // outcome and must leave no trace. The stored text stays as it was spelled: "full" moved to
    // Full is not rewritten as "Full".
    if (!c.outcome.empty()) {
      EXPECT_TRUE(fs::is_empty(dir / "anchors")) << context;
      EXPECT_EQ(manifest.trust_posture, c.on_disk) << context;
      EXPECT_EQ(manifest.anchor_count, 0u) << context;
      continue;
    }
    const L from = c.from;
    // What is written is the level's proper name, so a successful move also replaces an unreadable
    // or lower-case spelling.
    EXPECT_EQ(manifest.trust_posture, std::string(posture_level_name(c.target))) << context;
    EXPECT_EQ(project.posture(), c.target) << context;
    EXPECT_EQ(manifest.anchor_count, 1u) << context;
    // A posture anchor adds to the anchor count only; it is neither a decision nor a milestone.
    // Adding the two unsigned counts gives zero only if both are zero.
    EXPECT_EQ(manifest.decision_count + manifest.milestone_count, 0u) << context;
    ASSERT_TRUE(manifest.last_anchor_id) << context;
    // The manifest's last_anchor_id is also the file name under anchors/, which is how the new
    // record is found without listing the directory.
    auto anchor = AnchorRecord::deserialize(TrustPath::below(dir, "anchors/" + *manifest.last_anchor_id + ".json"));
    ASSERT_TRUE(anchor) << context;
    // The prefix "anc-posture-" is 12 characters long, so a total of 24 leaves 12 for the part
    // that tells anchors apart.
    EXPECT_TRUE(anchor->anchor_id.starts_with("anc-posture-") && anchor->anchor_id.size() == 24) << context;
    EXPECT_EQ(anchor->anchor_type, "posture_transition") << context;
    // The record id names the level the old text read as, not the text itself. The "AUTONOMOUS"
    // row therefore gives "posture-Supervised-to-Restricted".
    EXPECT_EQ(anchor->record_id, "posture-" + std::string(posture_level_name(from)) + "-to-" +
                                     std::string(posture_level_name(c.target)))
        << context;
    // The hash is rebuilt from both levels and the reason, so the test fails if the transition
    // hashes a different starting level or reason from the ones used here.
    EXPECT_EQ(anchor->record_hash, canonical::content_hash(posture_transition_value(from, c.target, "reviewed")))
        << context;
    // The id is derived from the record hash and the parent id. There is no parent here because
    // this is the project's first anchor.
    EXPECT_EQ(anchor->anchor_id, anchor_id_for("anc-posture-", anchor->record_hash, std::nullopt)) << context;
    EXPECT_EQ(project.chain_tip, anchor->anchor_id) << context;
  }
}

// Covers the order of the early checks: an unchanged posture succeeds first, then the operational
// key is required, and only then is the size of the step judged. Errors from the posture store
// also stop the transition before an anchor or manifest is written.
TEST(TrustPosture, RefusalsBeforeAnythingIsWritten) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  auto unsigned_project = TrustProject::load(dir, no_authority());
  ASSERT_TRUE(unsigned_project);
  // Equal to the current posture needs no key.
  EXPECT_TRUE(unsigned_project->transition_posture(L::Supervised, "same"));
  // Supervised to Full is also two levels apart, so getting the key error instead of the
  // transition error proves that the key is tested first.
  EXPECT_EQ(error_of(unsigned_project->transition_posture(L::Full, "far")),
            "key not found: " + operational_key_missing_text("record a posture transition"));

  struct Case {
    std::string name;
    std::string author;
    std::string message;
  } cases[] = {{"proj", "", "posture store error: agent_id must not be empty"},
               {"", "ana", "posture store error: tenant_id must not be empty"}};
  // The project name serves as the store's tenant_id and the author as its agent_id, so blanking
  // either one makes the store refuse a move that the one-level rule would allow.
  for (const Case& c : cases) {
    project.manifest.project_name = c.name;
    project.manifest.author = c.author;
    // The changed name and author go to disk as well, so the transition meets the same values
    // whether it uses memory or the file.
    ASSERT_TRUE(write_manifest(TrustPath::below(dir, "manifest.json"), project.manifest));
    EXPECT_EQ(error_of(project.transition_posture(L::Autonomous, "")), c.message);
    EXPECT_TRUE(fs::is_empty(dir / "anchors"));
    EXPECT_EQ(manifest_of(dir).trust_posture, std::nullopt);
  }
}

TEST(TrustPosture, TheStoreRemembersTheChangeAndAnEmptyReasonIsHashed) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  ASSERT_TRUE(project.transition_posture(L::Autonomous, ""));
  // The cast pins the default store to the in-memory type, through which the test then reads the
  // recorded evidence.
  auto* store = dynamic_cast<ovex::posture::InMemoryPostureStore*>(project.posture_store.get());
  ASSERT_NE(store, nullptr);
  auto current = store->current_posture("proj", "ana");
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, ovex::records::PostureLevel::ContinuousInsight);  // Autonomous + 1
  const auto evidence = store->evidence_of("proj");
  ASSERT_EQ(evidence.size(), 1u);
  EXPECT_EQ(evidence[0].summary, "trust_project.transition_posture");
  // The single reference is checked only for being a well-formed UUID; its value is not compared
  // with anything.
  ASSERT_EQ(evidence[0].references.size(), 1u);
  EXPECT_TRUE(common::parse_uuid(evidence[0].references[0]));
  EXPECT_EQ(evidence[0].attributes.at("from"), JsonValue("Supervised"));
  EXPECT_EQ(evidence[0].attributes.at("to"), JsonValue("Autonomous"));
  // An empty reason is kept as an empty string under its key. Were it dropped, at() would throw.
  EXPECT_EQ(evidence[0].attributes.at("reason"), JsonValue(""));
}

// A store whose history cannot be written.
class UnwritableStore final : public ovex::posture::PostureStore {
 public:
  using E = ovex::posture::PostureStoreError;
  template <class T>
  using R = Result<T, E>;
  // The one method here that fails. The others report success or an absence of data, so a
  // transition gets as far as recording before it meets an error.
  R<void> record_posture(std::string_view, std::string_view, ovex::records::PostureLevel,
                         const ovex::posture::PostureEvidence&, const std::optional<ovex::TrustClockToken>&) override {
    return Err(E(E::Io{"disk full"}));
  }
  R<std::optional<ovex::records::PostureLevel>> posture_at(std::string_view, std::string_view,
                                                           const UtcDateTime&) const override {
    return std::optional<ovex::records::PostureLevel>();
  }
  // An empty optional inside a successful result means that no posture is known, which is distinct
  // from a failed lookup.
  R<std::optional<ovex::records::PostureLevel>> current_posture(std::string_view, std::string_view) const override {
    return std::optional<ovex::records::PostureLevel>();
  }
  R<std::vector<ovex::posture::PostureRecord>> history(std::string_view, std::string_view, const UtcDateTime&,
                                                       const UtcDateTime&, std::size_t) const override {
    return std::vector<ovex::posture::PostureRecord>();
  }
  R<void> record_evidence(const ovex::posture::PostureEvidence&) override { return {}; }
  R<void> record_recovery(std::string_view, std::string_view, ovex::records::PostureLevel,
                          const ovex::posture::RestoreReceipt&, const UtcDateTime&,
                          const ovex::posture::PostureEvidence&) override {
    return {};
  }
  R<std::optional<UtcDateTime>> recovered_at(std::string_view, std::string_view) const override {
    return std::optional<UtcDateTime>();
  }
  // Allows every upgrade. Without this the transition would stop at the store's refusal and the
  // failed record would not be reached.
  R<void> check_upgrade(std::string_view, std::string_view, ovex::records::PostureLevel,
                        const std::optional<ovex::TrustClockToken>&) const override {
    return {};
  }
};

// The store has two different powers over a transition. Its refusal of an upgrade is final and
// leaves nothing behind, while its failure to record a change already allowed is logged and the
// transition still succeeds.
TEST(TrustPosture, TheStoresUpgradeRefusalStopsItAndAFailedRecordOnlyWarns) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  // A recovered principal without a verifier: the store refuses upgrades.
  auto recovered = std::make_shared<ovex::posture::InMemoryPostureStore>();
  // The recovery has to be filed under the same tenant and agent that the project uses, "proj" and
  // "ana", or the refusal below would not apply to it.
  ASSERT_TRUE(recovered->record_recovery("proj", "ana", ovex::records::PostureLevel::PseudoAgent,
                                         ovex::posture::RestoreReceipt{"r", 1, 1, 1},
                                         UtcDateTime::from_system(std::chrono::system_clock::now()),
                                         ovex::posture::PostureEvidence{"proj", "ana", {}, {}, {}}));
  project.posture_store = recovered;
  // The move is a single level, so the refusal comes from the store even though its message is the
  // one the one-level rule uses.
  EXPECT_EQ(error_of(project.transition_posture(L::Autonomous, "up")),
            "invalid posture transition from Supervised to Autonomous");
  EXPECT_TRUE(fs::is_empty(dir / "anchors"));

  project.posture_store = std::make_shared<UnwritableStore>();
  auto capture = common::log::CaptureSink::install();
  // The earlier refusal left the project at Supervised, so the very same move can be tried again
  // with only the store changed.
  ASSERT_TRUE(project.transition_posture(L::Autonomous, "up"));
  EXPECT_EQ(manifest_of(dir).trust_posture, "Autonomous");
  EXPECT_EQ(manifest_of(dir).anchor_count, 1u);
  const auto warnings = events_of(*capture, common::log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message, "PostureStore.record_posture failed; manifest + audit anchor still authoritative");
  EXPECT_EQ(field_of(warnings[0], "target"), "zavov_odade.posture_store");
  EXPECT_EQ(field_of(warnings[0], "error"), "posture store I/O error: disk full");
  EXPECT_EQ(field_of(warnings[0], "tenant_id"), "proj");
  EXPECT_EQ(field_of(warnings[0], "agent_id"), "ana");
}

// A transition is judged from the posture on disk and not from the one a project read when it was
// opened. Otherwise two open projects could each take a valid step and together make a change the
// rule forbids.
TEST(TrustPosture, TheRuleHoldsAgainstAChangeAnotherProcessMade) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto first = created(dir);
  // Opened before the first project moves, so its manifest in memory becomes out of date on the
  // next transition.
  auto second = TrustProject::load(dir, no_authority());
  ASSERT_TRUE(second);
  // Loading without an authority leaves no operational signer, and the key check would then hide
  // the refusal this test is after.
  second->operational_signer = first.operational_signer;
  ASSERT_TRUE(first.transition_posture(L::Autonomous, "up"));
  // `second` still reads Supervised, from which Restricted is one level;
  // from the Autonomous on disk it is two.
  EXPECT_EQ(error_of(second->transition_posture(L::Restricted, "down")),
            "invalid posture transition from Autonomous to Restricted");
  EXPECT_EQ(manifest_of(dir).trust_posture, "Autonomous");
  EXPECT_EQ(manifest_of(dir).anchor_count, 1u);
  // Succeeds only because the start is the Autonomous on disk: from the Supervised that `second`
  // first read, Full would be two levels away.
  ASSERT_TRUE(second->transition_posture(L::Full, "up again"));
  const ProjectManifest manifest = manifest_of(dir);
  EXPECT_EQ(manifest.trust_posture, "Full");
  EXPECT_EQ(manifest.anchor_count, 2u);
  auto anchor = AnchorRecord::deserialize(TrustPath::below(dir, "anchors/" + *manifest.last_anchor_id + ".json"));
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->record_id, "posture-Autonomous-to-Full");
  // The chain also continues from disk: the parent is the anchor written by `first`, whose own
  // chain_tip still names it because `first` has not recorded since.
  EXPECT_EQ(anchor->parent_anchor_id, first.chain_tip);
}

}  // namespace
}  // namespace quorvel::zavov_odade
