// Verification and repair: each finding from a small damaged directory,
// the report's validity, and what repair fixes, reports and leaves alone.
#include <gtest/gtest.h>

#include <functional>

#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;

// The reason text "because" is what the damage cases search for in the file, so it must stay the
// same as the text they replace. Different values of what keep the ids apart.
DecisionRecord decision(const std::string& what) {
  return DecisionRecord::create(what, "because", DecisionType::from_str("testing"), std::nullopt, {}, {}, {}, {},
                                UtcDateTime::from_system(std::chrono::system_clock::now()),
                                ReviewRequirement::Quick, ConfidentialityLevel::Public);
}

// Joins the findings into one line for failure messages; the tests compare the issues themselves.
std::string issues_of(const VerificationReport& report) {
  std::string out;
  for (const VerificationIssue& i : report.issues) {
    out += std::string(severity_text(i.severity)) + " " + i.issue_type + "; ";
  }
  return out;
}

// A project with two decisions and a milestone, its anchor ids in order.
struct Recorded {
  TrustProject project;
  // Runs parallel to records: index 0 and 1 are the decisions, index 2 is the milestone, whose
  // anchor is also the chain tip. The damage cases rely on these positions.
  std::vector<std::string> anchors;
  std::vector<std::string> records;
};

Recorded recorded(const fs::path& dir) {
  Recorded r{created(dir), {}, {}};
  for (const std::string& what : {"one", "two"}) {
    const DecisionRecord d = decision(what);
    r.anchors.push_back(*r.project.record_decision(d));
    r.records.push_back(d.id);
  }
  r.anchors.push_back(*r.project.record_milestone("1.0", "release", std::nullopt));
  // Recording a milestone returns the anchor's id and not the milestone's, so the record id is
  // read back from the anchor file just written.
  r.records.push_back(AnchorRecord::deserialize(TrustPath::below(dir, "anchors/" + r.anchors.back() + ".json"))->record_id);
  return r;
}

// Changes the first match alone. A text that isn't found fails the test, as otherwise the file
// would stay undamaged and the case would prove nothing.
std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(TrustProjectVerify, CleanProjectsAreValidAndOnlyACreatedOneChecksItsChain) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  auto project = created(dir);
  auto report = project.verify();
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->is_valid) << issues_of(*report);
  EXPECT_EQ(report->to_string(), "VerificationReport(valid=true, issues=0, decisions=0, milestones=0, anchors=0)");
  EXPECT_TRUE(project.trust_chain->verified());

  // A chain whose head was cut off: only the created value holds one.
  project.trust_chain = ovex::chain::TulmChain::from_parts(
      project.trust_chain->owner(), project.trust_chain->genesis(), project.trust_chain->genesis_hash(),
      project.trust_chain->genesis_signature(), {}, std::nullopt);
  report = project.verify();
  ASSERT_TRUE(report);
  // A broken chain is a finding in the report, while the call itself still succeeds. An error
  // result would mean that verification could not be carried out.
  ASSERT_EQ(report->issues.size(), 1u);
  EXPECT_EQ(report->issues[0].issue_type, "chain_integrity");
  EXPECT_EQ(report->issues[0].severity, IssueSeverity::Critical);
  EXPECT_EQ(report->issues[0].description,
            "OVEX chain verification failed: chain integrity violation: missing chain head commitment");
  EXPECT_FALSE(report->is_valid);

  auto r = recorded(tmp.file("q"));
  // Loaded without an authority key and holding no chain, the project still has its records and
  // anchors checked and comes out valid.
  auto loaded = TrustProject::load(tmp.file("q"), no_authority());
  ASSERT_TRUE(loaded);
  auto again = loaded->verify();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_valid) << issues_of(*again);
  // Two decisions and one milestone, each with its own anchor, give the three anchors.
  EXPECT_EQ(again->to_string(), "VerificationReport(valid=true, issues=0, decisions=2, milestones=1, anchors=3)");
}

TEST(TrustProjectVerify, EachDamageGivesItsFinding) {
  testing::TempDir tmp;
  struct Case {
    std::string name;
    // Gets both the directory and the recorded project, because some damage is done to files and
    // some to the manifest held in memory.
    std::function<void(const fs::path&, Recorded&)> damage;
    std::vector<std::string> issues;  // "severity type" in the order found
    // Not simply "no findings": the case with a medium finding alone stays valid, while the cases
    // with a high or critical one do not.
    bool valid;
  };
  const auto anchor_file = [](const fs::path& dir, const std::string& id) { return dir / "anchors" / (id + ".json"); };
  const std::vector<Case> cases = {
      {"changed decision field",
       [](const fs::path& dir, Recorded& r) {
         // The record's id is derived from its content, so editing a field while the id and file
         // name stay gives a mismatch. The anchor is untouched and adds no finding of its own.
         const fs::path f = dir / "decisions" / (r.records[0] + ".json");
         write_text(f, replace_once(read_text(f), "\"because\"", "\"because of money\""));
       },
       {"high content_hash_mismatch"},
       false},
      {"changed milestone field",
       [](const fs::path& dir, Recorded& r) {
         // Index 2 is the milestone; the search text is the description that recorded() gave it.
         const fs::path f = dir / "milestones" / (r.records[2] + ".json");
         write_text(f, replace_once(read_text(f), "\"release\"", "\"rerelease\""));
       },
       {"high content_hash_mismatch"},
       false},
      {"one signature digit",
       [&](const fs::path& dir, Recorded& r) {
         const fs::path f = anchor_file(dir, r.anchors[2]);
         std::string text = read_text(f);
         // The searched text is 14 characters long, counting both quotes of the key, the colon,
         // the space and the opening quote, so the sum points at the first digit of the signature.
         const auto at = text.find("\"signature\": \"") + 14;
         // Picks a digit that surely differs from the present one and is still valid hex, so the
         // signature parses and then fails the check.
         text[at] = text[at] == '0' ? '1' : '0';
         write_text(f, text);
       },
       // Left out of the chain, the anchor no longer is the tip, but it is
       // still kept as its record's anchor.
       {"critical signature_invalid", "high manifest_tip_mismatch"},
       false},
      {"127 signature digits",
       [&](const fs::path& dir, Recorded& r) {
         const fs::path f = anchor_file(dir, r.anchors[2]);
         std::string text = read_text(f);
         // Dropping one digit leaves 127 of them, which can't be decoded, so the failure comes at
         // parsing and not at the signature check.
         text.erase(text.find("\"signature\": \"") + 14, 1);
         write_text(f, text);
       },
       {"critical signature_parse_error", "high manifest_tip_mismatch"},
       false},
      {"first anchor deleted",
       [&](const fs::path& dir, Recorded& r) { fs::remove(anchor_file(dir, r.anchors[0])); },
       {"high broken_parent_chain", "medium missing_anchor"},
       false},
      {"no last_anchor_id",
       [](const fs::path&, Recorded& r) { r.project.manifest.last_anchor_id.reset(); },
       {"high manifest_tip_mismatch"},
       false},
      {"decision without anchor",
       [](const fs::path& dir, Recorded&) {
         // Written straight to the folder instead of through record_decision, so the record is
         // sound in itself but no anchor was made for it.
         const DecisionRecord d = decision("unanchored");
         ASSERT_TRUE(write_decision_record(TrustPath::below(dir, "decisions/" + d.id + ".json"), d));
       },
       {"medium missing_anchor"},
       true},
      {"invalid json and other names",
       [](const fs::path& dir, Recorded&) {
         // Six files but three findings. A file counts when its name has something before a
         // lower-case ".json", so the text file, the bare ".json" and the ".JSON" one are passed
         // over. "[]" and "{}" are valid JSON and still fail as records.
         write_text(dir / "decisions" / "dec-broken.json", "{not json");
         write_text(dir / "decisions" / "dec-note.txt", "{not json");
         write_text(dir / "decisions" / ".json", "{not json");
         write_text(dir / "decisions" / "dec-x.JSON", "{not json");
         write_text(dir / "milestones" / "ms-broken.json", "[]");
         write_text(dir / "anchors" / "anc-broken.json", "{}");
       },
       {"high parse_error", "high parse_error", "high parse_error"},
       false},
      {"two tips",
       [](const fs::path& dir, Recorded& r) {
         // A second signed anchor off the first: the chain forks.
         AnchorRecord fork = *AnchorRecord::deserialize(TrustPath::below(dir, "anchors/" + r.anchors[1] + ".json"));
         fork.record_hash = std::string(64, 'a');
         // The parent is kept from the copied anchor and the hash is new, so the id differs and
         // the write below adds a file instead of replacing the original.
         fork.anchor_id = anchor_id_for("anc-", fork.record_hash, fork.parent_anchor_id);
         // It has to be signed with the project's own key. With a bad signature the anchor would
         // be left out of the chain, and there would be no fork to find.
         fork.signature = *r.project.sign_audit_anchor(fork.record_hash);
         ASSERT_TRUE(write_anchor_record(TrustPath::below(dir, "anchors/" + fork.anchor_id + ".json"), fork));
       },
       {"critical anchor_chain_underivable"},
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh project for each case, so that damage from one can't show up in the next.
    const fs::path dir = tmp.file("p" + std::to_string(n++));
    Recorded r = recorded(dir);
    c.damage(dir, r);
    // Runs on the same project value that the damage was given; loading anew would lose a change
    // made to the manifest in memory.
    auto report = r.project.verify();
    ASSERT_TRUE(report) << report.error().message() << " " << c.name;
    std::vector<std::string> got;
    for (const VerificationIssue& i : report->issues) {
      got.push_back(std::string(severity_text(i.severity)) + " " + i.issue_type);
    }
    // Compares the order too, so a change in the sequence of the checks shows up here.
    EXPECT_EQ(got, c.issues) << c.name << ": " << issues_of(*report);
    EXPECT_EQ(report->is_valid, c.valid) << c.name;
  }
}

TEST(TrustProjectVerify, FindingTexts) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  Recorded r = recorded(dir);
  const fs::path decision_file = dir / "decisions" / (r.records[0] + ".json");
  write_text(decision_file, replace_once(read_text(decision_file), "\"because\"", "\"why not\""));
  fs::remove(dir / "anchors" / (r.anchors[0] + ".json"));
  ProjectManifest m = r.project.manifest;
  m.last_anchor_id.reset();
  r.project.manifest = m;
  write_text(dir / "anchors" / "anc-bad.json", "{");

  auto report = r.project.verify();
  ASSERT_TRUE(report);
  // Taken from the same parser instead of being written out, so the test pins how the message is
  // embedded and not the parser's wording.
  const std::string unparsable = parse_record_file<AnchorRecord>("{").error().message();
  DecisionRecord emptied = *DecisionRecord::deserialize(read_text(decision_file));
  // The id can't be part of its own hash, so it is emptied first; "dec-" and the first 12 digits
  // of the hash then make the id that the changed content should have.
  emptied.id.clear();
  const std::string expected_id = "dec-" + emptied.content_hash().substr(0, 12);
  // The expected order is record contents, unreadable anchors, parent links, the manifest's tip,
  // and missing anchors last, as that needs the anchors to have been read.
  const std::vector<VerificationIssue> expected = {
      {IssueSeverity::High, "content_hash_mismatch",
       "decision " + r.records[0] + " has ID that doesn't match content hash (expected " + expected_id + ")",
       decision_file.string()},
      {IssueSeverity::High, "parse_error",
       "cannot parse anchor file: " + unparsable,
       (dir / "anchors" / "anc-bad.json").string()},
      {IssueSeverity::High, "broken_parent_chain",
       "anchor " + r.anchors[1] + " references missing parent anchor " + r.anchors[0], std::nullopt},
      {IssueSeverity::High, "manifest_tip_mismatch",
       "manifest.last_anchor_id (None) does not match the tip derived from the signed anchor set (Some(\"" +
           r.anchors[2] + "\")). The derived tip is authoritative (#2161); the manifest value has been ignored.",
       (dir / "manifest.json").string()},
      {IssueSeverity::Medium, "missing_anchor", "decision " + r.records[0] + " has no corresponding anchor",
       decision_file.string()},
  };
  // The anchor count is three again by another route: three recorded, one deleted, and the
  // unreadable file counted as checked.
  EXPECT_EQ(report->issues, expected) << issues_of(*report);
  EXPECT_EQ(report->to_string(), "VerificationReport(valid=false, issues=5, decisions=2, milestones=1, anchors=3)");
  EXPECT_EQ(report->issues[4].to_string(), "VerificationIssue(severity='medium', type='missing_anchor', desc='decision " +
                                               r.records[0] + " has no corresponding anchor')");
}

TEST(TrustProjectRepair, CountsAreReportedOrFixedAndOrphansOnlyReported) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  Recorded r = recorded(dir);
  ProjectManifest m = r.project.manifest;
  // Two decision files exist, so three is one too many.
  m.decision_count = 3;
  ASSERT_TRUE(write_manifest(TrustPath::below(dir, "manifest.json"), m));
  r.project.manifest = m;
  const std::string before = read_text(dir / "manifest.json");

  // The argument true asks for a dry run: the mismatch is listed and counted as found, nothing is
  // counted as fixed, and the manifest file stays the same to the byte.
  auto dry = r.project.repair(true);
  ASSERT_TRUE(dry) << dry.error().message();
  EXPECT_EQ(dry->details, std::vector<std::string>{"decision_count mismatch: manifest says 3, actual files 2"});
  EXPECT_EQ(dry->issues_found, 1u);
  EXPECT_EQ(dry->issues_fixed, 0u);
  EXPECT_EQ(read_text(dir / "manifest.json"), before);

  // Removing a decision makes its anchor an orphan; a posture anchor never is.
  ASSERT_TRUE(r.project.transition_posture(TrustLevel::Autonomous, "up"));
  // Brings the files down from two to one, while the manifest still says three and the anchor of
  // the deleted decision remains.
  fs::remove(dir / "decisions" / (r.records[1] + ".json"));
  fs::remove_all(dir / "holds");
  auto fixed = r.project.repair(false);
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_EQ(fixed->details,
            (std::vector<std::string>{"recreated missing directory: " + (dir / "holds").string(),
                                      "decision_count mismatch: manifest says 3, actual files 1 -- fixed",
                                      "orphaned anchor: " + r.anchors[1] + " references missing decision record " +
                                          r.records[1]}));
  // The missing directory, the count and the orphan are found. The orphan is reported without
  // being fixed, which makes two fixes out of three.
  EXPECT_EQ(fixed->issues_found, 3u);
  EXPECT_EQ(fixed->issues_fixed, 2u);
  EXPECT_EQ(fixed->to_string(), "RepairReport(found=3, fixed=2)");
  EXPECT_TRUE(fs::is_directory(dir / "holds") && fs::is_empty(dir / "holds"));
  const ProjectManifest after = *read_manifest(TrustPath::below(dir, "manifest.json"));
  EXPECT_EQ(after.decision_count, 1u);
  // Three anchors from recording plus one from the posture change. The orphaned anchor is still
  // counted because repair doesn't delete it.
  EXPECT_EQ(after.anchor_count, 4u);
  // Correcting a count rewrites the manifest, and the posture set just before must come through
  // that write.
  EXPECT_EQ(after.trust_posture, "Autonomous");
  EXPECT_EQ(after.last_anchor_id, r.project.chain_tip);

  // The orphan is still there, so this run may have something to report, but a dry run never
  // counts a fix.
  auto dry_missing = r.project.repair(true);
  ASSERT_TRUE(dry_missing);
  EXPECT_EQ(dry_missing->issues_fixed, 0u);
  fs::remove_all(dir / "mirror");
  auto listed = r.project.repair(true);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->details[0], "missing directory: " + (dir / "mirror/execution").string());
  // The dry run names the missing directory without making it, or even its parent.
  EXPECT_FALSE(fs::exists(dir / "mirror"));
}

}  // namespace
}  // namespace quorvel::zavov_odade
