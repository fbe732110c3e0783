/*
 * Tests the inference server's model table, prediction cache, latency samples, batching, metrics,
 * events and behaviour under threads. Time mostly comes from a fake clock shared by the test, the
 * server and sometimes the model, so expiry and latency are exact numbers without sleeps. Fake
 * models answer with a tag plus the row's sum, so an answer tells which loaded model made it, and
 * a probe shared with the model counts how often it really ran. The usual path is to load,
 * predict, then compare the answer with the probe, the counters and the cache size. Threaded tests
 * check results that hold however the threads interleave.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hash.hpp"
#include "common/log.hpp"
#include "common/metrics/registry.hpp"
#include "ml/engine/inference/inference_server.hpp"

namespace quorvel::ml::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A clock the test moves by hand; models may move it to fake their own cost.
struct FakeClock {
  // Shared by the closures made from this clock, so an advance is seen by a server that took its
  // clock earlier. It starts at 1 s, not at zero.
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
  InferenceClock clock() const {
    return [ns = ns] { return Clock::time_point(std::chrono::nanoseconds(ns->load())); };
  }
  // An atomic add, so a model can move the time from whichever thread runs it.
  void advance(std::chrono::nanoseconds d) const { ns->fetch_add(d.count()); }
};

// Held by both the test and the model, because the server takes ownership of the model and the
// test can no longer reach into it. The mutex guards the row counts; the call count is atomic and
// can be read without it.
struct ModelProbe {
  std::atomic<int> calls{0};
  std::mutex mu;
  std::vector<std::size_t> row_counts;
};

// One value per row: tag + the row's sum; counts its calls and row counts.
class TaggedModel final : public DynFittedModel {
 public:
  TaggedModel(double tag, std::shared_ptr<ModelProbe> probe, std::function<void()> during = {})
      : tag_(tag), probe_(std::move(probe)), during_(std::move(during)) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    if (probe_) {
      // The method is const, but the probe is reached through a pointer and can still be updated.
      probe_->calls.fetch_add(1);
      std::lock_guard lock(probe_->mu);
      probe_->row_counts.push_back(x.rows());
    }
    // Runs after the probe's lock is released, so a callback may predict again without blocking on
    // it. It also runs inside the request, so a clock moved here counts towards that request's
    // latency.
    if (during_) during_();
    std::vector<double> out(x.rows(), tag_);
    for (std::size_t i = 0; i < x.rows(); ++i) {
      for (std::size_t j = 0; j < x.cols(); ++j) out[i] += x(i, j);
    }
    return out;
  }

 private:
  double tag_;
  std::shared_ptr<ModelProbe> probe_;
  std::function<void()> during_;
};

// Looks at the first cell alone, so a negative value fails a request only when it opens the
// request's first row. The row count is checked first because an empty view has no such cell.
class FailingModel final : public DynFittedModel {
 public:
  Result<std::vector<double>, MlError> predict(MatrixView x) const override {
    if (x.rows() > 0 && x(0, 0) < 0) return Err(MlError::numerical("negative input"));
    return std::vector<double>(x.rows(), 1.0);
  }
};

std::unique_ptr<DynFittedModel> tagged(double tag, std::shared_ptr<ModelProbe> probe = nullptr,
                                       std::function<void()> during = {}) {
  return std::make_unique<TaggedModel>(tag, std::move(probe), std::move(during));
}

// A success becomes ordinary text, so an unexpected one fails the comparison instead of reading an
// error that is not there.
std::string error_of(const auto& result) { return result ? std::string("no error") : result.error().to_string(); }

// Fixes the clock and turns recording off with a null recorder; the remaining settings keep their
// defaults.
InferenceServerEnvironment no_metrics(const FakeClock& clock) {
  InferenceServerEnvironment env;
  env.clock = clock.clock();
  env.recorder = [] { return static_cast<common::metrics::MetricsRecorder*>(nullptr); };
  return env;
}

// The row sums to 3, so a tagged model answers its tag plus 3: tag 10 gives 13.
const Matrix kRow = *Matrix::from_values(1, 2, {1.0, 2.0});

TEST(InferenceServer, CacheTtlDecidesWhetherTheModelRuns) {
  struct Case {
    std::uint64_t ttl;
    int calls;
    std::uint64_t hits;
    std::uint64_t misses;
  };
  // A TTL of 0 turns caching off: both requests run the model, count as misses and store nothing.
  // With 300 s the second request is a hit.
  for (const Case c : {Case{0, 2, 0, 2}, Case{300, 1, 1, 1}}) {
    SCOPED_TRACE(c.ttl);
    FakeClock clock;
    InferenceServer server(InferenceConfig{.cache_ttl_secs = c.ttl}, no_metrics(clock));
    auto probe = std::make_shared<ModelProbe>();
    ASSERT_TRUE(server.load_model("m", tagged(10, probe)));
    auto events = common::log::CaptureSink::install();
    EXPECT_EQ(*server.predict("m", kRow), std::vector<double>{13.0});
    EXPECT_EQ(*server.predict("m", kRow), std::vector<double>{13.0});
    EXPECT_EQ(probe->calls.load(), c.calls);
    const InferenceMetricsSnapshot m = server.get_metrics();
    EXPECT_EQ(m.total_requests, 2u);
    EXPECT_EQ(m.cache_hits, c.hits);
    EXPECT_EQ(m.cache_misses, c.misses);
    const auto predicts = events->find("inference_server.predict");
    ASSERT_EQ(predicts.size(), 2u);
    // The cache outcome is the last field of the event, which this check depends on.
    EXPECT_EQ(predicts[1].fields.back().value, c.hits == 1 ? "hit" : "miss");
    EXPECT_EQ(server.cached_prediction_count(), c.ttl == 0 ? 0u : 1u);
  }
}

TEST(InferenceServer, EntryExpiresExactlyAtItsInstantAndIsReplaced) {
  FakeClock clock;
  InferenceServer server(InferenceConfig{.cache_ttl_secs = 300}, no_metrics(clock));
  auto probe = std::make_shared<ModelProbe>();
  ASSERT_TRUE(server.load_model("m", tagged(0, probe)));
  ASSERT_TRUE(server.predict("m", kRow));
  // Stored at 1 s, the entry expires at 301 s. One nanosecond earlier it still answers.
  clock.advance(300s - 1ns);
  ASSERT_TRUE(server.predict("m", kRow));
  EXPECT_EQ(probe->calls.load(), 1);
  clock.advance(1ns);  // now == expires_at
  ASSERT_TRUE(server.predict("m", kRow));
  EXPECT_EQ(probe->calls.load(), 2);
  // The fresh prediction takes the expired one's place; adding it beside the old one would give 2.
  EXPECT_EQ(server.cached_prediction_count(), 1u);
  ASSERT_TRUE(server.predict("m", kRow));  // the replacement lives again
  EXPECT_EQ(probe->calls.load(), 2);
  // Four requests in all: miss, hit, miss on expiry, hit on the replacement.
  EXPECT_EQ(server.get_metrics().cache_misses, 2u);
  EXPECT_EQ(server.get_metrics().cache_hits, 2u);
}

TEST(InferenceServer, ATtlPastTheClocksRangeNeverExpires) {
  FakeClock clock;
  // Adding this many seconds to the current time would overflow a 64-bit count of nanoseconds,
  // which spans about 292 years. A wrapped sum could land in the past and make the entry expire at
  // once.
  InferenceServer server(InferenceConfig{.cache_ttl_secs = std::numeric_limits<std::uint64_t>::max()},
                         no_metrics(clock));
  auto probe = std::make_shared<ModelProbe>();
  ASSERT_TRUE(server.load_model("m", tagged(0, probe)));
  ASSERT_TRUE(server.predict("m", kRow));
  // 100 years is about 3.15e18 ns, still below the signed 64-bit limit of about 9.22e18, so the
  // fake clock itself does not overflow.
  clock.advance(std::chrono::hours(24 * 365 * 100));
  ASSERT_TRUE(server.predict("m", kRow));
  EXPECT_EQ(probe->calls.load(), 1);
}

TEST(InferenceServer, CacheKeyIsTheFullInputNotItsLayoutOrHash) {
  FakeClock clock;
  InferenceServerEnvironment env = no_metrics(clock);
  auto probe = std::make_shared<ModelProbe>();

  // A strided view (every other column of a 2 x 4 matrix) equals the contiguous one.
  InferenceServer server(InferenceConfig{}, env);
  ASSERT_TRUE(server.load_model("m", tagged(0, probe)));
  const Matrix contiguous = *Matrix::from_values(2, 2, {1, 2, 3, 4});
  const Matrix wide = *Matrix::from_values(2, 4, {1, 9, 2, 9, 3, 9, 4, 9});
  const std::vector<double> buffer(wide.values().begin(), wide.values().end());
  // Starts at 0 with 2 rows and 2 columns, stepping 4 per row and 2 per column. It picks buffer
  // positions 0, 2, 4 and 6, that is 1, 2, 3, 4, and skips the nines.
  const MatrixView strided = *MatrixView::over(buffer, 0, 2, 2, 4, 2);
  EXPECT_EQ(inference_input_hash(strided), inference_input_hash(contiguous));
  ASSERT_TRUE(server.predict("m", contiguous));
  EXPECT_EQ(*server.predict("m", strided), (std::vector<double>{3, 7}));
  // The strided request was answered from the contiguous one's entry, so the model ran once for
  // both.
  EXPECT_EQ(probe->calls.load(), 1);

  // 0.0 and -0.0 are two inputs.
  const Matrix zero = *Matrix::from_values(1, 1, {0.0});
  const Matrix negative_zero = *Matrix::from_values(1, 1, {-0.0});
  // The two compare equal as doubles, so the key has to tell them apart by their bits.
  EXPECT_NE(inference_input_hash(zero), inference_input_hash(negative_zero));
  ASSERT_TRUE(server.predict("m", zero));
  ASSERT_TRUE(server.predict("m", negative_zero));
  // One run for the 2 x 2 input and one for each zero.
  EXPECT_EQ(probe->calls.load(), 3);

  // Every input forced onto one hash: each still gets its own prediction.
  env.input_hash = [](MatrixView) { return std::uint64_t{42}; };
  InferenceServer colliding(InferenceConfig{}, env);
  ASSERT_TRUE(colliding.load_model("m", tagged(0)));
  ASSERT_TRUE(colliding.load_model("n", tagged(100)));
  const Matrix a = *Matrix::from_values(1, 1, {1.0});
  const Matrix b = *Matrix::from_values(1, 1, {2.0});
  // Holds the same value as b, so model n asks for an input that m has cached too. Its answer must
  // be 102, not 2.
  const Matrix b_column = *Matrix::from_values(1, 1, {2.0});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(*colliding.predict("m", a), std::vector<double>{1.0});
    EXPECT_EQ(*colliding.predict("m", b), std::vector<double>{2.0});
    EXPECT_EQ(*colliding.predict("n", b_column), std::vector<double>{102.0});
  }
  // The first round stores three entries under one hash, and the second finds each of them: three
  // hits.
  EXPECT_EQ(colliding.cached_prediction_count(), 3u);
  EXPECT_EQ(colliding.get_metrics().cache_hits, 3u);
}

TEST(InferenceServer, RefusalsAreTypedAndChangeNothing) {
  FakeClock clock;
  // A limit of 0 means no models at all, not an unlimited number.
  InferenceServer none(InferenceConfig{.max_models = 0}, no_metrics(clock));
  EXPECT_EQ(error_of(none.load_model("m", tagged(0))),
            "invalid input: cannot load model 'm': server already has 0 models loaded (max 0)");

  InferenceServer server(InferenceConfig{.max_models = 1}, no_metrics(clock));
  EXPECT_EQ(error_of(server.load_model("", tagged(0))), "invalid input: model name must not be empty");
  EXPECT_EQ(error_of(server.load_model("m", nullptr)), "invalid input: cannot load model 'm': no predictor");
  ASSERT_TRUE(server.load_model("m", tagged(0)));
  EXPECT_EQ(error_of(server.load_model("k", tagged(0))),
            "invalid input: cannot load model 'k': server already has 1 models loaded (max 1)");

  auto events = common::log::CaptureSink::install();
  EXPECT_EQ(error_of(server.predict("x", kRow)),
            "invalid input: model 'x' is not loaded \u2014 call load_model() first");
  EXPECT_EQ(error_of(server.predict_batch("x", kRow)),
            "invalid input: model 'x' is not loaded \u2014 call load_model() first");
  EXPECT_EQ(error_of(server.unload_model("x")), "invalid input: model 'x' is not loaded");
  // The sink was installed just before the three refusals, so this shows that none of them emits
  // an event.
  EXPECT_TRUE(events->events().empty());

  // A failing model: its own error, nothing counted or cached.
  ASSERT_TRUE(server.load_model("m", std::make_unique<FailingModel>()));
  const Matrix bad = *Matrix::from_values(1, 1, {-1.0});
  EXPECT_EQ(error_of(server.predict("m", bad)), "numerical error: negative input");
  const InferenceMetricsSnapshot m = server.get_metrics();
  EXPECT_EQ(m.total_requests, 0u);
  EXPECT_EQ(m.cache_misses, 0u);
  // With no requests the rate would be 0 / 0 and is reported as NaN, while the percentiles fall
  // back to zero.
  EXPECT_TRUE(std::isnan(m.cache_hit_rate));
  EXPECT_EQ(m.p50, 0ns);
  EXPECT_EQ(server.cached_prediction_count(), 0u);
  EXPECT_EQ(server.model_count(), 1u);
}

TEST(InferenceServer, ReloadDropsOnlyThatModelsPredictions) {
  FakeClock clock;
  InferenceServer server(InferenceConfig{.max_models = 2}, no_metrics(clock));
  ASSERT_TRUE(server.load_model("a", tagged(0), 1));
  ASSERT_TRUE(server.load_model("b", tagged(100)));
  ASSERT_TRUE(server.predict("a", kRow));
  ASSERT_TRUE(server.predict("b", kRow));
  ASSERT_EQ(server.cached_prediction_count(), 2u);
  // The tag changes from 0 to 1000, so a prediction left over from the old model would show up as
  // 3 instead of 1003.
  ASSERT_TRUE(server.load_model("a", tagged(1000), 2));  // full table: replacing still succeeds
  EXPECT_EQ(server.cached_prediction_count(), 1u);
  EXPECT_EQ(*server.predict("a", kRow), std::vector<double>{1003.0});
  EXPECT_EQ(*server.predict("b", kRow), std::vector<double>{103.0});
  // The one hit is b's second request, which shows that reloading a left b's entry alone.
  EXPECT_EQ(server.get_metrics().cache_hits, 1u);

  clock.advance(5s);
  std::vector<ModelSummary> models = server.list_models();
  // Sorted by name so that the checks by position do not depend on the listing's order.
  std::sort(models.begin(), models.end(), [](const auto& l, const auto& r) { return l.name < r.name; });
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0].version, std::optional<std::uint64_t>(2));
  EXPECT_EQ(models[0].uptime, 5s);
  EXPECT_FALSE(models[1].version);

  ASSERT_TRUE(server.unload_model("b"));
  EXPECT_EQ(server.model_count(), 1u);
  EXPECT_EQ(server.list_models().size(), 1u);
  // Unloading b takes its cached prediction along; the one left belongs to a.
  EXPECT_EQ(server.cached_prediction_count(), 1u);
  EXPECT_EQ(error_of(server.predict("b", kRow)),
            "invalid input: model 'b' is not loaded \u2014 call load_model() first");
}

TEST(InferenceServer, PercentilesUseTheNearestRank) {
  FakeClock clock;
  InferenceServer server(InferenceConfig{.cache_ttl_secs = 0}, no_metrics(clock));
  std::atomic<int> cost_ms{0};
  // The model moves the clock while it runs, so each request's measured latency is exactly the
  // chosen cost. Caching is off, since a hit would skip the model and measure zero.
  ASSERT_TRUE(server.load_model("m", tagged(0, nullptr, [&] { clock.advance(std::chrono::milliseconds(cost_ms.load())); })));
  cost_ms = 7;
  ASSERT_TRUE(server.predict("m", kRow));
  InferenceMetricsSnapshot one = server.get_metrics();
  // With a single sample, each percentile is that sample.
  EXPECT_EQ(one.p50, 7ms);
  EXPECT_EQ(one.p95, 7ms);
  EXPECT_EQ(one.p99, 7ms);

  // A new server, so the 7 ms sample above does not mix with the hundred that follow.
  InferenceServer fresh(InferenceConfig{.cache_ttl_secs = 0}, no_metrics(clock));
  ASSERT_TRUE(fresh.load_model("m", tagged(0, nullptr, [&] { clock.advance(std::chrono::milliseconds(cost_ms.load())); })));
  for (int ms = 100; ms >= 1; --ms) {  // arrival order must not matter
    cost_ms = ms;
    ASSERT_TRUE(fresh.predict("m", kRow));
  }
  const InferenceMetricsSnapshot m = fresh.get_metrics();
  // For the samples 1 to 100 ms the nearest rank p lands on sample p itself, with no
  // interpolation: the median is 50 ms, not 50.5.
  EXPECT_EQ(m.p50, 50ms);
  EXPECT_EQ(m.p95, 95ms);
  EXPECT_EQ(m.p99, 99ms);
  EXPECT_EQ(m.cache_hit_rate, 0.0);
}

TEST(InferenceServer, LatencyListDropsItsOlderHalfWhenFull) {
  FakeClock clock;
  InferenceServer server(InferenceConfig{}, no_metrics(clock));
  ASSERT_TRUE(server.load_model("m", tagged(0)));
  // Hits leave a latency sample too: all but the first of these requests are answered from the
  // cache.
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(server.predict("m", kRow));
  EXPECT_EQ(server.latency_sample_count(), 10'000u);
  ASSERT_TRUE(server.predict("m", kRow));
  // Request 10,001 finds the list full, drops the older 5,000 samples and adds its own, leaving
  // 5,001.
  EXPECT_EQ(server.latency_sample_count(), 5'001u);
  // The drop affects the samples alone; the request counter keeps its full total.
  EXPECT_EQ(server.get_metrics().total_requests, 10'001u);
}

// The list holds the latest requests' samples: request i costs i ms, so
// the kept ones show in the percentiles. Past each drop the oldest go first.
TEST(InferenceServer, LatencyListKeepsTheLatestRequestsSamples) {
  FakeClock clock;
  InferenceServer server(InferenceConfig{.cache_ttl_secs = 0}, no_metrics(clock));
  std::atomic<int> cost_ms{0};
  ASSERT_TRUE(server.load_model("m", tagged(0, nullptr, [&] { clock.advance(std::chrono::milliseconds(cost_ms.load())); })));
  struct Checkpoint {
    int requests;
    std::size_t kept;
    std::chrono::milliseconds p50, p99;
  };
  // kept k of the latest: request r costs r ms, so the nearest-rank p50 is
  // r - k + ceil(k / 2) and p99 r - k + ceil(0.99 k).
  const Checkpoint checkpoints[] = {
      {100, 100, 50ms, 99ms},
      {10'000, 10'000, 5'000ms, 9'900ms},
      {10'001, 5'001, 7'501ms, 9'951ms},
      {15'000, 10'000, 10'000ms, 14'900ms},
      {15'001, 5'001, 12'501ms, 14'951ms},
  };
  int done = 0;
  for (const Checkpoint& c : checkpoints) {
    for (; done < c.requests; ++done) {
      // Costs grow by 1 ms per request across all checkpoints, so a sample's value is also the
      // number of its request.
      cost_ms = done + 1;
      ASSERT_TRUE(server.predict("m", kRow));
    }
    EXPECT_EQ(server.latency_sample_count(), c.kept) << c.requests;
    const InferenceMetricsSnapshot m = server.get_metrics();
    EXPECT_EQ(m.p50, c.p50) << c.requests;
    EXPECT_EQ(m.p99, c.p99) << c.requests;
  }
}

// Records from many threads at once, read meanwhile: the count follows the
// list's rule, and once they are done every kept sample reads back.
TEST(InferenceServer, LatencySamplesFromManyThreadsAtOnce) {
  FakeClock clock;
  InferenceServer server(InferenceConfig{.cache_ttl_secs = 300}, no_metrics(clock));
  ASSERT_TRUE(server.load_model("m", tagged(0)));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      const InferenceMetricsSnapshot m = server.get_metrics();
      // Holds before the first request as well, since an empty list also reports zero.
      EXPECT_EQ(m.p99, 0ns);  // the fake clock stands still: every sample is 0
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2'500; ++i) EXPECT_TRUE(server.predict("m", kRow));
    });
  }
  for (std::thread& th : threads) th.join();
  stop.store(true);
  reader.join();
  EXPECT_EQ(server.latency_sample_count(), 10'000u);  // 20,000 records: 5,001 + 4,999
  clock.advance(1ms);
  ASSERT_TRUE(server.predict("m", kRow));  // request 20,001: the drop leaves 5,001
  EXPECT_EQ(server.latency_sample_count(), 5'001u);
  // The clock moved between requests, not during one, so the newest sample is zero like the rest.
  EXPECT_EQ(server.get_metrics().p50, 0ns);
  EXPECT_EQ(server.get_metrics().total_requests, 20'001u);
}

// The hash is the one-buffer SipHash-1-3 of the key's little-endian words,
// streamed from the view whatever its layout.
TEST(InferenceServer, InputHashIsTheOneBufferHashOfTheKey) {
  // The negative zero and the infinity check that cells are hashed by bit pattern, not by numeric
  // value.
  const Matrix m = *Matrix::from_values(2, 3, {1.5, -0.0, 3, 4, std::numeric_limits<double>::infinity(), 6});
  // Builds the expected key in one string: row count, column count, then the cells row by row. The
  // 2 x 3 matrix gives 8 words, or 64 bytes.
  const auto one_buffer = [](MatrixView x) {
    std::string bytes;
    const auto put = [&](std::uint64_t w) {
      // Shifting out the lowest byte first gives little-endian order on a machine of either byte
      // order.
      for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>((w >> (8 * b)) & 0xff));
    };
    put(x.rows());
    put(x.cols());
    for (std::size_t i = 0; i < x.rows(); ++i) {
      for (std::size_t j = 0; j < x.cols(); ++j) put(std::bit_cast<std::uint64_t>(x(i, j)));
    }
    return common::siphash13(0, 0, bytes);
  };
  const Matrix empty(0, 4), one(1, 1);
  // The transposed view walks the same storage in another order, and the view without rows hashes
  // its two shape words alone.
  for (const MatrixView x : {m.view(), m.view().transposed(), empty.view(), one.view()}) {
    EXPECT_EQ(inference_input_hash(x), one_buffer(x)) << x.rows() << " x " << x.cols();
  }
}

TEST(InferenceServer, BatchesAreCutIntoRequestsOfBatchSize) {
  struct Case {
    std::size_t batch_size;
    std::vector<std::size_t> chunks;
  };
  std::vector<double> values(70 * 3);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  const Matrix x = *Matrix::from_values(70, 3, values);
  // 70 rows in batches of 32 become 32, 32 and 6. A batch size of 0, like one larger than the
  // input, sends all the rows as one request.
  for (const Case& c : {Case{32, {32, 32, 6}}, Case{70, {70}}, Case{100, {70}}, Case{0, {70}}}) {
    SCOPED_TRACE(c.batch_size);
    FakeClock clock;
    InferenceServer server(InferenceConfig{.batch_size = c.batch_size}, no_metrics(clock));
    auto probe = std::make_shared<ModelProbe>();
    ASSERT_TRUE(server.load_model("m", tagged(0, probe)));
    const std::vector<double> y = *server.predict_batch("m", x.view());
    ASSERT_EQ(y.size(), 70u);
    // Row i holds 3i, 3i + 1 and 3i + 2, which add up to 9i + 3; row 1 is 3 + 4 + 5 = 12. A chunk
    // lost or out of order would break the sequence.
    for (std::size_t i = 0; i < 70; ++i) EXPECT_EQ(y[i], static_cast<double>(9 * i + 3));
    EXPECT_EQ(probe->row_counts, c.chunks);
    // Each chunk counts as a request of its own, so 70 rows in batches of 32 add 3 to the total.
    EXPECT_EQ(server.get_metrics().total_requests, c.chunks.size());
  }

  // The first failing chunk ends the call; the chunks before it were counted.
  FakeClock clock;
  InferenceServer server(InferenceConfig{.batch_size = 2}, no_metrics(clock));
  ASSERT_TRUE(server.load_model("m", std::make_unique<FailingModel>()));
  // The chunks are {1, 1}, {-1, 1} and {1}. The negative value opens the second chunk, where the
  // failing model looks, so just the first chunk is counted.
  const Matrix mixed = *Matrix::from_values(5, 1, {1, 1, -1, 1, 1});
  EXPECT_EQ(error_of(server.predict_batch("m", mixed)), "numerical error: negative input");
  EXPECT_EQ(server.get_metrics().total_requests, 1u);
}

TEST(InferenceServer, RequestsReachTheRecorderWithGuardedModelLabels) {
  common::metrics::MetricsRecorderConfig config;
  // Room for one distinct model label: "first" takes it, and "second" is reported under the shared
  // overflow label.
  config.max_label_values = 1;
  auto recorder = common::metrics::PrometheusRecorder::create(config);
  FakeClock clock;
  InferenceServerEnvironment env;
  env.clock = clock.clock();
  // Captures the recorder by value, so the environment keeps its own handle to it.
  env.recorder = [recorder] { return static_cast<common::metrics::MetricsRecorder*>(recorder.get()); };
  InferenceServer server(InferenceConfig{}, env);
  ASSERT_TRUE(server.load_model("first", tagged(0)));
  ASSERT_TRUE(server.load_model("second", tagged(0)));
  ASSERT_TRUE(server.predict("first", kRow));
  ASSERT_TRUE(server.predict("first", kRow));
  ASSERT_TRUE(server.predict("second", kRow));
  const std::string text = recorder->render_prometheus();
  // Hits and misses are separate series, so two requests to "first" show as 1 each, not as 2 in
  // one.
  EXPECT_NE(text.find("quorvel_inference_requests_total{cache=\"miss\",model=\"first\"} 1"), std::string::npos)
      << text;
  EXPECT_NE(text.find("quorvel_inference_requests_total{cache=\"hit\",model=\"first\"} 1"), std::string::npos);
  EXPECT_NE(text.find("quorvel_inference_requests_total{cache=\"miss\",model=\"__over_cardinality__\"} 1"),
            std::string::npos);
  EXPECT_NE(text.find("# HELP quorvel_inference_requests_total Total inference prediction requests served, by "
                      "model and cache hit/miss."),
            std::string::npos);
  EXPECT_NE(text.find("# HELP quorvel_inference_duration_seconds Inference request wall-clock latency"),
            std::string::npos);
  EXPECT_NE(text.find("quorvel_inference_duration_seconds_count{cache=\"hit\",model=\"first\"} 1"),
            std::string::npos);
}

TEST(InferenceServer, EmitsItsLifecycleEvents) {
  // Installed before the server is built, because the constructor already emits an event.
  auto events = common::log::CaptureSink::install();
  FakeClock clock;
  InferenceServer server(InferenceConfig{.batch_size = 8, .cache_ttl_secs = 60, .max_models = 3}, no_metrics(clock));
  ASSERT_TRUE(server.load_model("m", tagged(0), 7));
  ASSERT_TRUE(server.predict("m", *Matrix::from_values(2, 1, {1, 2})));
  ASSERT_TRUE(server.predict("m", *Matrix::from_values(2, 1, {1, 2})));
  ASSERT_TRUE(server.unload_model("m"));
  const auto text = [](const std::vector<common::log::Event>& found) {
    std::vector<std::string> out;
    for (const auto& e : found) out.push_back(e.to_string());
    return out;
  };
  EXPECT_EQ(text(events->find("inference_server.created")),
            std::vector<std::string>{"INFO quorvel_ml::engine::inference: inference_server.created batch_size=8 "
                                     "cache_ttl_secs=60 max_models=3"});
  EXPECT_EQ(text(events->find("inference_server.model_loaded")),
            std::vector<std::string>{"INFO quorvel_ml::engine::inference: inference_server.model_loaded model=m "
                                     "version=7"});
  // The miss reports its sample count and the hit leaves that field out, so the two lines differ
  // in shape.
  EXPECT_EQ(text(events->find("inference_server.predict")),
            (std::vector<std::string>{
                "DEBUG quorvel_ml::engine::inference: inference_server.predict model=m n_samples=2 cache=miss",
                "DEBUG quorvel_ml::engine::inference: inference_server.predict model=m cache=hit"}));
  EXPECT_EQ(text(events->find("inference_server.model_unloaded")),
            std::vector<std::string>{"INFO quorvel_ml::engine::inference: inference_server.model_unloaded model=m"});
}

// A model calling back into its own server (load, unload, predict) must not
// wait on anything the request itself holds.
TEST(InferenceServer, AModelMayCallBackIntoItsServer) {
  FakeClock clock;
  InferenceServer server(InferenceConfig{}, no_metrics(clock));
  ASSERT_TRUE(server.load_model("helper", tagged(1)));
  auto done = std::async(std::launch::async, [&] {
    // While m answers, it reloads the helper, predicts with it and then replaces itself. The
    // server must keep the running model alive until the call returns, although the table already
    // holds its successor.
    EXPECT_TRUE(server.load_model("m", tagged(0, nullptr, [&] {
      EXPECT_TRUE(server.load_model("helper", tagged(2)));
      EXPECT_TRUE(server.predict("helper", kRow));
      EXPECT_TRUE(server.load_model("m", tagged(5)));
    })));
    return server.predict("m", kRow);
  });
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "deadlock";
  EXPECT_EQ(*done.get(), std::vector<double>{3.0});  // the model the request started with
  // Its answer was computed by a replaced model, so it was not cached (only
  // the helper's is).
  EXPECT_EQ(server.cached_prediction_count(), 1u);
  // 5 + 3: the next request uses the replacement, and the old answer of 3 is not served.
  EXPECT_EQ(*server.predict("m", kRow), std::vector<double>{8.0});
}

// 16 threads predict while another replaces the model 1,000 times: every
// answer comes from a model that was current during the request, and the
// cache never serves a replaced model's prediction. The replacements start
// once every thread has its first answer and pause each hundred until more
// predictions come back: on a loaded machine the 1,000 loads otherwise ran
// out before a single prediction thread was scheduled, racing nothing.
TEST(InferenceServer, ReplacementRacingPredictionsNeverServesAStaleModel) {
  constexpr int kThreads = 16;
  InferenceServer server(InferenceConfig{.cache_ttl_secs = 300}, {});
  std::atomic<int> replaced{0};
  ASSERT_TRUE(server.load_model("m", tagged(0)));
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0};
  std::atomic<int> future_answers{0};
  std::atomic<long> answers{0};
  std::atomic<long> calls{0};
  std::atomic<int> started{0};
  // Waits for one more finished prediction than the caller has seen, which makes the loads overlap
  // with running requests.
  const auto wait_for_calls_past = [&](long seen) {
    while (calls.load() <= seen) std::this_thread::yield();
  };
  auto run = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Zero for each thread, so all 16 compete for the same cache entry, and the answer is the
        // model's tag with nothing added.
        const Matrix x = *Matrix::from_values(1, 1, {0.0 * t});
        bool first = true;
        while (!stop.load()) {
          // Read before the request. The counter is raised after a load finishes, so a model with
          // at least this tag is already in place.
          const int before = replaced.load();
          Result<std::vector<double>, MlError> y = server.predict("m", x);
          const int after = replaced.load();
          // Counted before the answer is checked, so a failed prediction also ends the loader's
          // wait.
          calls.fetch_add(1);
          if (first) {
            started.fetch_add(1);
            first = false;
          }
          if (!y || y->size() != 1) {
            stale.fetch_add(1);
            continue;
          }
          const int tag = static_cast<int>((*y)[0]);
          if (tag < before) stale.fetch_add(1);
          // The loader installs model i before it stores i, so an answer may be one ahead of the
          // counter. If the counter reads 41, tag 42 is valid and 43 is not.
          if (tag > after + 1) future_answers.fetch_add(1);
          answers.fetch_add(1);
        }
      });
    }
    while (started.load() < kThreads) std::this_thread::yield();
    for (int i = 1; i <= 1000; ++i) {
      if (i % 100 == 0) wait_for_calls_past(calls.load());
      EXPECT_TRUE(server.load_model("m", tagged(static_cast<double>(i))));
      // Must follow the load: stored earlier, it would make correct answers from the previous
      // model look stale.
      replaced.store(i);
    }
    stop.store(true);
    for (std::thread& th : threads) th.join();
  });
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "deadlock";
  run.get();
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(future_answers.load(), 0);
  EXPECT_GT(answers.load(), 0);
  const InferenceMetricsSnapshot m = server.get_metrics();
  EXPECT_EQ(m.total_requests, m.cache_hits + m.cache_misses);
  // With no failed predictions, the server's total must match the answers counted here, including
  // those made by models replaced meanwhile.
  EXPECT_EQ(m.total_requests, static_cast<std::uint64_t>(answers.load()));
}

TEST(InferenceServer, CountersStayExactUnderConcurrentRequests) {
  InferenceServerEnvironment env;
  env.recorder = [] { return static_cast<common::metrics::MetricsRecorder*>(nullptr); };
  InferenceServer server(InferenceConfig{}, env);
  ASSERT_TRUE(server.load_model("m", tagged(0)));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 125'000;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Eight threads share four inputs, two threads to each, so hits and misses are counted at
      // the same time.
      const Matrix x = *Matrix::from_values(1, 1, {static_cast<double>(t % 4)});
      for (int i = 0; i < kPerThread; ++i) {
        Result<std::vector<double>, MlError> y = server.predict("m", x);
        if (!y || (*y)[0] != static_cast<double>(t % 4)) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  const InferenceMetricsSnapshot m = server.get_metrics();
  // 8 x 125,000 = 1,000,000 requests; a lost update in the counter would leave the total short.
  EXPECT_EQ(m.total_requests, std::uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(m.cache_hits + m.cache_misses, m.total_requests);
  // A lower bound, because two threads sharing an input may both miss before either has stored its
  // answer.
  EXPECT_GE(m.cache_misses, 4u);
  EXPECT_LE(server.latency_sample_count(), 10'000u);
}

}  // namespace
}  // namespace quorvel::ml::engine
