/*
 * Runs generation requests against one backend while models and adapters are loaded, removed or
 * swapped underneath them. Generation and status queries take the shared side of one async lock
 * and backend changes take the exclusive side, so the two do not overlap. Requests enter an
 * in-flight count before they ask for the lock. A hot swap marks the old adapter, polls until that
 * count is drained, then takes the exclusive side. Coroutines that may outlive the call that
 * started them hold the shared state by shared_ptr, which keeps the backend, lock and counter
 * alive.
 */
#include "tools/align_serving/inference_engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "common/async/join_all.hpp"
#include "common/async/rw_lock.hpp"
#include "common/async/semaphore.hpp"
#include "common/async/sharded_map.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

namespace quorvel::tools::align_serving {

namespace asio = boost::asio;
using common::async::Semaphore;

namespace {

constexpr std::string_view kTarget = "quorvel_align_serving::engine";
constexpr std::size_t kStreamCapacity = 32;
constexpr std::chrono::milliseconds kFirstPoll{1};
constexpr std::chrono::milliseconds kLongestPoll{50};

common::time::UtcDateTime utc_now() { return common::time::UtcDateTime::from_system(std::chrono::system_clock::now()); }

ServingError lock_cancelled() { return ServingError::internal("cancelled while waiting for the backend"); }

// The pointer must not be null, since rethrowing a null exception_ptr is undefined; batch_generate
// tests it first. Something thrown that is not a std::exception still gives a text.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

// Takes the last path component without its final extension: "/models/tone.v2.bin/" loses the
// trailing slash, then the directory, then ".bin", and gives "tone.v2". Empty paths, "/", "." and
// ".." give an empty name.
std::string adapter_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/") return {};
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden file, not an extension, so ".tone" keeps its whole name
  // instead of becoming empty.
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return common::lossy_utf8(name);
}

struct InferenceEngine::State {
  EngineConfig config;
  std::unique_ptr<InferenceBackend> backend;
  common::async::AsyncRwLock lock;
  DefaultAdapterManager adapters;
  std::shared_ptr<InFlightCounter> in_flight = std::make_shared<InFlightCounter>();
  // Keyed by the text of the adapter id. DrainingMark writes it and names_draining reads it, so
  // both must use to_string() for a mark to be found.
  common::async::ShardedMap<bool> draining;
  common::async::Clock* clock = nullptr;

  // The records the engine keeps of an adapter it loaded.
  void record_adapter(const AdapterId& id, const std::string& path, float scale) {
    const std::string name = adapter_name_of(path);
    AdapterInfo info{path, name, id, utc_now(), scale};
    AdapterMetadata metadata;
    metadata.name = name;
    metadata.path = path;
    // Reuses the load time so both records carry the same instant; it has to be read before info
    // is moved into the registry.
    metadata.created_at = info.loaded_at;
    adapters.insert(id, std::move(info), std::move(metadata));
  }

  // True as soon as one of the request's adapters is marked. An id without an entry reaches the
  // callback as null and counts as not draining; a request without adapters gives false.
  bool names_draining(const InferenceRequest& request) const {
    for (const AdapterId& id : request.adapters) {
      const bool marked = draining.read(id.to_string(), [](const bool* v) { return v != nullptr && *v; });
      if (marked) return true;
    }
    return false;
  }
};

namespace {

using State = InferenceEngine::State;

// Refuses NaN and both infinities; zero and negative scales pass. Callers run it before the path
// check and the lock, so a bad scale costs no waiting.
Result<void, ServingError> check_scale(float scale) {
  if (std::isfinite(scale)) return {};
  return Err(ServingError::invalid_sampling_params("adapter scale must be finite, got " + f32_text(scale)));
}

// Drops a draining mark on every way out of a hot swap, a cancelled one included.
class DrainingMark {
 public:
  DrainingMark(common::async::ShardedMap<bool>& map, std::string key) : map_(map), key_(std::move(key)) {
    map_.insert(key_, true);
  }
  ~DrainingMark() { map_.erase(key_); }
  // A copy's destructor would clear the mark while the swap was still draining.
  DrainingMark(const DrainingMark&) = delete;
  DrainingMark& operator=(const DrainingMark&) = delete;

 private:
  common::async::ShardedMap<bool>& map_;
  std::string key_;
};

asio::awaitable<Result<InferenceResponse, ServingError>> run_one(std::shared_ptr<State> state,
                                                                 InferenceRequest request) {
  // Counted before the lock is requested, so a request still waiting for the lock also holds up a
  // drain. Being declared first, the guard is destroyed last: the count drops after the shared
  // lock is released.
  InFlightGuard guard(state->in_flight);
  auto shared = co_await state->lock.read();
  if (!shared) co_return Err(lock_cancelled());
  co_return co_await state->backend->generate(std::move(request));
}

// Writes its outcome through `out`, a slot owned by batch_generate, which must outlive the task.
// If run_one throws, the slot stays empty and the exception is reported through the task group.
asio::awaitable<void> batch_task(std::shared_ptr<State> state, std::shared_ptr<Semaphore> permits,
                                 InferenceRequest request, std::optional<Result<InferenceResponse, ServingError>>* out) {
  auto permit = co_await permits->acquire(1);
  if (!permit) {
    out->emplace(Err(ServingError::internal("semaphore error: " +
                                            std::string(common::async::message(permit.error())))));
    co_return;
  }
  auto result = co_await run_one(std::move(state), std::move(request));
  // Given back before the result is stored, so a waiting task of the batch can go on as soon as
  // generation is done.
  permit->release();
  out->emplace(std::move(result));
}

// Feeds one stream from a detached coroutine. The count and the shared lock are held until the
// stream ends or the reader leaves, so loads, removals and swaps wait that long. A failure to open
// the stream reaches the reader as an item; a cancelled lock wait just ends the stream with no
// item.
asio::awaitable<void> produce(std::shared_ptr<State> state, InferenceRequest request,
                              common::async::Sender<StreamItem> tx) {
  InFlightGuard guard(state->in_flight);
  auto shared = co_await state->lock.read();
  if (!shared) co_return;
  auto stream = co_await state->backend->generate_stream(std::move(request));
  if (!stream) {
    (void)co_await tx.send(StreamItem(std::move(stream).error()));
    co_return;
  }
  for (;;) {
    // Tested before asking the backend for more, so no further item is generated once the reader
    // has gone. The next item is requested after the previous send finishes, which ties generation
    // to the pace of the channel.
    if (tx.is_closed()) break;
    std::optional<StreamItem> item = co_await (*stream)->next();
    if (!item) break;
    auto sent = co_await tx.send(std::move(*item));
    if (!sent) break;  // the reader has gone: the item is dropped with `sent`
  }
}

}  // namespace

Result<std::shared_ptr<InferenceEngine>, ServingError> InferenceEngine::create(
    EngineConfig config, std::unique_ptr<InferenceBackend> backend, common::async::Clock& clock) {
  const std::uint64_t n = config.max_concurrent_requests;
  // With zero permits no batch task could ever start, so zero is refused here along with values
  // above the maximum.
  if (n == 0 || n > kMaxConcurrentRequests) {
    return Err(ServingError::internal("max_concurrent_requests must be between 1 and " +
                                      std::to_string(kMaxConcurrentRequests) + ", got " + std::to_string(n)));
  }
  auto state = std::make_shared<State>();
  state->config = std::move(config);
  state->backend = std::move(backend);
  // Kept as a plain pointer: the caller's clock must outlive the engine and any swap still
  // running.
  state->clock = &clock;
  return std::shared_ptr<InferenceEngine>(new InferenceEngine(std::move(state)));
}

const EngineConfig& InferenceEngine::config() const noexcept { return state_->config; }
DefaultAdapterManager& InferenceEngine::adapters() const noexcept { return state_->adapters; }
std::uint64_t InferenceEngine::in_flight_count() const noexcept { return state_->in_flight->get(); }

asio::awaitable<Result<void, ServingError>> InferenceEngine::load_model(std::string path, ModelParams params) {
  // The path is checked before waiting for the lock, and the backend is given the admitted path,
  // not the caller's text.
  auto admitted = state_->config.path_policy.check_load_path(path);
  if (!admitted) co_return Err(std::move(admitted).error());
  auto exclusive = co_await state_->lock.write();
  if (!exclusive) co_return Err(lock_cancelled());
  co_return co_await state_->backend->load_model(std::move(*admitted), params);
}

asio::awaitable<Result<AdapterId, ServingError>> InferenceEngine::load_adapter(std::string path, float scale) {
  if (auto finite = check_scale(scale); !finite) co_return Err(std::move(finite).error());
  auto admitted = state_->config.path_policy.check_load_path(path);
  if (!admitted) co_return Err(std::move(admitted).error());
  auto exclusive = co_await state_->lock.write();
  if (!exclusive) co_return Err(lock_cancelled());
  auto loaded = co_await state_->backend->load_adapter(*admitted, scale);
  if (!loaded) co_return Err(std::move(loaded).error());
  // Recorded while the runtime is still held, so no generation sees an
  // adapter the registry does not know.
  state_->record_adapter(*loaded, *admitted, scale);
  co_return *loaded;
}

asio::awaitable<Result<void, ServingError>> InferenceEngine::remove_adapter(AdapterId id) {
  auto exclusive = co_await state_->lock.write();
  if (!exclusive) co_return Err(lock_cancelled());
  // The backend goes first: if it refuses to unload, the registry entry stays and still matches
  // what is loaded.
  auto unloaded = co_await state_->backend->unload_adapter(id);
  if (!unloaded) co_return Err(std::move(unloaded).error());
  (void)state_->adapters.remove(id);
  co_return Result<void, ServingError>{};
}

asio::awaitable<Result<AdapterId, ServingError>> InferenceEngine::hot_swap_adapter(
    AdapterId old_id, std::string new_path, float new_scale, std::optional<std::chrono::nanoseconds> timeout) {
  if (auto finite = check_scale(new_scale); !finite) co_return Err(std::move(finite).error());
  auto admitted = state_->config.path_policy.check_load_path(new_path);
  if (!admitted) co_return Err(std::move(admitted).error());
  const std::string old_text = old_id.to_string();
  common::log::info(kTarget, "starting adapter hot-swap",
                    {{"old_adapter", old_text}, {"new_path", common::lossy_utf8(*admitted)}});
  // Set before the first look at the count, so that generate and generate_stream calls naming this
  // adapter are turned away while earlier ones finish. Held in an optional so it can be dropped
  // before the closing log lines.
  std::optional<DrainingMark> mark(std::in_place, state_->draining, old_text);

  const std::chrono::nanoseconds limit = timeout.value_or(state_->config.drain_timeout);
  common::async::Clock& clock = *state_->clock;
  const auto start = clock.steady_now();
  std::chrono::nanoseconds interval = kFirstPoll;
  // Waits for the whole in-flight count, not just requests using the old adapter. An already
  // drained engine passes whatever the limit; with a limit of zero, one running request fails the
  // swap at the first check, before any sleep.
  while (!state_->in_flight->is_drained()) {
    const auto now = clock.steady_now();
    // A clock reading at or before the start counts as zero elapsed time instead of a negative
    // span.
    const std::chrono::nanoseconds elapsed = now > start ? now - start : std::chrono::nanoseconds::zero();
    if (elapsed >= limit) {
      const std::uint64_t left = state_->in_flight->get();
      co_return Err(ServingError::internal("hot-swap drain timeout: " + std::to_string(left) +
                                           " requests still in-flight"));
    }
    co_await clock.sleep_for(interval);
    // Asked after each sleep, so a cancelled swap ends here with the old adapter still loaded.
    const auto cancel = co_await asio::this_coro::cancellation_state;
    if (cancel.cancelled() != asio::cancellation_type::none) {
      co_return Err(ServingError::internal("hot-swap cancelled while draining"));
    }
    // Doubles up to the cap: 1, 2, 4, 8, 16, 32, then 50 ms for each later round. Short drains are
    // noticed quickly and long ones cost few wake-ups.
    interval = std::min<std::chrono::nanoseconds>(interval * 2, kLongestPoll);
  }
  common::log::debug(kTarget, "in-flight requests drained");

  // The initial error is a placeholder: the code after the block is reached only once load_adapter
  // has overwritten it. Declared outside so the result outlives the exclusive lock, which ends
  // with the block.
  Result<AdapterId, ServingError> loaded = Err(lock_cancelled());
  {
    // Unload and load share one exclusive hold, so no generation runs between them.
    auto exclusive = co_await state_->lock.write();
    if (!exclusive) co_return Err(lock_cancelled());
    auto unloaded = co_await state_->backend->unload_adapter(old_id);
    if (!unloaded) co_return Err(std::move(unloaded).error());
    loaded = co_await state_->backend->load_adapter(*admitted, new_scale);
  }
  // The old adapter is already unloaded at this point and is not loaded again; the caller gets the
  // load error.
  if (!loaded) {
    mark.reset();
    common::log::warn(kTarget, "adapter hot-swap failed after removing old adapter",
                      {{"old_adapter", old_text}, {"error", loaded.error().to_string()}});
    co_return Err(std::move(loaded).error());
  }
  (void)state_->adapters.remove(old_id);
  // Comes after the old id is removed: should the backend hand out the same id again, the reverse
  // order would delete the new record.
  state_->record_adapter(*loaded, *admitted, new_scale);
  mark.reset();
  common::log::info(kTarget, "adapter hot-swap complete",
                    {{"old_adapter", old_text}, {"new_adapter", loaded->to_string()}});
  co_return *loaded;
}

asio::awaitable<Result<InferenceResponse, ServingError>> InferenceEngine::generate(InferenceRequest request) {
  // Sampling is validated first, so a bad request gets its validation error even while its adapter
  // is draining.
  if (auto valid = request.sampling.validate(); !valid) co_return Err(std::move(valid).error());
  if (state_->names_draining(request)) co_return Err(ServingError::backend_not_ready());
  co_return co_await run_one(state_, std::move(request));
}

asio::awaitable<std::vector<Result<InferenceResponse, ServingError>>> InferenceEngine::batch_generate(
    std::vector<InferenceRequest> requests) {
  std::vector<Result<InferenceResponse, ServingError>> results;
  results.reserve(requests.size());
  // Holds one slot per request so errors keep their positions. If the second of three requests is
  // invalid, the results are aborted, its own validation error, aborted, and nothing is started.
  std::vector<std::optional<ServingError>> invalid(requests.size());
  bool any_invalid = false;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (auto valid = requests[i].sampling.validate(); !valid) {
      invalid[i] = std::move(valid).error();
      any_invalid = true;
    }
  }
  if (any_invalid) {
    for (auto& failure : invalid) {
      results.emplace_back(Err(failure ? std::move(*failure)
                                       : ServingError::internal("batch aborted: validation failure in another request")));
    }
    co_return results;
  }
  if (requests.empty()) co_return results;

  // The semaphore belongs to this call, so the limit applies per batch; tasks hold it by
  // shared_ptr.
  auto permits = std::make_shared<Semaphore>(static_cast<std::size_t>(state_->config.max_concurrent_requests));
  // Sized once and not resized afterwards, because the tasks keep pointers to its elements.
  std::vector<std::optional<Result<InferenceResponse, ServingError>>> outcomes(requests.size());
  common::async::TaskGroup group(co_await asio::this_coro::executor);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    group.spawn(batch_task(state_, permits, std::move(requests[i]), &outcomes[i]));
  }
  const std::vector<std::exception_ptr> ended = co_await group.wait();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // An exception takes precedence, then an empty slot, which means the task ended without
    // storing an outcome. Results therefore match the requests in number and order.
    if (i < ended.size() && ended[i]) {
      results.emplace_back(Err(ServingError::internal("task join error: task panicked: " + exception_text(ended[i]))));
    } else if (!outcomes[i]) {
      results.emplace_back(Err(ServingError::internal("task join error: task was cancelled")));
    } else {
      results.push_back(std::move(*outcomes[i]));
    }
  }
  co_return results;
}

asio::awaitable<Result<common::async::Receiver<StreamItem>, ServingError>> InferenceEngine::generate_stream(
    InferenceRequest request) {
  if (auto valid = request.sampling.validate(); !valid) co_return Err(std::move(valid).error());
  if (state_->names_draining(request)) co_return Err(ServingError::backend_not_ready());
  auto channel = common::async::make_channel<StreamItem>(kStreamCapacity);
  if (!channel) co_return Err(ServingError::internal(std::string(common::async::message(channel.error()))));
  auto [tx, rx] = std::move(*channel);
  // The producer gets its own reference to the state, so it can go on after this call returns.
  // Backend errors arrive through the receiver, not through this result.
  asio::co_spawn(co_await asio::this_coro::executor, produce(state_, std::move(request), std::move(tx)),
                 asio::detached);
  co_return std::move(rx);
}

asio::awaitable<std::optional<ModelInfo>> InferenceEngine::model_info() {
  auto shared = co_await state_->lock.read();
  if (!shared) co_return std::nullopt;
  // The pointer refers to the backend's own data, so the value is copied while the shared lock
  // still keeps a model load out.
  const ModelInfo* info = state_->backend->model_info();
  co_return info != nullptr ? std::optional<ModelInfo>(*info) : std::nullopt;
}

// Waits for a running load or swap of the backend to finish before answering; a cancelled wait
// counts as not ready.
asio::awaitable<bool> InferenceEngine::is_ready() {
  auto shared = co_await state_->lock.read();
  if (!shared) co_return false;
  co_return state_->backend->is_ready();
}

}  // namespace quorvel::tools::align_serving
