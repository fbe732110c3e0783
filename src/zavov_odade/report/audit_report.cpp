/*
 * Builds the audit report as one string, appended section by section. Manifest and envelope come
 * from the project object, decisions and milestones are read afresh from their folders, delegates
 * come from the manager passed in, and the verification runs last. Small helpers turn times, lists
 * and optional figures into text. An absent envelope, an empty timeline or an empty delegate list
 * gets a sentence in place of its table or list.
 */
#include "zavov_odade/report/audit_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/float_text.hpp"
#include "zavov_odade/decision.hpp"
#include "zavov_odade/milestone.hpp"
#include "zavov_odade/registry/registry_files.hpp"
#include "zavov_odade/report/escaping.hpp"

namespace quorvel::zavov_odade {
namespace {

// "%Y-%m-%d %H:%M:%S UTC" / "%Y-%m-%d", cut from the RFC 3339 text.
std::string long_time(const UtcDateTime& t) {
  // With the "T" at index 10, the date is characters 0 to 9 and the time the eight from index 11
  // on. That drops any fraction and the zone, so " UTC" is added by hand.
  const std::string text = t.to_rfc3339();
  const auto tee = text.find('T');
  return text.substr(0, tee) + " " + text.substr(tee + 1, 8) + " UTC";
}

std::string short_date(const UtcDateTime& t) {
  const std::string text = t.to_rfc3339();
  return text.substr(0, text.find('T'));
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ", ";
    out += list[i];
  }
  // Escaped once, after joining; callers must not escape the result again.
  return escape_markdown(out);
}

// The parts must already be escaped. `restricted` is passed apart from them because some limits
// have no text of their own: with only read_paths, allowed_hours or allowed_channels set, the cell
// is blank instead of claiming "No restrictions".
std::string cell(const std::vector<std::string>& parts, bool restricted) {
  if (!restricted) return "No restrictions";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += "; ";
    out += parts[i];
  }
  return out;
}

void envelope_section(std::string& out, const std::optional<ConstraintEnvelope>& envelope) {
  if (!envelope) {
    out += "No constraint envelope configured.\n";
    return;
  }
  const auto& e = *envelope;
  out += "| Dimension | Configuration |\n|-----------|---------------|\n";
  auto row = [&](const char* label, const std::vector<std::string>& parts, bool restricted) {
    out += "| ";
    out += label;
    out += " | " + cell(parts, restricted) + " |\n";
  };
  std::vector<std::string> p;
  if (!e.operational.blocked_actions.empty()) p.push_back("Blocked: " + joined(e.operational.blocked_actions));
  // An allowed list that is set but empty differs from one that is not set: it still prints
  // "Allowed: " and makes the row restricted.
  if (e.operational.allowed_actions) p.push_back("Allowed: " + joined(*e.operational.allowed_actions));
  row("Operational", p, !e.operational.blocked_actions.empty() || e.operational.allowed_actions);
  // One vector serves the rows in turn, so it is cleared before each; a missed clear would carry
  // the limits of one dimension into the next.
  p.clear();
  const auto& d = e.data_access;
  if (!d.blocked_paths.empty()) p.push_back("Blocked paths: " + joined(d.blocked_paths));
  if (!d.blocked_patterns.empty()) p.push_back("Blocked patterns: " + joined(d.blocked_patterns));
  row("Data Access", p, !d.blocked_paths.empty() || !d.blocked_patterns.empty() || d.read_paths || d.write_paths);
  p.clear();
  const auto& f = e.financial;
  if (f.max_cost_per_session) p.push_back("Max/session: " + common::plain_float(*f.max_cost_per_session));
  if (f.max_cost_per_action) p.push_back("Max/action: " + common::plain_float(*f.max_cost_per_action));
  if (f.budget_tracking) p.push_back("Budget tracking enabled");
  row("Financial", p, f.max_cost_per_session || f.max_cost_per_action || f.budget_tracking);
  p.clear();
  const auto& t = e.temporal;
  if (t.max_session_hours) p.push_back("Max session: " + common::plain_float(*t.max_session_hours) + "h");
  if (t.cooldown_minutes) p.push_back("Cooldown: " + std::to_string(*t.cooldown_minutes) + "min");
  row("Temporal", p, t.max_session_hours || t.allowed_hours || t.cooldown_minutes);
  p.clear();
  const auto& c = e.communication;
  if (!c.blocked_channels.empty()) p.push_back("Blocked: " + joined(c.blocked_channels));
  if (c.requires_review) p.push_back("Review required");
  row("Communication", p, !c.blocked_channels.empty() || c.allowed_channels || c.requires_review);
}

// The readable records of a folder, earliest first; equal times keep the
// listing order.
template <class R>
std::vector<R> timeline(const std::filesystem::path& folder) {
  std::vector<R> records;
  // Failures are dropped here, so to the caller a folder holding only unreadable files looks the
  // same as an empty one.
  registry_detail::read_records_lenient<R>(
      folder, [&](R r) { records.push_back(std::move(r)); }, [](const TrustPath&, const TrustDirectoryError&) {});
  std::stable_sort(records.begin(), records.end(),
                   [](const R& a, const R& b) { return a.created_at < b.created_at; });
  return records;
}

std::string_view severity_name(IssueSeverity severity) noexcept {
  switch (severity) {
    case IssueSeverity::Critical: return "Critical";
    case IssueSeverity::High: return "High";
    case IssueSeverity::Medium: return "Medium";
    // Low leaves the switch and shares the return below, which also serves a value outside the
    // enumeration. With no default label, a compiler can warn when a new severity is not handled.
    case IssueSeverity::Low: break;
  }
  return "Low";
}

std::string confidence_figure(const std::optional<double>& confidence) {
  if (!confidence) return "N/A";
  char text[512];
  // Rounds to a whole number: 0.876 gives "88%". The buffer has room for values far out of range,
  // as the largest finite double prints 309 digits, and snprintf cuts off whatever does not fit.
  std::snprintf(text, sizeof text, "%.0f%%", *confidence * 100.0);
  return text;
}

void verification_section(std::string& out, TrustProject& project) {
  auto report = project.verify();
  if (!report) {
    out += "**Status**: ERROR -- " + escape_markdown(report.error().message()) + "\n";
    return;
  }
  out += report->is_valid ? "**Status**: PASSED\n\n" : "**Status**: FAILED\n\n";
  out += "- Decisions checked: " + std::to_string(report->decisions_checked) + "\n";
  out += "- Milestones checked: " + std::to_string(report->milestones_checked) + "\n";
  out += "- Anchors checked: " + std::to_string(report->anchors_checked) + "\n";
  if (report->issues.empty()) return;
  out += "- Issues found: " + std::to_string(report->issues.size()) + "\n";
  for (const VerificationIssue& issue : report->issues) {
    // The two leading spaces nest each issue under the "Issues found" item.
    out += "  - [";
    out += severity_name(issue.severity);
    out += "] " + escape_markdown(issue.issue_type) + ": " + escape_markdown(issue.description) + "\n";
  }
}

}  // namespace

Result<std::string, TrustDirectoryError> render_audit_report(TrustProject& project, const MirrorManager& mirror,
                                                             const DelegationManager& delegates) {
  const ProjectManifest& m = project.manifest;
  std::string out = "# Trust Audit Report\n\nGenerated: " +
                    long_time(UtcDateTime::from_system(std::chrono::system_clock::now())) + "\n\n";
  out += "## Project Summary\n\n| Field | Value |\n|-------|-------|\n";
  out += "| Project | " + escape_markdown(m.project_name) + " |\n";
  out += "| Author | " + escape_markdown(m.author) + " |\n";
  out += "| Created | " + long_time(m.created_at) + " |\n";
  // The three counters are the manifest's own and are not compared with the records listed further
  // down, so the figures can differ when a file is unreadable.
  out += "| Decisions | " + std::to_string(m.decision_count) + " |\n";
  out += "| Milestones | " + std::to_string(m.milestone_count) + " |\n";
  out += "| Anchors | " + std::to_string(m.anchor_count) + " |\n";
  out += "| Posture | " + m.trust_posture.value_or("not set") + " |\n";

  out += "\n## Constraint Envelope\n\n";
  envelope_section(out, project.envelope);

  out += "\n## Decision Timeline\n\n";
  const auto decisions = timeline<DecisionRecord>(project.trust_dir / "decisions");
  if (decisions.empty()) out += "No decisions recorded.\n";
  for (const DecisionRecord& d : decisions) {
    out += "- **" + escape_markdown(d.id) + "** [" + short_date(d.created_at) + "]: " + escape_markdown(d.decision) +
           " (confidence: " + confidence_figure(d.confidence) + ")\n";
  }

  out += "\n## Milestones\n\n";
  const auto milestones = timeline<MilestoneRecord>(project.trust_dir / "milestones");
  if (milestones.empty()) out += "No milestones recorded.\n";
  for (const MilestoneRecord& r : milestones) {
    out += "- **" + escape_markdown(r.id) + "** (v" + escape_markdown(r.version) + "): " +
           escape_markdown(r.description) + "\n";
  }

  out += "\n## Delegates\n\n";
  const auto active = delegates.list_active();
  if (active.empty()) out += "No active delegates.\n";
  else out += "| ID | Name | Dimensions | Depth |\n|----|------|------------|------:|\n";
  for (const Delegate* d : active) {
    out += "| " + escape_markdown(d->delegate_id) + " | " + escape_markdown(d->name) + " | " + joined(d->dimensions) +
           " | " + std::to_string(d->depth) + " |\n";
  }

  out += "\n## Competency Analysis\n\n";
  out += CompetencyMap::from_records(mirror.load_records()).to_markdown();

  out += "\n## Verification\n\n";
  // Runs after the other sections were gathered and without a lock, so a change made meanwhile by
  // another writer may show here but not above.
  verification_section(out, project);
  return out;
}

}  // namespace quorvel::zavov_odade
