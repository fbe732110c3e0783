// The platform's worker limit: one shared count of in-flight handler
// requests, made from VordaConfig::max_workers and shared by every route
// that runs a handler (the API channel, endpoints, POST /mcp/message), so
// MCP tool calls and API calls draw on the same permits. A request holds
// one permit from before its handler runs until its answer is made, and
// waits, in arrival order, while none is free.
//
//   QV_TRY_ASSIGN(auto limit, build_worker_limit(config.max_workers));   // null without max_workers
//   if (limit) methods.layer(concurrency_limit_layer(limit));
//
// Thread safety: the limit is shared by reference count and may be taken
// from any thread; the layer holds no other state.
#pragma once

#include <memory>

#include <cstddef>
#include <optional>

#include "common/async/semaphore.hpp"
#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

using HandlerConcurrencyLimit = std::shared_ptr<common::async::Semaphore>;

// The largest pool the limit can hold.
inline constexpr std::size_t kMaxWorkers = 2305843009213693951;

// A new pool of `max_workers` permits, served in arrival order; nullptr
// when it is absent. Config errors: 0 ("max_workers = 0 would block every
// handler request forever ..."), which would hang every request, and more
// than kMaxWorkers, which the pool cannot count.
Result<HandlerConcurrencyLimit, VordaError> build_worker_limit(std::optional<std::size_t> max_workers);

// Takes one permit of `limit` around the inner service. A request whose
// wait is cancelled (its client left) takes none.
Layer concurrency_limit_layer(HandlerConcurrencyLimit limit);

}  // namespace quorvel::vorda
