#include "zantoria/transaction/held_connection.hpp"

namespace quorvel::zantoria::detail {

boost::asio::thread_pool& worker_pool() {
  // Leaked on purpose: held connections may be released during static
  // destruction.
  static auto* pool = new boost::asio::thread_pool(32);
  return *pool;
}

void release_in_background(std::shared_ptr<HeldConnection> held) {
  if (!held) return;
  boost::asio::post(worker_pool(), [h = std::move(held)]() mutable {
    std::lock_guard lock(h->mu);
    if (h->busy) {
      h->release_pending = true;  // the statement in flight gives it back when it ends
      return;
    }
    h->kept.reset();
    h->lease.reset();
  });
}

ZantoriaError abandoned_connection_error() {
  return ZantoriaError::database(common::sql::SqlError{
      0, "a statement on this connection was abandoned before its result was read; the connection was closed"});
}

}  // namespace quorvel::zantoria::detail
