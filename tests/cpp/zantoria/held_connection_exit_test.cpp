// A held connection given back in the background as the process exits: the
// exit waits for the give-back, whose last holder closes the pool, before
// the exit handlers registered earlier run (OpenSSL's cleanup among them,
// which once freed what a closing MariaDB connection was still freeing).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "common/sql/pool.hpp"
#include "zantoria/transaction/held_connection.hpp"

namespace quorvel::zantoria::detail {
namespace {

std::weak_ptr<common::sql::Pool> g_released_pool;

// Registered before the worker threads' first use, so it runs after any
// exit handler the give-back path registers.
void report_whether_the_pool_closed() { std::_Exit(g_released_pool.expired() ? 0 : 3); }

TEST(HeldConnectionAtExit, TheExitWaitsForABackgroundGiveBackToCloseItsPool) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no worker threads yet
  EXPECT_EXIT(
      {
        std::atexit(&report_whether_the_pool_closed);
        auto held = std::make_shared<HeldConnection>();
        {
          auto pool = common::sql::Pool::open("sqlite::memory:");
          if (!pool) std::_Exit(2);
          held->pool = std::move(*pool);
        }
        auto lease = held->pool->acquire();
        if (!lease) std::_Exit(2);
        held->lease.emplace(std::move(*lease));
        g_released_pool = held->pool;
        // A statement holds the connection's lock as exit begins, so the
        // give-back is still waiting for it then.
        std::promise<void> locked;
        std::thread statement([h = held.get(), &locked] {
          std::lock_guard lock(h->mu);
          locked.set_value();
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        locked.get_future().wait();
        statement.detach();
        release_in_background(std::move(held));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel::zantoria::detail
