// FakeInferenceBackend: a scripted model runtime for the inference engine's
// tests. It answers "echo:<prompt>" (a prompt "fail:<text>" fails with
// InferenceFailed "<text>"), streams the items it is given, can be told to
// fail any operation, to take a fixed time per generation, or to
// hold every generation behind a gate until the test opens it; and it keeps
// counts of what it was asked and whether a generation ever named an
// adapter it did not hold. Header-only, so the binding's test hooks and the
// benchmarks can use it without the test support library.
//
// Thread safety: the script (FakeScript) is shared between the test and the
// backend and locked per access; generations may run on many threads.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/align_serving/inference_engine.hpp"

namespace quorvel::testing {

namespace serving = tools::align_serving;

struct FakeScript {
  std::mutex mutex;
  // Failures handed back by the next calls of each operation (kept until cleared).
  std::optional<serving::ServingError> fail_load_model;
  std::optional<serving::ServingError> fail_load_adapter;
  std::optional<serving::ServingError> fail_unload;
  std::optional<serving::ServingError> fail_generate;
  std::optional<serving::ServingError> fail_stream;
  // Items of every stream; empty gives a stream of no item.
  std::vector<serving::StreamItem> stream_items;
  std::chrono::milliseconds generate_delay{0};
  // While held, generations wait (polling) before they answer.
  std::atomic<bool> gate_held{false};

  // What happened.
  std::atomic<int> load_model_calls{0};
  std::atomic<int> load_adapter_calls{0};
  std::atomic<int> unload_calls{0};
  std::atomic<int> generate_calls{0};
  std::atomic<int> stream_calls{0};
  std::atomic<int> stream_items_read{0};
  std::atomic<int> waiting_at_gate{0};
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  std::atomic<int> unloaded_adapter_uses{0};
  std::vector<serving::AdapterId> loaded;
  std::optional<serving::ModelInfo> info;
  std::vector<std::string> load_paths;
  std::vector<float> load_scales;
  std::optional<serving::ModelParams> last_model_params;
  std::optional<serving::InferenceRequest> last_request;
};

class FakeTokenStream final : public serving::TokenStream {
 public:
  FakeTokenStream(std::shared_ptr<FakeScript> script, std::vector<serving::StreamItem> items)
      : script_(std::move(script)), items_(std::move(items)) {}
  boost::asio::awaitable<std::optional<serving::StreamItem>> next() override {
    if (at_ >= items_.size()) co_return std::nullopt;
    script_->stream_items_read.fetch_add(1);
    co_return items_[at_++];
  }

 private:
  std::shared_ptr<FakeScript> script_;
  std::vector<serving::StreamItem> items_;
  std::size_t at_ = 0;
};

class FakeInferenceBackend final : public serving::InferenceBackend {
 public:
  explicit FakeInferenceBackend(std::shared_ptr<FakeScript> script) : script_(std::move(script)) {}

  boost::asio::awaitable<Result<void, serving::ServingError>> load_model(std::string path,
                                                                         serving::ModelParams params) override {
    script_->load_model_calls.fetch_add(1);
    std::lock_guard lock(script_->mutex);
    script_->last_model_params = params;
    if (script_->fail_load_model) co_return Err(*script_->fail_load_model);
    script_->info = serving::ModelInfo{path, serving::adapter_name_of(path), "gguf", 7'000'000'000ULL,
                                       params.context_length == 0 ? 4096U : params.context_length};
    co_return Result<void, serving::ServingError>{};
  }

  boost::asio::awaitable<Result<serving::AdapterId, serving::ServingError>> load_adapter(std::string path,
                                                                                         float scale) override {
    script_->load_adapter_calls.fetch_add(1);
    std::lock_guard lock(script_->mutex);
    if (script_->fail_load_adapter) co_return Err(*script_->fail_load_adapter);
    const serving::AdapterId id = serving::AdapterId::random();
    script_->loaded.push_back(id);
    script_->load_paths.push_back(std::move(path));
    script_->load_scales.push_back(scale);
    co_return id;
  }

  boost::asio::awaitable<Result<void, serving::ServingError>> unload_adapter(serving::AdapterId id) override {
    script_->unload_calls.fetch_add(1);
    std::lock_guard lock(script_->mutex);
    if (script_->fail_unload) co_return Err(*script_->fail_unload);
    std::erase(script_->loaded, id);
    co_return Result<void, serving::ServingError>{};
  }

  boost::asio::awaitable<Result<serving::InferenceResponse, serving::ServingError>> generate(
      serving::InferenceRequest request) override {
    script_->generate_calls.fetch_add(1);
    const int now = script_->running.fetch_add(1) + 1;
    int seen = script_->most_running.load();
    while (now > seen && !script_->most_running.compare_exchange_weak(seen, now)) {
    }
    struct Leave {
      FakeScript* s;
      ~Leave() { s->running.fetch_sub(1); }
    } leave{script_.get()};
    check_adapters(request);
    std::optional<serving::ServingError> failure;
    std::chrono::milliseconds delay = prompt_delay(request.prompt);
    {
      std::lock_guard lock(script_->mutex);
      delay += script_->generate_delay;
      script_->last_request = request;
    }
    // Nothing to wait for: answer without touching a timer (the benchmarks'
    // zero-latency runtime).
    if (delay.count() > 0 || script_->gate_held.load()) {
      co_await hold_and_delay(delay);
      check_adapters(request);
    }
    {
      std::lock_guard lock(script_->mutex);
      failure = script_->fail_generate;
    }
    if (failure) co_return Err(*failure);
    if (request.prompt.rfind("fail:", 0) == 0) {
      co_return Err(serving::ServingError::inference_failed(request.prompt.substr(5)));
    }
    serving::InferenceResponse response;
    response.text = "echo:" + request.prompt;
    response.prompt_tokens = static_cast<std::uint32_t>(request.prompt.size());
    response.completion_tokens = 1;
    response.finish_reason = serving::InferenceFinishReason::EndOfSequence;
    response.request_id = request.id;
    co_return response;
  }

  boost::asio::awaitable<Result<std::unique_ptr<serving::TokenStream>, serving::ServingError>> generate_stream(
      serving::InferenceRequest request) override {
    script_->stream_calls.fetch_add(1);
    check_adapters(request);
    co_await hold_and_delay(std::chrono::milliseconds(0));
    std::lock_guard lock(script_->mutex);
    script_->last_request = request;
    if (script_->fail_stream) co_return Err(*script_->fail_stream);
    co_return std::unique_ptr<serving::TokenStream>(new FakeTokenStream(script_, script_->stream_items));
  }

  const serving::ModelInfo* model_info() const override {
    std::lock_guard lock(script_->mutex);
    return script_->info ? &*script_->info : nullptr;
  }
  bool is_ready() const override {
    std::lock_guard lock(script_->mutex);
    return script_->info.has_value();
  }

 private:
  void check_adapters(const serving::InferenceRequest& request) {
    if (request.adapters.empty()) return;
    std::lock_guard lock(script_->mutex);
    for (const auto& id : request.adapters) {
      if (std::find(script_->loaded.begin(), script_->loaded.end(), id) == script_->loaded.end()) {
        script_->unloaded_adapter_uses.fetch_add(1);
      }
    }
  }

  // A prompt "sleep:<ms>:..." takes that long on top of the scripted delay.
  static std::chrono::milliseconds prompt_delay(const std::string& prompt) {
    if (prompt.rfind("sleep:", 0) != 0) return std::chrono::milliseconds(0);
    int ms = 0;
    std::from_chars(prompt.data() + 6, prompt.data() + prompt.size(), ms);
    return std::chrono::milliseconds(ms);
  }

  // Waits while the gate is held, then `delay`.
  boost::asio::awaitable<void> hold_and_delay(std::chrono::milliseconds delay) {
    const auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor);
    if (script_->gate_held.load()) {
      script_->waiting_at_gate.fetch_add(1);
      while (script_->gate_held.load()) {
        timer.expires_after(std::chrono::milliseconds(1));
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      script_->waiting_at_gate.fetch_sub(1);
    }
    if (delay.count() > 0) {
      timer.expires_after(delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
  }

  std::shared_ptr<FakeScript> script_;
};

}  // namespace quorvel::testing
