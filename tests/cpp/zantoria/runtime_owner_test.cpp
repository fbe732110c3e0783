// Who keeps an io_context alive for the tasks started on it: the owner named
// on the io_context, a share of which the pool monitor's and the leak
// scan's handles and the database object take when their tasks start. Each
// keeps the owner until it goes, however the other holders left, and its
// release still signals its task into a live io_context.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/async/runtime_owner.hpp"
#include "common/sql/pool.hpp"
#include "support/temp_dir.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/leak/leak_detector.hpp"
#include "zantoria/monitor/pool_monitor.hpp"

namespace quorvel::zantoria {
namespace {

using namespace std::chrono_literals;

std::string temp_sqlite_url() { return quorvel::testing::temp_sqlite_url("owner"); }

// A runtime as the binding's are: a thread of its own, stopped (whatever is
// still parked on it) and joined when it goes, and named the owner of its
// io_context.
class StoppingRuntime {
 public:
  StoppingRuntime() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~StoppingRuntime() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::io_context& io() { return io_; }
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    std::promise<T> done;
    auto fut = done.get_future();
    auto body = [aw = std::move(aw), &done]() mutable -> boost::asio::awaitable<void> {
      done.set_value(co_await std::move(aw));
    };
    boost::asio::co_spawn(io_, std::move(body), boost::asio::detached);
    return fut.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

std::shared_ptr<StoppingRuntime> owned_runtime() {
  auto rt = std::make_shared<StoppingRuntime>();
  common::async::set_runtime_owner(rt->io(), rt);
  return rt;
}

TEST(RuntimeOwner, NamedOwnerIsFoundThroughEveryExecutorOfItsIoContextWhileItLives) {
  boost::asio::io_context unnamed;
  boost::asio::io_context named;
  auto owner = std::make_shared<int>(1);
  common::async::set_runtime_owner(named, owner);
  EXPECT_EQ(common::async::runtime_owner(unnamed.get_executor()), nullptr);
  EXPECT_EQ(common::async::runtime_owner(boost::asio::any_io_executor()), nullptr);
  EXPECT_EQ(common::async::runtime_owner(named.get_executor()), owner);
  EXPECT_EQ(common::async::runtime_owner(boost::asio::make_strand(named)), owner);
  owner.reset();  // going: no share is handed out any more
  EXPECT_EQ(common::async::runtime_owner(named.get_executor()), nullptr);
}

// Each background-task handle, spawned on an owned runtime: it holds the
// runtime after every other holder let go, and its release (signal, then the
// owner) ends the task on a live io_context.
TEST(RuntimeOwner, TaskHandlesKeepTheRuntimeUntilTheyGo) {
  struct Case {
    const char* name;
    std::function<std::function<void()>(const boost::asio::any_io_executor&)> spawn;  // gives the release
  };
  auto pool = common::sql::Pool::open(temp_sqlite_url());
  ASSERT_TRUE(pool) << pool.error().message;
  const Case cases[] = {
      {"pool monitor",
       [&](const boost::asio::any_io_executor& ex) {
         auto handle = std::make_shared<std::optional<PoolMonitorHandle>>(PoolMonitor::spawn(*pool, 1h, ex));
         return [handle] { handle->reset(); };
       }},
      {"leak scan",
       [](const boost::asio::any_io_executor& ex) {
         auto handle = std::make_shared<std::optional<LeakDetectorHandle>>(
             LeakDetectorHandle::spawn(std::make_shared<LeakDetector>(30s), ex));
         return [handle] { handle->reset(); };
       }},
  };
  for (const Case& c : cases) {
    auto rt = owned_runtime();
    std::weak_ptr<StoppingRuntime> weak = rt;
    auto release = c.spawn(rt->io().get_executor());
    rt.reset();
    EXPECT_FALSE(weak.expired()) << c.name << ": the handle keeps the runtime";
    release();
    EXPECT_TRUE(weak.expired()) << c.name << ": released with the handle";
  }
}

TEST(RuntimeOwner, DatabaseObjectKeepsTheRuntimeItsWatchersRunOn) {
  auto rt = owned_runtime();
  std::weak_ptr<StoppingRuntime> weak = rt;
  auto db = rt->run(Zantoria::connect(ZantoriaConfig::for_url(temp_sqlite_url())));
  ASSERT_TRUE(db) << db.error().to_string();
  ASSERT_TRUE((*db)->has_pool_monitor());
  ASSERT_TRUE((*db)->has_leak_scan_task());
  rt.reset();
  EXPECT_FALSE(weak.expired());
  std::shared_ptr<Zantoria> last = std::move(*db);
  last.reset();  // its watchers are signalled, then the runtime goes
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace quorvel::zantoria
