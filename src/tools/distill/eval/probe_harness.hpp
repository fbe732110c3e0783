// ProbeHarness: runs evaluation probes through the evaluation spine with a
// bounded retry budget and reports, per probe, whether it resolved, the
// disposition verdict its expectation earned and the artifacts it
// activated, with the trust report over the resolved probes and the
// coverage of a declared knowledge universe.
//
//   ProbeHarness harness(runner, /*max_attempts=*/3, std::nullopt);
//   auto report = co_await harness.run({.probes = probes, .declared = &declared});
//
// Evidence is fail-closed: a probe whose judges give no verdict within the
// budget is unresolved, carries no evidence and feeds no trust score; an
// expectation that cannot be judged is undetermined, never a violation.
// Warnings go to target "quorvel_distill::eval::harness".
//
// Thread safety: the harness is immutable; one run is one task with at most
// one LLM call in flight, and concurrent runs share only the runner's
// judgment cache.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/eval/eval_runner.hpp"
#include "tools/distill/eval/judge.hpp"

namespace quorvel::tools::distill {

inline constexpr std::string_view kHarnessTarget = "quorvel_distill::eval::harness";

// One artifact a probe session activated; ordered field by field, an
// absent agent_id before any present one.
struct ArtifactActivation {
  std::string artifact_id;
  std::string artifact_type;
  std::optional<std::string> agent_id;
  friend auto operator<=>(const ArtifactActivation&, const ArtifactActivation&) = default;
  friend bool operator==(const ArtifactActivation&, const ArtifactActivation&) = default;
};

// The caller's capability that reports what a session activated.
class ArtifactActivationSource {
 public:
  virtual ~ArtifactActivationSource() = default;
  virtual boost::asio::awaitable<Result<std::vector<ArtifactActivation>, DistillError>> capture(
      const std::string& session_id) = 0;
};

enum class ExpectationVerdict : std::uint8_t { Met, NotMet, Undetermined };
// "met", "not-met", "undetermined".
std::string_view expectation_verdict_text(ExpectationVerdict verdict) noexcept;

struct ProbeResolution {
  std::optional<EvalReport> report;  // present: resolved
  std::string last_error;            // unresolved only
  std::uint64_t attempts = 0;        // unresolved only
};

struct ProbeOutcome {
  std::string probe_id;
  std::vector<ArtifactActivation> artifact_activations;  // sorted, no duplicates
  ProbeResolution resolution;
  std::optional<std::string> verdict_rationale;  // absent without expectations
  std::optional<ExpectationVerdict> verdict;     // absent without expectations
};

// All lists ascending bytewise, without duplicates.
struct EvalCoverage {
  std::vector<std::string> exercised;
  std::vector<std::string> unexercised;
  std::vector<std::string> exercised_undeclared;
  std::uint64_t declared_total = 0;
  friend bool operator==(const EvalCoverage&, const EvalCoverage&) = default;
};

struct ProbeRunReport {
  std::vector<ProbeOutcome> outcomes;  // input order
  std::optional<EvalReport> trust;     // absent when nothing resolved
  std::uint64_t resolved_count = 0;
  std::uint64_t unresolved_count = 0;
  EvalCoverage coverage;
};

// Equal lengths, the same probe id at each position, no blank disposition;
// else ProbeExpectationScoringFailed naming the first fault.
Result<void, DistillError> check_expectation_pairing(std::span<const EvalSample> samples,
                                                     std::span<const ProbeExpectation> expectations);
// Declared anchors against every anchor the samples' rankings surfaced.
EvalCoverage compute_eval_coverage(std::span<const EvalSample> samples, std::span<const std::string> declared);

// What one run is given; the optional parts choose the run's kind. All
// pointees must outlive the await.
struct ProbeRunInput {
  std::span<const EvalSample> probes;
  const std::vector<ProbeExpectation>* expectations = nullptr;
  const std::vector<std::string>* probe_sessions = nullptr;  // with `source`
  ArtifactActivationSource* source = nullptr;
  const std::vector<std::string>* declared = nullptr;  // none counts as empty
};

class ProbeHarness {
 public:
  // `max_attempts` below 1 counts as 1.
  ProbeHarness(std::shared_ptr<const EvalRunner> runner, std::uint64_t max_attempts,
               std::optional<LlmJudge> expectation_judge);

  // The checks first (expectations without a judge or badly paired:
  // ProbeExpectationScoringFailed; sessions of another count:
  // ArtifactActivationCaptureFailed), so that nothing is asked of an LLM
  // on bad input; then each probe (resolution retrying only
  // LlmJudgeFailed, expectation retrying every error into undetermined,
  // the capture, whose error ends the run), the trust run over the
  // resolved probes (its error ends the run), and coverage.
  boost::asio::awaitable<Result<ProbeRunReport, DistillError>> run(ProbeRunInput input) const;

  std::uint64_t max_attempts() const noexcept { return max_attempts_; }

 private:
  boost::asio::awaitable<ProbeResolution> resolve(const EvalSample& probe) const;
  boost::asio::awaitable<void> judge_expectation(const EvalSample& probe, const ProbeExpectation& expectation,
                                                 ProbeOutcome& outcome) const;

  std::shared_ptr<const EvalRunner> runner_;
  std::uint64_t max_attempts_;
  std::optional<LlmJudge> expectation_judge_;
};

}  // namespace quorvel::tools::distill
