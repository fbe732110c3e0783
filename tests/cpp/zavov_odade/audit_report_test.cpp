// The audit report rendered from a real project: its sections, envelope
// cells, timelines, delegates, competency text and verification lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "project_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zavov_odade/report/audit_report.hpp"

namespace quorvel::zavov_odade {
namespace {

using namespace project_test;
using ::testing::HasSubstr;

// Renders the audit report for projects created on disk and compares the resulting Markdown.
// Delegates are loaded afresh from the trust directory and handed over with a mirror manager,
// while project name, posture, counts and envelope are set on the project object in memory. One
// test compares the whole report after the title, one swaps envelopes on a single project, and one
// fills the sections and then adds a broken decision file. Expected text includes the backslashes
// that keep user text from acting as Markdown.
std::string report_of(TrustProject& project) {
  auto delegates = DelegationManager::load(project.trust_dir);
  EXPECT_TRUE(delegates) << delegates.error().message();
  auto text = render_audit_report(project, MirrorManager(project.trust_dir), *delegates);
  EXPECT_TRUE(text) << text.error().message();
  return text ? *text : std::string();
}

// The report from its second section on: the first holds the time now.
std::string after_title(const std::string& report) {
  // The generation time differs on each run, so it is matched by pattern here and cut off, which
  // lets callers compare the remainder literally.
  EXPECT_TRUE(report.starts_with("# Trust Audit Report\n\nGenerated: ")) << report;
  EXPECT_THAT(report.substr(0, report.find("\n\n## Project Summary")), ::testing::MatchesRegex(
      "# Trust Audit Report\n\nGenerated: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC"));
  return report.substr(report.find("## Project Summary"));
}

// Text, time and confidence vary because the timeline shows them; the other arguments stay fixed
// so that they cannot explain a difference between entries.
DecisionRecord decision(const std::string& what, UtcDateTime at, std::optional<double> confidence) {
  return DecisionRecord::create(what, "r", DecisionType::from_str("testing"), confidence, {}, {}, {}, {}, at,
                                ReviewRequirement::Quick, ConfidentialityLevel::Secret);
}

TEST(AuditReport, AnEmptyProjectGivesEverySectionItsEmptyLine) {
  testing::TempDir dir;
  TrustProject project = created(fs::path(dir.path()) / "p");
  // A bare pipe would end the table cell early, so the report must write this name as a\|b.
  project.manifest.project_name = "a|b";
  // Verification supplies the number of anchors checked, so the expected text does not depend on
  // how many anchors creating a project leaves behind.
  auto verification = project.verify();
  ASSERT_TRUE(verification);
  const ProjectManifest& m = project.manifest;
  const std::string created_text = m.created_at.to_rfc3339();
  // The creation time is cut out of its RFC 3339 text: 10 characters from 0 are the date, 8 from
  // 11 are the clock time. The T, any fraction and the offset drop out.
  const std::string expected =
      "## Project Summary\n\n| Field | Value |\n|-------|-------|\n| Project | a\\|b |\n| Author | ana |\n"
      "| Created | " + created_text.substr(0, 10) + " " + created_text.substr(11, 8) + " UTC |\n"
      "| Decisions | 0 |\n| Milestones | 0 |\n| Anchors | " + std::to_string(m.anchor_count) + " |\n"
      "| Posture | not set |\n\n"
      "## Constraint Envelope\n\nNo constraint envelope configured.\n\n"
      "## Decision Timeline\n\nNo decisions recorded.\n\n"
      "## Milestones\n\nNo milestones recorded.\n\n"
      "## Delegates\n\nNo active delegates.\n\n"
      "## Competency Analysis\n\n### Competency Distribution\n\nNo records to analyze.\n\n"
      "## Verification\n\n**Status**: PASSED\n\n- Decisions checked: 0\n- Milestones checked: 0\n"
      "- Anchors checked: " + std::to_string(verification->anchors_checked) + "\n";
  EXPECT_EQ(after_title(report_of(project)), expected);
}

TEST(AuditReport, EnvelopeCells) {
  testing::TempDir dir;
  TrustProject project = created(fs::path(dir.path()) / "p");
  project.manifest.trust_posture = "Sup|ervised";
  ConstraintEnvelope e;
  e.operational.blocked_actions = {"deploy", "rm|rf"};
  // Setting read_paths, like allowed_hours below, makes the dimension differ from its default
  // without adding a phrase, so the expected cell is empty and not "No restrictions".
  e.data_access.read_paths = std::vector<std::string>{"/src"};
  // Costs print in their shortest form, 100 without decimals and 2.5 as it is.
  e.financial.max_cost_per_session = 100;
  e.financial.max_cost_per_action = 2.5;
  e.temporal.allowed_hours = std::vector<tamrix::HourWindow>{{9, 17}};
  e.communication.blocked_channels = {"slack"};
  e.communication.requires_review = true;
  ConstraintEnvelope f;
  // An allow list that is present but empty differs from one that is unset: it still prints
  // "Allowed: " with nothing after it.
  f.operational.allowed_actions = std::vector<std::string>{};
  f.data_access.blocked_paths = {"/etc"};
  f.data_access.blocked_patterns = {"*.key", "#x"};
  f.financial.budget_tracking = true;
  f.temporal.max_session_hours = 12.5;
  f.temporal.cooldown_minutes = 30;
  const struct {
    std::optional<ConstraintEnvelope> envelope;
    const char* rows;
  } cases[] = {
      {e, "| Operational | Blocked: deploy, rm\\|rf |\n| Data Access |  |\n"
          "| Financial | Max/session: 100; Max/action: 2.5 |\n| Temporal |  |\n"
          "| Communication | Blocked: slack; Review required |\n"},
      {f, "| Operational | Allowed:  |\n| Data Access | Blocked paths: /etc; Blocked patterns: *.key, \\#x |\n"
          "| Financial | Budget tracking enabled |\n| Temporal | Max session: 12.5h; Cooldown: 30min |\n"
          "| Communication | No restrictions |\n"},
      {ConstraintEnvelope{}, "| Operational | No restrictions |\n| Data Access | No restrictions |\n"
                             "| Financial | No restrictions |\n| Temporal | No restrictions |\n"
                             "| Communication | No restrictions |\n"},
  };
  for (const auto& c : cases) {
    // A default envelope is not the same as none. It gives a table with five "No restrictions"
    // rows, while an unset one gives the single sentence expected in the empty project.
    project.envelope = c.envelope;
    const std::string report = report_of(project);
    // The rows are anchored between the table head and the next heading, so an extra or missing
    // row fails the match.
    EXPECT_THAT(report, HasSubstr("## Constraint Envelope\n\n| Dimension | Configuration |\n"
                                  "|-----------|---------------|\n" + std::string(c.rows) + "\n## Decision Timeline"));
    EXPECT_THAT(report, HasSubstr("| Posture | Sup|ervised |\n"));
  }
}

TEST(AuditReport, TimelinesDelegatesMirrorAndIssues) {
  testing::TempDir dir;
  const fs::path p = fs::path(dir.path()) / "p";
  TrustProject project = created(p);
  const auto day = [](unsigned d) { return *UtcDateTime::from_civil(2025, 3, d, 8, 30, 0); };
  // The decisions are recorded in the order day 9, day 2, day 5, so a timeline that kept the
  // recording order would fail the position checks below.
  ASSERT_TRUE(project.record_decision(decision("late `x`", day(9), std::nullopt)));
  ASSERT_TRUE(project.record_decision(decision("early", day(2), 0.85)));
  ASSERT_TRUE(project.record_decision(decision("middle", day(5), 1.0)));
  ASSERT_TRUE(project.record_milestone("1.0|rc", "first # cut", std::nullopt));
  // Neither name counts as a decision file: one has another extension and the other is nothing but
  // the extension. Both hold broken JSON, so reading either would add to the issues counted
  // further down.
  write_text(p / "decisions/notes.txt", "{");
  write_text(p / "decisions/.json", "{");
  // Three decisions exist on disk, yet the summary must show 42, because that row comes from the
  // manifest's count and not from listing the directory.
  project.manifest.decision_count = 42;

  auto delegates = *DelegationManager::load(p);
  Delegate d{"del-a", "Ada|L", {"financial", "temporal"}, 0, DelegateStatus::Active, std::nullopt, std::nullopt,
             std::nullopt, day(1)};
  ASSERT_TRUE(delegates.add_delegate(d));
  // The same delegate is added again under a second id and then revoked; the table expected below
  // has the active one alone.
  d.delegate_id = "del-gone";
  ASSERT_TRUE(delegates.add_delegate(d));
  ASSERT_TRUE(delegates.revoke("del-gone", "x"));
  MirrorManager mirror(p);
  ASSERT_TRUE(mirror.record_execution(
      ExecutionRecord::create("a", "b", CompetencyCategory::EthicalJudgment, std::nullopt, day(1))));

  // This rendering, made before the broken file exists, is the baseline for the later comparison.
  auto clean = render_audit_report(project, mirror, delegates);
  ASSERT_TRUE(clean);
  EXPECT_THAT(*clean, HasSubstr("| Decisions | 42 |\n"));
  const std::string timeline = clean->substr(clean->find("## Decision Timeline"));
  // The search starts at the bracket that closes the date, since the decision ids in front of it
  // are not fixed here. A confidence of 0.85 becomes 85%, and an unset one N/A.
  const auto early = timeline.find("]: early (confidence: 85%)\n");
  const auto middle = timeline.find("]: middle (confidence: 100%)\n");
  const auto late = timeline.find("]: late \\`x\\` (confidence: N/A)\n");
  // A missing entry would give npos, the largest position, and could still pass the order checks
  // below, so each one is ruled out first.
  ASSERT_NE(early, std::string::npos) << timeline;
  ASSERT_NE(middle, std::string::npos) << timeline;
  ASSERT_NE(late, std::string::npos) << timeline;
  EXPECT_LT(early, middle);
  EXPECT_LT(middle, late);
  EXPECT_THAT(timeline, HasSubstr("** [2025-03-02]: early"));
  // The pattern is escaped twice, for C++ and for the regular expression. It matches the text
  // (v1.0\|rc): first \# cut, with the backslashes written by the report.
  EXPECT_THAT(timeline, ::testing::ContainsRegex("- \\*\\*ms-[0-9a-f]+\\*\\* \\(v1\\.0\\\\\\|rc\\): first \\\\# cut\n"));
  EXPECT_THAT(*clean, HasSubstr("## Delegates\n\n| ID | Name | Dimensions | Depth |\n|----|------|------------|------:|\n"
                                "| del-a | Ada\\|L | financial, temporal | 0 |\n\n"));
  // The competency text is built from the same stored records and must appear unchanged, followed
  // directly by the verification section.
  EXPECT_THAT(*clean, HasSubstr("## Competency Analysis\n\n" + CompetencyMap::from_records(mirror.load_records()).to_markdown() +
                                "\n## Verification\n\n**Status**: PASSED\n"));

  // A decision file that does not parse is left out of the timeline; the
  // verification finds it.
  write_text(p / "decisions/zz.json", "{");
  auto verification = *project.verify();
  // The one issue belongs to zz.json; the two ignored files add none.
  ASSERT_EQ(verification.issues.size(), 1u);
  const std::string broken = *render_audit_report(project, mirror, delegates);
  // The position of the milestones heading, counted from the start of the timeline, serves as the
  // length to compare. An additional line for the broken file would shift the text and fail.
  EXPECT_EQ(broken.substr(broken.find("## Decision Timeline"), timeline.find("\n\n## Milestones")),
            timeline.substr(0, timeline.find("\n\n## Milestones")));
  const std::string tail = broken.substr(broken.find("## Verification"));
  // Whether one unreadable decision makes the project invalid is left to the verification; the
  // report has to agree with its answer.
  EXPECT_THAT(tail, HasSubstr(verification.is_valid ? "**Status**: PASSED\n\n" : "**Status**: FAILED\n\n"));
  // Three recorded decisions and zz.json make four: a file that does not parse still counts as
  // checked.
  EXPECT_THAT(tail, HasSubstr("- Decisions checked: 4\n"));
  EXPECT_THAT(tail, HasSubstr("- Issues found: 1\n  - ["));
  EXPECT_TRUE(tail.ends_with("\n"));
}

}  // namespace
}  // namespace quorvel::zavov_odade
