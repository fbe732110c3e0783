// InferenceEngine: serves one model through a model runtime supplied by its
// maker (an InferenceBackend) and keeps the adapters it has loaded. It adds
// policy, bookkeeping and ordering around the runtime and performs no
// inference itself: paths pass the PathPolicy before the runtime sees them,
// sampling settings pass SamplingParams::validate before anything counts,
// loads and unloads hold the runtime exclusively and generations share it
// (a fair read-write lock: a waiting load holds back later generations),
// each generation holds one unit of the in-flight count, a batch bounds its
// own concurrency with a semaphore of max_concurrent_requests permits, a
// stream is a bounded channel of 32 items, and a hot swap marks the old
// adapter as draining, waits for the in-flight count to reach 0 (polling
// 1, 2, 4 ... 50 ms on the engine's clock), then unloads it and loads the
// new one.
//
// No runtime for model files ships in this module; makers of an engine
// (tests, or a build that carries one) hand theirs to create().
//
// Thread safety: every operation may be called from any thread and task at
// once. Batch tasks and stream producers run on the executor of the call
// and share the engine's state, which lives while any of them runs. Every
// lock, guard and permit is given back on every way out, a cancelled call
// included; a stream whose reader has gone stops at its next item.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/channel.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "tools/align_serving/adapter_registry.hpp"
#include "tools/align_serving/path_policy.hpp"
#include "tools/align_serving/serving_error.hpp"
#include "tools/align_serving/serving_records.hpp"

namespace quorvel::tools::align_serving {

// The items of one streamed generation from the runtime, in order; nothing
// once it is over.
class TokenStream {
 public:
  virtual ~TokenStream() = default;
  virtual boost::asio::awaitable<std::optional<StreamItem>> next() = 0;
};

// A model runtime. The engine calls the first three while it holds the
// runtime exclusively and the others under shared access; a runtime may
// therefore see several generate calls at once.
class InferenceBackend {
 public:
  virtual ~InferenceBackend() = default;
  virtual boost::asio::awaitable<Result<void, ServingError>> load_model(std::string path, ModelParams params) = 0;
  virtual boost::asio::awaitable<Result<AdapterId, ServingError>> load_adapter(std::string path, float scale) = 0;
  virtual boost::asio::awaitable<Result<void, ServingError>> unload_adapter(AdapterId id) = 0;
  virtual boost::asio::awaitable<Result<InferenceResponse, ServingError>> generate(InferenceRequest request) = 0;
  virtual boost::asio::awaitable<Result<std::unique_ptr<TokenStream>, ServingError>> generate_stream(
      InferenceRequest request) = 0;
  // The loaded model's description; null when none is loaded.
  virtual const ModelInfo* model_info() const = 0;
  // True when a model is loaded and usable.
  virtual bool is_ready() const = 0;
};

// The largest batch concurrency the engine accepts (2^61 - 1).
inline constexpr std::uint64_t kMaxConcurrentRequests = (std::uint64_t{1} << 61) - 1;

struct EngineConfig {
  PathPolicy path_policy = PathPolicy::unrestricted();
  std::chrono::nanoseconds drain_timeout = std::chrono::seconds(30);
  std::uint64_t max_concurrent_requests = 8;
};

// The adapter name the engine records for an admitted path: its last
// component without the last extension (finance.lora.bin -> finance.lora,
// .hidden stays whole), invalid UTF-8 as U+FFFD; "" when there is none.
std::string adapter_name_of(std::string_view path);

class InferenceEngine {
 public:
  // Refuses a max_concurrent_requests outside [1, 2^61 - 1] with Internal
  // "max_concurrent_requests must be between 1 and 2305843009213693951, got
  // <n>" (a batch could never be served). `clock` times the drain and must
  // outlive the engine and every call on it.
  static Result<std::shared_ptr<InferenceEngine>, ServingError> create(
      EngineConfig config, std::unique_ptr<InferenceBackend> backend,
      common::async::Clock& clock = common::async::system_clock());

  const EngineConfig& config() const noexcept;
  // The registry of the adapters this engine has loaded.
  DefaultAdapterManager& adapters() const noexcept;

  // PathNotAllowed before the runtime is touched; else the runtime's result.
  boost::asio::awaitable<Result<void, ServingError>> load_model(std::string path, ModelParams params);
  // InvalidSamplingParams "adapter scale must be finite, got <v>" first,
  // then PathNotAllowed; on the runtime's success the adapter is recorded
  // (named by adapter_name_of, rank 16, alpha 32, LoRA) under its new id.
  boost::asio::awaitable<Result<AdapterId, ServingError>> load_adapter(std::string path, float scale);
  // The runtime's unload result; the record is dropped when the runtime
  // unloaded it (an id the registry lacks is no error).
  boost::asio::awaitable<Result<void, ServingError>> remove_adapter(AdapterId id);
  // Refuses a non-finite scale as load_adapter does and a path the policy
  // refuses, both with no event and no mark. Then marks `old_id` draining,
  // waits up to `timeout` (default: the configured drain timeout) for the
  // in-flight count to reach 0 (Internal "hot-swap drain timeout: <n>
  // requests still in-flight" otherwise, the old adapter kept), unloads the
  // old adapter and loads the new one. A failed unload keeps the old one; a
  // failed load leaves it unloaded but still recorded. Every way out drops
  // the mark. Events on target quorvel_align_serving::engine: INFO
  // "starting adapter hot-swap", DEBUG "in-flight requests drained", WARN
  // "adapter hot-swap failed after removing old adapter", INFO "adapter
  // hot-swap complete".
  boost::asio::awaitable<Result<AdapterId, ServingError>> hot_swap_adapter(
      AdapterId old_id, std::string new_path, float new_scale, std::optional<std::chrono::nanoseconds> timeout);

  // Validation, then BackendNotReady when the request names a draining
  // adapter, then the runtime's answer under one in-flight unit.
  boost::asio::awaitable<Result<InferenceResponse, ServingError>> generate(InferenceRequest request);
  // One entry per request, in request order. Any invalid request turns the
  // whole batch into errors (its own, others Internal "batch aborted:
  // validation failure in another request") and nothing runs. Otherwise one
  // task per request on the call's executor, at most
  // max_concurrent_requests at once. Draining marks are not consulted.
  boost::asio::awaitable<std::vector<Result<InferenceResponse, ServingError>>> batch_generate(
      std::vector<InferenceRequest> requests);
  // Checks as generate, then the receiving end of a channel of 32 items fed
  // by a producer on the call's executor: the runtime's items in order, or
  // its error as the only item.
  boost::asio::awaitable<Result<common::async::Receiver<StreamItem>, ServingError>> generate_stream(
      InferenceRequest request);

  boost::asio::awaitable<std::optional<ModelInfo>> model_info();
  boost::asio::awaitable<bool> is_ready();
  std::uint64_t in_flight_count() const noexcept;

  struct State;

 private:
  explicit InferenceEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::tools::align_serving
