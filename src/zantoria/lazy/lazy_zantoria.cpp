/*
 * Connects at the first get() with a double-checked test: a set flag answers without a lock, and
 * other callers queue on attempt_ and test again.
 */
#include "zantoria/lazy/lazy_zantoria.hpp"

#include <utility>

namespace quorvel::zantoria {

LazyZantoria::LazyZantoria(ZantoriaConfig config, Connect connect)
    : config_(std::move(config)), connect_(std::move(connect)) {
  if (!connect_) connect_ = [](ZantoriaConfig c) { return Zantoria::connect(std::move(c)); };
}

boost::asio::awaitable<Result<std::shared_ptr<Zantoria>, ZantoriaError>> LazyZantoria::get() {
  using R = Result<std::shared_ptr<Zantoria>, ZantoriaError>;
  if (is_initialized()) co_return R(db_);
  auto guard = co_await attempt_.lock();
  if (is_initialized()) co_return R(db_);
  // A copy per attempt: a failed attempt leaves the configuration as it was.
  R connected = co_await connect_(ZantoriaConfig(config_));
  if (!connected) co_return connected;
  db_ = *connected;
  // Set only after db_ is written, so a thread that reads true also sees the finished pointer.
  initialized_.store(true, std::memory_order_release);
  co_return connected;
}

}  // namespace quorvel::zantoria
