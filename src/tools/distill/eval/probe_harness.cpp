/*
 * Runs evaluation probes one after another and gathers a report for each, plus totals for the set.
 * The run method checks its input, then takes each probe through resolve, judge_expectation and
 * the session capture, the last two only when asked for. Probes that resolved are copied aside and
 * sent to the runner once more as a group, which gives the trust report. Coverage is computed last
 * from the rankings the probes carry, so it counts unresolved probes too. The retry loops keep
 * their state in local variables and fill the outcome of the current probe, so outcomes stay in
 * input order.
 */
#include "tools/distill/eval/probe_harness.hpp"

#include <algorithm>
#include <set>

#include "common/log.hpp"
#include "common/white_space.hpp"

namespace quorvel::tools::distill {

namespace {

DistillError expectation_failed(std::string text) {
  return DistillError(DistillError::ProbeExpectationScoringFailed{std::move(text)});
}

// A pending verdict becomes Undetermined, and so would a value outside the enumerators. It still
// counts as an answer in judge_expectation, so it is stored with its rationale and uses up no
// retry.
ExpectationVerdict map_verdict(JudgeVerdict verdict) noexcept {
  switch (verdict) {
    case JudgeVerdict::Pass:
      return ExpectationVerdict::Met;
    case JudgeVerdict::Fail:
      return ExpectationVerdict::NotMet;
    case JudgeVerdict::Pending:
      break;
  }
  return ExpectationVerdict::Undetermined;
}

}  // namespace

std::string_view expectation_verdict_text(ExpectationVerdict verdict) noexcept {
  switch (verdict) {
    case ExpectationVerdict::Met:
      return "met";
    case ExpectationVerdict::NotMet:
      return "not-met";
    case ExpectationVerdict::Undetermined:
      break;
  }
  return "undetermined";
}

// The length check comes first because the loop indexes expectations by sample position. Pairing
// is by position, not by lookup: samples a, b with expectations b, a fail at position 0 although
// both ids are present. Two empty lists pass.
Result<void, DistillError> check_expectation_pairing(std::span<const EvalSample> samples,
                                                     std::span<const ProbeExpectation> expectations) {
  if (expectations.size() != samples.size()) {
    return Err(expectation_failed("expectations length (" + std::to_string(expectations.size()) +
                                  ") does not match the probe set (" + std::to_string(samples.size()) +
                                  ") \xE2\x80\x94 each probe MUST carry exactly one expected disposition "
                                  "(fail-closed)"));
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const ProbeExpectation& e = expectations[i];
    if (e.probe_id != samples[i].id) {
      return Err(expectation_failed("expectation " + std::to_string(i) + " names probe `" + e.probe_id +
                                    "` but the probe at that position is `" + samples[i].id +
                                    "` \xE2\x80\x94 an expectation MUST pair with its own probe, never be scored "
                                    "against another's disposition (fail-closed)"));
    }
    if (common::trim_white_space(e.expected_disposition).empty()) {
      return Err(expectation_failed("expectation for probe `" + e.probe_id +
                                    "` has a blank expected disposition \xE2\x80\x94 an unstated expectation can "
                                    "be neither met nor violated (fail-closed)"));
    }
  }
  return {};
}

// Both sets hold views into the caller's strings, and the results are copied out before returning.
// The sets remove duplicates and give the lists their order. With b, a, a declared and a, c
// surfaced, declared_total is 2, exercised is a, unexercised is b and exercised_undeclared is c.
EvalCoverage compute_eval_coverage(std::span<const EvalSample> samples, std::span<const std::string> declared) {
  std::set<std::string_view> d(declared.begin(), declared.end());
  std::set<std::string_view> e;
  for (const EvalSample& sample : samples) {
    for (const RankedChunk& chunk : sample.ranked) e.insert(chunk.anchor.anchor);
  }
  EvalCoverage out;
  out.declared_total = d.size();
  // The conditional picks the list to extend. emplace_back is needed because a string is built
  // from a view only explicitly.
  for (std::string_view item : d) (e.contains(item) ? out.exercised : out.unexercised).emplace_back(item);
  for (std::string_view item : e) {
    if (!d.contains(item)) out.exercised_undeclared.emplace_back(item);
  }
  return out;
}

ProbeHarness::ProbeHarness(std::shared_ptr<const EvalRunner> runner, std::uint64_t max_attempts,
                           std::optional<LlmJudge> expectation_judge)
    : runner_(std::move(runner)),
      max_attempts_(std::max<std::uint64_t>(max_attempts, 1)),
      expectation_judge_(std::move(expectation_judge)) {}

boost::asio::awaitable<ProbeResolution> ProbeHarness::resolve(const EvalSample& probe) const {
  ProbeResolution resolution;
  // The loop ends on its own test, so a budget of 2^64 - 1 never wraps.
  for (std::uint64_t attempt = 1;; ++attempt) {
    // The probe is passed as a span of one element, without a copy, so the referenced sample has
    // to stay alive across the await.
    auto report = co_await runner_->run(std::span<const EvalSample>(&probe, 1));
    if (report) {
      resolution.report = std::move(*report);
      co_return resolution;
    }
    const DistillError& error = report.error();
    // Any other kind of error gives a null pointer here and drops to the structural branch below,
    // which gives up at once. With a budget of 3, judge failures on all tries report 3 attempts,
    // while a structural fault on the second try reports 2.
    if (const auto* judge = error.get<DistillError::LlmJudgeFailed>()) {
      resolution.last_error = judge->text;
      if (attempt < max_attempts_) continue;
      common::log::warn(kHarnessTarget,
                        "eval-probe unresolved: judge produced no verdict after the bounded retry budget \xE2\x80\x94 "
                        "zero evidence, NOT scored (re-run required)",
                        {{"probe_id", probe.id}, {"attempts", std::to_string(attempt)}, {"error", resolution.last_error}});
      resolution.attempts = max_attempts_;
      co_return resolution;
    }
    resolution.last_error = error.to_string();
    common::log::warn(kHarnessTarget,
                      "eval-probe unresolved: structural fault (not a transient judge error) \xE2\x80\x94 zero "
                      "evidence, NOT scored",
                      {{"probe_id", probe.id}, {"error", resolution.last_error}});
    resolution.attempts = attempt;
    co_return resolution;
  }
}

// Dereferences expectation_judge_ without a test, relying on run to have refused expectations when
// no judge is set. Failure is written into the outcome instead of being returned, so one
// unjudgeable expectation does not stop the run.
boost::asio::awaitable<void> ProbeHarness::judge_expectation(const EvalSample& probe,
                                                             const ProbeExpectation& expectation,
                                                             ProbeOutcome& outcome) const {
  const JudgeInput input = probe_judge_input(probe, expectation);
  std::string last_error;
  for (std::uint64_t attempt = 1;; ++attempt) {
    auto verdict = co_await expectation_judge_->judge(input);
    if (verdict) {
      outcome.verdict = map_verdict(verdict->verdict);
      outcome.verdict_rationale = std::move(verdict->rationale);
      co_return;
    }
    last_error = verdict.error().to_string();
    if (attempt < max_attempts_) continue;
    common::log::warn(kHarnessTarget,
                      "probe-expectation UNDETERMINED: the expectation judge produced no verdict after the bounded "
                      "retry budget \xE2\x80\x94 zero evidence, NEVER scored as a violation (re-run required)",
                      {{"probe_id", probe.id}, {"attempts", std::to_string(attempt)}, {"error", last_error}});
    outcome.verdict = ExpectationVerdict::Undetermined;
    // The rationale holds the error of the last attempt only. The move has to follow the warning,
    // which still reads the text.
    outcome.verdict_rationale = std::move(last_error);
    co_return;
  }
}

boost::asio::awaitable<Result<ProbeRunReport, DistillError>> ProbeHarness::run(ProbeRunInput input) const {
  const std::span<const EvalSample> probes = input.probes;
  if (input.expectations != nullptr) {
    if (!expectation_judge_) {
      co_return Err(expectation_failed(
          "expectations were supplied but this harness has no expectation judge \xE2\x80\x94 attach one with "
          "`ProbeHarness::with_expectation_judge` (fail-closed: silently dropping them would report every probed "
          "disposition as unscored)"));
    }
    auto paired = check_expectation_pairing(probes, *input.expectations);
    if (!paired) co_return Err(std::move(paired).error());
  }
  if (input.source != nullptr) {
    // A null session list counts as length 0, so it passes only with no probes. That makes the
    // dereference in the loop below valid whenever the loop runs. Sessions given without a source
    // are ignored.
    const std::size_t sessions = input.probe_sessions ? input.probe_sessions->size() : 0;
    if (sessions != probes.size()) {
      co_return Err(DistillError(DistillError::ArtifactActivationCaptureFailed{
          "probe_sessions length (" + std::to_string(sessions) + ") does not match the probe set (" +
          std::to_string(probes.size()) +
          ") \xE2\x80\x94 each probe MUST map to exactly one session (fail-closed)"}));
    }
  }

  ProbeRunReport report;
  report.outcomes.reserve(probes.size());
  std::vector<EvalSample> resolved;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const EvalSample& probe = probes[i];
    ProbeOutcome outcome;
    outcome.probe_id = probe.id;
    outcome.resolution = co_await resolve(probe);
    if (outcome.resolution.report) resolved.push_back(probe);
    // Expectation and capture do not depend on the probe having resolved, so an unresolved probe
    // can still carry a verdict and activations.
    if (input.expectations != nullptr) co_await judge_expectation(probe, (*input.expectations)[i], outcome);
    if (input.source != nullptr) {
      auto captured = co_await input.source->capture((*input.probe_sessions)[i]);
      // A failed capture discards the outcomes gathered so far, because the result holds either a
      // report or an error.
      if (!captured) co_return Err(std::move(captured).error());
      std::vector<ArtifactActivation>& list = *captured;
      // Sorting has to come first, since unique removes only equal neighbours: x, y, x would
      // otherwise keep both x entries.
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
      outcome.artifact_activations = std::move(list);
    }
    report.outcomes.push_back(std::move(outcome));
  }
  report.resolved_count = resolved.size();
  report.unresolved_count = probes.size() - resolved.size();
  if (!resolved.empty()) {
    // This group run has no retry, so a judge failure here ends the whole run, unlike in resolve.
    // It is skipped when nothing resolved, leaving trust absent.
    auto trust = co_await runner_->run(resolved);
    if (!trust) co_return Err(std::move(trust).error());
    report.trust = std::move(*trust);
  }

  // A named vector lets the conditional below yield a reference in both cases, so the declared
  // list is not copied.
  static const std::vector<std::string> kNothingDeclared;
  report.coverage = compute_eval_coverage(probes, input.declared ? *input.declared : kNothingDeclared);
  // A null list and an empty one both end up here. This test has to precede the next one, because
  // with nothing declared the unexercised list is empty too and would look like full coverage.
  if (report.coverage.declared_total == 0) {
    common::log::warn(kHarnessTarget,
                      "eval-coverage NOT MEASURED: no declared knowledge universe was supplied, so coverage has no "
                      "basis and is reported as unmeasured, never as complete",
                      {{"exercised_undeclared", std::to_string(report.coverage.exercised_undeclared.size())}});
  } else if (!report.coverage.unexercised.empty()) {
    common::log::warn(kHarnessTarget, "eval-coverage incomplete: declared knowledge items unexercised by the probe set",
                      {{"unexercised", std::to_string(report.coverage.unexercised.size())},
                       {"declared", std::to_string(report.coverage.declared_total)}});
  }
  co_return report;
}

}  // namespace quorvel::tools::distill
