/*
 * Answers prediction requests from named models held in memory, with an optional time-limited
 * cache for repeated inputs and figures on the requests answered. predict finds the model, then
 * looks in the cache by a hash of the input, and on a miss runs the model and stores the result;
 * predict_batch splits rows over several predict calls. Models and cached predictions lie in
 * sharded tables with a lock per shard. A model shard may be locked while a cache shard is held,
 * not the other way round. Each load gets a generation number that ties cached predictions to the
 * model that made them.
 */
#include "ml/engine/inference/inference_server.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "common/async/sharded_map.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "common/siphash_words.hpp"

namespace quorvel::ml::engine {
namespace {

namespace log = common::log;
namespace metrics = common::metrics;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "quorvel_ml::engine::inference";
constexpr std::size_t kShards = 16;  // a power of two
constexpr std::size_t kMaxLatencySamples = 10'000;
constexpr std::size_t kLatencyTrim = 5'000;
constexpr std::string_view kDurationHelp =
    "Inference request wall-clock latency in seconds, by model and cache hit/miss (server-side histogram; "
    "complements the in-process percentile ring buffer).";
constexpr std::string_view kRequestsHelp = "Total inference prediction requests served, by model and cache hit/miss.";

std::uint64_t to_little_endian(std::uint64_t word) noexcept {
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t out = 0;
    for (int i = 0; i < 8; ++i) out |= ((word >> (8 * i)) & 0xffU) << (8 * (7 - i));
    return out;
  }
  return word;
}

// Calls f(word) for rows, cols, then each element's bit pattern row by row:
// the full cache key after the model name, and what the hash is computed
// over, read straight from the view.
template <class F>
void for_each_input_word(MatrixView x, F&& f) {
  // Rows and columns come first, so a 2x3 and a 3x2 matrix with the same six values have different
  // keys.
  f(x.rows());
  f(x.cols());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) f(std::bit_cast<std::uint64_t>(x(i, j)));
  }
}

// The key's words as stored: little-endian, so a stored key reads as the
// bytes the one-buffer hash of the header would take.
std::vector<std::uint64_t> input_words(MatrixView x) {
  std::vector<std::uint64_t> words;
  words.reserve(2 + x.size());
  for_each_input_word(x, [&](std::uint64_t w) { words.push_back(to_little_endian(w)); });
  return words;
}

// Whether a stored key is x's, compared in place without building x's key.
bool is_input_of(const std::vector<std::uint64_t>& words, MatrixView x) {
  if (words.size() != 2 + x.size() || words[0] != to_little_endian(x.rows()) ||
      words[1] != to_little_endian(x.cols())) {
    return false;
  }
  const std::uint64_t* at = words.data() + 2;
  if (std::endian::native == std::endian::little && x.is_contiguous_row_major()) {
    // Compares bits, not numbers: a NaN matches the same NaN, while 0.0 and -0.0 count as
    // different inputs. An empty view is settled before memcmp sees its pointer.
    return x.empty() || std::memcmp(at, x.data(), x.size() * sizeof(double)) == 0;
  }
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      if (*at++ != to_little_endian(std::bit_cast<std::uint64_t>(x(i, j)))) return false;
    }
  }
  return true;
}

std::size_t shard_of(std::uint64_t hash) noexcept { return static_cast<std::size_t>(hash >> 32) & (kShards - 1); }

std::size_t name_shard(std::string_view name) noexcept { return shard_of(common::siphash13(1, 2, name)); }

}  // namespace

// A sample and the request it belongs to (n + 1; 0 while being written),
// both atomic so a read racing a write sees either the sample whole or a
// number that tells it to skip the slot.
struct InferenceServer::LatencySlot {
  std::atomic<std::uint64_t> request{0};
  std::atomic<std::int64_t> nanos{0};
};

namespace {

// How many samples the list keeps after `requests` records: all up to
// 10,000; past that, each record at 10,000 first drops the oldest 5,000.
std::uint64_t kept_latency_samples(std::uint64_t requests) noexcept {
  if (requests <= kMaxLatencySamples) return requests;
  // 10,000 requests keep 10,000 samples, the next one drops 5,000 and leaves 5,001; 15,000 are
  // back at 10,000, and 15,001 give 5,001 again.
  return (kMaxLatencySamples - kLatencyTrim + 1) + (requests - kMaxLatencySamples - 1) % kLatencyTrim;
}

}  // namespace

// Only picks a shard and a bucket; predict still compares the whole input, so a collision costs
// time but gives no wrong answer, even with the hash that the environment may put in its place.
std::uint64_t inference_input_hash(MatrixView x) {
  common::SipHash13Words hash(0, 0);
  for_each_input_word(x, [&](std::uint64_t w) { hash.add(w); });
  return hash.finish();
}

// One loaded model, not changed after it enters the table. Requests hold it by shared_ptr, so a
// replaced or unloaded one lives until its last prediction ends. Several threads may call predict
// on the same predictor at once, as no lock is held there.
struct InferenceServer::Entry {
  std::string name;
  std::optional<std::uint64_t> version;
  Clock::time_point loaded_at;
  // Unique for each load, also of the same name; equality with the number in a cached entry shows
  // that the prediction came from the model now in place.
  std::uint64_t generation = 0;
  std::unique_ptr<DynFittedModel> predictor;
};

// Both tables take writer-first locks: with std::shared_mutex a steady
// stream of predictions kept a load or a cache insert waiting for ever. The
// model table is read by every request and changed by loads only.
struct InferenceServer::ModelTable {
  struct Shard {
    mutable common::async::ReadMostlyRwLock mu;
    std::unordered_map<std::string, std::shared_ptr<const Entry>> entries;
  };
  std::array<Shard, kShards> shards;
};

// Keyed by input hash, with the model name and the full input kept in each entry to tell the
// entries of a bucket apart. The server has no cache object when the configured time to live is 0.
struct InferenceServer::PredictionCache {
  struct Cached {
    std::string model;
    std::uint64_t generation = 0;
    std::vector<std::uint64_t> words;
    std::vector<double> predictions;
    Clock::time_point expires_at;
  };
  struct Shard {
    mutable common::async::WriterFirstRwLock mu;
    // Input hash -> the entries sharing it (usually one).
    std::unordered_map<std::uint64_t, std::vector<Cached>> buckets;
  };
  std::chrono::seconds ttl{0};
  std::array<Shard, kShards> shards;

  // Buckets go by input and not by model, so each shard is searched, one lock at a time. Call it
  // with no model table lock held, since predict takes the two in the order cache, table, and the
  // opposite order could deadlock.
  void drop_model(std::string_view name) {
    for (Shard& shard : shards) {
      std::unique_lock lock(shard.mu);
      for (auto it = shard.buckets.begin(); it != shard.buckets.end();) {
        std::erase_if(it->second, [&](const Cached& c) { return c.model == name; });
        it = it->second.empty() ? shard.buckets.erase(it) : std::next(it);
      }
    }
  }
};

InferenceServer::InferenceServer(InferenceConfig config, InferenceServerEnvironment environment)
    : config_(config),
      environment_(std::move(environment)),
      models_(std::make_unique<ModelTable>()) {
  if (config_.cache_ttl_secs != 0) {
    cache_ = std::make_unique<PredictionCache>();
    // The largest whole number of seconds the clock's duration can hold; a longer setting is cut
    // to it, so that converting the ttl to clock ticks cannot overflow.
    constexpr auto kMaxSecs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                             Clock::duration::max())
                                                             .count());
    cache_->ttl = std::chrono::seconds(static_cast<std::int64_t>(std::min(config_.cache_ttl_secs, kMaxSecs)));
  }
  log::info(kTarget, "inference_server.created",
            {{"batch_size", std::to_string(config_.batch_size)},
             {"cache_ttl_secs", std::to_string(config_.cache_ttl_secs)},
             {"max_models", std::to_string(config_.max_models)}});
  latency_slots_ = std::make_unique<LatencySlot[]>(kMaxLatencySamples);
}

InferenceServer::~InferenceServer() = default;

Clock::time_point InferenceServer::now() const { return environment_.clock ? environment_.clock() : Clock::now(); }

std::shared_ptr<const InferenceServer::Entry> InferenceServer::find_model(std::string_view name) const {
  const ModelTable::Shard& shard = models_->shards[name_shard(name)];
  std::shared_lock lock(shard.mu);
  auto it = shard.entries.find(std::string(name));
  // The copied pointer keeps the model alive after the lock is gone, so a prediction runs without
  // blocking a load.
  return it == shard.entries.end() ? nullptr : it->second;
}

Result<void, MlError> InferenceServer::load_model(std::string_view name, std::unique_ptr<DynFittedModel> predictor,
                                                  std::optional<std::uint64_t> version) {
  if (name.empty()) return Err(MlError::invalid_input("model name must not be empty"));
  if (!predictor) return Err(MlError::invalid_input("cannot load model '" + std::string(name) + "': no predictor"));
  // The limit applies to new names only: with max_models 2 and a and b loaded, loading b again
  // goes through and c is refused.
  if (!find_model(name)) {
    const std::size_t count = model_count();
    if (count >= config_.max_models) {
      return Err(MlError::invalid_input("cannot load model '" + std::string(name) + "': server already has " +
                                        std::to_string(count) + " models loaded (max " +
                                        std::to_string(config_.max_models) + ")"));
    }
  }
  log::info(kTarget, "inference_server.model_loaded",
            {{"model", std::string(name)}, {"version", version ? std::to_string(*version) : std::string("none")}});
  auto entry = std::make_shared<Entry>();
  entry->name = std::string(name);
  entry->version = version;
  entry->loaded_at = now();
  entry->generation = next_generation_.fetch_add(1, std::memory_order_relaxed);
  entry->predictor = std::move(predictor);
  // Declared outside the block so that a model's destructor, which may take long, runs after the
  // shard lock is released.
  std::shared_ptr<const Entry> replaced;
  {
    ModelTable::Shard& shard = models_->shards[name_shard(name)];
    std::unique_lock lock(shard.mu);
    std::shared_ptr<const Entry>& slot = shard.entries[entry->name];
    replaced = std::move(slot);
    slot = std::move(entry);
  }
  // The replaced model dies here unless a running prediction still holds it.
  replaced.reset();
  // Must come after the table update. A prediction that still saw the old entry checked it under a
  // cache shard lock before the update, so this pass finds and removes what it stored; one that
  // checks later sees another generation and stores nothing.
  if (cache_) cache_->drop_model(name);
  return {};
}

Result<void, MlError> InferenceServer::unload_model(std::string_view name) {
  std::shared_ptr<const Entry> removed;
  {
    ModelTable::Shard& shard = models_->shards[name_shard(name)];
    std::unique_lock lock(shard.mu);
    auto it = shard.entries.find(std::string(name));
    if (it == shard.entries.end()) {
      return Err(MlError::invalid_input("model '" + std::string(name) + "' is not loaded"));
    }
    removed = std::move(it->second);
    shard.entries.erase(it);
  }
  removed.reset();
  if (cache_) cache_->drop_model(name);
  log::info(kTarget, "inference_server.model_unloaded", {{"model", std::string(name)}});
  return {};
}

Result<std::vector<double>, MlError> InferenceServer::predict(std::string_view name, MatrixView features) {
  // Taken before the lookups, so the latency covers hashing and waiting for locks as well as the
  // model's work. A failed request returns without reaching record and is not counted.
  const Clock::time_point start = now();
  const std::shared_ptr<const Entry> model = find_model(name);
  if (!model) {
    return Err(MlError::invalid_input("model '" + std::string(name) + "' is not loaded \u2014 call load_model() first"));
  }
  std::uint64_t hash = 0;
  if (cache_) {
    hash = environment_.input_hash ? environment_.input_hash(features) : inference_input_hash(features);
    PredictionCache::Shard& shard = cache_->shards[shard_of(hash)];
    bool expired = false;
    {
      std::shared_lock lock(shard.mu);
      auto bucket = shard.buckets.find(hash);
      if (bucket != shard.buckets.end()) {
        for (const PredictionCache::Cached& c : bucket->second) {
          if (c.model != name || !is_input_of(c.words, features)) continue;
          if (c.generation != model->generation) break;  // a replaced model's leftover: recompute
          if (now() < c.expires_at) {
            std::vector<double> copy = c.predictions;
            lock.unlock();
            record(name, now() - start, true);
            if (log::enabled(log::Level::Debug)) {
              log::debug(kTarget, "inference_server.predict", {{"model", std::string(name)}, {"cache", "hit"}});
            }
            return copy;
          }
          expired = true;
          break;
        }
      }
    }
    if (expired) {
      // The shared lock above did not allow erasing. Between the two locks another request may
      // have stored a fresh prediction or erased the bucket, so the search starts over and the
      // expiry is tested again.
      std::unique_lock lock(shard.mu);
      auto bucket = shard.buckets.find(hash);
      if (bucket != shard.buckets.end()) {
        std::erase_if(bucket->second, [&](const PredictionCache::Cached& c) {
          return c.model == name && is_input_of(c.words, features) && !(now() < c.expires_at);
        });
        if (bucket->second.empty()) shard.buckets.erase(bucket);
      }
    }
  }

  Result<std::vector<double>, MlError> computed = model->predictor->predict(features);
  if (!computed) return computed;

  if (cache_) {
    PredictionCache::Shard& shard = cache_->shards[shard_of(hash)];
    std::unique_lock lock(shard.mu);
    // Cached only while this entry is still the loaded one: a load or unload
    // that replaced it drops the name's entries after its table update, so
    // checking under the cache shard's lock leaves no stale prediction.
    const std::shared_ptr<const Entry> current = find_model(name);
    if (current && current->generation == model->generation) {
      const Clock::time_point inserted = now();
      // Stops at the largest time point: a ttl that reaches past it would overflow the sum, so
      // such an entry in effect does not expire.
      const Clock::time_point expires_at =
          Clock::time_point::max() - inserted <= cache_->ttl ? Clock::time_point::max() : inserted + cache_->ttl;
      std::vector<PredictionCache::Cached>& bucket = shard.buckets[hash];
      // Two requests that missed on the same input can both get here; removing the earlier entry
      // keeps one per model and input.
      std::erase_if(bucket,
                    [&](const PredictionCache::Cached& c) { return c.model == name && is_input_of(c.words, features); });
      bucket.push_back(
          PredictionCache::Cached{std::string(name), model->generation, input_words(features), *computed, expires_at});
    }
  }
  record(name, now() - start, false);
  if (log::enabled(log::Level::Debug)) {
    log::debug(kTarget, "inference_server.predict",
               {{"model", std::string(name)}, {"n_samples", std::to_string(features.rows())}, {"cache", "miss"}});
  }
  return computed;
}

Result<std::vector<double>, MlError> InferenceServer::predict_batch(std::string_view name, MatrixView features) {
  const std::size_t rows = features.rows();
  // A batch size of 0 turns splitting off, and an input that fits, an empty one included, goes
  // through as it is.
  if (config_.batch_size == 0 || config_.batch_size >= rows) return predict(name, features);
  std::vector<double> out;
  out.reserve(rows);
  // 10 rows with a batch size of 4 make chunks of 4, 4 and 2. Each is a request of its own in the
  // cache, the counts and the latencies, and the first failing one ends the call with its error
  // and without the earlier results.
  for (std::size_t start = 0; start < rows; start += config_.batch_size) {
    const std::size_t len = std::min(config_.batch_size, rows - start);
    Matrix chunk(len, features.cols());
    for (std::size_t i = 0; i < len; ++i) {
      for (std::size_t j = 0; j < features.cols(); ++j) chunk(i, j) = features(start + i, j);
    }
    Result<std::vector<double>, MlError> part = predict(name, chunk.view());
    if (!part) return Err(std::move(part).error());
    out.insert(out.end(), part->begin(), part->end());
  }
  return out;
}

void InferenceServer::record(std::string_view name, std::chrono::nanoseconds elapsed, bool hit) {
  total_requests_.fetch_add(1, std::memory_order_relaxed);
  (hit ? cache_hits_ : cache_misses_).fetch_add(1, std::memory_order_relaxed);
  if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds(0);
  {
    // The counter hands each request its own number: request 12,345 goes to slot 2,345 and is
    // marked there as 12,346, because 0 means a slot that is not ready.
    const std::uint64_t request = latency_requests_.fetch_add(1, std::memory_order_relaxed);
    LatencySlot& slot = latency_slots_[request % kMaxLatencySamples];
    slot.request.store(0, std::memory_order_relaxed);
    // Keeps the 0 ahead of the new time: a reader that picks up the new time finds the number
    // changed when it looks again.
    std::atomic_thread_fence(std::memory_order_release);
    slot.nanos.store(elapsed.count(), std::memory_order_relaxed);
    slot.request.store(request + 1, std::memory_order_release);
  }
  metrics::MetricsRecorder* recorder =
      environment_.recorder ? environment_.recorder() : metrics::global_recorder();
  if (recorder == nullptr) return;
  std::call_once(metric_help_once_, [&] {
    recorder->describe(kInferenceDurationMetric, kDurationHelp);
    recorder->describe(kInferenceRequestsMetric, kRequestsHelp);
  });
  const metrics::Label labels[] = {{"cache", hit ? "hit" : "miss"},
                                   {"model", std::string(recorder->guard_label_cardinality(name))}};
  recorder->record_histogram(kInferenceDurationMetric, labels, static_cast<double>(elapsed.count()) / 1e9);
  recorder->increment_counter(kInferenceRequestsMetric, labels, 1);
}

InferenceMetricsSnapshot InferenceServer::get_metrics() const {
  InferenceMetricsSnapshot s;
  s.total_requests = total_requests_.load(std::memory_order_relaxed);
  s.cache_hits = cache_hits_.load(std::memory_order_relaxed);
  s.cache_misses = cache_misses_.load(std::memory_order_relaxed);
  // The counters are read one by one while requests go on, so the rate divides by hits plus misses
  // rather than by the total, which keeps it between 0 and 1. With no requests yet it is NaN.
  const std::uint64_t answered = s.cache_hits + s.cache_misses;
  s.cache_hit_rate = answered == 0 ? std::numeric_limits<double>::quiet_NaN()
                                   : static_cast<double>(s.cache_hits) / static_cast<double>(answered);
  std::vector<std::chrono::nanoseconds> sorted;
  const std::uint64_t requests = latency_requests_.load(std::memory_order_acquire);
  const std::uint64_t kept = kept_latency_samples(requests);
  sorted.reserve(kept);
  // Goes from the oldest kept request to the newest. At 15,000 requests that is 5,000 to 14,999,
  // which wraps around the slots and meets each once; a slot still being written or already reused
  // is left out.
  for (std::uint64_t request = requests - kept; request < requests; ++request) {
    const LatencySlot& slot = latency_slots_[request % kMaxLatencySamples];
    const std::uint64_t before = slot.request.load(std::memory_order_acquire);
    const std::int64_t nanos = slot.nanos.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // Written by this request and not overwritten meanwhile.
    if (before == request + 1 && slot.request.load(std::memory_order_relaxed) == before) {
      sorted.push_back(std::chrono::nanoseconds(nanos));
    }
  }
  if (sorted.empty()) return s;
  std::sort(sorted.begin(), sorted.end());
  const auto rank = [&](double q) {
    const double n = static_cast<double>(sorted.size());
    // Nearest rank: with 10 samples p95 gives ceil(9.5) - 1 = 9, the largest; with 4 samples p50
    // gives index 1, the second smallest.
    const double index = std::ceil(q * n) - 1.0;
    const std::size_t i = index < 0.0 ? 0 : static_cast<std::size_t>(index);
    return sorted[std::min(i, sorted.size() - 1)];
  };
  s.p50 = rank(0.5);
  s.p95 = rank(0.95);
  s.p99 = rank(0.99);
  return s;
}

std::vector<ModelSummary> InferenceServer::list_models() const {
  // Read before the shards are locked, so a model loaded during the walk can have a later time;
  // its uptime is then 0, not negative.
  const Clock::time_point at = now();
  std::vector<ModelSummary> out;
  for (const ModelTable::Shard& shard : models_->shards) {
    std::shared_lock lock(shard.mu);
    for (const auto& [name, entry] : shard.entries) {
      const auto uptime = at < entry->loaded_at ? std::chrono::nanoseconds(0)
                                                : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      at - entry->loaded_at);
      out.push_back(ModelSummary{name, entry->version, uptime});
    }
  }
  return out;
}

std::size_t InferenceServer::model_count() const {
  std::size_t count = 0;
  for (const ModelTable::Shard& shard : models_->shards) {
    std::shared_lock lock(shard.mu);
    count += shard.entries.size();
  }
  return count;
}

std::size_t InferenceServer::cached_prediction_count() const {
  if (!cache_) return 0;
  std::size_t count = 0;
  for (const PredictionCache::Shard& shard : cache_->shards) {
    std::shared_lock lock(shard.mu);
    // Expired predictions count too until they are removed: expiry is only noticed when the same
    // input is asked of the same model again.
    for (const auto& [hash, bucket] : shard.buckets) count += bucket.size();
  }
  return count;
}

std::size_t InferenceServer::latency_sample_count() const {
  return static_cast<std::size_t>(kept_latency_samples(latency_requests_.load(std::memory_order_acquire)));
}

}  // namespace quorvel::ml::engine
