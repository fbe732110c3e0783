#include "zantoria/transaction/held_connection.hpp"

#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>

namespace quorvel::zantoria::detail {

namespace {

// A give-back keeps the process's exit waiting this long at most.
constexpr auto kExitDrainLimit = std::chrono::seconds(10);

// Give-backs posted and not yet ended, their holders dropped included.
// Leaked, as the pool is: the exit handler below still counts on them.
struct BackgroundReleases {
  std::mutex mu;
  std::condition_variable ended;
  int in_flight = 0;
};

BackgroundReleases& background_releases() {
  static auto* releases = new BackgroundReleases;
  return *releases;
}

// A give-back still running at exit closed its pool's connections while the
// exit handlers tore down the libraries under them: OpenSSL's cleanup freed
// the keys of a MariaDB connection's TLS session that mysql_close was
// freeing too, and the heap broke. So the exit waits for them first.
void finish_releases_at_exit() {
  BackgroundReleases& releases = background_releases();
  std::unique_lock lock(releases.mu);
  releases.ended.wait_for(lock, kExitDrainLimit, [&] { return releases.in_flight == 0; });
}

}  // namespace

boost::asio::thread_pool& worker_pool() {
  // Leaked on purpose: held connections may be released during static
  // destruction.
  static auto* pool = [] {
    // Exit handlers run last registered first: OpenSSL's own is registered
    // by its initialisation, so ours, registered after it, runs before it.
    OPENSSL_init_crypto(0, nullptr);
    background_releases();
    std::atexit(&finish_releases_at_exit);
    return new boost::asio::thread_pool(32);
  }();
  return *pool;
}

void release_in_background(std::shared_ptr<HeldConnection> held) {
  if (!held) return;
  boost::asio::thread_pool& pool = worker_pool();
  BackgroundReleases& releases = background_releases();
  {
    std::lock_guard lock(releases.mu);
    ++releases.in_flight;
  }
  boost::asio::post(pool, [h = std::move(held), &releases]() mutable {
    {
      std::lock_guard lock(h->mu);
      if (h->busy) {
        h->release_pending = true;  // the statement in flight gives it back when it ends
      } else {
        h->kept.reset();
        h->lease.reset();
      }
    }
    // The last holder takes its pool, and the pool's connections, with it.
    h.reset();
    std::lock_guard lock(releases.mu);
    if (--releases.in_flight == 0) releases.ended.notify_all();
  });
}

ZantoriaError abandoned_connection_error() {
  return ZantoriaError::database(common::sql::SqlError{
      0, "a statement on this connection was abandoned before its result was read; the connection was closed"});
}

}  // namespace quorvel::zantoria::detail
