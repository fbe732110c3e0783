/*
 * Keeps an append-only record of a training run and derives a loss verdict and trace events from
 * it. Each batch is stamped with the current epoch counter; record_epoch closes that epoch and
 * advances the counter, so an epoch's batches must be recorded before its record_epoch call.
 * report copies the epochs, runs judge_loss_trend on the copy and logs the outcome. A missing
 * number is held as NaN, so the calculations filter with std::isfinite.
 */
#include "tools/dl_diagnostics/dl_diagnostics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "common/float_text.hpp"
#include "common/uuid.hpp"

namespace quorvel::tools {
namespace {

// NaN compares unequal even to itself, so an equality test cannot find it. std::isfinite does, and
// rejects infinities as well.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Payload floats: a non-finite value is written as the string "NaN", since
// JSON has no form for it and null would read as "absent".
core::Value payload_float(double d) { return std::isfinite(d) ? core::Value(d) : core::Value("NaN"); }

// Counts as payload integers; the codec's integers are signed, and no
// session counts past 2^63.
core::Value payload_count(std::uint64_t n) {
  // The clamp comes before the cast: 2^63 becomes 2^63 - 1 instead of turning negative.
  return core::Value(static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max())));
}

// snprintf is bounded by the buffer, so a huge value is cut short rather than overrunning it.
// Small slopes lose their size in the text: -0.004 prints as -0.00, although the verdict used the
// full value.
std::string two_decimals(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", d);
  return buf;
}

// Least-squares slope of the finite train losses against their epoch index;
// 0 with fewer than two points or no spread in the indices.
double train_slope(const std::vector<EpochRecord>& epochs) {
  // x is the position in the list, so a skipped epoch leaves a gap instead of pulling its
  // neighbours together.
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < epochs.size(); ++i) {
    if (std::isfinite(epochs[i].train_loss)) points.emplace_back(static_cast<double>(i), epochs[i].train_loss);
  }
  if (points.size() < 2) return 0.0;
  double sx = 0, sy = 0;
  for (const auto& [x, y] : points) {
    sx += x;
    sy += y;
  }
  const double mx = sx / static_cast<double>(points.size());
  const double my = sy / static_cast<double>(points.size());
  // The slope is the summed product of the deviations over the summed squares of the x deviations.
  // Losses 1.0, NaN, 0.5 give the points (0, 1.0) and (2, 0.5), means 1 and 0.75, num -0.5 and den
  // 2, so the slope is -0.25.
  double num = 0, den = 0;
  for (const auto& [x, y] : points) {
    num += (x - mx) * (y - my);
    den += (x - mx) * (x - mx);
  }
  return den == 0 ? 0.0 : num / den;
}

}  // namespace

DlDiagnosticsError DlDiagnosticsError::invalid_threshold(double value) {
  return DlDiagnosticsError(Kind::InvalidThreshold, common::shortest_float(value));
}

std::string_view diagnostic_severity_name(DiagnosticSeverity severity) noexcept {
  // The names must stay in the order of the enum, because its value is the index. A value outside
  // the enum gives an empty view instead of a read past the array.
  static constexpr std::array<std::string_view, 4> kNames = {"HEALTHY", "WARNING", "CRITICAL", "UNKNOWN"};
  const auto i = static_cast<std::size_t>(severity);
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

DiagnosticFinding judge_loss_trend(const std::vector<EpochRecord>& epochs) {
  const std::size_t n = epochs.size();
  bool any_val = false;
  // One finite validation loss is enough to go on; pairs that lack one are passed over in the loop
  // below.
  for (const EpochRecord& e : epochs) any_val = any_val || std::isfinite(e.val_loss);
  if (n < 3 || !any_val) {
    return {DiagnosticSeverity::Unknown, "Need at least 3 epochs with val_loss for trend analysis."};
  }
  // The pair of epochs 0 and 1 is never examined: early noise is not a trend.
  for (std::size_t k = 2; k < n; ++k) {
    const EpochRecord& a = epochs[k - 1];
    const EpochRecord& b = epochs[k];
    // Both moves must occur in the same step. With train losses 1.0, 0.8, 0.6 and validation
    // losses 0.9, 0.7, 0.75, k = 2 matches, as 0.75 > 0.7 and 0.6 < 0.8. The first match returns,
    // so later epochs do not change the message.
    if (std::isfinite(a.train_loss) && std::isfinite(b.train_loss) && std::isfinite(a.val_loss) &&
        std::isfinite(b.val_loss) && b.val_loss > a.val_loss && b.train_loss < a.train_loss) {
      return {DiagnosticSeverity::Warning,
              "Overfitting suspected at epoch " + std::to_string(k) +
                  " (val loss rising while train loss falls). Consider dropout, weight decay, or early stopping."};
    }
  }
  const double s = train_slope(epochs);
  // The limit sits just below zero so that a flat loss counts as well as a rising one: a slope of
  // -0.00005 warns, -0.01 does not. With three or four epochs this test is skipped.
  if (n >= 5 && s > -0.0001) {
    return {DiagnosticSeverity::Warning, "Underfitting - train loss slope " + two_decimals(s) +
                                             "/epoch. Consider a larger model, more epochs, or higher LR."};
  }
  return {DiagnosticSeverity::Healthy, "Loss converging (train slope " + two_decimals(s) + "/epoch)."};
}

Result<std::shared_ptr<DlDiagnostics>, DlDiagnosticsError> DlDiagnostics::create(std::string agent_id,
                                                                                 std::optional<std::string> run_id,
                                                                                 double threshold,
                                                                                 std::uint64_t window) {
  // Written so that NaN fails too.
  if (!(threshold > 0.0 && threshold < 1.0)) return Err(DlDiagnosticsError::invalid_threshold(threshold));
  if (window == 0) return Err(DlDiagnosticsError::invalid_window(window));
  if (run_id && run_id->empty()) return Err(DlDiagnosticsError::empty_run_id());
  std::string id;
  if (run_id) {
    id = std::move(*run_id);
  } else {
    // The usual UUID text has 36 characters, four of them hyphens, which leaves 32.
    for (char c : common::uuid_v4()) {
      if (c != '-') id += c;
    }
  }
  // The constructor is private, so std::make_shared could not call it; new inside a member can.
  return std::shared_ptr<DlDiagnostics>(new DlDiagnostics(std::move(agent_id), std::move(id), threshold, window));
}

DlDiagnostics::DlDiagnostics(std::string agent_id, std::string run_id, double threshold, std::uint64_t window)
    : run_id_(std::move(run_id)), agent_id_(std::move(agent_id)), dead_neuron_threshold_(threshold), window_(window) {}

// This must not take the lock: the recording methods call it while holding the non-recursive
// mutex, and report calls it without. Both work because it reads only the const members run_id_
// and agent_id_.
tamrix::TraceEvent DlDiagnostics::event(tamrix::TraceEventType type, core::Value payload) const {
  tamrix::TraceEvent e = tamrix::TraceEvent::make(type, run_id_, agent_id_);
  e.payload = std::move(payload);
  return e;
}

void DlDiagnostics::record_batch(double loss, std::optional<double> lr) {
  const double rate = lr.value_or(kNaN);
  std::lock_guard lock(mutex_);
  // The counters are read under the lock, so two threads cannot get the same batch number. After
  // one record_epoch call, the next batch carries epoch 1.
  const BatchRecord rec{batch_counter_, epoch_counter_, loss, rate};
  core::ValueMap payload{{"batch", payload_count(rec.batch)},
                         {"diagnostic", core::Value("dl.batch")},
                         {"epoch", payload_count(rec.epoch)},
                         {"loss", payload_float(loss)},
                         {"lr", payload_float(rate)}};
  // Both vectors grow before either is touched, so a failed allocation
  // leaves the record and its event out together.
  batches_.reserve(batches_.size() + 1);
  events_.reserve(events_.size() + 1);
  // The event goes first because building it can still throw, and then neither list has changed.
  // Afterwards, pushing a record of plain numbers into reserved space cannot fail.
  events_.push_back(event(tamrix::TraceEventType::AgentStep, core::Value(std::move(payload))));
  batches_.push_back(rec);
  ++batch_counter_;
}

void DlDiagnostics::record_epoch(std::optional<double> train_loss, std::optional<double> val_loss) {
  std::lock_guard lock(mutex_);
  const std::uint64_t e = epoch_counter_;
  double train = kNaN;
  // A loss that is given is taken as it stands, even NaN; the batches are consulted only when it
  // is absent.
  if (train_loss) {
    train = *train_loss;
  } else {
    double sum = 0;
    std::uint64_t count = 0;
    // Batch losses 0.5, NaN and 0.7 give 1.2 / 2 = 0.6: a non-finite loss adds to neither the sum
    // nor the count.
    for (const BatchRecord& b : batches_) {
      if (b.epoch == e && std::isfinite(b.loss)) {
        sum += b.loss;
        ++count;
      }
    }
    if (count != 0) train = sum / static_cast<double>(count);
  }
  const EpochRecord rec{e, train, val_loss.value_or(kNaN)};
  core::ValueMap payload{{"diagnostic", core::Value("dl.epoch")},
                         {"epoch", payload_count(e)},
                         {"train_loss", payload_float(rec.train_loss)},
                         {"val_loss", payload_float(rec.val_loss)}};
  epochs_.reserve(epochs_.size() + 1);
  events_.reserve(events_.size() + 1);
  events_.push_back(event(tamrix::TraceEventType::AgentStep, core::Value(std::move(payload))));
  epochs_.push_back(rec);
  // From here on new batches belong to the next epoch, while batch numbers run on.
  ++epoch_counter_;
}

// The returned copy is made before the guard releases the lock, so a concurrent recording cannot
// change it halfway.
std::vector<BatchRecord> DlDiagnostics::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::vector<EpochRecord> DlDiagnostics::epochs() const {
  std::lock_guard lock(mutex_);
  return epochs_;
}

std::vector<tamrix::TraceEvent> DlDiagnostics::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

DlReport DlDiagnostics::report() {
  std::vector<EpochRecord> epochs;
  std::uint64_t batches = 0;
  {
    // Both values come from one hold of the lock and so describe the same moment. The trend is
    // then judged on the copy, without blocking the training loop.
    std::lock_guard lock(mutex_);
    epochs = epochs_;
    batches = batches_.size();
  }
  // The first two findings are fixed texts; only the loss trend is computed from the recorded
  // data.
  DlReport out{run_id_,
               batches,
               epochs.size(),
               {DiagnosticSeverity::Unknown, "No gradient tracking enabled - call track_gradients()."},
               {DiagnosticSeverity::Unknown, "No activation tracking enabled - call track_activations()."},
               judge_loss_trend(epochs)};
  core::ValueMap payload{{"batches", payload_count(out.batches)},
                         {"diagnostic", core::Value("dl.report")},
                         {"epochs", payload_count(out.epochs)},
                         {"loss_trend_severity", core::Value(diagnostic_severity_name(out.loss_trend.severity))}};
  tamrix::TraceEvent ev = event(tamrix::TraceEventType::AgentRunEnd, core::Value(std::move(payload)));
  ev.status = tamrix::TraceEventStatus::Ok;
  // The lock is taken anew, so events recorded since the copy stand before this one although the
  // report does not count them. Nothing is reset, and each further call appends another report
  // event.
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(ev));
  return out;
}

}  // namespace quorvel::tools
