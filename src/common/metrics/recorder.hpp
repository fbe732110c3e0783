// The process-wide metrics recorder and the slot that holds it.
//
// Components mirror some of their own counters into one recorder shared by
// the whole process. The slot is filled at most once; until something
// installs a recorder it is empty and mirrored updates are skipped.
//
//   if (auto* r = metrics::global_recorder()) r->increment_counter("x_total", {}, 1);
//
// Thread safety: the slot may be read and filled from any thread; reading
// never takes a lock. Recorders must accept calls from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/metrics/label.hpp"

namespace quorvel::common::metrics {

// Called from destructors and unwinding paths, so its operations must not throw.
class MetricsRecorder {
 public:
  virtual ~MetricsRecorder() = default;

  // Adds `amount` to the counter `name` with `labels`, creating the counter
  // on first use.
  virtual void increment_counter(std::string_view name, std::span<const Label> labels,
                                 std::uint64_t amount) noexcept = 0;
  // Records one observation of `seconds` in the histogram `name` with
  // `labels`, creating it on first use; the bucket layout is the recorder's.
  virtual void record_histogram(std::string_view name, std::span<const Label> labels, double seconds) noexcept = 0;
  // Sets the gauge `name` with `labels` to `value`. Recorders without gauges
  // ignore it.
  virtual void set_gauge(std::string_view, std::span<const Label>, double) noexcept {}
  // Registers the help text of the metric family `name`. Recorders without
  // help texts ignore it.
  virtual void describe(std::string_view /*name*/, std::string_view /*help*/) noexcept {}

  // The label value to record for `candidate`, a value taken from data rather
  // than from the code. A recorder that caps its series returns a stand-in
  // once the cap is reached; the returned text stays valid as long as the
  // recorder. By default the candidate itself.
  virtual std::string_view guard_label_cardinality(std::string_view candidate) noexcept { return candidate; }

  // The Prometheus text exposition of everything recorded; empty for a
  // recorder that cannot render.
  virtual std::string render_prometheus() const { return {}; }
};

// A slot that is filled once and then never changes.
class RecorderSlot {
 public:
  RecorderSlot() = default;
  RecorderSlot(const RecorderSlot&) = delete;
  RecorderSlot& operator=(const RecorderSlot&) = delete;

  // Installs `recorder` when the slot is still empty and returns true. Returns
  // false and leaves the slot unchanged when a recorder was installed before
  // (also by a concurrent call) or `recorder` is null. The slot keeps the
  // recorder alive for its own lifetime.
  bool install(std::shared_ptr<MetricsRecorder> recorder);

  // The installed recorder, or nullptr while the slot is empty.
  MetricsRecorder* get() const noexcept { return current_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> claimed_{false};
  std::shared_ptr<MetricsRecorder> owner_;
  std::atomic<MetricsRecorder*> current_{nullptr};
};

// The process-wide slot. It is never destroyed, so a recorder read from it
// stays usable until the process exits.
RecorderSlot& global_recorder_slot() noexcept;
inline MetricsRecorder* global_recorder() noexcept { return global_recorder_slot().get(); }
inline bool install_global_recorder(std::shared_ptr<MetricsRecorder> recorder) {
  return global_recorder_slot().install(std::move(recorder));
}
// The exposition text of the installed recorder; empty while the slot is empty.
std::string render_global_prometheus();

}  // namespace quorvel::common::metrics
