// LazyZantoria: a configuration that connects on first use. get() connects
// once and hands every later caller the same database object; at most one
// connection attempt runs at any moment, the others wait (without polling)
// and take the stored object, or, when the attempt failed, make their own
// attempt in turn. Nothing about a failure is kept.
//
//   LazyZantoria lazy(ZantoriaConfig::for_url(url));
//   auto db = co_await lazy.get();
//
// `connect` is Zantoria::connect unless a test gives another.
//
// Thread safety: get() and is_initialized() may run from any thread.
//
// A runtime is known only by its RuntimeMark: an io_context driven by threads
// that never mark themselves counts as no runtime, so a transient one is
// built, and release without close closes nothing.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <memory>

#include "common/async/mutex.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {

class LazyZantoria {
 public:
  using Connect = std::function<boost::asio::awaitable<Result<std::shared_ptr<Zantoria>, ZantoriaError>>(ZantoriaConfig)>;

  explicit LazyZantoria(ZantoriaConfig config, Connect connect = {});
  LazyZantoria(const LazyZantoria&) = delete;
  LazyZantoria& operator=(const LazyZantoria&) = delete;

  boost::asio::awaitable<Result<std::shared_ptr<Zantoria>, ZantoriaError>> get();
  bool is_initialized() const noexcept { return initialized_.load(std::memory_order_acquire); }

 private:
  ZantoriaConfig config_;
  Connect connect_;
  common::async::AsyncMutex attempt_;
  std::shared_ptr<Zantoria> db_;  // written once, before initialized_
  std::atomic<bool> initialized_{false};
};

}  // namespace quorvel::zantoria
