#include "vorda/handler/concurrency_limit.hpp"

#include <algorithm>

#include "vorda/error/error_response.hpp"

namespace quorvel::vorda {

HandlerConcurrencyLimit handler_concurrency_limit(const VordaConfig& config) {
  if (!config.max_workers) return nullptr;
  return std::make_shared<common::async::Semaphore>(std::max<std::size_t>(*config.max_workers, 1));
}

Layer concurrency_limit_layer(HandlerConcurrencyLimit limit) {
  return [limit = std::move(limit)](Service inner) -> Service {
    return [limit, inner = std::move(inner)](Request request) -> boost::asio::awaitable<Response> {
      auto permit = co_await limit->acquire();
      // Cancelled (the client left) or closed: the handler must not run
      // without a permit.
      if (!permit) co_return error_response(VordaError::internal("handler concurrency limit closed"));
      co_return co_await inner(std::move(request));
    };
  };
}

}  // namespace quorvel::vorda
