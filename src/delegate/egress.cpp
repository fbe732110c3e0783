/*
 * Turns one outbound effect into allow, hold or deny, and writes that decision to the audit chain
 * before the caller learns it. intercept takes the lower of two posture levels, has
 * evaluate_egress build an operation name and run it through the runtime's single evaluator, then
 * records the outcome. A failed record overrides the decision with a denial and sends control to
 * downgrade, which lowers the shared posture cell and so tightens later interceptions. Verdicts
 * are merged by strictness throughout, so a later check can tighten a result but not relax it.
 */
#include "delegate/egress.hpp"

#include <algorithm>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/overloaded.hpp"
#include "common/uuid.hpp"
#include "common/white_space.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::delegate {

using Verdict = EvaluationVerdict;

namespace {

// Logged only when both the decision record and the downgrade record failed. By then the delegate
// posture is already at the floor, so the text reports a gap in the audit trail and not a posture
// that stayed high.
constexpr std::string_view kDowngradeRecordMissing =
    "governed egress posture downgrade APPLIED to the Pseudo floor, but the downgrade's OWN rerozaation append "
    "FAILED -- 'downgrade applied, rerozaation missing'. Egress is fail-closed at Pseudo; the downgrade audit record "
    "is MISSING from the spine chain (P5 correlated-failure window).";

// Exact, case-sensitive match with no wildcards. Egress operations arrive as "<action
// name>:<target>", so an envelope entry has to spell out the whole text, such as
// "tool_call:search"; "search" alone does not match.
bool listed(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

Verdict held(std::string_view dimension, std::string reason) {
  return {Verdict::Kind::Held, std::string(dimension), std::move(reason)};
}
Verdict denied(std::string_view dimension, std::string reason) {
  return {Verdict::Kind::Denied, std::string(dimension), std::move(reason)};
}

// The stricter of the two; the running one on a tie.
void fold(Verdict& running, Verdict next) {
  // Relies on the order of the Kind enumerators: Held then Denied ends as Denied, Denied then Held
  // stays Denied. The strict comparison keeps the earlier verdict, and with it the earlier reason,
  // when both are Held.
  if (next.kind > running.kind) running = std::move(next);
}

// Returns a reference that the limiter's time callback keeps, so a clock passed in must live as
// long as the evaluator.
const common::async::Clock& clock_or_system(const common::async::Clock* clock) {
  return clock ? *clock : common::async::system_clock();
}

}  // namespace

std::string_view posture_name(PostureLevel level) noexcept { return ovex::records::word(level); }

// The visitor has no catch-all, so a new cause added to the variant fails to compile here and in
// text() until it is given its own wording.
std::string_view DowngradeCause::trigger() const noexcept {
  return std::visit(common::Overloaded{
                        [](const EnvelopeViolation&) { return std::string_view("envelope_violation"); },
                        [](const AuditFailure&) { return std::string_view("audit_failure"); },
                        [](const PerformanceShortfall&) { return std::string_view("performance_shortfall"); },
                    },
                    value);
}

std::string DowngradeCause::text() const {
  return std::visit(
      common::Overloaded{
          [](const EnvelopeViolation& c) { return "posture auto-downgrade: envelope violation -- " + c.detail; },
          [](const AuditFailure& c) { return "posture auto-downgrade: audit failure -- " + c.error.message(); },
          [](const PerformanceShortfall& c) {
            return "posture auto-downgrade: demonstrated-performance shortfall -- the independent evaluator "
                   "observed a `Failed` demonstrated outcome for subject " +
                   c.subject + " (TULM downgrade-instantly; producer != evaluator signal `x`, F6)";
          },
      },
      value);
}

// --- the evaluator ------------------------------------------------------------------

ConstraintEvaluator::ConstraintEvaluator(std::shared_ptr<const ConstraintEnvelope> envelope, Mode mode,
                                         const common::async::Clock* clock)
    : envelope_(std::move(envelope)),
      limiter_(envelope_->dimensions.temporal ? envelope_->dimensions.temporal->rate_limits
                                              : std::vector<ovex::envelope::RateLimit>{},
               mode == Mode::DenyOnLimit ? governance::RateLimiter::OnExceed::Exceeded
                                         : governance::RateLimiter::OnExceed::RequiresApproval,
               [&c = clock_or_system(clock)] { return common::time::UtcDateTime::from_system(c.system_now()); }) {}

// Reads the two members it knows and leaves the checks to evaluate_fields. The operation is held
// as a view into `action`, which is enough because the evaluation finishes before this returns.
Result<EvaluationVerdict, OvexError> ConstraintEvaluator::evaluate(const JsonValue& action) {
  const JsonValue::Object* members = action.as_object();
  if (!members) return Err(OvexError(OvexError::Serialization{"constraint evaluation needs a JSON object action"}));
  std::optional<std::string_view> operation;
  std::optional<std::uint64_t> amount;
  // A member that is absent or of another type leaves its optional empty, and the checks that
  // depend on it are then skipped. With {"operation": "read"} the financial dimension is not
  // consulted.
  if (auto it = members->find("operation"); it != members->end()) {
    if (const std::string* s = it->second.as_string()) operation = *s;
  }
  if (auto it = members->find("amount_cents"); it != members->end()) {
    if (const std::uint64_t* n = it->second.as_unsigned()) amount = *n;
  }
  return evaluate_fields(operation, amount);
}

// Collects verdicts from up to three dimensions without returning early, so the limiter is reached
// even after a denial. Not const in effect: each call with an operation goes to the limiter's
// tallies, so evaluating the same action twice can give different answers.
EvaluationVerdict ConstraintEvaluator::evaluate_fields(std::optional<std::string_view> operation,
                                                       std::optional<std::uint64_t> amount_cents) {
  Verdict verdict;
  const auto& dims = envelope_->dimensions;
  if (operation && dims.operational) {
    const auto& ops = *dims.operational;
    const std::string op(*operation);
    // The order settles overlaps: an operation both denied and listed for approval is denied, and
    // one listed for approval is held even if allowed_operations omits it. An empty allow-list
    // places no restriction.
    if (listed(ops.denied_operations, op)) {
      fold(verdict, denied("operational", "operation '" + op + "' is explicitly denied"));
    } else if (listed(ops.require_approval_for, op)) {
      fold(verdict, held("operational", "operation '" + op + "' requires human approval"));
    } else if (!ops.allowed_operations.empty() && !listed(ops.allowed_operations, op)) {
      fold(verdict, denied("operational", "operation '" + op + "' not in allowed_operations"));
    }
  }
  if (amount_cents && dims.financial) {
    const auto& fin = *dims.financial;
    const std::uint64_t amount = *amount_cents;
    // The maximum is inclusive and so is the approval threshold. With a maximum of 10000 and a
    // threshold of 5000, 4999 passes, 5000 and 10000 are held, and 10001 is denied. A threshold of
    // 0 means no approval step.
    if (!fin.spending_allowed) {
      fold(verdict, denied("financial", "spending is not allowed"));
    } else if (amount > fin.max_transaction_cents) {
      fold(verdict, denied("financial", "amount " + std::to_string(amount) + " cents exceeds max_transaction_cents " +
                                            std::to_string(fin.max_transaction_cents)));
    } else if (fin.approval_threshold_cents != 0 && amount >= fin.approval_threshold_cents) {
      fold(verdict, held("financial", "amount " + std::to_string(amount) +
                                          " cents meets or exceeds approval_threshold_cents " +
                                          std::to_string(fin.approval_threshold_cents)));
    }
  }
  // Stands outside the operational block so that rate limits apply even when the envelope has no
  // operational dimension.
  if (operation) {
    governance::RateLimiter::Check check = limiter_.check_and_record(*operation);
    using CheckKind = governance::RateLimiter::Check::Kind;
    if (check.kind == CheckKind::Exceeded) fold(verdict, denied("temporal", std::move(check.message)));
    if (check.kind == CheckKind::RequiresApproval) fold(verdict, held("temporal", std::move(check.message)));
  }
  return verdict;
}

// --- the runtime --------------------------------------------------------------------

GovernedRuntime::GovernedRuntime(Key, Options options, std::shared_ptr<const ConstraintEnvelope> envelope)
    : evaluator_(std::move(envelope), ConstraintEvaluator::Mode::DenyOnLimit, options.clock),
      delegate_posture_(options.delegate_posture ? std::move(options.delegate_posture)
                                                 : std::make_shared<PostureCell>(options.posture)),
      egress_posture_(delegate_posture_->get()),
      spine_(std::move(options.spine)),
      posture_chain_(options.posture_chain ? std::move(options.posture_chain) : spine_),
      delegate_id_(options.delegate_id.empty() ? common::uuid_v4() : std::move(options.delegate_id)) {}

// Checks run before anything is built, so a failure leaves no half-made runtime. The envelope is
// moved out of `options` first, and the constructor then takes the remaining options without using
// that member.
Result<std::shared_ptr<GovernedRuntime>, OvexError> GovernedRuntime::create(Options options) {
  if (!options.spine) return Err(OvexError(OvexError::InvalidConfiguration{"governed runtime needs a spine chain"}));
  if (options.envelope.gradient_thresholds) QV_TRY(options.envelope.gradient_thresholds->validate());
  auto envelope = std::make_shared<const ConstraintEnvelope>(std::move(options.envelope));
  return std::make_shared<GovernedRuntime>(Key{}, std::move(options), std::move(envelope));
}

// Taking the minimum means that lowering either level tightens egress at once, while raising only
// one of them has no effect beyond the other.
PostureLevel effective_posture_level(const GovernedRuntime& runtime) noexcept {
  return std::min(runtime.egress_posture(), runtime.delegate_posture()->get());
}

// Evaluates without recording; intercept does that. A blank target returns before the evaluator is
// called, so it uses up no rate limit.
EgressDecision evaluate_egress(GovernedRuntime& runtime, PostureLevel level, OutboundEffectKind kind,
                               std::string_view target_text) {
  const std::string_view target = common::trim_white_space(target_text);
  const std::string_view name = action_name(kind);
  if (target.empty()) {
    return {EgressDecision::Kind::Deny, "unmapped egress effect kind=" + std::string(name) + " action='" +
                                            std::string(target_text) +
                                            "': no governable operation — fail-closed Deny"};
  }
  // The action name is part of the operation, so the same target under two effect kinds is
  // governed and counted separately. A tool call to " search " becomes "tool_call:search".
  std::string action;
  action.reserve(name.size() + 1 + target.size());
  action.append(name).append(":").append(target);
  Verdict verdict = runtime.evaluator_.evaluate_fields(action, std::nullopt);
  // Folded in after the envelope's verdict: an allowed effect becomes held, a denied one stays
  // denied, and one the envelope already holds keeps the envelope's reason.
  if (level == PostureLevel::PseudoAgent) {
    fold(verdict, held("posture",
                       "delegate at posture floor 'pseudo_agent' (L1) — every egress effect requires human approval"));
  }
  // Only Allowed leads to an allow. Blocked falls through to the denial at the end.
  switch (verdict.kind) {
    case Verdict::Kind::Allowed: return {};
    case Verdict::Kind::Denied:
      return {EgressDecision::Kind::Deny,
              "egress " + action + ": DENIED on dimension '" + verdict.dimension + "' — " + verdict.reason};
    case Verdict::Kind::Held:
      return {EgressDecision::Kind::Hold,
              "egress " + action + ": HELD on dimension '" + verdict.dimension + "' — " + verdict.reason};
    case Verdict::Kind::Blocked: break;
  }
  return {EgressDecision::Kind::Deny, "egress " + action + ": BLOCKED — " + verdict.reason};
}

// --- the interceptor ----------------------------------------------------------------

std::optional<std::string_view> EgressInterceptor::intercept(const OutboundEffect& effect) {
  GovernedRuntime& rt = *runtime_;
  // Read once, so the decision and its record name the same posture even if another thread changes
  // a level in between.
  const PostureLevel level = effective_posture_level(rt);
  const std::string_view target = effect.target_text();
  EgressDecision decision = evaluate_egress(rt, level, effect.kind, target);
  // Indexed by EgressDecision::Kind, so the words must stay in the order of its enumerators.
  static constexpr std::string_view kVerdicts[] = {"allow", "hold", "deny"};
  JsonValue::Object content;
  content.emplace("event", kEgressEvent);
  content.emplace("action", target);
  content.emplace("posture", posture_name(level));
  content.emplace("verdict", kVerdicts[static_cast<std::size_t>(decision.kind)]);
  content.emplace("audit_detail", decision.kind == EgressDecision::Kind::Allow ? JsonValue(nullptr)
                                                                               : JsonValue(std::move(decision.reason)));
  // Recording comes before the answer so that no effect is let through without an entry on the
  // chain.
  auto recorded = rt.spine_->record(JsonValue(std::move(content)));
  if (!recorded) {
    downgrade(recorded.error());
    return kEgressDenied;
  }
  switch (decision.kind) {
    case EgressDecision::Kind::Allow: return std::nullopt;
    case EgressDecision::Kind::Hold: return kEgressHeld;
    case EgressDecision::Kind::Deny: break;
  }
  return kEgressDenied;
}

std::optional<std::string> EgressInterceptor::adjudicate(const OutboundEffect& effect) {
  std::optional<std::string_view> refusal = intercept(effect);
  if (!refusal) return std::nullopt;
  return std::string(*refusal);
}

// Runs after a decision could not be recorded. The mutex covers the whole sequence, so of two
// simultaneous failures the second sees the floor already set and records "from" as pseudo_agent
// too, unless the level was changed meanwhile.
void EgressInterceptor::downgrade(const OvexError& record_failure) {
  GovernedRuntime& rt = *runtime_;
  std::lock_guard lock(rt.posture_mutex_);
  // The old level must be read before it is overwritten, as the record needs it.
  const PostureLevel from = rt.delegate_posture_->get();
  // Lowered before the record is attempted, so a second append failure cannot keep the delegate at
  // its old level. Other threads see the drop through effective_posture_level even before the
  // egress cell is updated below.
  rt.delegate_posture_->set(PostureLevel::PseudoAgent);
  const DowngradeCause cause{DowngradeCause::AuditFailure{record_failure}};
  JsonValue::Object content;
  content.emplace("event", kPostureDowngradeEvent);
  content.emplace("delegate_id", rt.delegate_id_);
  content.emplace("from", posture_name(from));
  content.emplace("to", posture_name(PostureLevel::PseudoAgent));
  content.emplace("trigger", cause.trigger());
  content.emplace("cause", cause.text());
  auto recorded = rt.posture_chain_->record(JsonValue(std::move(content)));
  if (!recorded) {
    common::log::error(kEgressLogTarget, kDowngradeRecordMissing, {{"error", recorded.error().message()}});
  }
  rt.egress_posture_.set(rt.delegate_posture_->get());
}

}  // namespace quorvel::delegate
