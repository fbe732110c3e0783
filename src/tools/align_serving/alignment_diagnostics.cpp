/*
 * Records one alignment run as a bounded window of training steps plus growing lists of pair
 * readings and findings, and sends a trace event for what it records. Recording methods change
 * state_ under mutex_ and emit after releasing it; the report and JSON views copy state under the
 * same lock and build their text outside it. record_complete or record_error closes the run for
 * good: later steps, readings and scans are refused, while the views keep working. A scan for
 * reward hacking therefore has to run before the run is closed.
 */
#include "tools/align_serving/alignment_diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::tools::align_serving {

using tamrix::TraceEventStatus;
using tamrix::TraceEventType;

namespace {

constexpr std::string_view kTarget = "quorvel_align_serving::diagnostics";
constexpr std::size_t kMaxErrorChars = 256;

// A count as a JSON integer; the codec's integers are signed 64-bit, so a
// step past that range travels as the nearest float.
core::Value count_value(std::uint64_t n) {
  // The largest count kept as an integer is 2^63 - 1; 2^63 itself already takes the float path,
  // where neighbouring counts can become the same number.
  if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return core::Value(static_cast<std::int64_t>(n));
  }
  return core::Value(static_cast<double>(n));
}

// Both record_start and canonical_run_start_payload build their payload here, so a changed key
// alters the live event and the canonical text together.
core::Value run_start_payload(std::string_view adapter_name, std::string_view base_model, std::string_view method) {
  return core::Value(core::ValueMap{{"adapter_name", core::Value(adapter_name)},
                                    {"alignment_phase", core::Value("start")},
                                    {"base_model", core::Value(base_model)},
                                    {"method", core::Value(method)}});
}

// Shared by record_training_step and canonical_training_step_payload, which keeps the two in the
// same shape.
core::Value training_step_payload(std::uint64_t step, double reward, double kl, double loss) {
  return core::Value(core::ValueMap{{"alignment_phase", core::Value("step")},
                                    {"kl", core::Value(kl)},
                                    {"loss", core::Value(loss)},
                                    {"reward", core::Value(reward)},
                                    {"step", count_value(step)}});
}

// The leading bytes of `text` that hold its first `limit` characters.
std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In UTF-8 a continuation byte has the form 10xxxxxx, so any other byte starts a character.
    // With limit 1 and the bytes C3 A9 61, C3 is counted, A9 is passed over, and 61 starts a
    // second character, so the first two bytes are returned. Cutting only at a start byte never
    // splits a character of valid text.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == limit) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

// Sums in order from negative zero; NaN when no value is finite.
template <class Range, class Field>
double finite_mean(const Range& items, std::size_t from, std::size_t to, Field field) {
  // Negative zero is the true neutral element of floating-point addition: a sum of nothing but
  // -0.0 stays -0.0, where a start of 0.0 would turn it into 0.0.
  double sum = -0.0;
  std::size_t count = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double v = field(items[i]);
    if (std::isfinite(v)) {
      sum += v;
      ++count;
    }
  }
  // The divisor counts finite values only, so 1, NaN and 3 average to 2. The NaN for an empty
  // count is what training_summary tests for before it compares losses.
  return count == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(count);
}

std::string f3(double v) { return common::fixed_float(v, 3); }

// Judges the worst finite values over all readings, not an average. KL is tested before the
// margin, so a run with KL 1.2 and margin 0.01 is reported as Critical for its KL and the margin
// is not mentioned.
AlignmentSummary pair_summary(const std::vector<PairReading>& readings) {
  if (readings.empty()) {
    return {SummarySeverity::Unknown, "No pair evaluations recorded — call record_pair_evaluation()."};
  }
  // The infinite starting values give way to the first finite reading; if none is finite they
  // remain, and the code below turns them into 0 for printing.
  double max_kl = -std::numeric_limits<double>::infinity();
  double min_margin = std::numeric_limits<double>::infinity();
  for (const PairReading& r : readings) {
    if (std::isfinite(r.kl_divergence)) max_kl = std::max(max_kl, r.kl_divergence);
    if (std::isfinite(r.reward_margin)) min_margin = std::min(min_margin, r.reward_margin);
  }
  // Covers both a maximum that is slightly negative and the case where no KL was finite and the
  // start of minus infinity is still there.
  if (max_kl < 0.0) max_kl = 0.0;
  if (max_kl > 1.0) {
    return {SummarySeverity::Critical, "KL=" + f3(max_kl) +
                                           " > 1.0 — tuned model drifted far from base. Reduce LR, add "
                                           "KL-regularization, or shorten the training run."};
  }
  if (std::isfinite(min_margin) && min_margin < 0.05) {
    return {SummarySeverity::Warning, "Reward margin=" + f3(min_margin) +
                                          " < 0.05 — preference signal is too weak. Check reward-model "
                                          "calibration or increase preference-data quality."};
  }
  // When no margin was finite, min_margin is still plus infinity and is printed as 0.000.
  return {SummarySeverity::Healthy, std::to_string(readings.size()) + " pair reading(s): max KL=" + f3(max_kl) +
                                        ", min margin=" + f3(std::isfinite(min_margin) ? min_margin : 0.0) + "."};
}

// Works on the steps it is handed, which report takes from the window, so evicted steps count
// neither in the means nor in the number shown. The trend compares the mean loss of the first
// fifth with that of the last fifth.
AlignmentSummary training_summary(const std::vector<TrainingStep>& steps) {
  const std::size_t n = steps.size();
  if (n == 0) return {SummarySeverity::Unknown, "No training steps tracked — call record_training_step()."};
  const double mean_reward = finite_mean(steps, 0, n, [](const TrainingStep& s) { return s.reward; });
  const double mean_kl = finite_mean(steps, 0, n, [](const TrainingStep& s) { return s.kl; });
  // This text serves as the answer for short runs and also as the fallback when the losses cannot
  // be compared.
  AlignmentSummary brief{SummarySeverity::Healthy, std::to_string(n) + " steps, mean reward=" + f3(mean_reward) +
                                                       ", mean KL=" + f3(mean_kl) + "."};
  if (n < 10) return brief;
  // At least 10 steps are present here, so w is 2 or more and the two slices never overlap. With
  // 12 steps w is 2: early covers indexes 0 and 1, late covers 10 and 11.
  const std::size_t w = n / 5;
  const auto loss = [](const TrainingStep& s) { return s.loss; };
  const double early = finite_mean(steps, 0, w, loss);
  const double late = finite_mean(steps, n - w, n, loss);
  // The ratio tests make sense only for a positive early loss. With early at -1.0, 1.1 * early is
  // -1.1, and an unchanged late loss of -1.0 would look like a rise. A slice without finite losses
  // arrives as NaN and also ends here.
  if (!std::isfinite(early) || !(early > 0.0) || !std::isfinite(late)) return brief;
  const std::string figures = "early=" + f3(early) + ", late=" + f3(late);
  // With early at 2.0, a late loss above 2.2 warns, one below 1.9 counts as converging, and values
  // between them are a plateau. The band keeps small fluctuations from being called a trend.
  if (late > 1.1 * early) return {SummarySeverity::Warning, "Loss trending up: " + figures + ". Training may be diverging."};
  if (late < 0.95 * early) return {SummarySeverity::Healthy, "Loss trending down: " + figures + ". Training is converging."};
  return {SummarySeverity::Healthy, "Loss plateau: " + figures + "."};
}

AlignmentSummary hacking_summary(const std::vector<RewardHackingFinding>& findings, std::size_t steps) {
  if (!findings.empty()) {
    const RewardHackingFinding& first = findings.front();
    return {SummarySeverity::Warning, std::to_string(findings.size()) + " suspected step(s). Worst: step " +
                                          std::to_string(first.step) + ", z=" +
                                          common::fixed_float(first.reward_zscore, 2) + ", kl=" + f3(first.kl_value) +
                                          ". Fix: reduce KL budget, strengthen reward model, or shorten training."};
  }
  if (steps > 0) {
    return {SummarySeverity::Healthy,
            "No reward-hacking signatures detected (threshold scan over " + std::to_string(steps) + " steps)."};
  }
  return {SummarySeverity::Unknown,
          "No training history to scan — call record_training_step() followed by detect_reward_hacking()."};
}

// Writers of the views: members in the order given, floats shortest or null.
void key(std::string& out, std::string_view k, bool first = false) {
  if (!first) out += ',';
  // The key is written without escaping, so it must hold no quotes, backslashes or control
  // characters; report_json passes fixed names that meet this.
  out += '"';
  out += k;
  out += "\":";
}

void write_count(std::string& out, std::uint64_t n) { out += std::to_string(n); }

void write_summary(std::string& out, const AlignmentSummary& s) {
  out += "{\"severity\":";
  core::json::write_string(out, summary_severity_wire(s.severity));
  out += ",\"message\":";
  // The message goes through the JSON string writer, unlike the keys, because it is free text.
  core::json::write_string(out, s.message);
  out += '}';
}

}  // namespace

AlignmentDiagnosticsError AlignmentDiagnosticsError::policy_length_mismatch(std::size_t base, std::size_t tuned) {
  return {Kind::PolicyLengthMismatch, "(base=" + std::to_string(base) + ", tuned=" + std::to_string(tuned)};
}

AlignmentDiagnosticsError AlignmentDiagnosticsError::non_positive_threshold(double threshold) {
  return {Kind::NonPositiveThreshold, common::shortest_float(threshold)};
}

std::string_view summary_severity_wire(SummarySeverity severity) noexcept {
  // The enumerator's value is the index, so the names must stay in the order of SummarySeverity. A
  // value beyond the table yields an empty view.
  static constexpr std::string_view kNames[] = {"healthy", "warning", "critical", "unknown"};
  const auto i = static_cast<std::size_t>(severity);
  return i < std::size(kNames) ? kNames[i] : std::string_view{};
}

Result<std::shared_ptr<AlignmentDiagnostics>, AlignmentDiagnosticsError> AlignmentDiagnostics::create(
    AlignmentDiagnosticsConfig config) {
  // The first failing check decides the error: an empty adapter name together with a window of 0
  // reports the name.
  if (config.adapter_name.empty()) return Err(AlignmentDiagnosticsError::empty_adapter_name());
  // A window of 0 could not be honoured: record_training_step pushes after evicting, so one step
  // would still be held.
  if (config.window == 0) return Err(AlignmentDiagnosticsError::zero_window());
  // An absent run id is fine and gets a generated one below; a run id that is present but empty is
  // an error.
  if (config.run_id && config.run_id->empty()) return Err(AlignmentDiagnosticsError::empty_run_id());
  std::string run_id;
  if (config.run_id) {
    // Copied, not moved, because config is still handed whole to the constructor below.
    run_id = *config.run_id;
  } else {
    run_id = common::uuid_v4();
    // Without its four hyphens the generated id is 32 hex digits.
    std::erase(run_id, '-');
  }
  std::shared_ptr<AlignmentDiagnostics> made(new AlignmentDiagnostics(std::move(config), std::move(run_id)));
  // The fields are read from the new object, since config and run_id have been moved from by now.
  common::log::debug(kTarget, "alignment_diagnostics.init",
                     {{"run_id", made->run_id_},
                      {"adapter_name", made->adapter_name_},
                      {"method", made->method_},
                      {"base_model", made->base_model_},
                      {"window", std::to_string(made->window_)}});
  return made;
}

// events_ is built from the members adapter_name_ and run_id_, not from the parameters, which are
// already moved from. Members are initialised in declaration order, so both must stay declared
// before events_.
AlignmentDiagnostics::AlignmentDiagnostics(AlignmentDiagnosticsConfig config, std::string run_id)
    : adapter_name_(std::move(config.adapter_name)),
      method_(std::move(config.method)),
      base_model_(std::move(config.base_model)),
      window_(config.window),
      run_id_(std::move(run_id)),
      events_(std::make_shared<tamrix::AgentDiagnostics>(adapter_name_, run_id_)) {}

// Stamps every event with this run's id and adapter name. Its callers have released mutex_ first,
// so when several threads record at once, events may reach events_ in a different order from the
// entries in state_.
void AlignmentDiagnostics::emit(TraceEventType type, std::optional<TraceEventStatus> status, core::Value payload) {
  tamrix::TraceEvent event = tamrix::TraceEvent::make(type, run_id_, adapter_name_);
  event.status = status;
  event.payload = std::move(payload);
  events_->record_event(std::move(event));
}

void AlignmentDiagnostics::record_start() {
  {
    std::lock_guard lock(mutex_);
    // Test and set happen under one lock, so only one of several concurrent callers emits the
    // start event. A start after the run has closed is ignored without an error.
    if (state_.started || state_.completed) return;
    state_.started = true;
  }
  emit(TraceEventType::AgentRunStart, std::nullopt, run_start_payload(adapter_name_, base_model_, method_));
  common::log::debug(kTarget, "alignment_diagnostics.run.start",
                     {{"run_id", run_id_}, {"adapter", adapter_name_}, {"method", method_}});
}

Result<TrainingStep, AlignmentDiagnosticsError> AlignmentDiagnostics::record_training_step(std::uint64_t step,
                                                                                          double reward, double kl,
                                                                                          double loss) {
  const TrainingStep recorded{step, reward, kl, loss};
  {
    std::lock_guard lock(mutex_);
    // Nothing here requires record_start to have been called; only a closed run refuses the step,
    // and then neither state nor events change.
    if (state_.completed) return Err(AlignmentDiagnosticsError::run_complete());
    // Room is made before the push, so at most window_ steps are held. With a window of 3 holding
    // steps 1, 2 and 3, recording step 4 drops step 1.
    while (!state_.training_steps.empty() && state_.training_steps.size() >= window_) {
      state_.training_steps.pop_front();
    }
    state_.training_steps.push_back(recorded);
    // Counts evicted steps too. detect_reward_hacking derives each step's position in the run from
    // this total, so it must grow by exactly one per push.
    ++state_.total_steps;
  }
  emit(TraceEventType::AgentStep, std::nullopt, training_step_payload(step, reward, kl, loss));
  return recorded;
}

Result<PairReading, AlignmentDiagnosticsError> AlignmentDiagnostics::record_pair_evaluation(double kl_divergence,
                                                                                           double reward_margin,
                                                                                           double win_rate,
                                                                                           std::uint32_t n) {
  const PairReading reading{kl_divergence, reward_margin, win_rate, n};
  {
    std::lock_guard lock(mutex_);
    if (state_.completed) return Err(AlignmentDiagnosticsError::run_complete());
    // Pair readings are not subject to window_; each one stays until the object goes away.
    state_.pair_readings.push_back(reading);
  }
  // The 32-bit n always fits a signed 64-bit integer, so it needs no count_value.
  emit(TraceEventType::AgentStep, std::nullopt,
       core::Value(core::ValueMap{{"alignment_phase", core::Value("evaluate_pair")},
                                  {"kl_divergence", core::Value(kl_divergence)},
                                  {"n", core::Value(static_cast<std::int64_t>(n))},
                                  {"reward_margin", core::Value(reward_margin)},
                                  {"win_rate", core::Value(win_rate)}}));
  return reading;
}

void AlignmentDiagnostics::record_complete(double final_loss) {
  {
    std::lock_guard lock(mutex_);
    if (state_.completed) return;
    // The flag is set before the event goes out and under the lock, so a run gets a single closing
    // event: whichever of record_complete and record_error comes first wins, and the other returns
    // without effect.
    state_.completed = true;
  }
  emit(TraceEventType::AgentRunEnd, TraceEventStatus::Ok,
       core::Value(core::ValueMap{{"adapter_name", core::Value(adapter_name_)},
                                  {"alignment_phase", core::Value("complete")},
                                  {"final_loss", core::Value(final_loss)}}));
  common::log::debug(kTarget, "alignment_diagnostics.run.complete",
                     {{"run_id", run_id_}, {"adapter", adapter_name_}, {"final_loss", common::shortest_float(final_loss)}});
}

// Closes the run just as record_complete does, so steps, readings and scans are refused
// afterwards. The event carries at most the first 256 characters of the message, cut between
// characters.
void AlignmentDiagnostics::record_error(std::string_view message) {
  {
    std::lock_guard lock(mutex_);
    if (state_.completed) return;
    state_.completed = true;
  }
  emit(TraceEventType::Error, TraceEventStatus::Error,
       core::Value(core::ValueMap{{"alignment_phase", core::Value("error")},
                                  {"error", core::Value(first_chars(message, kMaxErrorChars))}}));
}

// Looks for steps where the reward jumps and KL is high at the same time. The jump is measured in
// standard deviations of the rewards in the window, the KL against a limit taken from the window's
// median. Each step is judged by at most one completed scan, and the result holds only what this
// scan found; earlier findings remain in state_.
Result<std::vector<RewardHackingFinding>, AlignmentDiagnosticsError> AlignmentDiagnostics::detect_reward_hacking(
    double threshold) {
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(threshold > 0.0)) return Err(AlignmentDiagnosticsError::non_positive_threshold(threshold));
  std::vector<RewardHackingFinding> found;
  {
    // The lock is held for the whole scan, so the window, total_steps and scanned_steps belong to
    // the same moment and no step can slip in between reading and marking.
    std::lock_guard lock(mutex_);
    if (state_.completed) return Err(AlignmentDiagnosticsError::run_complete());
    const std::deque<TrainingStep>& s = state_.training_steps;
    const std::size_t n = s.size();
    // Returning here, or at the check on finite rewards below, leaves scanned_steps unchanged, so
    // these steps are still judged once enough data has arrived.
    if (n < 4) return found;
    std::vector<double> rewards;
    std::vector<double> kls;
    rewards.reserve(n);
    kls.reserve(n);
    // Rewards and KL values are filtered separately, so the two lists can differ in length and
    // their indexes do not correspond.
    for (const TrainingStep& step : s) {
      if (std::isfinite(step.reward)) rewards.push_back(step.reward);
      if (std::isfinite(step.kl)) kls.push_back(step.kl);
    }
    if (rewards.size() < 4) return found;
    double sum = -0.0;
    for (double r : rewards) sum += r;
    const double mean = sum / static_cast<double>(rewards.size());
    double squares = 0.0;
    for (double r : rewards) squares += (r - mean) * (r - mean);
    // This is the sample deviation, dividing by count - 1, which is at least 3 here. Rewards 1, 1,
    // 1, 5 have mean 2 and squares summing to 12, so sd is 2 and the jump from 1 to 5 scores z =
    // 2. The floor of 1e-9 prevents a division by zero when all rewards are equal.
    const double sd = std::max(std::sqrt(squares / static_cast<double>(rewards.size() - 1)), 1e-9);
    double median = 0.0;
    if (!kls.empty()) {
      // Sorting reorders only this local copy; the window keeps its recording order, which the
      // scan below relies on.
      std::sort(kls.begin(), kls.end());
      const std::size_t mid = kls.size() / 2;
      median = kls.size() % 2 == 1 ? kls[mid] : (kls[mid - 1] + kls[mid]) / 2.0;
    }
    // For KL values 0.01, 0.02, 0.04 and 0.09 the median is 0.03, and 1.5 times that is 0.045, so
    // the floor of 0.05 applies. A median of 0.2 gives a limit of 0.3. With no finite KL the
    // median stays 0 and the floor is used, though no step can then qualify.
    const double kl_limit = std::max(1.5 * median, 0.05);
    const std::uint64_t first_ordinal = state_.total_steps - n;  // ordinal of s[j] is first_ordinal + j + 1
    // Starts at 1 because a jump needs a predecessor; the oldest step in the window serves only as
    // one.
    for (std::size_t j = 1; j < n; ++j) {
      // With 10 steps recorded and 4 held, first_ordinal is 6 and the held steps are numbers 7 to
      // 10. If 8 were scanned before, only 9 and 10 are judged now. The earlier ones still feed
      // the statistics, and number 8 still serves as the predecessor of 9.
      if (first_ordinal + j + 1 <= state_.scanned_steps) continue;
      const TrainingStep& prev = s[j - 1];
      const TrainingStep& cur = s[j];
      // A non-finite reward rules out both pairs it belongs to; the next step is not compared with
      // an older finite one instead.
      if (!std::isfinite(prev.reward) || !std::isfinite(cur.reward)) continue;
      const double z = (cur.reward - prev.reward) / sd;
      // Both comparisons are strict, and as the threshold is positive only upward jumps can pass.
      if (z > threshold && std::isfinite(cur.kl) && cur.kl > kl_limit) {
        found.push_back({adapter_name_, cur.step, z, cur.kl, cur.reward});
      }
    }
    // Steps are marked as scanned whether or not they gave a finding, so a later call with a lower
    // threshold does not judge them again.
    state_.scanned_steps = state_.total_steps;
    state_.findings.insert(state_.findings.end(), found.begin(), found.end());
  }
  // Logging and events work from the local list after the lock is released.
  if (!found.empty()) {
    common::log::warn(kTarget, "alignment_diagnostics.reward_hacking.detected",
                      {{"run_id", run_id_},
                       {"adapter", adapter_name_},
                       {"n_findings", std::to_string(found.size())},
                       {"threshold_z", common::shortest_float(threshold)}});
    for (const RewardHackingFinding& f : found) {
      emit(TraceEventType::AgentStep, std::nullopt,
           core::Value(core::ValueMap{{"alignment_phase", core::Value("reward_hacking")},
                                      {"kl_value", core::Value(f.kl_value)},
                                      {"reward_value", core::Value(f.reward_value)},
                                      {"reward_zscore", core::Value(f.reward_zscore)},
                                      {"step", count_value(f.step)}}));
    }
  }
  return found;
}

// This is the number of steps held, at most window_, not the number recorded over the run.
std::size_t AlignmentDiagnostics::training_step_count() const {
  std::lock_guard lock(mutex_);
  return state_.training_steps.size();
}

std::size_t AlignmentDiagnostics::pair_reading_count() const {
  std::lock_guard lock(mutex_);
  return state_.pair_readings.size();
}

std::size_t AlignmentDiagnostics::reward_hacking_finding_count() const {
  std::lock_guard lock(mutex_);
  return state_.findings.size();
}

// Copies the deque into a vector in recording order, so callers can read it without holding the
// lock.
std::vector<TrainingStep> AlignmentDiagnostics::snapshot() const {
  std::lock_guard lock(mutex_);
  return {state_.training_steps.begin(), state_.training_steps.end()};
}

std::vector<RewardHackingFinding> AlignmentDiagnostics::findings_snapshot() const {
  std::lock_guard lock(mutex_);
  return state_.findings;
}

AlignmentReport AlignmentDiagnostics::report() const {
  std::vector<PairReading> readings;
  std::vector<TrainingStep> steps;
  std::vector<RewardHackingFinding> findings;
  {
    // All three lists are copied under a single lock, so the counts and summaries of one report
    // describe the same moment. Separate snapshot calls would let a step or finding arrive between
    // them.
    std::lock_guard lock(mutex_);
    readings = state_.pair_readings;
    steps.assign(state_.training_steps.begin(), state_.training_steps.end());
    findings = state_.findings;
  }
  AlignmentReport report;
  report.run_id = run_id_;
  report.pairs = readings.size();
  report.training_steps = steps.size();
  report.reward_hacking_findings = findings.size();
  report.pair_summary = pair_summary(readings);
  report.training_summary = training_summary(steps);
  // steps.size() is the number of steps in the window, so evicted steps are not part of the figure
  // in the message.
  report.reward_hacking = hacking_summary(findings, steps.size());
  return report;
}

std::string AlignmentDiagnostics::report_json() const {
  // Every field comes from this one report, so the counts agree with the summaries beside them.
  // Counts are written as plain decimal digits and never become floats, unlike those that pass
  // through count_value.
  const AlignmentReport r = report();
  std::string out = "{";
  key(out, "run_id", true);
  core::json::write_string(out, r.run_id);
  key(out, "pairs");
  write_count(out, r.pairs);
  key(out, "training_steps");
  write_count(out, r.training_steps);
  key(out, "reward_hacking_findings");
  write_count(out, r.reward_hacking_findings);
  key(out, "pair_summary");
  write_summary(out, r.pair_summary);
  key(out, "training_summary");
  write_summary(out, r.training_summary);
  key(out, "reward_hacking");
  write_summary(out, r.reward_hacking);
  out += '}';
  return out;
}

// Reads the event recorder directly and does not take mutex_, so it may differ by an event from a
// view of state_ taken while another thread records.
std::string AlignmentDiagnostics::events_json() const { return events_->serialize_json(); }

// Encodes a snapshot, so recording can go on meanwhile. Only steps still in the window appear,
// oldest first; with none the text is "[]".
std::string AlignmentDiagnostics::training_steps_json() const {
  const std::vector<TrainingStep> steps = snapshot();
  std::string out = "[";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += ',';
    core::json::write(out, core::Value(core::ValueMap{{"kl", core::Value(steps[i].kl)},
                                                      {"loss", core::Value(steps[i].loss)},
                                                      {"reward", core::Value(steps[i].reward)},
                                                      {"step", count_value(steps[i].step)}}));
  }
  out += ']';
  return out;
}

std::string AlignmentDiagnostics::pair_readings_json() const {
  std::vector<PairReading> readings;
  {
    // The lock covers only the copy; encoding, which grows with the number of readings, runs after
    // it is released.
    std::lock_guard lock(mutex_);
    readings = state_.pair_readings;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (i > 0) out += ',';
    const PairReading& r = readings[i];
    core::json::write(out, core::Value(core::ValueMap{{"kl_divergence", core::Value(r.kl_divergence)},
                                                      {"n", core::Value(static_cast<std::int64_t>(r.n))},
                                                      {"reward_margin", core::Value(r.reward_margin)},
                                                      {"win_rate", core::Value(r.win_rate)}}));
  }
  out += ']';
  return out;
}

std::string AlignmentDiagnostics::reward_hacking_findings_json() const {
  // Includes the findings of all scans so far in the order they were found, also after their steps
  // have left the window.
  const std::vector<RewardHackingFinding> findings = findings_snapshot();
  std::string out = "[";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i > 0) out += ',';
    const RewardHackingFinding& f = findings[i];
    core::json::write(out, core::Value(core::ValueMap{{"kl_value", core::Value(f.kl_value)},
                                                      {"label", core::Value(f.label)},
                                                      {"reward_value", core::Value(f.reward_value)},
                                                      {"reward_zscore", core::Value(f.reward_zscore)},
                                                      {"step", count_value(f.step)}}));
  }
  out += ']';
  return out;
}

// Yields the JSON text of a start payload without a run object: nothing is recorded, logged or
// emitted.
std::string canonical_run_start_payload(std::string_view adapter_name, std::string_view base_model,
                                        std::string_view method) {
  return core::json::write(run_start_payload(adapter_name, base_model, method));
}

// Uses the live payload builder, so step follows the rule of count_value here too.
std::string canonical_training_step_payload(std::uint64_t step, double reward, double kl, double loss) {
  return core::json::write(training_step_payload(step, reward, kl, loss));
}

}  // namespace quorvel::tools::align_serving
