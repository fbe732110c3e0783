/*
 * Runs each action through two independent strict enforcers, answers with the first one's verdict
 * and stores the pair for later comparison. create() is the checked way in: the code after it
 * relies on a capacity above zero and on ordered thresholds. evaluate() feeds the lifetime
 * counters and the bounded buffer; report() derives its rates and recommendation from the buffer
 * and reads the counters separately. The buffer is guarded by mutex_, while the configuration is
 * const and needs no lock.
 */
#include "zavov_odade/shadow_enforcer.hpp"

#include <cmath>
#include <mutex>

#include "common/float_text.hpp"
#include "common/log.hpp"

namespace quorvel::zavov_odade {
namespace {

TrustDirectoryError violation(std::string text) {
  return TrustDirectoryError(TrustDirectoryError::ConstraintViolation{std::move(text)});
}

bool unit_interval(double x) { return x >= 0.0 && x <= 1.0; }  // false for NaN

// An empty whole gives 0.0 instead of the NaN of 0/0, so a report on an empty buffer still holds
// plain numbers.
double ratio(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

std::string_view display_word(ShadowRecommendation r) noexcept {
  switch (r) {
    case ShadowRecommendation::Promote: return "Promote";
    case ShadowRecommendation::Keep: return "Keep";
    case ShadowRecommendation::Revert: return "Revert";
  }
  // Reached only by a value outside the enumerators, which reads as the neutral word.
  return "Keep";
}

std::string_view serialised_word(ShadowRecommendation r) noexcept {
  switch (r) {
    case ShadowRecommendation::Promote: return "promote";
    case ShadowRecommendation::Keep: return "keep";
    case ShadowRecommendation::Revert: return "revert";
  }
  return "keep";
}

// Takes the configuration as given, since the range checks are in create(). It has to be public
// for std::make_shared to call it.
ShadowEnforcer::ShadowEnforcer(std::shared_ptr<StrictEnforcer> production, std::shared_ptr<StrictEnforcer> candidate,
                               ShadowConfig config, common::async::Clock& clock)
    : production_(std::move(production)), candidate_(std::move(candidate)), config_(config), clock_(&clock) {}

Result<std::shared_ptr<ShadowEnforcer>, TrustDirectoryError> ShadowEnforcer::create(
    tamrix::ConstraintEnvelope production, tamrix::ConstraintEnvelope candidate, ShadowConfig config,
    common::async::Clock& clock) {
  using common::shortest_float;
  // With a capacity of 0, evaluate() would call pop_front on an empty deque, which is undefined
  // behaviour.
  if (config.max_records == 0) return Err(violation("max_records must be greater than zero"));
  if (config.max_records > kMaxShadowRecords) {
    return Err(violation("max_records (" + std::to_string(config.max_records) + ") exceeds limit (" +
                         std::to_string(kMaxShadowRecords) + ")"));
  }
  if (!unit_interval(config.promote_threshold)) {
    return Err(violation("promote_threshold (" + shortest_float(config.promote_threshold) +
                         ") must be between 0.0 and 1.0"));
  }
  if (!unit_interval(config.revert_threshold)) {
    return Err(violation("revert_threshold (" + shortest_float(config.revert_threshold) +
                         ") must be between 0.0 and 1.0"));
  }
  // Equal thresholds are refused too: they would shrink the Keep band to a single rate.
  if (config.promote_threshold >= config.revert_threshold) {
    return Err(violation("promote_threshold (" + shortest_float(config.promote_threshold) +
                         ") must be less than revert_threshold (" + shortest_float(config.revert_threshold) + ")"));
  }
  // Allowed, and in report() the same as 1, because an empty buffer never gets as far as the
  // sample test.
  if (config.min_samples_for_recommend == 0) {
    common::log::warn("zavov_odade::shadow",
                      "min_samples_for_recommend is 0: recommendations will be made from the first evaluation");
  }
  // Each enforcer keeps its own session, so cost, cooldowns and session age build up separately.
  // The two can therefore disagree because of earlier actions as well as the one at hand.
  auto prod = StrictEnforcer::create(std::move(production), clock);
  if (!prod) return Err(std::move(prod).error());
  auto cand = StrictEnforcer::create(std::move(candidate), clock);
  if (!cand) return Err(std::move(cand).error());
  return std::make_shared<ShadowEnforcer>(std::move(prod).value(), std::move(cand).value(), config, clock);
}

EnforcementVerdict ShadowEnforcer::evaluate(std::string_view action, const EnforcementContext& context) {
  const EnforcementVerdict p = production_->check(action, context);
  const EnforcementVerdict c = candidate_->check(action, context);
  // Compares verdicts only; two refusals of the same kind for different reasons count as
  // agreement.
  const bool divergent = p != c;
  // Relaxed order is enough because the counters are plain tallies and no other data is published
  // through them.
  lifetime_evaluations_.fetch_add(1, std::memory_order_relaxed);
  if (divergent) lifetime_divergences_.fetch_add(1, std::memory_order_relaxed);
  try {
    // Built before the lock is taken, which keeps the clock call and the string copy out of the
    // exclusive section. Concurrent records can thus enter the buffer slightly out of timestamp
    // order.
    ShadowRecord record{common::time::UtcDateTime::from_system(clock_->system_now()), std::string(action), p, c,
                        divergent};
    std::unique_lock lock(mutex_);
    // Evicting before appending keeps the size within max_records: with a capacity of 3, A B C
    // followed by D becomes B C D.
    if (records_.size() >= config_.max_records) records_.pop_front();
    records_.push_back(std::move(record));
  } catch (...) {
    // Out of memory for the record: the verdict still stands and the
    // counters already hold the evaluation.
  }
  return p;
}

std::vector<ShadowRecord> ShadowEnforcer::records() const {
  std::shared_lock lock(mutex_);
  return {records_.begin(), records_.end()};
}

ShadowReport ShadowEnforcer::report() const {
  ShadowReport r;
  {
    // The lock covers only the pass over the records; what follows works on local values, the
    // const configuration and the atomics.
    std::shared_lock lock(mutex_);
    r.total_evaluated = records_.size();
    std::uint64_t looser = 0, stricter = 0;
    for (const ShadowRecord& rec : records_) {
      if (!rec.divergent) continue;
      ++r.divergent_count;
      // Relies on the verdict enumerators being ordered from least to most restrictive; reordering
      // them would swap the two shares below.
      if (rec.candidate_verdict < rec.production_verdict) ++looser;
      if (rec.candidate_verdict > rec.production_verdict) ++stricter;
    }
    // Shares of the divergent records, not of all: 1 looser and 3 stricter among 100 records give
    // 0.25 and 0.75.
    r.false_positive_increase = ratio(looser, r.divergent_count);
    r.false_negative_decrease = ratio(stricter, r.divergent_count);
  }
  if (r.total_evaluated > 0) {
    r.divergence_rate = ratio(r.divergent_count, r.total_evaluated);
    const double rate = r.divergence_rate;
    // Both thresholds belong to Keep. With 0.05 and 0.20 over 100 records, 4 divergent give
    // Promote, 5 and 20 give Keep, and 21 give Revert.
    const ShadowRecommendation raw = rate < config_.promote_threshold  ? ShadowRecommendation::Promote
                                     : rate <= config_.revert_threshold ? ShadowRecommendation::Keep
                                                                        : ShadowRecommendation::Revert;
    // Counts buffered records, not lifetime evaluations, so clear_records() starts the wait again.
    if (r.total_evaluated < config_.min_samples_for_recommend) {
      if (raw != ShadowRecommendation::Keep) {
        // With 3 divergent out of 10 and the default limits: "Raw rate (30.0%) would suggest
        // Revert, but suppressed to Keep (need 100 samples, have 10)".
        r.recommendation_note = "Raw rate (" + common::fixed_float(rate * 100.0, 1) + "%) would suggest " +
                                std::string(display_word(raw)) + ", but suppressed to Keep (need " +
                                std::to_string(config_.min_samples_for_recommend) + " samples, have " +
                                std::to_string(r.total_evaluated) + ")";
      }
    } else {
      r.recommendation = raw;
    }
  }
  // These survive eviction and clear_records(), so they can be far larger than the buffer's totals
  // above.
  r.lifetime_evaluations = lifetime_evaluations_.load(std::memory_order_relaxed);
  r.lifetime_divergences = lifetime_divergences_.load(std::memory_order_relaxed);
  r.lifetime_divergence_rate = ratio(r.lifetime_divergences, r.lifetime_evaluations);
  return r;
}

void ShadowEnforcer::clear_records() {
  std::unique_lock lock(mutex_);
  // Swapping with a temporary releases the old storage at the end of the statement, which clear()
  // need not do.
  std::deque<ShadowRecord>().swap(records_);
}

}  // namespace quorvel::zavov_odade
