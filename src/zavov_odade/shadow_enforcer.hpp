// ShadowEnforcer: tries a candidate envelope beside the production one.
// Every action is checked by both strict enforcers; only the production
// verdict is returned, and the pair is kept in a bounded first-in-first-out
// buffer beside two lifetime counters, from which report() tells how often
// the two disagreed and whether the candidate should be promoted, kept or
// reverted.
//
//   auto s = ShadowEnforcer::create(production, candidate, ShadowConfig{}, clock);
//   (*s)->evaluate("deploy", {});          // the production verdict
//   (*s)->report().recommendation;         // Keep until 100 samples
//
// Thread safety: evaluate may run on many threads at once. Each check runs
// under its own enforcer's lock before any lock here; the counters are
// atomic and counted before the buffer's exclusive lock is taken, so a
// report taken meanwhile may count an evaluation whose record is not in
// yet. records() and report() take the shared lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/strict_enforcer.hpp"

namespace quorvel::zavov_odade {

struct ShadowConfig {
  std::uint64_t max_records = 10000;  // buffer capacity, 1 to kMaxShadowRecords
  bool persist_records = true;        // carried only; nothing here consults it
  std::uint64_t min_samples_for_recommend = 100;
  double promote_threshold = 0.05;  // a rate below this suggests Promote
  double revert_threshold = 0.20;   // a rate above this suggests Revert
  friend bool operator==(const ShadowConfig&, const ShadowConfig&) = default;
};

inline constexpr std::uint64_t kMaxShadowRecords = 1000000;

struct ShadowRecord {
  common::time::UtcDateTime timestamp;
  std::string action;
  EnforcementVerdict production_verdict = EnforcementVerdict::AutoApproved;
  EnforcementVerdict candidate_verdict = EnforcementVerdict::AutoApproved;
  bool divergent = false;
  friend bool operator==(const ShadowRecord&, const ShadowRecord&) = default;
};

enum class ShadowRecommendation : std::uint8_t { Promote, Keep, Revert };
// "Promote", "Keep", "Revert": the words of notes and anchors.
std::string_view display_word(ShadowRecommendation r) noexcept;
// "promote", "keep", "revert": the serialised words.
std::string_view serialised_word(ShadowRecommendation r) noexcept;

struct ShadowReport {
  std::uint64_t total_evaluated = 0;  // records in the buffer now
  std::uint64_t divergent_count = 0;
  double divergence_rate = 0.0;
  double false_positive_increase = 0.0;  // of the divergent: candidate less restrictive
  double false_negative_decrease = 0.0;  // of the divergent: candidate more restrictive
  ShadowRecommendation recommendation = ShadowRecommendation::Keep;
  std::optional<std::string> recommendation_note;  // only when suppressed to Keep
  std::uint64_t lifetime_evaluations = 0;
  std::uint64_t lifetime_divergences = 0;
  double lifetime_divergence_rate = 0.0;
};

class ShadowEnforcer {
 public:
  // Checks the configuration in order (ConstraintViolation "max_records
  // must be greater than zero", "max_records (N) exceeds limit (1000000)",
  // "promote_threshold (x) must be between 0.0 and 1.0", the same for
  // revert_threshold, "promote_threshold (x) must be less than
  // revert_threshold (y)"), warns under "zavov_odade::shadow" when
  // min_samples_for_recommend is 0, then builds the production and the
  // candidate enforcer, returning their errors unchanged. The clock must
  // outlive the enforcer.
  static Result<std::shared_ptr<ShadowEnforcer>, TrustDirectoryError> create(
      tamrix::ConstraintEnvelope production, tamrix::ConstraintEnvelope candidate, ShadowConfig config = {},
      common::async::Clock& clock = common::async::system_clock());

  // The production verdict; never fails.
  EnforcementVerdict evaluate(std::string_view action, const EnforcementContext& context);
  // The buffered records, oldest first.
  std::vector<ShadowRecord> records() const;
  ShadowReport report() const;
  // Empties the buffer; the lifetime counters stay.
  void clear_records();

  const ShadowConfig& config() const noexcept { return config_; }

  ShadowEnforcer(std::shared_ptr<StrictEnforcer> production, std::shared_ptr<StrictEnforcer> candidate,
                 ShadowConfig config, common::async::Clock& clock);

 private:
  const std::shared_ptr<StrictEnforcer> production_;
  const std::shared_ptr<StrictEnforcer> candidate_;
  const ShadowConfig config_;
  common::async::Clock* clock_;
  mutable std::shared_mutex mutex_;
  std::deque<ShadowRecord> records_;
  std::atomic<std::uint64_t> lifetime_evaluations_{0};
  std::atomic<std::uint64_t> lifetime_divergences_{0};
};

}  // namespace quorvel::zavov_odade
