/*
 * Caps how many requests run inside a handler at once. build_worker_limit turns the setting into a
 * shared semaphore or an empty limit, and each request through the layer takes a permit from it
 * before the inner service runs.
 */
#include "vorda/handler/concurrency_limit.hpp"

#include <string>

#include "vorda/error/error_response.hpp"

namespace quorvel::vorda {

Result<HandlerConcurrencyLimit, VordaError> build_worker_limit(std::optional<std::size_t> max_workers) {
  // Empty means no cap. concurrency_limit_layer dereferences its limit unchecked, so an empty one
  // must not be passed to it.
  if (!max_workers) return HandlerConcurrencyLimit{};
  if (*max_workers == 0) {
    return Err(VordaError::config(
        "max_workers = 0 would block every handler request forever (a zero-permit semaphore is never acquirable); "
        "use None for no limit, or a positive value for a real cap"));
  }
  if (*max_workers > kMaxWorkers) {
    return Err(VordaError::config("max_workers = " + std::to_string(*max_workers) +
                                  " exceeds the largest worker pool, " + std::to_string(kMaxWorkers) +
                                  " permits; use None for no limit"));
  }
  static_assert(kMaxWorkers <= common::async::Semaphore::kMaxPermits);
  return std::make_shared<common::async::Semaphore>(*max_workers, common::async::Semaphore::Handoff::in_order);
}

Layer concurrency_limit_layer(HandlerConcurrencyLimit limit) {
  return [limit = std::move(limit)](Service inner) -> Service {
    return [limit, inner = std::move(inner)](Request request) -> boost::asio::awaitable<Response> {
      auto permit = co_await limit->acquire();
      // Cancelled (the client left) or closed: the handler must not run
      // without a permit.
      if (!permit) co_return error_response(VordaError::internal("handler concurrency limit closed"));
      // Awaited here so that `permit` stays in this coroutine's frame until the inner response is
      // ready.
      co_return co_await inner(std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
