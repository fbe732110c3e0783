/*
 * Exercises the gate that decides whether an outbound effect, an LLM call, a tool call or a memory
 * write, may go ahead. The interceptor forms an operation such as `tool_call:rm`, has the
 * runtime's envelope judge it, holds an allowed effect while the posture is at the floor, records
 * the decision on the spine chain and only then answers with nothing or a code. If the record
 * fails, it denies and drops both posture levels to the floor, recording that on the posture
 * chain. Interceptors over one runtime share its tallies and levels.
 */
#include "delegate/egress.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "ledger_doubles.hpp"

namespace quorvel::delegate {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedLedger;
using Kind = OutboundEffectKind;
using V = EvaluationVerdict;
using ovex::envelope::FinancialConstraints;
using ovex::envelope::OperationalConstraints;
using ovex::envelope::RateLimit;
using ovex::envelope::TemporalConstraints;

// Fixed so that the downgrade record, which carries the delegate's id, can be compared as a whole.
constexpr const char* kDelegate = "0b9a8c7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d";

struct Ops {
  std::vector<std::string> allowed{}, denied{}, approval{};
};

ConstraintEnvelope envelope(Ops ops, std::vector<RateLimit> limits = {}) {
  ConstraintEnvelope e;
  e.envelope_id = "5d7f7f57-0c8e-4b36-9d43-6a8f3b1f2e10";
  OperationalConstraints operational;
  operational.allowed_operations = std::move(ops.allowed);
  operational.denied_operations = std::move(ops.denied);
  operational.require_approval_for = std::move(ops.approval);
  e.dimensions.operational = std::move(operational);
  // Without limits the temporal dimension stays unset, so only the tests that pass some meet a
  // rate check.
  if (!limits.empty()) {
    TemporalConstraints temporal;
    temporal.rate_limits = std::move(limits);
    e.dimensions.temporal = std::move(temporal);
  }
  return e;
}

std::shared_ptr<AuditChainEngine> healthy_chain() { return AuditChainEngine::in_memory({.spec_version = "1"}); }

// When no posture chain is given, the runtime uses the spine for posture records as well.
std::shared_ptr<GovernedRuntime> runtime(ConstraintEnvelope env, PostureLevel posture,
                                         std::shared_ptr<const AuditChainEngine> spine,
                                         const common::async::Clock* clock = nullptr,
                                         std::shared_ptr<const AuditChainEngine> posture_chain = nullptr) {
  auto r = GovernedRuntime::create({.envelope = std::move(env),
                                    .posture = posture,
                                    .spine = std::move(spine),
                                    .posture_chain = std::move(posture_chain),
                                    .delegate_id = kDelegate,
                                    .clock = clock});
  EXPECT_TRUE(r) << r.error().message();
  return *r;
}

// Reads the newest entry, so it must be called before anything else is appended to that chain. An
// empty chain has no head to read, and value() or std::get throws when the expected part is not
// there.
JsonValue recorded(const AuditChainEngine& chain) {
  return std::get<ovex::records::LedgerContent::Evidence>(chain.head().value()->content.value).value;
}

// Builds the full decision record; comparing it as a whole also catches a member that was added or
// dropped. The detail is null for an allowed effect and a text otherwise.
JsonValue decision(std::string_view action, std::string_view posture, std::string_view verdict, JsonValue detail) {
  JsonValue::Object o;
  o.emplace("action", action);
  o.emplace("audit_detail", std::move(detail));
  o.emplace("event", "delegate.egress.decision");
  o.emplace("posture", posture);
  o.emplace("verdict", verdict);
  return JsonValue(std::move(o));
}

// Gives the same answer to each question, where nullopt means pass, and keeps the effects it was
// asked about so that a test can count them.
struct FixedAnswer final : OutboundEffectAdjudicator {
  std::optional<std::string> answer;
  std::vector<OutboundEffect> asked;
  std::optional<std::string> adjudicate(const OutboundEffect& effect) override {
    asked.push_back(effect);
    return answer;
  }
};

TEST(OutboundEffect, TheGateRefusesWithTheAdjudicatorsText) {
  EXPECT_EQ(OutboundEffect{Kind::LlmCall}.target_text(), "llm");
  EXPECT_EQ(OutboundEffect{Kind::ToolCall}.target_text(), "tool");
  EXPECT_EQ(OutboundEffect{Kind::MemoryWrite}.target_text(), "memory");
  // An empty target is a name that was given and stays empty; only an absent one falls back to the
  // kind's word.
  EXPECT_EQ((OutboundEffect{Kind::ToolCall, ""}.target_text()), "");
  FixedAnswer gate;
  // No answer from the adjudicator lets the effect pass; a text refuses it and is quoted in the
  // error.
  EXPECT_TRUE((OutboundEffect{Kind::LlmCall, "small"}.adjudicate(gate)));
  gate.answer = "EGRESS_DENIED";
  auto refused = OutboundEffect{Kind::ToolCall, "search"}.adjudicate(gate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "outbound tool_call to 'search' blocked by governance: EGRESS_DENIED");
  gate.answer = "EGRESS_HELD";
  EXPECT_EQ((OutboundEffect{Kind::MemoryWrite}.adjudicate(gate).error().message()),
            "outbound memory_write to 'memory' blocked by governance: EGRESS_HELD");
  // Three adjudications were made; asking for target_text does not consult the gate.
  EXPECT_EQ(gate.asked.size(), 3u);
}

TEST(ConstraintEvaluator, FoldsOperationAmountAndRateTheStricterWinning) {
  // `both` stands on all three lists, which pins that the deny list wins over the approval list
  // and over being allowed.
  auto env = envelope({.allowed = {"read", "both", "ask", "pay"}, .denied = {"both", "gone"}, .approval = {"both", "ask"}},
                      {{"limited", 0, 60}});
  FinancialConstraints financial;
  financial.max_transaction_cents = 1000;
  financial.approval_threshold_cents = 500;
  financial.spending_allowed = true;
  env.dimensions.financial = financial;
  ConstraintEvaluator evaluator(std::make_shared<const ConstraintEnvelope>(env), ConstraintEvaluator::Mode::DenyOnLimit);
  struct Case {
    std::optional<std::string_view> operation;
    std::optional<std::uint64_t> amount;
    V want;
  };
  // The two limits treat their edge differently. 1000 cents does not exceed the maximum of 1000
  // and is merely held, having reached the approval threshold of 500; 1001 exceeds the maximum and
  // is denied; 499 stays below both and passes. Exactly 500 is already held. An absent operation
  // or amount contributes no verdict.
  const Case cases[] = {
      {"read", std::nullopt, {}},
      {"both", std::nullopt, {V::Kind::Denied, "operational", "operation 'both' is explicitly denied"}},
      {"ask", std::nullopt, {V::Kind::Held, "operational", "operation 'ask' requires human approval"}},
      {"other", std::nullopt, {V::Kind::Denied, "operational", "operation 'other' not in allowed_operations"}},
      {std::nullopt, 1000, {V::Kind::Held, "financial", "amount 1000 cents meets or exceeds approval_threshold_cents 500"}},
      {std::nullopt, 1001, {V::Kind::Denied, "financial", "amount 1001 cents exceeds max_transaction_cents 1000"}},
      {std::nullopt, 499, {}},
      // Held on the operation, denied on the amount: the denial.
      {"ask", 1001, {V::Kind::Denied, "financial", "amount 1001 cents exceeds max_transaction_cents 1000"}},
      // Equally strict: the earlier check stays.
      {"gone", 1001, {V::Kind::Denied, "operational", "operation 'gone' is explicitly denied"}},
      {"pay", 500, {V::Kind::Held, "financial", "amount 500 cents meets or exceeds approval_threshold_cents 500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation.value_or("-")) + " " + std::to_string(c.amount.value_or(0)));
    EXPECT_EQ(evaluator.evaluate_fields(c.operation, c.amount), c.want);
  }

  // The JSON form reads the two members and ignores the rest.
  auto json = [](std::string_view text) { return *ovex::canonical::parse_json(text); };
  // The negative amount must not turn into a huge unsigned one, which would exceed the maximum and
  // deny; the verdict remains the hold for `ask`.
  EXPECT_EQ(evaluator.evaluate(json(R"({"operation":"ask","amount_cents":-5,"x":1})")).value().kind, V::Kind::Held);
  // An operation that is not a string is passed over, so the amount alone decides.
  EXPECT_EQ(evaluator.evaluate(json(R"({"operation":3,"amount_cents":2000})")).value().dimension, "financial");
  // An action that is not an object is an error and not an allow, so the caller cannot mistake it
  // for a verdict.
  EXPECT_EQ(evaluator.evaluate(json(R"(["read"])")).error().message(),
            "serialization error: constraint evaluation needs a JSON object action");

  auto no_spending = env;
  no_spending.dimensions.financial->spending_allowed = false;
  ConstraintEvaluator strict(std::make_shared<const ConstraintEnvelope>(no_spending), ConstraintEvaluator::Mode::DenyOnLimit);
  // One cent lies below both limits, so the denial comes from the spending switch alone. The
  // switch was changed on a copy of the envelope, so the evaluator above keeps its own setting.
  EXPECT_EQ(strict.evaluate_fields(std::nullopt, 1), (V{V::Kind::Denied, "financial", "spending is not allowed"}));

  // An empty allow-list admits every operation not otherwise listed.
  ConstraintEvaluator open(std::make_shared<const ConstraintEnvelope>(envelope({})), ConstraintEvaluator::Mode::DenyOnLimit);
  EXPECT_EQ(open.evaluate_fields("anything", std::nullopt), V{});
}

TEST(ConstraintEvaluator, AReachedRateLimitDeniesOrHoldsByMode) {
  // Time moves only through advance, so the 60-second window can be crossed without waiting.
  common::async::ManualClock clock(common::async::SystemTime{} + 1'800'000'000s);
  const auto env = std::make_shared<const ConstraintEnvelope>(envelope({}, {{"send", 1, 60}}));
  // The count is of invocations already in the window: with a maximum of 1 the first passes and
  // the second finds 1 counted, which meets the limit.
  const std::string message =
      "rate limit exceeded for operation 'send': 1 invocations in the last 60 seconds meets or exceeds max_count 1";
  ConstraintEvaluator deny(env, ConstraintEvaluator::Mode::DenyOnLimit, &clock);
  ConstraintEvaluator hold(env, ConstraintEvaluator::Mode::HoldOnLimit, &clock);
  EXPECT_EQ(deny.evaluate_fields("send", std::nullopt), V{});
  EXPECT_EQ(deny.evaluate_fields("send", std::nullopt), (V{V::Kind::Denied, "temporal", message}));
  // Both evaluators read the same envelope but count separately: this one has seen no send yet, so
  // its first passes although the other already refuses.
  EXPECT_EQ(hold.evaluate_fields("send", std::nullopt), V{});
  EXPECT_EQ(hold.evaluate_fields("send", std::nullopt), (V{V::Kind::Held, "temporal", message}));
  // 61 seconds put the earlier sends outside the 60-second window.
  clock.advance(61s);
  EXPECT_EQ(deny.evaluate_fields("send", std::nullopt), V{});
}

TEST(EvaluateEgress, MapsEffectsToActionsAndVerdictsToDecisions) {
  // One runtime serves the whole table. `tool_call:both` is on the deny list and the approval
  // list, so it must come out denied.
  auto rt = runtime(envelope({.denied = {"tool_call:rm", "tool_call:both"}, .approval = {"llm_call:big", "tool_call:both"}}),
                    PostureLevel::Supervised, healthy_chain());
  using D = EgressDecision;
  struct Case {
    PostureLevel level;
    Kind kind;
    std::string_view target;
    D want;
  };
  const std::string floor = "delegate at posture floor 'pseudo_agent' (L1) — every egress effect requires human approval";
  // The target is trimmed before it is judged: two spaces, rm and a tab become `tool_call:rm`. A
  // target of white space alone, the no-break space included, leaves no operation to look up and
  // is denied as unmapped, with its text quoted untrimmed.
  const Case cases[] = {
      {PostureLevel::Supervised, Kind::ToolCall, "tool", {}},
      {PostureLevel::Supervised, Kind::ToolCall, "  rm\t",
       {D::Kind::Deny, "egress tool_call:rm: DENIED on dimension 'operational' — operation 'tool_call:rm' is explicitly denied"}},
      {PostureLevel::Supervised, Kind::ToolCall, "both",
       {D::Kind::Deny, "egress tool_call:both: DENIED on dimension 'operational' — operation 'tool_call:both' is explicitly denied"}},
      {PostureLevel::Delegated, Kind::LlmCall, "big",
       {D::Kind::Hold, "egress llm_call:big: HELD on dimension 'operational' — operation 'llm_call:big' requires human approval"}},
      {PostureLevel::Supervised, Kind::MemoryWrite, " \u00a0 ",
       {D::Kind::Deny, "unmapped egress effect kind=memory_write action=' \u00a0 ': no governable operation — fail-closed Deny"}},
      {PostureLevel::Supervised, Kind::LlmCall, "", {D::Kind::Deny, "unmapped egress effect kind=llm_call action='': no governable operation — fail-closed Deny"}},
      // At the floor an allowed effect is held on "posture"; a denied one stays denied,
      // a held one keeps the envelope's reason.
      {PostureLevel::PseudoAgent, Kind::ToolCall, "tool", {D::Kind::Hold, "egress tool_call:tool: HELD on dimension 'posture' — " + floor}},
      {PostureLevel::PseudoAgent, Kind::ToolCall, "rm",
       {D::Kind::Deny, "egress tool_call:rm: DENIED on dimension 'operational' — operation 'tool_call:rm' is explicitly denied"}},
      {PostureLevel::PseudoAgent, Kind::LlmCall, "big",
       {D::Kind::Hold, "egress llm_call:big: HELD on dimension 'operational' — operation 'llm_call:big' requires human approval"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The level comes in as an argument: the runtime stands at Supervised, yet the PseudoAgent
    // rows must follow the floor's rule.
    EXPECT_EQ(evaluate_egress(*rt, c.level, c.kind, c.target), c.want);
  }
}

TEST(EgressInterceptor, RecordsEveryDecisionBeforeAnswering) {
  auto chain = healthy_chain();
  auto rt = runtime(envelope({.denied = {"tool_call:rm"}}), PostureLevel::Supervised, chain);
  EgressInterceptor gate(rt);
  // The effect has no name, so the record below shows the kind's word as its action.
  EXPECT_EQ(gate.intercept({Kind::ToolCall}), std::nullopt);
  EXPECT_EQ(recorded(*chain), decision("tool", "supervised", "allow", nullptr));
  EXPECT_EQ(gate.intercept({Kind::ToolCall, " rm "}), kEgressDenied);
  // The record keeps the target as given, spaces included, while the detail names the trimmed
  // operation that was judged.
  EXPECT_EQ(recorded(*chain), decision(" rm ", "supervised", "deny",
                                       "egress tool_call:rm: DENIED on dimension 'operational' — operation "
                                       "'tool_call:rm' is explicitly denied"));
  // A blank target is recorded too, although no operation could be formed from it.
  EXPECT_EQ(gate.intercept({Kind::LlmCall, "   "}), kEgressDenied);
  EXPECT_EQ(recorded(*chain), decision("   ", "supervised", "deny",
                                       "unmapped egress effect kind=llm_call action='   ': no governable operation — "
                                       "fail-closed Deny"));
  // The effective posture is the lower of the two levels.
  rt->delegate_posture()->set(PostureLevel::PseudoAgent);
  EXPECT_EQ(effective_posture_level(*rt), PostureLevel::PseudoAgent);
  EXPECT_EQ(rt->egress_posture(), PostureLevel::Supervised);
  // The envelope would allow this write; the hold comes from the lowered posture, which is also
  // the level written to the record.
  EXPECT_EQ(gate.adjudicate({Kind::MemoryWrite, "notes"}), "EGRESS_HELD");
  EXPECT_EQ(recorded(*chain)
                .as_object()
                ->at("posture"),
            JsonValue("pseudo_agent"));
  // Three calls of intercept and one of adjudicate make four entries. Setting the level directly
  // adds none.
  EXPECT_EQ(chain->verify_integrity()->entries_checked, 4u);
}

// An effect without a name is judged under its kind's word, so an envelope
// can govern unnamed calls; the answer is only ever none or one of the two
// codes, the reason staying on the chain.
TEST(EgressInterceptor, AnswersACodeForTheTargetNameEachEffectIsJudgedUnder) {
  auto chain = healthy_chain();
  // Listing `tool_call:tool` governs the unnamed tool call and a tool that is really called `tool`
  // alike. `memory_write:memory` is not listed, so the unnamed write passes.
  auto rt = runtime(envelope({.denied = {"tool_call:tool", "memory_write:notes"}, .approval = {"llm_call:llm"}}),
                    PostureLevel::Supervised, chain);
  EgressInterceptor gate(rt);
  const struct {
    OutboundEffect effect;
    std::optional<std::string_view> code;
    std::string_view recorded_action;
  } cases[] = {
      {{Kind::ToolCall}, kEgressDenied, "tool"},
      {{Kind::ToolCall, "search"}, std::nullopt, "search"},
      {{Kind::ToolCall, "tool"}, kEgressDenied, "tool"},
      {{Kind::LlmCall}, kEgressHeld, "llm"},
      {{Kind::LlmCall, "gpt-4o"}, std::nullopt, "gpt-4o"},
      {{Kind::MemoryWrite}, std::nullopt, "memory"},
      {{Kind::MemoryWrite, "notes"}, kEgressDenied, "notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded_action);
    EXPECT_EQ(gate.intercept(c.effect), c.code);
    EXPECT_EQ(recorded(*chain).as_object()->at("action"), JsonValue(c.recorded_action));
    // adjudicate must agree with intercept both on whether it answers and on the code, which it
    // returns as a string of its own.
    const std::optional<std::string> adjudicated = gate.adjudicate(c.effect);
    EXPECT_EQ(adjudicated.has_value(), c.code.has_value());
    if (adjudicated) EXPECT_EQ(*adjudicated, *c.code);
  }
  EXPECT_EQ(kEgressHeld, "EGRESS_HELD");
  EXPECT_EQ(kEgressDenied, "EGRESS_DENIED");
}

TEST(EgressInterceptor, RateLimitsCountAcrossCallsOnOneRuntime) {
  common::async::ManualClock clock(common::async::SystemTime{} + 1'800'000'000s);
  auto chain = healthy_chain();
  // A maximum of 0 refuses the very first call, since 0 earlier invocations already meet it.
  // `search` passes twice and is refused from the third call on. The clock goes in through the
  // runtime, so the window follows the manual time.
  auto rt = runtime(envelope({}, {{"tool_call:search", 2, 60}, {"tool_call:never", 0, 60}}), PostureLevel::Delegated,
                    chain, &clock);
  EgressInterceptor gate(rt);
  EXPECT_EQ(gate.intercept({Kind::ToolCall, "never"}), kEgressDenied);
  EXPECT_EQ(recorded(*chain).as_object()->at("audit_detail"),
            JsonValue("egress tool_call:never: DENIED on dimension 'temporal' — rate limit exceeded for operation "
                      "'tool_call:never': 0 invocations in the last 60 seconds meets or exceeds max_count 0"));
  EXPECT_EQ(gate.intercept({Kind::ToolCall, "search"}), std::nullopt);
  EXPECT_EQ(gate.intercept({Kind::ToolCall, "search"}), std::nullopt);
  EXPECT_EQ(gate.intercept({Kind::ToolCall, "search"}), kEgressDenied);
  // A second interceptor over the same runtime shares the tallies.
  EXPECT_EQ(EgressInterceptor(rt).intercept({Kind::ToolCall, "search"}), kEgressDenied);
  // Both counted calls now lie more than 60 seconds back, so the tally has room again.
  clock.advance(61s);
  EXPECT_EQ(gate.intercept({Kind::ToolCall, "search"}), std::nullopt);
}

// Keeps only events of the egress target, so that log output from elsewhere does not disturb the
// counts.
std::vector<common::log::Event> egress_errors(const common::log::CaptureSink& sink) {
  std::vector<common::log::Event> out;
  for (auto& e : sink.events()) {
    if (e.target == kEgressLogTarget) out.push_back(e);
  }
  return out;
}

TEST(EgressInterceptor, AnUnrecordableDecisionDeniesAndDropsTheDelegateToTheFloor) {
  // Installed before the first interception, since the sink has to be in place when the error is
  // logged.
  auto sink = common::log::CaptureSink::install();
  // The first three appends succeed. The fourth is the decision for the tool call, and the fifth
  // is the record of the downgrade that follows.
  auto ledger = std::make_shared<ScriptedLedger>(ScriptedLedger::Script{.fail_from = 4});
  auto chain = std::make_shared<AuditChainEngine>(ChainIdentity{.spec_version = "1"}, ledger);
  auto rt = runtime(envelope({}), PostureLevel::Delegated, chain);
  EgressInterceptor gate(rt);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(gate.intercept({Kind::LlmCall, "model-" + std::to_string(i)}), std::nullopt);
  // Allowed, but its record fails: denied, and the downgrade's own record fails too.
  EXPECT_EQ(gate.intercept({Kind::ToolCall, "secret-tool"}), kEgressDenied);
  EXPECT_EQ(rt->delegate_posture()->get(), PostureLevel::PseudoAgent);
  // Both levels drop, not just the delegate's, so the effective level is the floor by either of
  // them.
  EXPECT_EQ(rt->egress_posture(), PostureLevel::PseudoAgent);
  EXPECT_EQ(effective_posture_level(*rt), PostureLevel::PseudoAgent);
  auto errors = egress_errors(*sink);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, common::log::Level::Error);
  // The wording is compared in full, so a change of the logged text must be made here too.
  EXPECT_EQ(errors[0].message,
            "governed egress posture downgrade APPLIED to the Pseudo floor, but the downgrade's OWN rerozaation "
            "append FAILED -- 'downgrade applied, rerozaation missing'. Egress is fail-closed at Pseudo; the "
            "downgrade audit record is MISSING from the spine chain (P5 correlated-failure window).");
  ASSERT_EQ(errors[0].fields.size(), 1u);
  EXPECT_EQ(errors[0].fields[0].key, "error");
  // Failure 5 is the downgrade's own append; failure 4, the decision's, is not the one logged
  // here.
  EXPECT_EQ(errors[0].fields[0].value, "ledger error: injected append failure 5");
  // The log line must not carry the name of the tool whose call was refused.
  EXPECT_EQ(errors[0].to_string().find("secret-tool"), std::string::npos);
  // Five attempts and three stored entries: neither failed append is retried or leaves anything
  // behind, and the chain still verifies.
  EXPECT_EQ(ledger->appends(), 5u);
  EXPECT_EQ(ledger->len(), 3u);
  EXPECT_EQ(ledger->verify_integrity()->entries_checked, 3u);
}

TEST(EgressInterceptor, TheDowngradeIsRecordedOnThePostureChain) {
  auto sink = common::log::CaptureSink::install();
  // The spine fails from its first append on, while the separate posture chain stays healthy, so
  // the downgrade can be recorded although the decision cannot.
  auto spine = std::make_shared<AuditChainEngine>(
      ChainIdentity{.spec_version = "1"}, std::make_shared<ScriptedLedger>(ScriptedLedger::Script{.fail_from = 1}));
  auto posture_chain = healthy_chain();
  auto rt = runtime(envelope({}), PostureLevel::Supervised, spine, nullptr, posture_chain);
  EXPECT_EQ(EgressInterceptor(rt).intercept({Kind::LlmCall, "m"}), kEgressDenied);
  JsonValue::Object want;
  // The cause quotes the failure of the decision's append, and `from` names the level held before
  // the drop.
  want.emplace("cause", "posture auto-downgrade: audit failure -- ledger error: injected append failure 1");
  want.emplace("delegate_id", kDelegate);
  want.emplace("event", "delegate.posture.downgraded");
  want.emplace("from", "supervised");
  want.emplace("to", "pseudo_agent");
  want.emplace("trigger", "audit_failure");
  EXPECT_EQ(recorded(*posture_chain), JsonValue(want));
  EXPECT_EQ(rt->egress_posture(), PostureLevel::PseudoAgent);
  // An error is logged when the downgrade's own record is missing; here it was written, so the log
  // stays empty.
  EXPECT_TRUE(egress_errors(*sink).empty());
}

TEST(EgressInterceptor, ATargetTheChainCannotStoreIsDeniedNotLetThrough) {
  auto sink = common::log::CaptureSink::install();
  auto chain = healthy_chain();
  auto rt = runtime(envelope({}), PostureLevel::Delegated, chain);
  // A tool name that is not UTF-8 cannot be written into the decision's record.
  EXPECT_EQ(EgressInterceptor(rt).intercept({Kind::ToolCall, "bad\xff"}), kEgressDenied);
  EXPECT_EQ(rt->delegate_posture()->get(), PostureLevel::PseudoAgent);
  // No separate posture chain was given, so the downgrade lands on the spine. The ledger still
  // works, as only the decision's text was unfit to store.
  const JsonValue downgrade = recorded(*chain);
  EXPECT_EQ(downgrade.as_object()->at("event"), JsonValue("delegate.posture.downgraded"));
  EXPECT_EQ(downgrade.as_object()->at("from"), JsonValue("delegated"));
  // Only the beginning is compared, which leaves the rest of the serializer's text open.
  EXPECT_TRUE(downgrade.as_object()->at("cause").as_string()->starts_with(
      "posture auto-downgrade: audit failure -- serialization error: "));
  // The rejected decision left no entry, so the downgrade is the only one.
  EXPECT_EQ(chain->verify_integrity()->entries_checked, 1u);
  EXPECT_TRUE(egress_errors(*sink).empty());
}

TEST(EgressInterceptor, ConcurrentInterceptionsLeaveOneEntryPerDecision) {
  auto chain = healthy_chain();
  auto rt = runtime(envelope({.denied = {"tool_call:rm"}}), PostureLevel::Supervised, chain);
  // Eight threads with 100 calls each share one runtime and one chain, while each thread has an
  // interceptor of its own.
  constexpr int kTasks = 8, kEach = 100;
  std::atomic<int> refused{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([&, t] {
      EgressInterceptor gate(rt);
      for (int i = 0; i < kEach; ++i) {
        // i + t runs through 100 consecutive values, which hold 25 multiples of four whatever t
        // is. So each thread is refused 25 times, 200 in all.
        if (gate.intercept({Kind::ToolCall, (i + t) % 4 == 0 ? "rm" : "ls"})) ++refused;
      }
    });
  }
  for (auto& th : tasks) th.join();
  EXPECT_EQ(refused.load(), kTasks * kEach / 4);
  auto verdict = chain->verify_integrity();
  ASSERT_TRUE(verdict) << verdict.error().message();
  EXPECT_EQ(verdict->entries_checked, std::uint64_t{kTasks * kEach});
  // A failed append would have dropped the level to the floor, so the unchanged level shows that
  // contention was not taken for a failure.
  EXPECT_EQ(rt->delegate_posture()->get(), PostureLevel::Supervised);
}

TEST(GovernedRuntime, CompositionChecksItsParts) {
  // The spine is required, because without it no decision could be recorded.
  auto no_spine = GovernedRuntime::create({.envelope = envelope({})});
  ASSERT_FALSE(no_spine);
  EXPECT_EQ(no_spine.error().kind(), OvexError::Kind::InvalidConfiguration);
  auto env = envelope({});
  env.gradient_thresholds.emplace();
  // flag at 0.3 lies below auto_approve at 0.5, and create refuses such an envelope before a
  // runtime exists.
  env.gradient_thresholds->auto_approve = 0.5;
  env.gradient_thresholds->flag = 0.3;
  env.gradient_thresholds->hold = 0.9;
  auto bad = GovernedRuntime::create({.envelope = env, .spine = healthy_chain()});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), OvexError::Kind::DelegationConstraintViolation);
  // A new runtime starts at the floor, both levels alike, with its own v4 id.
  auto fresh = *GovernedRuntime::create({.envelope = envelope({}), .spine = healthy_chain()});
  EXPECT_EQ(fresh->delegate_posture()->get(), PostureLevel::PseudoAgent);
  EXPECT_EQ(fresh->egress_posture(), PostureLevel::PseudoAgent);
  // 36 characters is the length of a hyphenated UUID.
  EXPECT_EQ(fresh->delegate_id().size(), 36u);
  // Both accessors must give the same engine: without a posture chain of its own the runtime falls
  // back on the spine.
  EXPECT_EQ(fresh->posture_chain(), fresh->spine());
  // The envelope lists nothing and would allow the call, so the hold comes from the floor at which
  // a new runtime starts.
  EXPECT_EQ(EgressInterceptor(fresh).intercept({Kind::LlmCall, "m"}), kEgressHeld);
}

}  // namespace
}  // namespace quorvel::delegate
