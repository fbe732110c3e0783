/*
 * Tests the engine that stands between callers and an inference backend: it validates requests,
 * applies the path policy, counts what is in flight, and loads, removes and swaps adapters. The
 * backend is a fake driven by a shared script, which injects failures, delays answers or holds
 * generations at a gate so that a test can look at the engine in mid-flight. Most tests run on a
 * skipping clock; those whose swap must wait for other threads use the system clock. A hot swap
 * marks the old adapter, drains the running requests, unloads the old one and loads the new one,
 * and the later tests stop it at these stages.
 */
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "serving_test_support.hpp"
#include "support/fake_inference_backend.hpp"
#include "support/skipping_clock.hpp"
#include "support/temp_dir.hpp"
#include "tools/align_serving/inference_engine.hpp"

namespace quorvel::tools::align_serving {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeInferenceBackend;
using testing::FakeScript;
using testing::SkippingClock;
using testing::run_here;
using testing::run_on;

// Holds one engine with its fake backend. The backend moves into the engine, so the test keeps a
// share of the script to steer and observe it. The clock is declared before the engine because
// members are destroyed in reverse order, and the engine should go before the clock it was given.
struct Rig {
  std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
  SkippingClock clock;
  std::shared_ptr<InferenceEngine> engine;
  testing::TempDir dir;
  std::string adapter_path;

  // `real` in place of the skipping clock for tests whose drain must wait
  // for other threads.
  explicit Rig(EngineConfig config = {}, common::async::Clock* real = nullptr) {
    auto made = InferenceEngine::create(std::move(config), std::make_unique<FakeInferenceBackend>(script),
                                        real != nullptr ? *real : clock);
    EXPECT_TRUE(made.ok());
    engine = std::move(*made);
    adapter_path = dir.file("finance.lora.bin");
    // The adapter file really exists, so a policy that resolves paths can accept it. The stream is
    // a temporary, so the file is closed before the first load.
    std::ofstream(adapter_path) << "delta";
  }

  // A failed load is recorded as a test failure but does not stop the test; the caller then gets a
  // default id.
  AdapterId load(float scale = 1.0F) {
    auto id = run_here(engine->load_adapter(adapter_path, scale));
    EXPECT_TRUE(id.ok());
    return id.ok() ? *id : AdapterId{};
  }

  // Holds every generation at the backend and starts one on `pool`, naming `adapters`.
  std::future<std::optional<Result<InferenceResponse, ServingError>>> held_generation(asio::thread_pool& pool,
                                                                       std::vector<AdapterId> adapters) {
    // The gate has to close before the generation starts, or the generation could run straight
    // through. The wait below ends once something is at the gate, so on return the request is in
    // flight. It expects nobody at the gate beforehand, and the caller must open the gate before
    // waiting on the future.
    script->gate_held = true;
    InferenceRequest request = InferenceRequest::make("held");
    request.adapters = std::move(adapters);
    auto done = testing::spawn(pool, engine->generate(std::move(request)));
    while (script->waiting_at_gate.load() == 0) std::this_thread::sleep_for(1ms);
    return done;
  }
};

InferenceRequest naming(const AdapterId& id, std::string prompt = "p") {
  InferenceRequest r = InferenceRequest::make(std::move(prompt));
  r.adapters.push_back(id);
  return r;
}

TEST(InferenceEngine, CreateRefusesAConcurrencyNoBatchCouldUse) {
  // Zero would leave a batch without a permit to run on, so it is refused along with anything
  // above the maximum. That maximum, 2305843009213693951, is 2^61 - 1, so adding one in the last
  // row does not wrap in 64 bits.
  const struct {
    std::uint64_t n;
    bool ok;
  } cases[] = {{0, false}, {1, true}, {kMaxConcurrentRequests, true}, {kMaxConcurrentRequests + 1, false}};
  for (const auto& c : cases) {
    EngineConfig config;
    config.max_concurrent_requests = c.n;
    auto made = InferenceEngine::create(config, std::make_unique<FakeInferenceBackend>(std::make_shared<FakeScript>()));
    EXPECT_EQ(made.ok(), c.ok) << c.n;
    if (!c.ok) {
      EXPECT_EQ(made.error().to_string(),
                "internal: max_concurrent_requests must be between 1 and 2305843009213693951, got " +
                    std::to_string(c.n));
    }
  }
}

TEST(InferenceEngine, AdapterNamesAreFileStems) {
  // Just the last extension is dropped, so "finance.lora.bin" keeps its ".lora". A leading dot
  // starts a name and not an extension, a trailing slash is ignored, and "/" and ".." have no name
  // at all. The byte 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD, so the name
  // can be used as text.
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"/srv/finance.lora.bin", "finance.lora"}, {"/srv/.hidden", ".hidden"}, {"plain", "plain"},
               {"/srv/dir/", "dir"},                       {"/", ""},                  {"/srv/..", ""},
               {"a/b.c.", "b.c"},                          {"/x/\xff.bin", "\xEF\xBF\xBD"}};
  for (const auto& c : cases) EXPECT_EQ(adapter_name_of(c.path), c.name) << c.path;
}

TEST(InferenceEngine, ModelLoadsThroughThePolicy) {
  EngineConfig config;
  // An empty list of roots allows nothing, so even a plain path is refused.
  config.path_policy = *PathPolicy::with_roots({});
  Rig denied(config);
  auto refused = run_here(denied.engine->load_model("/m.gguf", {}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ServingError::Kind::PathNotAllowed);
  // The refusal comes before the backend is asked, so a denied path is not opened there.
  EXPECT_EQ(denied.script->load_model_calls.load(), 0);

  Rig rig;
  EXPECT_FALSE(run_here(rig.engine->is_ready()));
  EXPECT_FALSE(run_here(rig.engine->model_info()).has_value());
  ModelParams params;
  params.context_length = 2048;
  ASSERT_TRUE(run_here(rig.engine->load_model("/models/llama.gguf", params)).ok());
  EXPECT_TRUE(run_here(rig.engine->is_ready()));
  auto info = run_here(rig.engine->model_info());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->path, "/models/llama.gguf");
  EXPECT_EQ(info->context_length, 2048U);

  // The scripted error comes back to the caller with its kind and text unchanged.
  rig.script->fail_load_model = ServingError::model_load_failed("bad magic");
  auto failed = run_here(rig.engine->load_model("/models/other.gguf", {}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "model load failed: bad magic");
}

TEST(InferenceEngine, LoadAdapterChecksScaleThenPathThenRecords) {
  EngineConfig deny;
  deny.path_policy = *PathPolicy::with_roots({});
  Rig denied(deny);
  // The path is refused in each row, but the first three report the scale, so the scale is checked
  // first. The last row has a finite scale and gets as far as the policy.
  const struct {
    float scale;
    const char* error;
  } scales[] = {{std::numeric_limits<float>::quiet_NaN(), "invalid sampling params: adapter scale must be finite, got NaN"},
                {std::numeric_limits<float>::infinity(), "invalid sampling params: adapter scale must be finite, got inf"},
                {-std::numeric_limits<float>::infinity(),
                 "invalid sampling params: adapter scale must be finite, got -inf"},
                {0.5F, "path not allowed: no allowed roots configured; this policy is deny-all (configure "
                       "PathPolicy::with_roots to permit loads)"}};
  for (const auto& c : scales) {
    auto id = run_here(denied.engine->load_adapter(denied.adapter_path, c.scale));
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().to_string(), c.error);
  }
  // Neither kind of refusal reaches the backend, so there is nothing to undo.
  EXPECT_EQ(denied.script->load_adapter_calls.load(), 0);

  Rig rig;
  const AdapterId id = rig.load(0.8F);
  auto entry = rig.engine->adapters().get(id);
  ASSERT_TRUE(entry.has_value());
  // The name comes from the file stem, while path and scale are kept as passed. Rank, alpha and
  // method are filled in without the caller giving them, and no checksum is recorded.
  EXPECT_EQ(entry->first.name, "finance.lora");
  EXPECT_EQ(entry->first.path, rig.adapter_path);
  EXPECT_FLOAT_EQ(entry->first.scale, 0.8F);
  EXPECT_EQ(entry->second.rank, 16U);
  EXPECT_FLOAT_EQ(entry->second.alpha, 32.0F);
  EXPECT_EQ(entry->second.method, TrainingMethod::Lora);
  EXPECT_TRUE(entry->second.checksum.empty());

  rig.script->fail_load_adapter = ServingError::adapter_load_failed("corrupt");
  auto failed = run_here(rig.engine->load_adapter(rig.adapter_path, 1.0F));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "adapter load failed: corrupt");
  // The registry gets an entry after the backend has loaded the adapter, so the failed load leaves
  // just the first one.
  EXPECT_EQ(rig.engine->adapters().len(), 1U);
}

// The backend is asked to unload first, and the registry drops the entry only on success. The
// other order would lose track of an adapter that is still loaded.
TEST(InferenceEngine, RemoveAdapterFollowsTheBackend) {
  Rig rig;
  const AdapterId id = rig.load();
  rig.script->fail_unload = ServingError::adapter_not_loaded("busy");
  EXPECT_FALSE(run_here(rig.engine->remove_adapter(id)).ok());
  EXPECT_TRUE(rig.engine->adapters().contains(id));
  rig.script->fail_unload.reset();
  EXPECT_TRUE(run_here(rig.engine->remove_adapter(id)).ok());
  EXPECT_FALSE(rig.engine->adapters().contains(id));
  // The backend unloads an id the registry never held: not an error here.
  EXPECT_TRUE(run_here(rig.engine->remove_adapter(AdapterId::random())).ok());
}

TEST(InferenceEngine, GenerateValidatesBeforeCountingOrCalling) {
  Rig rig;
  InferenceRequest bad = InferenceRequest::make("x");
  bad.sampling.temperature = 0.0F;
  auto refused = run_here(rig.engine->generate(bad));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "invalid sampling params: temperature must be > 0, got 0");
  // An invalid request does not become a backend call, so it costs no runtime work.
  EXPECT_EQ(rig.script->generate_calls.load(), 0);

  auto answer = run_here(rig.engine->generate(InferenceRequest::make("hello")));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->text, "echo:hello");
  EXPECT_EQ(rig.engine->in_flight_count(), 0U);

  rig.script->fail_generate = ServingError::inference_failed("oom");
  auto failed = run_here(rig.engine->generate(InferenceRequest::make("hello")));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "inference failed: oom");
  // The count goes back to zero after a failure as well as after an answer. A leaked count would
  // make later hot swaps wait until they time out.
  EXPECT_EQ(rig.engine->in_flight_count(), 0U);
}

TEST(InferenceEngine, BatchAnswersInRequestOrderOrNotAtAll) {
  Rig rig;
  // An empty batch is answered with an empty list and needs no special handling by the caller.
  EXPECT_TRUE(run_here(rig.engine->batch_generate({})).empty());

  std::vector<InferenceRequest> with_bad;
  for (int i = 0; i < 3; ++i) with_bad.push_back(InferenceRequest::make("r" + std::to_string(i)));
  // One invalid request stops the whole batch before anything runs. It gets its own error in its
  // own slot, and the valid ones on either side get the abort message, so the answers still line
  // up with the requests.
  with_bad[1].sampling.temperature = 0.0F;
  const auto aborted = run_here(rig.engine->batch_generate(with_bad));
  ASSERT_EQ(aborted.size(), 3U);
  EXPECT_EQ(aborted[0].error().to_string(), "internal: batch aborted: validation failure in another request");
  EXPECT_EQ(aborted[1].error().to_string(), "invalid sampling params: temperature must be > 0, got 0");
  EXPECT_EQ(aborted[2].error().to_string(), "internal: batch aborted: validation failure in another request");
  EXPECT_EQ(rig.script->generate_calls.load(), 0);

  // Later requests finish first; the answers still come back in order.
  asio::thread_pool pool(4);
  std::vector<InferenceRequest> batch;
  // The prompts ask for delays of 30, 25, 20, 15, 10 and 5 ms, so collecting answers in order of
  // completion would return them nearly reversed.
  for (int i = 0; i < 6; ++i) batch.push_back(InferenceRequest::make("sleep:" + std::to_string(30 - 5 * i) + ":" + std::to_string(i)));
  const auto answers = run_on(pool, rig.engine->batch_generate(batch));
  ASSERT_EQ(answers.size(), 6U);
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(answers[i].ok());
    EXPECT_EQ(answers[i]->text, "echo:" + batch[i].prompt);
  }
  EXPECT_EQ(rig.engine->in_flight_count(), 0U);
}

// The pool has eight threads for two permits, so the permits and not the threads set the limit.
// The delay keeps requests running long enough to overlap.
TEST(InferenceEngine, BatchConcurrencyStaysWithinItsPermits) {
  EngineConfig config;
  config.max_concurrent_requests = 2;
  Rig rig(config);
  rig.script->generate_delay = 5ms;
  asio::thread_pool pool(8);
  std::vector<InferenceRequest> batch(10, InferenceRequest::make("x"));
  const auto answers = run_on(pool, rig.engine->batch_generate(batch));
  EXPECT_EQ(answers.size(), 10U);
  for (const auto& a : answers) EXPECT_TRUE(a.ok());
  // Exactly two: more would break the limit, and one would mean that the batch ran its requests
  // one after another.
  EXPECT_EQ(rig.script->most_running.load(), 2);
}

// Cancels a batch of six while two requests run and four wait for a permit, so both kinds of
// waiting have to unwind.
TEST(InferenceEngine, CancelledBatchGivesBackEveryPermitAndGuard) {
  EngineConfig config;
  config.max_concurrent_requests = 2;
  Rig rig(config);
  asio::thread_pool pool(4);
  rig.script->gate_held = true;
  // A cancellation signal may not be used from two threads at once. Running the batch and the emit
  // on one strand keeps the signal away from a coroutine that is just then moving its cancellation
  // slot.
  auto strand = asio::make_strand(pool);
  asio::cancellation_signal signal;
  std::vector<InferenceRequest> batch(6, InferenceRequest::make("x"));
  auto done = asio::co_spawn(strand, rig.engine->batch_generate(batch),
                             asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  while (rig.script->waiting_at_gate.load() < 2) std::this_thread::sleep_for(1ms);
  // Just the two requests with permits are counted; the four waiting ones are not in flight yet.
  EXPECT_EQ(rig.engine->in_flight_count(), 2U);
  asio::post(strand, [&] { signal.emit(asio::cancellation_type::terminal); });
  // The future gives a value and does not throw: a cancelled batch still returns one answer per
  // request, each of them an error.
  const auto answers = done.get();
  ASSERT_EQ(answers.size(), 6U);
  for (const auto& a : answers) EXPECT_FALSE(a.ok());
  EXPECT_EQ(rig.engine->in_flight_count(), 0U);
  EXPECT_EQ(rig.script->running.load(), 0);
  // Nothing is left holding the backend: a load goes through at once.
  rig.script->gate_held = false;
  EXPECT_TRUE(run_on(pool, rig.engine->load_adapter(rig.adapter_path, 1.0F)).ok());
}

std::vector<StreamItem> drain(common::async::Receiver<StreamItem>& rx) {
  // The receiver is passed as a parameter and not captured, because a coroutine does not keep its
  // lambda's captures alive. The loop ends when recv gives nothing, so the producer has to finish
  // and close the stream.
  return run_here([](common::async::Receiver<StreamItem>& r) -> asio::awaitable<std::vector<StreamItem>> {
    std::vector<StreamItem> items;
    while (auto item = co_await r.recv()) items.push_back(std::move(*item));
    co_return items;
  }(rx));
}

// Text and number follow from the index, so tokens can be told apart: 7 gives "t7" and 107.
StreamToken token(std::uint32_t i) { return StreamToken{i, "t" + std::to_string(i), 100 + i, std::nullopt, false, std::nullopt}; }

TEST(InferenceEngine, StreamsForwardItemsOrTheOneError) {
  Rig rig;
  asio::thread_pool pool(2);
  // 40 tokens are more than the 32 the channel holds, so the stream cannot complete without a
  // reader, and order must hold across that limit.
  for (std::uint32_t i = 0; i < 40; ++i) rig.script->stream_items.push_back(token(i));
  auto rx = run_on(pool, rig.engine->generate_stream(InferenceRequest::make("s")));
  ASSERT_TRUE(rx.ok());
  const auto items = drain(*rx);
  ASSERT_EQ(items.size(), 40U);
  for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(std::get<StreamToken>(items[i]).index, i);

  // A backend failure appears in the stream as its one item, even though the call itself has
  // succeeded. Callers therefore have to look at the items as well as at the result.
  rig.script->fail_stream = ServingError::no_model_loaded();
  auto failing = run_on(pool, rig.engine->generate_stream(InferenceRequest::make("s")));
  ASSERT_TRUE(failing.ok());
  const auto only = drain(*failing);
  ASSERT_EQ(only.size(), 1U);
  EXPECT_EQ(std::get<ServingError>(only[0]).to_string(), "no model loaded");

  // A request that fails validation is refused by the call itself, and no stream is opened.
  InferenceRequest bad = InferenceRequest::make("s");
  bad.sampling.max_tokens = 0;
  auto refused = run_on(pool, rig.engine->generate_stream(bad));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "invalid sampling params: max_tokens must be > 0");
  EXPECT_EQ(rig.engine->in_flight_count(), 0U);
}

TEST(InferenceEngine, AStreamWhoseReaderLeavesStopsItsProducer) {
  Rig rig;
  asio::thread_pool pool(2);
  for (std::uint32_t i = 0; i < 500; ++i) rig.script->stream_items.push_back(token(i));
  {
    auto rx = run_on(pool, rig.engine->generate_stream(InferenceRequest::make("s")));
    // The stream is deliberately not read. It is dropped at the end of this block, while its
    // producer is waiting for room.
    ASSERT_TRUE(rx.ok());
    // The producer fills the channel (32) and waits for room.
    while (rig.script->stream_items_read.load() < 33) std::this_thread::sleep_for(1ms);
    // Gives a producer that ignores the limit time to run ahead; it could read all 500 items in
    // this pause.
    std::this_thread::sleep_for(20ms);
    // 32 items fill the channel and one more is in hand waiting for room, which makes 33; the
    // bound of 34 leaves a margin of one.
    EXPECT_LE(rig.script->stream_items_read.load(), 34);
  }
  // The producer notices the closed channel on its own thread, so the count is polled for at least
  // a second before the check instead of being read once.
  for (int i = 0; i < 1000 && rig.engine->in_flight_count() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rig.engine->in_flight_count(), 0U);
  EXPECT_LE(rig.script->stream_items_read.load(), 34);
}

TEST(InferenceEngine, HotSwapRefusalsLeaveNoTrace) {
  EngineConfig config;
  // The temporary directory is the one allowed root, so the rig's own file passes the policy and a
  // path outside it does not.
  config.path_policy = *PathPolicy::with_roots({std::filesystem::temp_directory_path().string()});
  Rig rig(config);
  const AdapterId old = rig.load();
  // Installed after the first load, so that the captured events belong to the refused swaps.
  auto sink = common::log::CaptureSink::install();
  const struct {
    std::string path;
    float scale;
    const char* error;
  } cases[] = {
      {"/etc/hostname", 1.0F, "path not allowed: canonical path is not contained in any allowed root"},
      {rig.adapter_path, std::numeric_limits<float>::quiet_NaN(),
       "invalid sampling params: adapter scale must be finite, got NaN"},
  };
  for (const auto& c : cases) {
    auto swapped = run_here(rig.engine->hot_swap_adapter(old, c.path, c.scale, 1s));
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().to_string(), c.error);
  }
  // Both checks come before the swap starts, so a refusal logs no start, sets no mark and unloads
  // nothing.
  EXPECT_TRUE(sink->find("starting adapter hot-swap").empty());
  EXPECT_TRUE(run_here(rig.engine->generate(naming(old))).ok());  // no draining mark left
  EXPECT_EQ(rig.script->unload_calls.load(), 0);
}

TEST(InferenceEngine, HotSwapWithNothingInFlightDoesNotSleep) {
  Rig rig;
  auto sink = common::log::CaptureSink::install();
  const AdapterId old = rig.load();
  auto swapped = run_here(rig.engine->hot_swap_adapter(old, rig.adapter_path, 0.25F, std::nullopt));
  ASSERT_TRUE(swapped.ok());
  // With nothing in flight the drain ends on its first look at the count. A sleep before that look
  // would delay each idle swap.
  EXPECT_TRUE(rig.clock.sleeps().empty());
  EXPECT_FALSE(rig.engine->adapters().contains(old));
  auto entry = rig.engine->adapters().get(*swapped);
  ASSERT_TRUE(entry.has_value());
  EXPECT_FLOAT_EQ(entry->first.scale, 0.25F);
  EXPECT_EQ(rig.script->load_scales.back(), 0.25F);

  const char* order[] = {"starting adapter hot-swap", "in-flight requests drained", "adapter hot-swap complete"};
  std::vector<std::string> seen;
  // Other parts log to the same sink, the registry for one, so the messages are filtered by the
  // engine's target before their order is compared.
  for (const auto& e : sink->events()) {
    if (e.target == "quorvel_align_serving::engine") seen.push_back(e.message);
  }
  ASSERT_EQ(seen.size(), 3U);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i], order[i]);
  const auto complete = sink->find("adapter hot-swap complete");
  // Fields are read by position: the old id comes first and the new one second, so one line links
  // both adapters.
  EXPECT_EQ(complete[0].fields[0].value, old.to_string());
  EXPECT_EQ(complete[0].fields[1].value, swapped->to_string());
  EXPECT_EQ(sink->find("starting adapter hot-swap")[0].fields[1].value, rig.adapter_path);
}

// Pauses between looks at the count double from 1 ms and are capped at 50 ms. The skipping clock
// records the pauses, which lets the test compare the schedule exactly.
TEST(InferenceEngine, DrainTimesOutOnItsDoublingPoll) {
  // The pauses 1 to 32 add up to 63 ms and the next would be 64, capped to 50, which makes 113 and
  // passes the 100 ms limit. For 200 ms two more are needed: 163, then 213. The last pause is not
  // shortened to the time left. A timeout of zero fails after one look, without a pause.
  const struct {
    std::chrono::nanoseconds timeout;
    std::vector<int> sleeps_ms;
  } cases[] = {
      {0ns, {}},
      {100ms, {1, 2, 4, 8, 16, 32, 50}},
      {200ms, {1, 2, 4, 8, 16, 32, 50, 50, 50}},
  };
  for (const auto& c : cases) {
    Rig rig;
    asio::thread_pool pool(2);
    const AdapterId old = rig.load();
    // The held request names no adapter and still blocks the swap: the drain waits for everything
    // in flight, not just for users of the old adapter.
    auto held = rig.held_generation(pool, {});
    auto swapped = run_here(rig.engine->hot_swap_adapter(old, rig.adapter_path, 1.0F, c.timeout));
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().to_string(), "internal: hot-swap drain timeout: 1 requests still in-flight");
    std::vector<int> sleeps;
    for (auto s : rig.clock.sleeps()) sleeps.push_back(static_cast<int>(s.count()));
    EXPECT_EQ(sleeps, c.sleeps_ms);
    // The gate must open before the future is read, or the wait below would not end.
    rig.script->gate_held = false;
    EXPECT_TRUE(held.get()->ok());
    // The old adapter is usable again and still loaded.
    EXPECT_TRUE(run_here(rig.engine->generate(naming(old))).ok());
    EXPECT_TRUE(rig.engine->adapters().contains(old));
    // The drain comes before the unload, so a swap that times out has not touched the runtime.
    EXPECT_EQ(rig.script->unload_calls.load(), 0);
  }
}

TEST(InferenceEngine, WhileDrainingOnlySinglesNamingTheOldAdapterAreRefused) {
  // The drain has to last while other threads work. A skipping clock would run through the 30 s
  // timeout at once and fail the swap.
  common::async::SystemClock real;
  Rig rig({}, &real);
  const std::shared_ptr<FakeScript>& script = rig.script;
  const std::shared_ptr<InferenceEngine>& engine = rig.engine;
  const std::string& path = rig.adapter_path;
  asio::thread_pool pool(4);
  const AdapterId target = *run_on(pool, engine->load_adapter(path, 1.0F));
  script->gate_held = true;
  // This request keeps the swap in its draining stage until the gate opens; it names no adapter,
  // so the mark does not concern it.
  auto held = testing::spawn(pool, engine->generate(InferenceRequest::make("held")));
  while (script->waiting_at_gate.load() < 1) std::this_thread::sleep_for(1ms);
  auto swap = testing::spawn(pool, engine->hot_swap_adapter(target, path, 1.0F, 30s));

  // A stream call answers at once, admitted or not, so it polls for the
  // mark without ever waiting at the gate itself (a single generation let
  // in before the mark would wait there for good).
  std::optional<ServingError> stream_refused;
  // The swap sets its mark on another thread, so the stream call is repeated until it is refused.
  // The 20000 tries are a bound that ends the test if the mark does not appear.
  for (int i = 0; i < 20000 && !stream_refused; ++i) {
    auto answer = run_on(pool, engine->generate_stream(naming(target)));
    if (!answer.ok()) stream_refused = answer.error();
    else std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(stream_refused.has_value());
  EXPECT_EQ(stream_refused->to_string(), "backend not ready");
  // The swap cannot end while "held" is at the gate, so the mark stays.
  auto refused = run_on(pool, engine->generate(naming(target)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "backend not ready");
  // A batch does not look at the marks: its request reaches the runtime.
  const int waiting = script->waiting_at_gate.load();
  // The request names the same adapter that a single generation was just refused for. A second
  // arrival at the gate proves that the batch got past the mark.
  auto batch = testing::spawn(pool, engine->batch_generate({naming(target)}));
  while (script->waiting_at_gate.load() < waiting + 1) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(swap.wait_for(0s), std::future_status::timeout);

  // Opening the gate lets the held request and the batch finish. The in-flight count can then drop
  // to zero, and that lets the swap continue.
  script->gate_held = false;
  EXPECT_TRUE(held.get()->ok());
  const auto batch_answers = *batch.get();
  ASSERT_EQ(batch_answers.size(), 1U);
  EXPECT_TRUE(batch_answers[0].ok());
  auto swapped = *swap.get();
  ASSERT_TRUE(swapped.ok());
  EXPECT_FALSE(engine->adapters().contains(target));
  EXPECT_TRUE(engine->adapters().contains(*swapped));
  EXPECT_TRUE(run_on(pool, engine->generate(naming(*swapped))).ok());
  EXPECT_EQ(engine->in_flight_count(), 0U);
}

// A swap can fail at two points after the drain, and the two leave different states. If the unload
// fails, nothing has changed; if the load fails, the old adapter is already out of the runtime.
TEST(InferenceEngine, HotSwapFailuresEndInTheirStates) {
  {
    Rig rig;
    const AdapterId old = rig.load();
    rig.script->fail_unload = ServingError::adapter_not_loaded("gone");
    auto swapped = run_here(rig.engine->hot_swap_adapter(old, rig.adapter_path, 1.0F, 1s));
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().to_string(), "adapter not loaded: gone");
    EXPECT_TRUE(rig.engine->adapters().contains(old));
    // One adapter is loaded, the old one: the new one is loaded after the unload, so a failed
    // unload means that it was not loaded at all.
    EXPECT_EQ(rig.script->loaded.size(), 1U);
    rig.script->fail_unload.reset();
    // The draining mark is lifted on this failure too; otherwise the old adapter would stay loaded
    // but refuse single generations.
    EXPECT_TRUE(run_here(rig.engine->generate(naming(old))).ok());
  }
  {
    Rig rig;
    auto sink = common::log::CaptureSink::install();
    const AdapterId old = rig.load();
    rig.script->fail_load_adapter = ServingError::adapter_incompatible("rank 8 vs 16");
    auto swapped = run_here(rig.engine->hot_swap_adapter(old, rig.adapter_path, 1.0F, 1s));
    ASSERT_FALSE(swapped.ok());
    EXPECT_EQ(swapped.error().to_string(), "adapter incompatible: rank 8 vs 16");
    EXPECT_TRUE(rig.engine->adapters().contains(old));  // still listed
    EXPECT_TRUE(rig.script->loaded.empty());            // but no longer in the runtime
    // This state needs a warning, since the registry lists an adapter that the runtime no longer
    // has. The log line is what tells an operator about it.
    const auto warns = sink->find("adapter hot-swap failed after removing old adapter");
    ASSERT_EQ(warns.size(), 1U);
    EXPECT_EQ(warns[0].level, common::log::Level::Warn);
    EXPECT_EQ(warns[0].fields[1].value, "adapter incompatible: rank 8 vs 16");
    EXPECT_TRUE(sink->find("adapter hot-swap complete").empty());
    // The mark is gone: a request naming the old id reaches the runtime again.
    auto after = run_here(rig.engine->generate(naming(old)));
    EXPECT_TRUE(after.ok());
  }
}

// Puts a plain load and a swap behind 64 running generations. Both must wait for them, and no
// generation may use an adapter that has been unloaded.
TEST(InferenceEngine, ManyGenerationsASwapAndLoadsKeepTheirOrder) {
  common::async::SystemClock real;
  Rig rig({}, &real);
  const std::shared_ptr<FakeScript>& script = rig.script;
  const std::shared_ptr<InferenceEngine>& engine = rig.engine;
  const std::string& path = rig.adapter_path;
  // 64 generations wait at the gate on eight threads, so waiting there must suspend the coroutine
  // and not block its thread, or the count below would not get to 64.
  asio::thread_pool pool(8);
  const AdapterId old = *run_on(pool, engine->load_adapter(path, 1.0F));

  script->gate_held = true;
  std::vector<std::future<std::optional<Result<InferenceResponse, ServingError>>>> running;
  for (int i = 0; i < 64; ++i) {
    running.push_back(testing::spawn(pool, engine->generate(naming(old, "g" + std::to_string(i)))));
  }
  while (script->waiting_at_gate.load() < 64) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(engine->in_flight_count(), 64U);
  auto load = testing::spawn(pool, engine->load_adapter(path, 0.5F));
  auto swap = testing::spawn(pool, engine->hot_swap_adapter(old, path, 1.0F, 30s));
  // Gives the load and the swap time to reach their waits; without the pause, the checks below
  // could pass just because neither had started.
  std::this_thread::sleep_for(30ms);
  // The one call is the load made at the start of the test.
  EXPECT_EQ(script->load_adapter_calls.load(), 1);  // the load waits for the running generations
  EXPECT_EQ(swap.wait_for(0s), std::future_status::timeout);
  auto refused = run_on(pool, engine->generate(naming(old)));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "backend not ready");

  script->gate_held = false;
  // These finish before the load and the swap can go ahead, so they are collected first.
  for (auto& r : running) EXPECT_TRUE(r.get()->ok());
  EXPECT_TRUE(load.get()->ok());
  auto swapped = *swap.get();
  ASSERT_TRUE(swapped.ok());
  // The fake counts generations that name an adapter it no longer has loaded; zero shows that the
  // unload came after the last use.
  EXPECT_EQ(script->unloaded_adapter_uses.load(), 0);
  EXPECT_EQ(engine->in_flight_count(), 0U);
  EXPECT_FALSE(engine->adapters().contains(old));
  // One adapter at the start, one from the load and one from the swap, less the old one that the
  // swap removed.
  EXPECT_EQ(engine->adapters().len(), 2U);
}

}  // namespace
}  // namespace quorvel::tools::align_serving
