// InferenceServer: fitted models kept under names, answering prediction
// requests through a time-limited prediction cache, with request metrics.
//
//   InferenceServer server(InferenceConfig{.cache_ttl_secs = 60});
//   server.load_model("price", std::move(fitted), 3);
//   Result<std::vector<double>, MlError> y = server.predict("price", x);
//   InferenceMetricsSnapshot m = server.get_metrics();
//
// Cache. A cached prediction is keyed by the model name, the input shape and
// every element's IEEE-754 bit pattern in row-major order; the SipHash-1-3
// hash of those words only picks the shard and the bucket, and a hit needs
// the full key to be equal. So two inputs sharing a hash never share a
// prediction, 0.0 and -0.0 are different inputs, and a strided view of the
// same values finds the entry of its contiguous copy. Entries live for
// cache_ttl_secs (0: no cache at all, every request is a miss) until a lookup
// finds them expired or a load / unload of their model removes them; the
// cache has no size bound and no sweep.
//
// Models. A prediction holds its model entry by shared pointer, not by a
// table lock, so a model may take as long as it likes (or need the
// interpreter lock) without blocking loads, and may itself call back into
// the server. Each load gives its entry a new generation; a prediction is
// cached, and a cached one served, only for the entry that is current, so a
// replacement racing a prediction never leaves or serves a prediction of the
// replaced model. Concurrent loads of new names may together pass
// max_models (the check and the insertion are separate steps).
//
// Metrics. total = hits + misses, counted only for successful requests; the
// latency list keeps at most 10,000 samples and drops its oldest 5,000 when
// full (so it holds the latest requests' samples); percentiles use the
// nearest rank. Requests record without a lock; a read made while requests
// are being recorded leaves out the samples not yet written. When a metrics recorder is present
// each request also lands in "quorvel_inference_duration_seconds" and
// "quorvel_inference_requests_total" labelled {cache, model}, the model name
// passed through the recorder's label-cardinality guard.
//
// Events (target "quorvel_ml::engine::inference"): inference_server.created,
// .model_loaded, .model_unloaded (INFO) and .predict (DEBUG, per request).
//
// Thread safety: every member may be called from any thread at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/metrics/recorder.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::engine {

struct InferenceConfig {
  // Rows per chunk in predict_batch; 0: no chunking.
  std::size_t batch_size = 32;
  // Lifetime of a cached prediction; 0 disables the cache.
  std::uint64_t cache_ttl_secs = 300;
  // The most models loaded at once.
  std::size_t max_models = 10;
};

using InferenceClock = std::function<std::chrono::steady_clock::time_point()>;

// What the server takes from its surroundings; the defaults are the real ones.
struct InferenceServerEnvironment {
  // The monotonic clock; empty: std::chrono::steady_clock.
  InferenceClock clock;
  // The metrics recorder; empty: the process-global one when installed.
  std::function<common::metrics::MetricsRecorder*()> recorder;
  // Replaces the input hash (for tests that force inputs into one bucket).
  std::function<std::uint64_t(MatrixView)> input_hash;
};

struct InferenceMetricsSnapshot {
  std::uint64_t total_requests = 0;
  std::uint64_t cache_hits = 0;
  std::uint64_t cache_misses = 0;
  // hits / (hits + misses); NaN before any request.
  double cache_hit_rate = 0.0;
  std::chrono::nanoseconds p50{0};
  std::chrono::nanoseconds p95{0};
  std::chrono::nanoseconds p99{0};
};

struct ModelSummary {
  std::string name;
  std::optional<std::uint64_t> version;
  std::chrono::nanoseconds uptime{0};
};

inline constexpr std::string_view kInferenceDurationMetric = "quorvel_inference_duration_seconds";
inline constexpr std::string_view kInferenceRequestsMetric = "quorvel_inference_requests_total";

// SipHash-1-3 (zero key) over the little-endian words rows, cols and every
// element's bit pattern in row-major order: independent of the view's layout.
std::uint64_t inference_input_hash(MatrixView x);

class InferenceServer {
 public:
  explicit InferenceServer(InferenceConfig config = {}, InferenceServerEnvironment environment = {});
  ~InferenceServer();
  InferenceServer(const InferenceServer&) = delete;
  InferenceServer& operator=(const InferenceServer&) = delete;

  const InferenceConfig& config() const noexcept { return config_; }

  // Takes the predictor in every case (it is destroyed when the load is
  // refused). Replacing a loaded name always succeeds and drops that name's
  // cached predictions.
  Result<void, MlError> load_model(std::string_view name, std::unique_ptr<DynFittedModel> predictor,
                                   std::optional<std::uint64_t> version = std::nullopt);
  Result<void, MlError> unload_model(std::string_view name);

  Result<std::vector<double>, MlError> predict(std::string_view name, MatrixView features);
  // Cuts the rows into chunks of batch_size, each predicted (counted, cached,
  // logged) as a request of its own; the first failing chunk ends the call.
  Result<std::vector<double>, MlError> predict_batch(std::string_view name, MatrixView features);

  InferenceMetricsSnapshot get_metrics() const;
  std::vector<ModelSummary> list_models() const;
  std::size_t model_count() const;
  // Cached predictions held, expired ones included.
  std::size_t cached_prediction_count() const;
  // Latency samples held (at most 10,000).
  std::size_t latency_sample_count() const;

 private:
  struct Entry;
  struct ModelTable;
  struct PredictionCache;

  std::chrono::steady_clock::time_point now() const;
  std::shared_ptr<const Entry> find_model(std::string_view name) const;
  void record(std::string_view name, std::chrono::nanoseconds elapsed, bool hit);

  InferenceConfig config_;
  InferenceServerEnvironment environment_;
  std::unique_ptr<ModelTable> models_;
  std::unique_ptr<PredictionCache> cache_;  // null when cache_ttl_secs is 0
  std::atomic<std::uint64_t> next_generation_{1};
  std::atomic<std::uint64_t> total_requests_{0};
  std::atomic<std::uint64_t> cache_hits_{0};
  std::atomic<std::uint64_t> cache_misses_{0};
  // Latency samples by request number, without a lock: request n writes
  // slot n mod 10,000, and a read takes the last requests the list keeps.
  struct LatencySlot;
  std::unique_ptr<LatencySlot[]> latency_slots_;
  std::atomic<std::uint64_t> latency_requests_{0};
  std::once_flag metric_help_once_;
};

}  // namespace quorvel::ml::engine
