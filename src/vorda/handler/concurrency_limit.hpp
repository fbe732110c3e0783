// The platform's worker limit: one shared count of in-flight handler
// requests, made from VordaConfig::max_workers and shared by every route
// that runs a handler (the API channel, endpoints, POST /mcp/message), so
// MCP tool calls and API calls draw on the same permits. A request holds
// one permit from before its handler runs until its answer is made, and
// waits, in arrival order, while none is free.
//
//   auto limit = handler_concurrency_limit(config);   // none without max_workers
//   if (limit) methods.layer(concurrency_limit_layer(limit));
//
// Thread safety: the limit is shared by reference count and may be taken
// from any thread; the layer holds no other state.
#pragma once

#include <memory>

#include "common/async/semaphore.hpp"
#include "vorda/config/vorda_config.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

using HandlerConcurrencyLimit = std::shared_ptr<common::async::Semaphore>;

// A limit of max_workers permits; nullptr when max_workers is unset. A
// max_workers of 0 is taken as 1: a limit that admits nothing would hang
// every request.
HandlerConcurrencyLimit handler_concurrency_limit(const VordaConfig& config);

// Takes one permit of `limit` around the inner service. A request whose
// wait is cancelled (its client left) takes none.
Layer concurrency_limit_layer(HandlerConcurrencyLimit limit);

}  // namespace quorvel::vorda
