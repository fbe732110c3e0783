/*
 * Puts access decisions, envelope chains, addresses and the role list into words. explain_access
 * loads policies and bridges, has render_access_trace write the gates as lines of text, and passes
 * that text to split_trace_steps, so the wording of headers, "PASS", "SKIP" and "DECISION:" is a
 * format the splitter depends on. The trace runs from step 0 to step 4, and the first gate that
 * settles the question ends it through Trace::decide. The engine operations here read state_ under
 * its shared lock.
 */
#include "governance/access/explanations.hpp"

#include <charconv>
#include <shared_mutex>
#include <unordered_map>

#include "common/ascii.hpp"
#include "common/hash.hpp"
#include "common/quote.hpp"
#include "governance/access/access_check.hpp"
#include "governance/decision/bridges.hpp"
#include "governance/engine/engine_state.hpp"
#include "governance/envelope/envelope_health.hpp"

namespace quorvel::governance {

namespace {

std::string text_or_none(const std::optional<Address>& a) { return a ? a->render() : "(none)"; }

// A name in double quotes, a quote or backslash inside it escaped.
void append_debug_text(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    // The escape goes in before the character itself, so a"b comes out as "a\"b" and the closing
    // quote stays recognisable.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// Collects the trace line by line. line() and blank() return the object so calls can be chained;
// decide() finishes the text, and its callers return that string at once.
class Trace {
 public:
  Trace& line(std::string text) {
    lines_.push_back(std::move(text));
    return *this;
  }
  Trace& blank() { return line({}); }
  // The empty line and the decision line that end every trace.
  std::string decide(std::string decision) {
    blank();
    // split_trace_steps looks for this prefix at the start of a line to close the last step, so it
    // may not be indented or reworded on its own.
    line("DECISION: " + std::move(decision));
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      // The separator goes before every line but the first: lines "a", "" and "DECISION: x" become
      // "a\n\nDECISION: x".
      if (i != 0) out += '\n';
      out += lines_[i];
    }
    return out;
  }

 private:
  std::vector<std::string> lines_;
};

// Makes a std::string because the messages are built with +, which does not join a string and a
// string_view.
std::string str(ClassificationLevel level) { return std::string(display_name(level)); }

// Sub-path 3d of the trace: the decision line when the policies decide.
std::optional<std::string> trace_policies(Trace& t, const OrgNode& node, const KnowledgeItem& item,
                                          TrustPostureLevel posture, ClassificationLevel raw_max_clearance,
                                          const AccessInputs& in) {
  t.line("  3d: Knowledge Share Policy (KSP) Check");
  t.line("    Evaluating " + std::to_string(in.policies.size()) + " KSP(s)");
  // Only the first scope failure is kept, and it does not end the loop, because a later policy may
  // still grant. If K1 fails its scope and K2 passes, the result is ALLOW through K2; without K2
  // it is DENY, naming K1.
  std::optional<std::pair<std::string, std::string>> first_failure;
  for (const KnowledgeSharePolicy& p : in.policies) {
    const std::string id = "    KSP '" + p.id + "': ";
    // Uses the same tests in the same order as evaluate_policies. In the excluded cases continue
    // moves on to the next policy, while break leaves only the switch and lets the pair check run.
    switch (policy_exclusion(p, item, in.now)) {
      case PolicyExclusion::Inactive: t.line(id + "inactive, skipped"); continue;
      case PolicyExclusion::Expired: t.line(id + "expired, skipped"); continue;
      case PolicyExclusion::OutsideTimeWindow: t.line(id + "outside time_window, skipped"); continue;
      case PolicyExclusion::AboveCeiling:
        t.line(id + "item classification " + str(item.classification) + " exceeds KSP ceiling " +
               str(p.max_classification) + ", skipped");
        continue;
      case PolicyExclusion::None: break;
    }
    // The role asking is tested against the target unit and the item's owner against the source
    // unit. Swapping the two addresses would report policies that share the other way.
    const bool matches = direction_matches(p, node.address, item.owner_address);
    t.line(id + "source=" + p.source_unit_address.render() + ", target=" + p.target_unit_address.render() +
           ", pair_matches=" + (matches ? "true" : "false"));
    if (!matches) continue;
    // Reached only for a policy whose unit pair matches. A scope failure on a policy for other
    // units is therefore not recorded and cannot suppress the bridges.
    if (auto failure = scope_failure(p, item, raw_max_clearance, posture)) {
      t.line(id + "scope check failed (" + std::string(*failure) + ") — MATCH-DENY");
      if (!first_failure) first_failure.emplace(p.id, std::string(*failure));
      continue;
    }
    t.line("    PASS: KSP '" + p.id + "' grants access (source->target direction)");
    return t.decide("ALLOW (step 3d - KSP)");
  }
  // A remembered failure denies here, before the bridges are looked at. Returning nullopt instead
  // would let a bridge open what a matching policy had narrowed.
  if (first_failure) {
    t.line("    KSP '" + first_failure->first + "' matched the unit pair but its narrowing scope denied this share (" +
           first_failure->second + ") — bridge fallback suppressed");
    return t.decide("DENY (step 3d - KSP scope; bridge suppressed)");
  }
  // An empty result tells render_access_trace that no policy decided, so it goes on to 3e.
  t.line(in.policies.empty() ? "    No KSPs defined" : "    No matching KSP found").blank();
  return std::nullopt;
}

// Sub-path 3e of the trace.
std::optional<std::string> trace_bridges(Trace& t, const OrgNode& node, const KnowledgeItem& item,
                                         const AccessInputs& in) {
  t.line("  3e: Bridge Check");
  t.line("    Evaluating " + std::to_string(in.bridges.size()) + " bridge(s)");
  const Address& role = node.address;
  const Address& owner = item.owner_address;
  for (const VirnBridge& b : in.bridges) {
    const std::string id = "    Bridge '" + b.id + "': ";
    // Bridges are judged by clock_now, whereas the policies use now. explain_access fills both
    // from one reading, but another caller may pass two different times.
    if (!is_bridge_usable(b, in.clock_now)) {
      t.line(id + "not usable (inactive / unapproved / expired / one-time-used / review-overdue), skipped");
      continue;
    }
    // The ceiling is inclusive: a Secret item passes a Secret bridge and is skipped by a
    // Confidential one.
    if (item.classification > b.max_classification) {
      t.line(id + "item classification " + str(item.classification) + " exceeds bridge ceiling " +
             str(b.max_classification) + ", skipped");
      continue;
    }
    // A bridge without read_paths has no path limit. With read_paths set, an item that has no path
    // is skipped, since nothing shows that it lies inside the scope.
    if (b.read_paths && (!item.path || !bridge_path_allowed_for_read(b, *item.path))) {
      std::string path = "None";
      if (item.path) {
        path = "Some(";
        append_debug_text(path, *item.path);
        path += ')';
      }
      t.line(id + "path scope (read_paths) excludes item path " + path + ", skipped");
      continue;
    }
    const std::string ends = "role_a=" + b.role_a_address.render() + ", role_b=" + b.role_b_address.render();
    // Both ends are compared for equality, so a bridge serves the two roles it names and not the
    // roles below them. The first flag means the asker is role A and the item belongs to role B;
    // the second is the reverse.
    const bool a_reads_b = role == b.role_a_address && owner == b.role_b_address;
    const bool b_reads_a = role == b.role_b_address && owner == b.role_a_address;
    if (b.bilateral) {
      t.line(id + "bilateral, " + ends);
      if (a_reads_b || b_reads_a) {
        t.line("    PASS: Bilateral bridge '" + b.id + "' grants access");
        return t.decide("ALLOW (step 3e - bridge)");
      }
      // A bilateral bridge for another pair ends here, so that the one-way wording below is not
      // added for it.
      continue;
    }
    t.line(id + "unilateral (A->B), " + ends);
    if (a_reads_b) {
      t.line("    PASS: Unilateral bridge '" + b.id + "' grants A->B access");
      return t.decide("ALLOW (step 3e - bridge)");
    }
    // Only explains why a bridge between the right two roles did not help. The loop goes on, since
    // a later bridge may still grant.
    if (b_reads_a) t.line("    FAIL: Unilateral bridge '" + b.id + "' does not grant B->A access (wrong direction)");
  }
  t.line(in.bridges.empty() ? "    No bridges defined" : "    No matching bridge found");
  t.blank().line("  All 5 sub-paths exhausted").blank();
  return std::nullopt;
}

// Builds the answer for failures that occur before a trace can be written. The decision and its
// single step both deny at step 0, so callers get at least one step even then.
ExplainedAccessDecision single_step(std::string reason, std::string name, std::string detail) {
  ExplainedAccessDecision out;
  out.decision = KnowledgeAccessDecision::denial(std::move(reason), 0);
  out.steps.push_back({std::move(name), std::move(detail), StepResult::Deny, 0});
  return out;
}

}  // namespace

std::string_view step_result_text(StepResult result) noexcept {
  switch (result) {
    case StepResult::Pass: return "pass";
    case StepResult::Allow: return "allow";
    case StepResult::Deny: return "deny";
    // The last case breaks to the return after the switch, so the function yields text on every
    // path, even for a value outside the enumerators. The display functions below are built the
    // same way.
    case StepResult::Skip: break;
  }
  return "skip";
}

std::string_view display_name(ClassificationLevel level) noexcept {
  switch (level) {
    case ClassificationLevel::Public: return "Public";
    case ClassificationLevel::Restricted: return "Restricted";
    case ClassificationLevel::Confidential: return "Confidential";
    case ClassificationLevel::Secret: return "Secret";
    case ClassificationLevel::TopSecret: break;
  }
  return "Top Secret";
}

std::string_view display_name(TrustPostureLevel posture) noexcept {
  switch (posture) {
    case TrustPostureLevel::PseudoAgent: return "Pseudo-Agent";
    case TrustPostureLevel::Supervised: return "Supervised";
    case TrustPostureLevel::SharedPlanning: return "Shared Planning";
    case TrustPostureLevel::ContinuousInsight: return "Continuous Insight";
    case TrustPostureLevel::Delegated: break;
  }
  return "Delegated";
}

std::string_view display_name(VettingStatus status) noexcept {
  switch (status) {
    case VettingStatus::Pending: return "Pending";
    case VettingStatus::Active: return "Active";
    case VettingStatus::Suspended: return "Suspended";
    case VettingStatus::Expired: return "Expired";
    case VettingStatus::Revoked: break;
  }
  return "Revoked";
}

std::string_view node_type_tag(NodeType type) noexcept {
  switch (type) {
    case NodeType::Department: return "[D]";
    case NodeType::Team: return "[T]";
    case NodeType::Role: break;
  }
  return "[R]";
}

// Writes the gates in a fixed order and returns at the first one that decides. Any change to that
// order or to a condition has to be matched in the core behind evaluate_access, or the steps will
// explain a different decision.
std::string render_access_trace(std::string_view role_id, const KnowledgeItem& item, TrustPostureLevel posture,
                                const AccessInputs& in) {
  const std::string role(role_id);
  const std::string item_class = str(item.classification);
  Trace t;
  t.line("=== Access Decision Trace ===").line("Role: " + role);
  t.line("Knowledge Item: " + item.id + " (classification: " + item_class + ")");
  t.line("Posture: " + std::string(display_name(posture))).blank();

  t.line("--- Step 0: Preconditions ---");
  const OrgNode* node = in.org.node_by_role_id(role_id);
  // This test has to come first, because the lines below read the node's name, address and
  // vacancy.
  if (node == nullptr) {
    t.line("  FAIL: Role '" + role + "' not found in compiled org");
    return t.decide("DENY (step 0 - role not found)");
  }
  t.line("  Role found: " + node->name + " at " + node->address.render());
  if (in.org.org_id != item.org_id) {
    t.line("  FAIL: Org mismatch - role org '" + in.org.org_id + "' != knowledge org '" + item.org_id + "'");
    return t.decide("DENY (step 0 - org mismatch)");
  }
  t.line("  Org match: " + in.org.org_id);
  // Vacancy is tested before the public shortcut, so a vacant role is denied even a Public item.
  if (node->is_vacant) {
    t.line("  FAIL: Role '" + role + "' is vacant");
    return t.decide("DENY (step 0 - vacant role)");
  }
  t.line("  Vacancy: not vacant").line("  PASS").blank();

  t.line("--- Step 1: Public Shortcut ---").line("  Item classification: " + item_class);
  // Public items stop here, without a clearance lookup or any containment check.
  if (item.classification == ClassificationLevel::Public) {
    t.line("  PASS: Public items are accessible org-wide");
    return t.decide("ALLOW (step 1 - public shortcut)");
  }
  t.line("  SKIP: Item is not Public, proceeding to clearance check").blank();

  const ClassificationLevel ceiling = posture_ceiling(posture);
  t.line("--- Step 2: Classification + Clearance Gate ---");
  t.line("  Posture ceiling: " + std::string(display_name(posture)) + " -> " + str(ceiling));
  auto stored = in.clearances.get_clearance(node->node_id);
  // Two layers are tested: the read may fail, or succeed and find no clearance. Both end in the
  // same denial, so a store failure does not open access.
  if (!stored || !*stored) {
    t.line("  No clearance granted for this role").line("  FAIL: No clearance and item is not Public");
    return t.decide("DENY (step 2 - no clearance)");
  }
  const RoleClearance& clearance = **stored;
  // The lower of the two levels counts. A role cleared for Secret under a posture ceiling of
  // Restricted gets Restricted, and a Confidential item is then denied. This relies on the
  // enumerators being ordered from least to most secret.
  const ClassificationLevel effective = std::min(ceiling, clearance.max_clearance);
  t.line("  Role clearance: " + str(clearance.max_clearance) + " (vetting: " +
         std::string(display_name(clearance.vetting_status)) + ")");
  t.line("  Effective clearance: min(" + str(clearance.max_clearance) + ", " + str(ceiling) + ") = " + str(effective));
  if (effective < item.classification) {
    t.line("  FAIL: Effective clearance " + str(effective) + " < item classification " + item_class);
    return t.decide("DENY (step 2 - insufficient clearance)");
  }
  t.line("  Clearance sufficient: " + str(effective) + " >= " + item_class);
  // Compartments count only from Secret upwards. A Confidential item that lists some passes
  // without the check, and the trace then has no compartment line.
  if (item.classification >= ClassificationLevel::Secret && !item.compartments.empty()) {
    std::string missing;
    for (const std::string& c : item.compartments) {
      // The loop goes on after a miss so that the message names all missing compartments: needing
      // a, b and c while holding b gives ["a", "c"].
      if (clearance.compartments.contains(c)) continue;
      if (!missing.empty()) missing += ", ";
      append_debug_text(missing, c);
    }
    if (!missing.empty()) {
      t.line("  FAIL: Missing compartments: [" + missing + "]");
      return t.decide("DENY (step 2 - missing compartments)");
    }
    t.line("  Compartment check: all required compartments present");
  }
  t.line("  PASS").blank();

  const Address& at = node->address;
  const Address& owner = item.owner_address;
  t.line("--- Step 3: Containment Gate ---").line("  Checking 5 sub-paths:").blank();
  t.line("  3a: Same Unit Check");
  t.line("    Role containment unit: " + text_or_none(at.containment_unit()));
  t.line("    Item containment unit: " + text_or_none(owner.containment_unit()));
  // From here on clearance is already sufficient, and the sub-paths ask whether the role has a
  // route to the owner's unit. They run from 3a to 3e and the first match allows.
  if (same_unit(at, owner)) {
    t.line("    PASS: Same containment unit");
    return t.decide("ALLOW (step 3a - same unit)");
  }
  t.line("    No match").blank();
  t.line("  3b: Downward Visibility Check").line("    Role address: " + at.render());
  t.line("    Item owner: " + owner.render());
  // The role goes first because visibility runs downwards: D1-R1 sees what D1-R1-T1-R1 owns.
  // Reversed arguments would let a role read what its superiors own.
  if (is_proper_prefix(at, owner)) {
    t.line("    PASS: Role is ancestor of item owner (downward visibility)");
    return t.decide("ALLOW (step 3b - downward visibility)");
  }
  t.line("    No match: role is not an ancestor of item owner").blank();
  t.line("  3c: Team-Inherits-Department Check");
  if (team_inherits_department(at, owner)) {
    t.line("    PASS: team member '" + at.render() + "' inherits department knowledge owned by '" + owner.render() + "'");
    return t.decide("ALLOW (step 3c - team inherits department)");
  }
  t.line("    No match").blank();
  // The stored clearance is passed, not the effective one, because a policy's minimum clearance is
  // compared with the level granted to the role. Posture is passed separately for the policy's own
  // minimum.
  if (auto decided = trace_policies(t, *node, item, posture, clearance.max_clearance, in)) return std::move(*decided);
  if (auto decided = trace_bridges(t, *node, item, in)) return std::move(*decided);
  // Reached only when no sub-path granted and no policy scope denied. Its header also closes step
  // 3 in the splitter, so the denial is recorded on step 4 and not on step 3.
  t.line("--- Step 4: Default DENY ---").line("  No access path found. Access denied.");
  return t.decide("DENY (step 4 - default deny)");
}

// Works in one pass with at most one step open. The body holds views into the trace text, which
// are copied when the step closes.
std::vector<ExplainStep> split_trace_steps(std::string_view trace) {
  std::vector<ExplainStep> steps;
  std::optional<ExplainStep> open;
  std::vector<std::string_view> body;
  // A decision closes with its result, the end of the text with pass, a
  // header by what the body says.
  const auto close = [&](std::optional<StepResult> decided) {
    // Nothing is open at the first header or after a decision line, and closing is then a no-op.
    if (!open) return;
    open->detail = common::join(body, "\n");
    if (decided) {
      open->result = *decided;
    } else if (open->detail.find("PASS") == std::string::npos && open->detail.find("SKIP") != std::string::npos) {
      // The search is for capitals, so the "skipped" written for policies and bridges does not
      // count. Step 1 of a non-Public item holds "SKIP" and no "PASS", and so becomes Skip.
      open->result = StepResult::Skip;
    } else {
      open->result = StepResult::Pass;
    }
    steps.push_back(std::move(*open));
    open.reset();
    // The body is emptied only after the step is stored; otherwise its lines would appear again in
    // the next step.
    body.clear();
  };
  constexpr std::string_view kHeader = "--- Step ";
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t end = trace.find('\n', start);
    std::string_view line = trace.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Drops the carriage return of a CRLF ending. A last line without a line feed keeps its
    // characters unchanged.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Moves past the line feed, or to the end of the text after the last line. A final line feed
    // therefore adds no empty line to the body.
    start = end == std::string_view::npos ? trace.size() : end + 1;
    if (line.size() >= 9 && line.starts_with(kHeader)) {
      close(std::nullopt);
      const std::string_view rest = line.substr(kHeader.size());
      const std::size_t colon = rest.find(':');
      // Without a colon this takes the whole rest of the line, and the name below stays empty.
      const std::string_view number = rest.substr(0, colon);
      unsigned value = 0;
      auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
      ExplainStep step;
      // The trace never writes a header without a number that fits; such a
      // header counts as step 0.
      const bool numbered = ec == std::errc() && ptr == number.data() + number.size() && value <= 255;
      step.step = numbered ? static_cast<std::uint8_t>(value) : 0;
      std::string_view name = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
      name = common::trim(name, " \t\r\n\v\f");
      // For "--- Step 0: Preconditions ---" the trimmed text is "Preconditions ---", and cutting
      // at " ---" leaves "Preconditions".
      step.name = std::string(name.substr(0, name.find(" ---")));
      open = std::move(step);
    } else if (line.size() >= 9 && line.starts_with("DECISION:")) {
      // The decision line sets the result and is not added to the body. Anything without "ALLOW"
      // counts as a denial.
      close(line.find("ALLOW") != std::string_view::npos ? StepResult::Allow : StepResult::Deny);
    } else if (open) {
      body.push_back(line);
    }
  }
  // Closes a step left open by a text without a decision line. A text from render_access_trace
  // ends with one, so nothing is open here.
  close(StepResult::Pass);
  return steps;
}

// --- engine operations --------------------------------------------------------

ExplainedAccessDecision GovernanceEngine::explain_access(std::string_view role_id_text, const KnowledgeItem& item,
                                                         TrustPostureLevel posture) const {
  // Resolved before the lock below is taken. One thread may not lock a std::shared_mutex twice, so
  // keep calls that take this lock out of the scope below.
  auto resolved = resolve_role_identifier(role_id_text);
  if (!resolved) {
    return single_step("role not found: '" + std::string(role_id_text) + "' — default deny", "preconditions",
                       "role not found: '" + std::string(role_id_text) + "'");
  }
  std::shared_lock lock(state_->mutex);
  // Loaded once and handed to both the trace and the decision, so the two work on the same
  // policies and bridges. A failed load denies instead of going on with an empty list.
  auto policies = state_->access_policies->list_ksps();
  if (!policies) {
    return single_step("failed to load KSPs from store — default deny", "store_load", "failed to load KSPs from store");
  }
  auto bridges = state_->access_policies->list_bridges();
  if (!bridges) {
    return single_step("failed to load bridges from store — default deny", "store_load",
                       "failed to load bridges from store");
  }
  const UtcDateTime traced_at = state_->clock();
  const std::string trace = render_access_trace(
      *resolved, item, posture, AccessInputs{*state_->compiled, *state_->clearances, *policies, *bridges, traced_at, traced_at});
  const UtcDateTime decided_at = state_->clock();
  ExplainedAccessDecision out;
  // The returned decision comes from evaluate_access and is not read back out of the trace text.
  out.decision = evaluate_access(
      *resolved, item, posture,
      AccessInputs{*state_->compiled, *state_->clearances, *policies, *bridges, decided_at, decided_at});
  out.steps = split_trace_steps(trace);
  return out;
}

Result<std::string, VirnError> GovernanceEngine::explain_envelope(std::string_view role_address) const {
  auto parsed = Address::parse(role_address);
  if (!parsed) return Err(VirnError(std::move(parsed).error()));
  std::shared_lock lock(state_->mutex);
  // The lookup uses the rendered form of the parsed address, while the error and the heading
  // repeat the caller's own text.
  if (state_->node(parsed->render()) == nullptr) {
    return Err(VirnError(AccessError(AccessError::RoleNotFound{std::string(role_address)})));
  }
  std::vector<std::string> lines = {"=== Envelope Explanation for " + std::string(role_address) + " ===", "",
                                    "Ancestor Chain (root to target):", ""};
  // Filled in chain order, root first, and holds just the envelopes that could be read.
  std::vector<RoleEnvelope> found;
  const std::vector<Address> chain = chain_of(*parsed);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::string text = chain[i].render();
    const OrgNode* node = state_->node(text);
    // The position in the chain sets the indent: the root has none, the next entry two spaces, the
    // third four.
    std::string head(i * 2, ' ');
    head += node ? node_type_tag(node->node_type) : "[?]";
    head += ' ';
    head += node ? node->name : "(unknown)";
    head += ' ';
    head += text;
    auto stored = state_->envelopes->get_role_envelope(chain[i]);
    // A store failure is written on this entry's line and the walk goes on, so one unreadable
    // entry does not hide the rest of the chain.
    if (!stored) {
      lines.push_back(head + " (error: " + VirnError(stored.error()).message() + ")");
    } else if (!*stored) {
      lines.push_back(head + " (no envelope)");
    } else {
      lines.push_back(head + " (version " + std::to_string((*stored)->version) + ")");
      // The summary has to be written before the next line moves the envelope out of stored.
      lines.push_back(std::string(i * 2, ' ') + "  Constraints: " + summarize_envelope((*stored)->envelope));
      found.push_back(std::move(**stored));
    }
  }
  lines.emplace_back();
  if (found.empty()) {
    lines.emplace_back("Effective Envelope: NONE (no envelopes in chain)");
  } else if (auto snap = compute_effective_envelope(found, std::nullopt); !snap) {
    lines.push_back("Effective Envelope: ERROR (" + snap.error().message() + ")");
  } else {
    lines.emplace_back("Effective Envelope:");
    lines.push_back("  Constraints: " + summarize_envelope(snap->envelope));
    lines.push_back("  Version Hash: " +
                    common::hex_encode(std::string_view(reinterpret_cast<const char*>(snap->version_hash.data()),
                                                        snap->version_hash.size())));
    lines.push_back("  Computed At: " + snap->computed_at.to_display_utc());
  }
  return common::join(lines, "\n");
}

Result<std::string, VirnError> GovernanceEngine::describe_address(std::string_view address) const {
  auto parsed = Address::parse(address);
  if (!parsed) return Err(VirnError(std::move(parsed).error()));
  const std::string text = parsed->render();
  std::shared_lock lock(state_->mutex);
  // An address that parses but has no node is an ordinary text result here, unlike
  // explain_envelope, which returns an error.
  if (state_->node(text) == nullptr) return text + " (not found in org)";
  std::vector<std::string> entries;
  for (const Address& prefix : parsed->role_prefixes()) {
    if (const OrgNode* node = state_->node(prefix.render())) {
      entries.push_back(std::string(node_type_tag(node->node_type)) + " " + node->name);
    }
  }
  if (entries.size() == 1) return entries.front() + " (" + text + ")";
  std::string path;
  // Runs from the entry before the last down to the first. With cto, lead1 and m1 the index takes
  // 1 and then 0, giving "lead1 > cto", while m1 is written in front of the path.
  for (std::size_t i = entries.size() - 1; i-- > 0;) {
    if (!path.empty()) path += " > ";
    path += entries[i];
  }
  return entries.back() + " (" + path + ") (" + text + ")";
}

std::vector<RoleListing> GovernanceEngine::list_roles() const {
  std::shared_lock lock(state_->mutex);
  // Role id to its department's name, walked with a list of its own so a
  // deep tree cannot overflow the stack.
  std::unordered_map<std::string_view, std::string_view> departments;
  // The pointers, like the string views in the map, refer into org_definition and are valid only
  // while the lock is held.
  std::vector<const DepartmentConfig*> pending;
  for (const DepartmentConfig& d : state_->org_definition.departments) pending.push_back(&d);
  while (!pending.empty()) {
    const DepartmentConfig* d = pending.back();
    pending.pop_back();
    // try_emplace keeps the first entry for a role id. A department is handled before its
    // sub-departments, so a role listed in both keeps the name of the outer one.
    departments.try_emplace(d->head_role_id, d->name);
    for (const RoleConfig& r : d->roles) departments.try_emplace(r.id, d->name);
    for (const TeamConfig& t : d->teams) {
      // Team leads and members are recorded under the name of the enclosing department, not that
      // of the team.
      departments.try_emplace(t.lead_role_id, d->name);
      for (const RoleConfig& r : t.roles) departments.try_emplace(r.id, d->name);
    }
    for (const DepartmentConfig& sub : d->departments) pending.push_back(&sub);
  }
  std::vector<RoleListing> out;
  for (const auto& [text, node] : state_->compiled->nodes) {
    if (node.node_type != NodeType::Role) continue;
    const auto found = departments.find(node.node_id);
    // The department name is copied into a string because the result outlives the lock. A role
    // found in no department is still listed, with an empty name.
    out.push_back({text, node.node_id, node.name,
                   found == departments.end() ? std::string() : std::string(found->second)});
  }
  return out;
}

}  // namespace quorvel::governance
