// The conformance suite: the requirement table, the level rule, the fault
// guard, every check's verdicts on projects made to show them, and runs on
// a real project, repeated and killed.
#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <stdexcept>
#include <thread>

#include "fixture_process.hpp"
#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/anchor.hpp"
#include "zavov_odade/conformance/conformance.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/record_file.hpp"
#include "zavov_odade/registry/delegation_manager.hpp"
#include "zavov_odade/registry/hold_manager.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;
using O = ConformanceOutcome;
using conformance::run_check;

// Runs conformance checks singly through run_check, or as a suite through run_suite_with and
// run_conformance_suite, and compares their verdicts and reports. A verdict is pass, fail or
// undetermined, the last meaning that there was nothing to judge; a suite turns verdicts into
// rows, and counts and the earned level follow from those. Checks write real records into the
// project they are given, so each test makes its own, and some tests use one check to prepare data
// for another. The final test kills a separate process during a run and inspects what is left on
// disk.
CheckVerdict pass() { return CheckVerdict::pass(); }
CheckVerdict fail(std::string m) { return CheckVerdict::fail(std::move(m)); }
CheckVerdict undetermined(std::string m) { return CheckVerdict::undetermined(std::move(m)); }

// A missing or unreadable folder counts as zero: the error code is set when the iterator is made,
// and the loop does not start. Files with other extensions are not counted.
std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) {
    if (it->path().extension() == ".json") ++n;
  }
  return n;
}

// The pointer leads into report.results and is valid only while the report lives unchanged. It is
// null when the id has no row, and callers dereference it at once, so they must ask for an id
// within the level they ran.
const ConformanceResult* row(const ConformanceReport& report, std::string_view id) {
  for (const auto& r : report.results) {
    if (r.name == id) return &r;
  }
  return nullptr;
}

// Writes the posture straight into the manifest, in memory and on disk, without the transition
// rules. A test can thus start from any posture, including names that a transition would not
// produce.
void set_posture(TrustProject& project, std::string name) {
  project.manifest.trust_posture = std::move(name);
  ASSERT_TRUE(write_manifest(TrustPath::below(project.trust_dir, "manifest.json"), project.manifest));
}

TEST(ConformanceTable, HoldsTheTwentySixRequirementsInTheirOrder) {
  const auto table = conformance::requirements();
  ASSERT_EQ(table.size(), 26u);
  std::size_t per_level[3] = {};
  std::set<std::string_view> ids;
  RequirementLevel last = RequirementLevel::Must;
  for (const auto& r : table) {
    // The level's numeric value is the index, so Must, Should and May have to stay 0, 1 and 2.
    ++per_level[static_cast<int>(r.level)];
    // Levels may not go back down the table: all Musts come first, then the Shoulds, then the
    // Mays. A run at a lower level therefore covers the start of the table, which the row order
    // check in the runner test relies on.
    EXPECT_GE(r.level, last) << r.id;
    last = r.level;
    // The insert reports false for an id already seen, so this line rejects duplicates.
    EXPECT_TRUE(ids.insert(r.id).second) << r.id;
    EXPECT_NE(r.id.find(r.level == RequirementLevel::Must ? "-MUST-" : r.level == RequirementLevel::Should ? "-SHOULD-" : "-MAY-"),
              std::string_view::npos);
  }
  EXPECT_EQ(per_level[0], 12u);
  EXPECT_EQ(per_level[1], 10u);
  EXPECT_EQ(per_level[2], 4u);
  EXPECT_EQ(table[0].id, "GENESIS-MUST-001");
  EXPECT_EQ(table[0].description, "genesis.json exists in project");
  EXPECT_EQ(table[9].description, "verify() returns is_valid=true for clean project");
  EXPECT_EQ(table[21].id, "HOLD-SHOULD-001");
  EXPECT_EQ(table[21].category, RequirementCategory::Rerozaation);
  EXPECT_EQ(table[25].id, "VER-MAY-001");
  EXPECT_EQ(table[25].description, "verification report counts are accurate");
}

TEST(ConformanceTable, AnIdWithoutACheckFails) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"));
  // Ids are matched exactly. Lower case, a trailing space and an empty id are all unknown, and
  // unknown means failed, not undetermined.
  for (std::string id : {"NOPE-001", "genesis-must-001", "GENESIS-MUST-001 ", ""}) {
    EXPECT_EQ(run_check(id, project), fail("unknown test ID: " + id)) << id;
  }
}

// Levels build on each other: the Musts earn Compatible, the Shoulds on top of them Conformant,
// the Mays on top of both Complete. A requirement counts as met only if its result is there and
// passed; missing, failed and undetermined results all stop the climb.
TEST(ConformanceLevelRule, EarnsTheHighestLevelWhoseRequirementsAllPassed) {
  const std::string_view must[] = {"M1", "M2"};
  const std::string_view should[] = {"S1"};
  const std::string_view may[] = {"Y1"};
  auto r = [](std::string name, O o) { return ConformanceResult{std::move(name), "", 0, o}; };
  using Lv = std::optional<ConformanceLevel>;
  struct Case {
    const char* what;
    std::vector<ConformanceResult> results;
    std::span<const std::string_view> must, should, may;
    // An empty value means that not even the lowest level was earned.
    Lv level;
  } cases[] = {
      {"no results", {}, must, should, may, std::nullopt},
      {"no must list", {r("S1", O::Passed)}, {}, should, may, std::nullopt},
      {"a must missing", {r("M1", O::Passed)}, must, should, may, std::nullopt},
      {"a must undetermined", {r("M1", O::Passed), r("M2", O::Undetermined)}, must, should, may, std::nullopt},
      {"musts only", {r("M1", O::Passed), r("M2", O::Passed)}, must, should, may, ConformanceLevel::Compatible},
      {"should failed", {r("M1", O::Passed), r("M2", O::Passed), r("S1", O::Failed)}, must, should, may,
       ConformanceLevel::Compatible},
      {"empty should list", {r("M1", O::Passed), r("M2", O::Passed), r("Y1", O::Passed)}, must, {}, may,
       ConformanceLevel::Compatible},
      {"may failed", {r("M1", O::Passed), r("M2", O::Passed), r("S1", O::Passed), r("Y1", O::Failed)}, must, should,
       may, ConformanceLevel::Conformant},
      {"empty may list", {r("M1", O::Passed), r("M2", O::Passed), r("S1", O::Passed)}, must, should, {},
       ConformanceLevel::Conformant},
      {"all", {r("M1", O::Passed), r("M2", O::Passed), r("S1", O::Passed), r("Y1", O::Passed)}, must, should, may,
       ConformanceLevel::Complete},
      {"first of a name counts", {r("M1", O::Failed), r("M1", O::Passed), r("M2", O::Passed)}, must, should, may,
       std::nullopt},
  };
  // An empty list is not taken as met. With both Musts and Y1 passed but no Should listed, the
  // level stays at Compatible. When a name occurs twice, the first result decides, so M1 failed
  // and then passed earns nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(conformance::achieved_level(c.results, c.must, c.should, c.may), c.level) << c.what;
  }
}

TEST(ConformanceRunner, AFaultInACheckIsItsRowAndTheRunGoesOn) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"));
  std::vector<std::string> ran;
  const fs::path written = project.trust_dir / "left-by-check.json";
  // Replaces the real checks to produce each kind of ending: a pass, a failure, an undetermined
  // verdict, and three kinds of thrown value. It also notes each id, which shows that the run
  // continues after a throw.
  auto check = [&](std::string_view id, TrustProject&) -> CheckVerdict {
    ran.emplace_back(id);
    if (id == "GENESIS-MUST-002") {
      // Written before the throw, so the test can tell whether the runner undoes what a faulty
      // check did.
      write_text(written, "{}");
      throw std::runtime_error("boom in check");
    }
    // A thrown value that is neither a standard exception nor a string has no text to show, so its
    // row gets a fixed message.
    if (id == "DEL-MUST-001") throw 42;
    if (id == "DEL-MUST-002") throw std::string("owned text");
    if (id == "CONST-MUST-001") return undetermined("nothing");
    if (id == "ATT-MUST-001") return fail("bad");
    return pass();
  };
  const auto report = conformance::run_suite_with(project, ConformanceLevel::Compatible, check);
  EXPECT_EQ(ran.size(), 12u);
  ASSERT_EQ(report.results.size(), 12u);
  EXPECT_EQ(row(report, "GENESIS-MUST-002")->message, "PANIC: boom in check");
  EXPECT_EQ(row(report, "GENESIS-MUST-002")->outcome, O::Failed);
  EXPECT_EQ(row(report, "DEL-MUST-001")->message, "PANIC: unknown panic payload");
  EXPECT_EQ(row(report, "DEL-MUST-002")->message, "PANIC: owned text");
  EXPECT_EQ(row(report, "CONST-MUST-001")->message, "UNDETERMINED - nothing to check: nothing");
  EXPECT_EQ(row(report, "ATT-MUST-001")->message, "bad");
  EXPECT_EQ(row(report, "MIR-MUST-001")->message, "passed");
  EXPECT_TRUE(fs::exists(written)) << "a check's writes stay after its fault";
  EXPECT_EQ(report.total, 12u);
  // Of the twelve rows, three threw and one returned a failure, which makes four failed. One is
  // undetermined, and seven remain as passed.
  EXPECT_EQ(report.passed, 7u);
  EXPECT_EQ(report.failed, 4u);
  EXPECT_EQ(report.undetermined, 1u);
  // Skipped counts the requirements above the requested level: 26 in the table less the 12 that
  // ran.
  EXPECT_EQ(report.skipped, 14u);
  EXPECT_EQ(report.level, std::nullopt);
  // Rows keep the table's order, and a fault leaves no gap in it.
  for (std::size_t i = 0; i < report.results.size(); ++i) EXPECT_EQ(report.results[i].name, conformance::requirements()[i].id);
}

TEST(ConformanceRunner, DurationTruncatesToWholeMilliseconds) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"));
  auto check = [](std::string_view id, TrustProject&) {
    // This id is first in the table, so its time is in results[0]. The sleep lasts at least the
    // time asked for, which makes the lower bound of 1 hold on a slow machine too.
    if (id == "GENESIS-MUST-001") std::this_thread::sleep_for(std::chrono::microseconds(1900));
    return CheckVerdict::pass();
  };
  const auto report = conformance::run_suite_with(project, ConformanceLevel::Compatible, check);
  // 1.9 ms or a little more on a loaded machine: never rounded up to 2
  // unless 2 ms really passed, and the quick checks read 0.
  EXPECT_GE(report.results[0].duration_ms, 1u);
  EXPECT_EQ(report.results[1].duration_ms, 0u);
}

// The requested level sets how many rows run: 12 Musts, 22 with the Shoulds, 26 with the Mays.
// Skipped is what remains of 26.
TEST(ConformanceSuite, LevelsAdmitTheirRowsOnAHealthyProject) {
  struct Case {
    ConformanceLevel requested;
    std::size_t results, skipped;
    ConformanceLevel earned;
  } cases[] = {
      {ConformanceLevel::Compatible, 12, 14, ConformanceLevel::Compatible},
      {ConformanceLevel::Conformant, 22, 4, ConformanceLevel::Conformant},
      {ConformanceLevel::Complete, 26, 0, ConformanceLevel::Complete},
  };
  for (const Case& c : cases) {
    testing::TempDir tmp;
    // The envelope is needed here. Without one, the constraint checks have nothing to judge and no
    // level is earned.
    auto project = created(tmp.file("proj"), small_envelope());
    const auto report = run_conformance_suite(project, c.requested);
    for (const auto& r : report.results) EXPECT_EQ(r.outcome, O::Passed) << r.name << ": " << r.message;
    EXPECT_EQ(report.results.size(), c.results);
    EXPECT_EQ(report.total, c.results);
    EXPECT_EQ(report.passed, c.results);
    EXPECT_EQ(report.skipped, c.skipped);
    EXPECT_EQ(report.level, c.earned);
  }
}

TEST(ConformanceSuite, CompleteTwiceOnOneProjectPassesBothTimesAndKeepsWhatItWrote) {
  testing::TempDir tmp;
  auto project = created(tmp.file("proj"), small_envelope());
  const fs::path dir = project.trust_dir;
  // The second run meets everything the first one left. The file counts must double exactly, for
  // example from three decisions to six, which shows that new records neither replace old ones nor
  // collide with them.
  for (int run = 1; run <= 2; ++run) {
    const auto report = run_conformance_suite(project, ConformanceLevel::Complete);
    for (const auto& r : report.results) EXPECT_EQ(r.outcome, O::Passed) << run << " " << r.name << ": " << r.message;
    EXPECT_EQ(report.passed, 26u);
    EXPECT_EQ(report.level, ConformanceLevel::Complete);
    EXPECT_EQ(files_in(dir / "decisions"), 3u * run);
    EXPECT_EQ(files_in(dir / "milestones"), 1u * run);
    EXPECT_EQ(files_in(dir / "delegates"), 5u * run);
    EXPECT_EQ(files_in(dir / "holds"), 1u * run);
    EXPECT_EQ(files_in(dir / "mirror" / "execution"), 2u * run);
    // Only the sum of the two folders is fixed, not how many records go to each.
    EXPECT_EQ(files_in(dir / "mirror" / "escalation") + files_in(dir / "mirror" / "intervention"), 2u * run);
  }
  EXPECT_EQ(project.posture(), TrustLevel::Autonomous);
  // Opens the folder afresh, so the records are judged as they stand on disk and not as the
  // running project remembers them.
  auto reopened = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(reopened) << reopened.error().message();
  auto report = reopened->verify();
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->is_valid) << report->to_string();
}

TEST(ConformanceSuite, WithoutAnEnvelopeNoLevelIsEarned) {
  testing::TempDir tmp;
  auto project = created(tmp.file("proj"));
  const auto report = run_conformance_suite(project, ConformanceLevel::Conformant);
  EXPECT_EQ(row(report, "CONST-MUST-001")->message,
            "UNDETERMINED - nothing to check: project has no constraint envelope; reflexive tightening was not "
            "exercised");
  EXPECT_EQ(row(report, "CONST-SHOULD-001")->message,
            "UNDETERMINED - nothing to check: project has no constraint envelope; hash determinism was not exercised");
  EXPECT_EQ(report.undetermined, 2u);
  EXPECT_EQ(report.failed, 0u);
  // Nothing failed, yet no level is earned: CONST-MUST-001 is a Must, and an undetermined Must
  // counts as not met.
  EXPECT_EQ(report.level, std::nullopt);
}

TEST(ConformanceSuite, OneShouldUndeterminedLeavesCompatible) {
  testing::TempDir tmp;
  auto project = created(tmp.file("proj"), small_envelope());
  // The missing signer is refused before the posture rules: taken away
  // just before POST-SHOULD-001, it makes that one Should undetermined.
  auto check = [](std::string_view id, TrustProject& p) {
    // The wrapper changes the same project the suite is working on and does not put the signer
    // back. Checks that run after this id go without it as well.
    if (id == "POST-SHOULD-001") p.operational_signer = {};
    return run_check(id, p);
  };
  const auto report = conformance::run_suite_with(project, ConformanceLevel::Conformant, check);
  EXPECT_EQ(row(report, "POST-SHOULD-001")->outcome, O::Undetermined) << row(report, "POST-SHOULD-001")->message;
  EXPECT_EQ(report.undetermined, 1u);
  EXPECT_EQ(report.level, ConformanceLevel::Compatible);
}

// GENESIS-MUST-002 asks only that the fields are present, whatever their types, and names the
// first one missing. GENESIS-MAY-001 compares org_id with the project name: "org-alpha-1" contains
// "alpha" and "alp" is part of it, so both pass, while "ALPHA" fails because case counts. An
// org_id that is absent or not a string passes.
TEST(ConformanceGenesis, ChecksTheFileItsFieldsAndItsName) {
  struct Case {
    const char* text;
    CheckVerdict must002, may001;
  } cases[] = {
      {"[]", fail("genesis.json is not a JSON object"), pass()},
      {R"({"org_id": "x"})", fail("genesis.json missing required field: public_key_hex"),
       fail("genesis org_id 'x' does not match project name 'alpha'")},
      {R"({"public_key_hex": 1, "created_at": null})", fail("genesis.json missing required field: org_id"), pass()},
      {R"({"org_id": 7, "public_key_hex": 1, "created_at": 2})", pass(), pass()},
      {R"({"org_id": "org-alpha-1", "public_key_hex": "", "created_at": ""})", pass(), pass()},
      {R"({"org_id": "ALPHA", "public_key_hex": "", "created_at": ""})", pass(),
       fail("genesis org_id 'ALPHA' does not match project name 'alpha'")},
      {R"({"org_id": "alp", "public_key_hex": "", "created_at": ""})", pass(), pass()},
  };
  testing::TempDir tmp;
  auto project = created(tmp.file("alpha"));
  // Changed in memory only; the name check reads it from the manifest held by the project.
  project.manifest.project_name = "alpha";
  for (const Case& c : cases) {
    write_text(project.trust_dir / "genesis.json", c.text);
    // This check asks only whether the file is there, so it passes even when the content is no
    // object.
    EXPECT_EQ(run_check("GENESIS-MUST-001", project), pass()) << c.text;
    EXPECT_EQ(run_check("GENESIS-MUST-002", project), c.must002) << c.text;
    EXPECT_EQ(run_check("GENESIS-MAY-001", project), c.may001) << c.text;
  }
  // An empty file, one cut off, and one with text after a complete value. Only the start of each
  // message is compared, because the parser's own words follow it.
  for (const char* text : {"", "{", "{} x"}) {
    write_text(project.trust_dir / "genesis.json", text);
    const auto v = run_check("GENESIS-MUST-002", project);
    EXPECT_EQ(v.outcome, O::Failed) << text;
    EXPECT_TRUE(v.text.starts_with("cannot read genesis.json: serialization error: ")) << v.text;
    EXPECT_TRUE(run_check("GENESIS-MAY-001", project).text.starts_with("read: ")) << text;
  }
  fs::remove(project.trust_dir / "genesis.json");
  EXPECT_EQ(run_check("GENESIS-MUST-001", project), fail("genesis.json does not exist in project directory"));
}

TEST(ConformanceAnchors, JudgeTheFolderTheParentsAndTheSignatures) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"));
  const fs::path anchors = project.trust_dir / "anchors";
  fs::remove_all(anchors);
  // A plain file under the folder's name counts as a missing folder. The Must on the folder itself
  // fails, while the two checks on its content are undetermined because they had nothing to look
  // at.
  write_text(anchors, "not a folder");
  EXPECT_EQ(run_check("ANC-MUST-001", project), fail("anchors/ directory does not exist"));
  EXPECT_EQ(run_check("ANC-MUST-002", project),
            undetermined("anchors/ directory does not exist; no parent chain to verify"));
  EXPECT_EQ(run_check("ANC-SHOULD-001", project),
            undetermined("anchors/ directory does not exist; no signature was verified"));
  fs::remove(anchors);
  fs::create_directory(anchors);
  // Without .json records the folder is good enough for ANC-MUST-001 but still counts as empty for
  // the other two.
  write_text(anchors / "notes.txt", "ignored");
  EXPECT_EQ(run_check("ANC-MUST-001", project), pass());
  EXPECT_EQ(run_check("ANC-MUST-002", project),
            undetermined("anchors/ contains no anchor records; no parent chain to verify"));
  EXPECT_EQ(run_check("ANC-SHOULD-001", project),
            undetermined("anchors/ contains no anchor records; no signature was verified"));

  // Sets the fields these checks look at and some plausible others. The signatures are repeated
  // letters, so a pass shows that ANC-SHOULD-001 goes by form, 128 hex digits here, and does not
  // prove who signed.
  auto anchor = [](std::string id, std::optional<std::string> parent, std::string signature) {
    AnchorRecord a;
    a.anchor_id = std::move(id);
    a.anchor_type = "decision";
    a.parent_anchor_id = std::move(parent);
    a.record_id = "dec-0";
    a.record_hash = std::string(64, 'a');
    a.signature = std::move(signature);
    return a;
  };
  // The file is named after the id, so putting an anchor with the same id again replaces the
  // earlier one. The cases below use this to alter anc-third.
  auto put = [&](const AnchorRecord& a) {
    ASSERT_TRUE(write_record_file(TrustPath::below(project.trust_dir, "anchors/" + a.anchor_id + ".json"), a));
  };
  put(anchor("anc-first", std::nullopt, std::string(128, 'c')));
  put(anchor("anc-second", "anc-first", std::string(128, 'd')));
  EXPECT_EQ(run_check("ANC-MUST-002", project), pass());
  EXPECT_EQ(run_check("ANC-SHOULD-001", project), pass());
  // One record with two defects, a parent that does not exist and a signature one digit short.
  // Each check reports only its own.
  put(anchor("anc-third", "anc-gone", std::string(127, 'e')));
  EXPECT_EQ(run_check("ANC-MUST-002", project), fail("anchor anc-third references non-existent parent anc-gone"));
  EXPECT_EQ(run_check("ANC-SHOULD-001", project), fail("anchor anc-third has invalid signature hex"));
  // The parent is now valid, and an empty signature gets a message of its own, apart from the one
  // for a wrong length.
  put(anchor("anc-third", "anc-second", ""));
  EXPECT_EQ(run_check("ANC-SHOULD-001", project), fail("anchor anc-third has empty signature"));
  // Repairs the last anchor first, so that broken.json is the only possible cause of the failures
  // that follow.
  put(anchor("anc-third", "anc-second", std::string(128, 'f')));
  write_text(anchors / "broken.json", "{");
  EXPECT_TRUE(run_check("ANC-MUST-002", project).text.starts_with("parse anchor " + (anchors / "broken.json").string() + ": "));
  EXPECT_TRUE(run_check("ANC-SHOULD-001", project).text.starts_with("parse: "));
}

TEST(ConformanceAnchors, TheManifestTipIsComparedWithTheDerivedOne) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"));
  // With no anchors there is no derived tip. A manifest without a tip agrees with that and passes,
  // while one that names a tip does not.
  fs::remove_all(project.trust_dir / "anchors");
  fs::create_directory(project.trust_dir / "anchors");
  project.manifest.last_anchor_id = std::nullopt;
  EXPECT_EQ(run_check("ANC-MAY-001", project), pass());
  // The id holds a quote, a backslash and a line break. The message shows each as an escape, so
  // the text stays on one line and the end of the id is clear.
  project.manifest.last_anchor_id = "anc-\"q\\\n";
  EXPECT_EQ(run_check("ANC-MAY-001", project),
            fail("manifest last_anchor_id (Some(\"anc-\\\"q\\\\\\n\")) != the tip derived from the signed anchor set "
                 "(None)"));
}

TEST(ConformanceVerification, TamperingIsDetectedAndUndone) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"));
  EXPECT_EQ(run_check("VER-SHOULD-001", project).outcome, O::Undetermined);
  // A file that is no record must not be chosen for tampering; the verdict still reports that
  // there are no records.
  write_text(project.trust_dir / "decisions" / "readme.txt", "x");
  EXPECT_EQ(run_check("VER-SHOULD-001", project),
            undetermined("decisions/ contains no records; no record was tampered and no verify ran"));
  EXPECT_EQ(files_in(project.trust_dir / "decisions"), 0u);
  // Used here as a way to record one decision, so that the next check has something to tamper
  // with.
  ASSERT_EQ(run_check("ATT-MUST-001", project), pass());
  const fs::path decisions = project.trust_dir / "decisions";
  fs::path file;
  for (const auto& e : fs::directory_iterator(decisions)) {
    if (e.path().extension() == ".json") file = e.path();
  }
  const std::string before = read_text(file);
  EXPECT_EQ(run_check("VER-SHOULD-001", project), pass());
  // The check alters a real record and must put it back. Comparing the whole text shows that the
  // file is restored exactly, not merely to an equivalent form.
  EXPECT_EQ(read_text(file), before);
  fs::remove_all(decisions);
  EXPECT_EQ(run_check("VER-SHOULD-001", project),
            undetermined("decisions/ directory does not exist; no record was tampered and no verify ran"));
}

TEST(ConformanceVerification, CountsMayExceedTheManifestButNotFallShort) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(run_check("ATT-MUST-001", project), pass());
  // Five records lie on disk against a count of three. More records than the manifest says is
  // accepted.
  project.manifest.decision_count = 3;
  EXPECT_EQ(run_check("VER-MAY-001", project), pass());
  auto dir = project.trust_dir / "decisions";
  int removed = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Removes whichever two files come up first, leaving three. Which ones does not matter,
    // because only the count is compared.
    if (removed < 2) fs::remove(e.path()), ++removed;
  }
  // Now three are checked against a count of five, and falling short is what fails.
  project.manifest.decision_count = 5;
  EXPECT_EQ(run_check("VER-MAY-001", project),
            fail("verification counts off: decisions checked=3 (manifest=5), milestones checked=0 (manifest=0)"));
  fs::path left;
  // Ends on the last file listed; any of the three left would serve.
  for (const auto& e : fs::directory_iterator(dir)) left = e.path();
  auto d = DecisionRecord::deserialize(read_text(left));
  ASSERT_TRUE(d);
  // The edit goes through the record type, so the file still parses and has all its fields; only
  // its content has changed.
  d->rationale += " (edited)";
  ASSERT_TRUE(write_decision_record(TrustPath::below(project.trust_dir, "decisions/" + left.filename().string()), *d));
  const auto tampered = run_check("VER-MUST-001", project);
  EXPECT_EQ(tampered.outcome, O::Failed);
  EXPECT_TRUE(tampered.text.starts_with("verify() returned is_valid=false with ")) << tampered.text;
}

TEST(ConformanceRecording, WithoutTheSignerTheRecordingChecksFail) {
  testing::TempDir tmp;
  const fs::path dir = tmp.file("p");
  { created(dir, small_envelope()); }
  // The project made above is gone, and one opened with load has no operational signer. That is
  // the state in which recording is refused.
  auto project = TrustProject::load(dir, authority_of(dir));
  ASSERT_TRUE(project) << project.error().message();
  const std::string key = "key not found: " + operational_key_missing_text("record a decision");
  // Each check puts its own words before the same cause, so the expected texts differ in the
  // prefix and, for the milestone, in the action named.
  EXPECT_EQ(run_check("ATT-MUST-001", *project), fail("record_decision failed: " + key));
  EXPECT_EQ(run_check("ATT-MUST-002", *project), fail("record_decision failed: " + key));
  EXPECT_EQ(run_check("ATT-MAY-001", *project), fail("record: " + key));
  EXPECT_EQ(run_check("ATT-SHOULD-001", *project),
            fail("record_milestone: key not found: " + operational_key_missing_text("record a milestone")));
  const auto post = run_check("POST-MUST-001", *project);
  EXPECT_TRUE(post.text.starts_with("transition_posture failed: key not found: ")) << post.text;
  // A refusal for want of a key says nothing about whether the level rule works. The check
  // therefore reports undetermined instead of counting any refusal as a pass.
  const auto skip = run_check("POST-SHOULD-001", *project);
  EXPECT_EQ(skip.outcome, O::Undetermined);
  EXPECT_TRUE(skip.text.starts_with("posture transition was refused before the level-skip guard was reached: key not "
                                    "found: "))
      << skip.text;
  // The registries need no key.
  for (const char* id : {"DEL-MUST-001", "DEL-MUST-002", "DEL-SHOULD-001", "DEL-SHOULD-002", "HOLD-SHOULD-001",
                         "MIR-MUST-001", "MIR-SHOULD-001", "MIR-SHOULD-002"}) {
    EXPECT_EQ(run_check(id, *project), pass()) << id;
  }
}

// POST-SHOULD-001 passes only when its request is rejected, which depends on the starting posture.
// From Untrusted or Restricted the request is accepted, so the check fails; from Supervised upward
// it is refused and the posture stays as it was. Restricted reads back as Untrusted afterwards.
TEST(ConformanceRecording, TheSkipRequestDependsOnThePosture) {
  struct Case {
    const char* posture;
    CheckVerdict verdict;
    TrustLevel after;
  } cases[] = {
      {"Untrusted", fail("invalid posture transition was not rejected"), TrustLevel::Untrusted},
      {"Restricted", fail("invalid posture transition was not rejected"), TrustLevel::Untrusted},
      {"Supervised", pass(), TrustLevel::Supervised},
      {"Autonomous", pass(), TrustLevel::Autonomous},
      {"Full", pass(), TrustLevel::Full},
  };
  for (const Case& c : cases) {
    testing::TempDir tmp;
    auto project = created(tmp.file("p"));
    set_posture(project, c.posture);
    // Counted after the posture is set, so the comparison covers only what POST-MUST-001 itself
    // might write.
    const auto anchors_before = files_in(project.trust_dir / "anchors");
    EXPECT_EQ(run_check("POST-MUST-001", project), pass()) << c.posture;
    EXPECT_EQ(files_in(project.trust_dir / "anchors"), anchors_before) << "a set posture is left alone";
    EXPECT_EQ(run_check("POST-SHOULD-001", project), c.verdict) << c.posture;
    EXPECT_EQ(project.posture(), c.after) << c.posture;
  }
}

TEST(ConformanceRecording, TheRecordsOfTheTableAreWritten) {
  testing::TempDir tmp;
  auto project = created(tmp.file("p"));
  for (const char* id : {"ATT-MAY-001", "DEL-SHOULD-001", "HOLD-SHOULD-001", "MIR-SHOULD-001"}) {
    ASSERT_EQ(run_check(id, project), pass()) << id;
  }
  const fs::path dir = project.trust_dir;
  // Every decision in the folder must be the one from ATT-MAY-001, which also shows that the other
  // three checks record none.
  for (const auto& e : fs::directory_iterator(dir / "decisions")) {
    auto d = DecisionRecord::deserialize(read_text(e.path()));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->decision, "confidentiality test");
    EXPECT_EQ(d->decision_type.text(), "security");
    EXPECT_EQ(d->confidentiality, ConfidentialityLevel::Secret);
    EXPECT_EQ(d->review_requirement, ReviewRequirement::Quick);
  }
  auto delegates = DelegationManager::load(dir);
  ASSERT_TRUE(delegates);
  std::size_t children = 0;
  // The pointers come from the manager, so it has to outlive the loop. Other checks may add
  // delegates of their own, hence the choice by id prefix.
  for (const Delegate* d : delegates->list_all()) {
    if (d->delegate_id.starts_with("del-child-should001-")) {
      ++children;
      // The prefix is followed by eight characters that differ between runs, which lets repeated
      // runs add delegates side by side.
      EXPECT_EQ(d->delegate_id.size(), std::string("del-child-should001-").size() + 8);
      EXPECT_EQ(d->depth, 1u);
      ASSERT_TRUE(d->parent_id);
      EXPECT_TRUE(d->parent_id->starts_with("del-parent-should001-"));
      ASSERT_TRUE(d->constraint_subset);
      EXPECT_EQ(d->constraint_subset->operational.blocked_actions, (std::vector<std::string>{"deploy", "delete"}));
    }
  }
  // Without this count the loop could match nothing and the test would still pass.
  EXPECT_EQ(children, 1u);
  auto holds = HoldManager::load(dir);
  ASSERT_TRUE(holds);
  ASSERT_EQ(holds->list_all().size(), 1u);
  const HoldRecord& h = *holds->list_all().front();
  // Ten characters of prefix and 32 after it make 42.
  EXPECT_EQ(h.hold_id.size(), 10u + 32u);
  EXPECT_EQ(h.status, HoldStatus::Approved);
  EXPECT_EQ(h.resolved_reason, "approved by test");
  // The hold is resolved by a delegate and not by a free name; the id prefix shows which one.
  EXPECT_TRUE(h.resolved_by && h.resolved_by->starts_with("del-holdres-"));
}

TEST(ConformanceSuite, AKilledRunLeavesAProjectThatOpensWithOnlyItsLeftovers) {
  // The delay grows by 37 ms a round, from 40 to 77, 114 and 151 ms, so that the kill lands at
  // different points of the run.
  for (int round = 0; round < 4; ++round) {
    testing::TempDir tmp;
    const fs::path dir = tmp.file("p");
    std::string seed;
    {
      auto project = created(dir);
      // The process to be killed gets the key as an argument, because without it the recording
      // checks would only be refused. The inner block drops this project before the other process
      // opens the folder.
      seed = *project.export_operational_key_hex();
    }
    const pid_t pid = start_fixture({"conform", dir.string(), seed}, "ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 37 * round));
    ::kill(pid, SIGKILL);
    // The killed process must be gone before the folder is opened, or the test could read it while
    // writes are still landing.
    wait_for(pid);
    auto reopened = TrustProject::load(dir, no_authority());
    ASSERT_TRUE(reopened) << reopened.error().message();
    auto report = reopened->verify();
    // Only a readable report is required, not a valid one: interrupted writes may show up as
    // issues, and the loop decides which are acceptable.
    ASSERT_TRUE(report) << report.error().message();
    for (const auto& issue : report->issues) {
      if (issue.issue_type == "content_hash_mismatch") {
        // Killed between the tamper and its restore.
        ASSERT_TRUE(issue.file);
        auto d = DecisionRecord::deserialize(read_text(*issue.file));
        ASSERT_TRUE(d);
        // A hash mismatch is accepted only for a record that carries the check's own tamper mark.
        // Any other changed record fails the test.
        EXPECT_TRUE(d->decision.ends_with("-TAMPERED")) << issue.to_string();
        continue;
      }
      // A recording touches more than one file, so a kill can leave the set incomplete. These two
      // issues describe such a gap; any other type would mean damage beyond an unfinished write.
      EXPECT_TRUE(issue.issue_type == "missing_anchor" || issue.issue_type == "manifest_tip_mismatch")
          << issue.to_string();
    }
  }
}

}  // namespace
}  // namespace quorvel::zavov_odade
