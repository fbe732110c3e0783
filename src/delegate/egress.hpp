// The governed runtime's egress interceptor: the sole verdict authority for
// every outbound effect (LLM call, tool call, memory write) of a delegate's
// agent loop. It decides allow, hold or deny against the delegate's
// constraint envelope and posture, records the decision on the audit spine
// chain, and only then answers: nothing (allowed), "EGRESS_HELD" or
// "EGRESS_DENIED".
//
//   auto runtime = *GovernedRuntime::create({.envelope = env, .posture = PostureLevel::Supervised,
//                                            .spine = chain});
//   EgressInterceptor interceptor(runtime);
//   interceptor.intercept({OutboundEffectKind::ToolCall, "search"});   // none, or a refusal text
//
// The decision (evaluate_egress): a target that is blank once trimmed is
// denied as unmapped ("unmapped egress effect kind=tool_call action='  ':
// no governable operation — fail-closed Deny"). Otherwise the action text
// "<action name>:<trimmed target>" is evaluated as the operation against
// the envelope (ConstraintEvaluator below); at posture 1 (pseudo_agent) a
// second verdict, Held on "posture", joins it and the stricter wins (the
// envelope's on a tie). Denied and Blocked deny, Held holds:
//   "egress tool_call:x: DENIED on dimension 'operational' — operation
//    'tool_call:x' is explicitly denied"
// The posture used is the lower of the runtime's egress posture and the
// delegate posture (effective_posture_level).
//
// The record: {"action": the target text (untrimmed, not the action text),
// "audit_detail": the reason or null, "event": "delegate.egress.decision",
// "posture": the effective level's name, "verdict": "allow" | "hold" |
// "deny"}, every decision, allow included. When it cannot be recorded the
// effect is denied whatever was decided, and the delegate falls to the
// floor: under the posture lock the delegate posture is set to 1, the
// downgrade {"cause", "delegate_id", "event": "delegate.posture.downgraded",
// "from", "to": "pseudo_agent", "trigger": "audit_failure"} is recorded on
// the posture chain, and the egress posture takes the delegate's level.
// Only when that record fails too is an ERROR logged on
// "quorvel_governed_runtime::egress" ("governed egress posture downgrade
// APPLIED to the Pseudo floor, but ... MISSING from the spine chain ...",
// field `error` the append's message); no prompt, argument or payload
// text is logged. The downgrade is never undone here.
//
// Rate limits count across calls: the runtime keeps one ConstraintEvaluator
// (and so one RateLimiter over the temporal dimension's rate_limits) for
// its life, so "2 per 60 s" denies a third egress within the minute. A new
// evaluator per call would forget every earlier call and stop egress only
// for a max_count of 0. Every evaluated effect is counted, held and denied
// ones too, as the limiter counts every invocation it lets through.
//
// Thread safety: intercept may run on many threads at once over one
// runtime. The posture levels are atomics; the evaluator's tallies have
// the limiter's mutex; the chain serialises its appends; downgrades take
// the runtime's posture mutex, so they run one after another. A decision
// and its record are not atomic with respect to other interceptions: each
// entry lands in the order the chain accepts it. The runtime must outlive
// its interceptors (they hold it by std::shared_ptr).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "delegate/audit_chain.hpp"
#include "delegate/outbound_effect.hpp"
#include "governance/decision/rate_controls.hpp"
#include "ovex/envelope/constraint_envelope.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::delegate {

using ovex::envelope::ConstraintEnvelope;
using ovex::envelope::PostureLevel;

inline constexpr std::string_view kEgressLogTarget = "quorvel_governed_runtime::egress";
inline constexpr std::string_view kEgressEvent = "delegate.egress.decision";
inline constexpr std::string_view kPostureDowngradeEvent = "delegate.posture.downgraded";

// "pseudo_agent", "supervised", "shared_planning", "continuous_insight", "delegated".
std::string_view posture_name(PostureLevel level) noexcept;

// A posture level shared between a governed runtime and the rest of the
// delegate's posture machinery; reads and writes are atomic.
class PostureCell {
 public:
  explicit PostureCell(PostureLevel level) : level_(static_cast<std::uint8_t>(level)) {}
  PostureLevel get() const noexcept { return static_cast<PostureLevel>(level_.load(std::memory_order_acquire)); }
  void set(PostureLevel level) noexcept { level_.store(static_cast<std::uint8_t>(level), std::memory_order_release); }

 private:
  std::atomic<std::uint8_t> level_;
};

// One action evaluated against an envelope. Strictness: Allowed < Held <
// Denied < Blocked.
struct EvaluationVerdict {
  enum class Kind : std::uint8_t { Allowed, Held, Denied, Blocked };
  Kind kind = Kind::Allowed;
  std::string dimension;  // Held, Denied
  std::string reason;     // Held, Denied, Blocked
  friend bool operator==(const EvaluationVerdict&, const EvaluationVerdict&) = default;
};

struct EgressDecision {
  enum class Kind : std::uint8_t { Allow, Hold, Deny };
  Kind kind = Kind::Allow;
  std::string reason;  // Hold, Deny
  friend bool operator==(const EgressDecision&, const EgressDecision&) = default;
};

// Why a delegate was dropped to the posture floor.
struct DowngradeCause {
  struct EnvelopeViolation {
    std::string detail;
  };
  struct AuditFailure {
    OvexError error;
  };
  struct PerformanceShortfall {
    std::string subject;
  };
  std::variant<EnvelopeViolation, AuditFailure, PerformanceShortfall> value;

  // "envelope_violation", "audit_failure", "performance_shortfall".
  std::string_view trigger() const noexcept;
  // "posture auto-downgrade: envelope violation -- {}", "posture
  // auto-downgrade: audit failure -- {error message}", "posture
  // auto-downgrade: demonstrated-performance shortfall -- ... subject {} ...".
  std::string text() const;
};

// Evaluates actions against one envelope, counting rate-limited operations
// across calls (its RateLimiter lives as long as it does).
class ConstraintEvaluator {
 public:
  // What a reached rate limit gives: Denied (0) or Held (1) on "temporal".
  enum class Mode : std::uint8_t { DenyOnLimit = 0, HoldOnLimit = 1 };

  // `clock` stamps the limiter's tallies; the system clock when null (it
  // must outlive the evaluator).
  ConstraintEvaluator(std::shared_ptr<const ConstraintEnvelope> envelope, Mode mode,
                      const common::async::Clock* clock = nullptr);

  // From a JSON object: its string `operation` and its non-negative
  // integer `amount_cents`, other members ignored. Serialization
  // "constraint evaluation needs a JSON object action" for another value.
  Result<EvaluationVerdict, OvexError> evaluate(const JsonValue& action);
  // The same checks on the two members directly: operation (denied, then
  // approval, then allow-list), amount (spending, max, approval threshold),
  // then the operation's rate limits; the stricter verdict wins, the
  // earlier on a tie.
  EvaluationVerdict evaluate_fields(std::optional<std::string_view> operation,
                                    std::optional<std::uint64_t> amount_cents);

  const ConstraintEnvelope& envelope() const noexcept { return *envelope_; }

 private:
  std::shared_ptr<const ConstraintEnvelope> envelope_;
  governance::RateLimiter limiter_;
};

struct GovernedRuntimeOptions {
  ConstraintEnvelope envelope{};
  // The delegate posture, shared with the delegate's posture machinery; a
  // new cell at `posture` when null.
  std::shared_ptr<PostureCell> delegate_posture{};
  // Where a new runtime starts (the floor unless told otherwise); the
  // egress posture starts at the delegate posture's level.
  PostureLevel posture = PostureLevel::PseudoAgent;
  // The spine chain every decision is recorded on (required).
  std::shared_ptr<const AuditChainEngine> spine{};
  // Where posture downgrades are recorded; the spine when null.
  std::shared_ptr<const AuditChainEngine> posture_chain{};
  // Hyphenated lower-case UUID; a new random one when empty.
  std::string delegate_id{};
  // The rate limiter's clock; the system clock when null. Must outlive
  // the runtime.
  const common::async::Clock* clock = nullptr;
};

class GovernedRuntime {
 public:
  using Options = GovernedRuntimeOptions;

  // InvalidConfiguration "governed runtime needs a spine chain" without a
  // spine; the envelope's gradient thresholds' own validation error.
  static Result<std::shared_ptr<GovernedRuntime>, OvexError> create(Options options);

  const ConstraintEnvelope& envelope() const noexcept { return evaluator_.envelope(); }
  const std::shared_ptr<PostureCell>& delegate_posture() const noexcept { return delegate_posture_; }
  PostureLevel egress_posture() const noexcept { return egress_posture_.get(); }
  const std::shared_ptr<const AuditChainEngine>& spine() const noexcept { return spine_; }
  const std::shared_ptr<const AuditChainEngine>& posture_chain() const noexcept { return posture_chain_; }
  const std::string& delegate_id() const noexcept { return delegate_id_; }

  // Only create() makes the key, so every runtime has passed its checks.
  class Key {
    friend class GovernedRuntime;
    Key() = default;
  };
  GovernedRuntime(Key, Options options, std::shared_ptr<const ConstraintEnvelope> envelope);

 private:
  friend class EgressInterceptor;
  friend EgressDecision evaluate_egress(GovernedRuntime&, PostureLevel, OutboundEffectKind, std::string_view);

  ConstraintEvaluator evaluator_;
  std::shared_ptr<PostureCell> delegate_posture_;
  PostureCell egress_posture_;
  std::shared_ptr<const AuditChainEngine> spine_;
  std::shared_ptr<const AuditChainEngine> posture_chain_;
  std::string delegate_id_;
  std::mutex posture_mutex_;  // held through a whole downgrade
};

// The lower of the egress posture and the delegate posture.
PostureLevel effective_posture_level(const GovernedRuntime& runtime) noexcept;

// The decision of the front comment for one effect at `level`; counts the
// effect against its rate limits.
EgressDecision evaluate_egress(GovernedRuntime& runtime, PostureLevel level, OutboundEffectKind kind,
                               std::string_view target_text);

class EgressInterceptor final : public OutboundEffectAdjudicator {
 public:
  explicit EgressInterceptor(std::shared_ptr<GovernedRuntime> runtime) : runtime_(std::move(runtime)) {}

  // None (allowed and recorded), kEgressHeld or kEgressDenied.
  std::optional<std::string_view> intercept(const OutboundEffect& effect);
  std::optional<std::string> adjudicate(const OutboundEffect& effect) override;

  const std::shared_ptr<GovernedRuntime>& runtime() const noexcept { return runtime_; }

 private:
  void downgrade(const OvexError& record_failure);

  std::shared_ptr<GovernedRuntime> runtime_;
};

}  // namespace quorvel::delegate
