// The PostgreSQL task queue while its server is killed and started again
// under running claim loops: the pool comes back on new sessions, which
// prepare their statements afresh, and no task is reported completed whose
// completion did not commit, nor completed twice.
//
// The test runs a throwaway server of its own (initdb and pg_ctl in a temp
// directory, as scripts/services.sh does), since it stops it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/async/run_blocking.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/pool.hpp"
#include "stores/task_queue/sql_task_queue.hpp"

namespace quorvel::stores {
namespace {

namespace asio = boost::asio;
namespace sql = common::sql;
using namespace std::chrono_literals;

constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A PostgreSQL server of this test's own. As root it runs as the postgres
// user, since initdb and the server refuse to run as root.
class ThrowawayServer {
 public:
  ThrowawayServer() {
    char dir_template[] = "/tmp/qv-pgrestart.XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    port_ = free_port();
    if (::geteuid() == 0) {
      as_ = "runuser -u postgres -- ";
      (void)std::system("id -u postgres >/dev/null 2>&1 || useradd --system --no-create-home postgres");
      (void)std::system(("chown postgres " + dir_).c_str());
    }
    ok_ = sh(as_ + kPgBin + "/initdb -D " + dir_ + "/data -U quorvel -A trust -E UTF8 --no-sync >" + dir_ +
             "/initdb.log 2>&1") &&
          start();
  }
  ~ThrowawayServer() {
    (void)sh(as_ + kPgBin + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1");
    std::filesystem::remove_all(dir_);
  }

  bool ok() const noexcept { return ok_; }
  std::string url() const { return "postgres://quorvel@127.0.0.1:" + std::to_string(port_) + "/postgres"; }

  // Ends the server at once, as a crash would: sessions are cut, nothing is
  // shut down cleanly.
  bool kill() { return sh(as_ + kPgBin + "/pg_ctl -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1"); }
  bool start() {
    return sh(as_ + kPgBin + "/pg_ctl -D " + dir_ + "/data -l " + dir_ + "/server.log -w -t 60 -o \"-h 127.0.0.1 -p " +
              std::to_string(port_) + " -k " + dir_ + " -c fsync=off\" start >/dev/null 2>&1");
  }

 private:
  static bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

  std::string dir_;
  std::string as_;
  std::uint16_t port_ = 0;
  bool ok_ = false;
};

core::WorkflowTask task(int i) {
  core::WorkflowTask t;
  char id[32];
  std::snprintf(id, sizeof id, "t%05d", i);
  t.task_id = id;
  t.workflow_hash = "0123456789abcdef";
  return t;
}

TEST(SqlTaskQueueServerRestart, ClaimLoopsRecoverAndReportOnlyCommittedCompletions) {
  ThrowawayServer server;
  ASSERT_TRUE(server.ok()) << "cannot start a throwaway PostgreSQL server";
  constexpr int kTasks = 400;
  constexpr int kLoops = 6;

  sql::PoolOptions options;
  options.max_connections = kLoops;
  options.acquire_timeout = 5s;
  auto pool = sql::Pool::open(server.url(), options);
  ASSERT_TRUE(pool) << pool.error().message;
  auto queue = std::make_shared<SqlxTaskQueue>(*pool, "w1");
  asio::io_context io;
  ASSERT_TRUE(common::async::run_blocking(io, queue->initialize()));
  for (int i = 0; i < kTasks; ++i) {
    io.restart();
    ASSERT_TRUE(common::async::run_blocking(io, queue->submit(task(i))));
  }

  // Written on the io thread only, read after it ends.
  std::multiset<std::string> reported_done;
  int failed_statements = 0;
  // Completions after the kill: the server came back and the pool with it
  // (counted from the kill, since the loops may finish the queue before the
  // restart call returns).
  int done_after_kill = 0;
  std::atomic<int> done_count{0};
  std::atomic<bool> killed{false};
  std::atomic<bool> restarted{false};
  std::atomic<bool> restart_failed{false};

  // Each loop completes a task and claims the next in one statement, as a
  // busy worker does; a plain claim starts it and follows a failure.
  auto loop = [&]() -> asio::awaitable<void> {
    asio::steady_timer pause(io);
    const auto give_up = std::chrono::steady_clock::now() + 120s;  // a hang is the fault here
    std::optional<std::string> next;
    while (std::chrono::steady_clock::now() < give_up && !restart_failed) {
      if (!next) {
        auto claimed = co_await queue->claim_from_queues("w1", {});
        if (claimed && *claimed) {
          next = (*claimed)->task_id;
        } else {
          if (claimed && restarted) co_return;  // drained after the restart
          if (!claimed) ++failed_statements;
          pause.expires_after(20ms);
          co_await pause.async_wait(asio::use_awaitable);
          continue;
        }
      }
      const std::string id = std::move(*next);
      next.reset();
      auto both = co_await queue->complete_and_claim(id, "run-" + id, {});
      if (both.completed) {
        reported_done.insert(id);
        if (killed) ++done_after_kill;
        done_count.fetch_add(1);
      } else {
        ++failed_statements;
      }
      if (both.next && *both.next) next = (*both.next)->task_id;
      // Once the kill is due, slow down until it has come: on a loaded
      // machine the crasher thread may be scheduled late, and the loops
      // must not drain the queue before the server goes away.
      if (!killed && done_count.load() >= kTasks / 4) {
        pause.expires_after(20ms);
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
  };
  for (int i = 0; i < kLoops; ++i) asio::co_spawn(io, loop(), asio::detached);

  std::thread crasher([&] {
    while (done_count.load() < kTasks / 4) std::this_thread::sleep_for(1ms);
    if (!server.kill()) {
      restart_failed = true;
      return;
    }
    killed = true;
    std::this_thread::sleep_for(300ms);
    if (!server.start()) restart_failed = true;
    restarted = true;
  });
  io.restart();
  io.run();
  crasher.join();
  ASSERT_FALSE(restart_failed) << "the throwaway server did not stop and start again";

  EXPECT_GT(failed_statements, 0) << "the kill came while no statement was in flight";
  EXPECT_GT(done_after_kill, 0) << "the pool did not come back after the restart";

  // What the loops were told completed is completed, once each.
  auto check = sql::Connection::open(server.url());
  ASSERT_TRUE(check) << check.error().message;
  std::map<std::string, std::string> status;
  {
    auto rows = check->prepare("SELECT task_id, status, run_id FROM _quorvel_tasks");
    ASSERT_TRUE(rows);
    for (;;) {
      auto has = rows->step();
      ASSERT_TRUE(has) << has.error().message;
      if (!*has) break;
      const std::string id(rows->row().text(0));
      status[id] = std::string(rows->row().text(1));
      if (status[id] == "completed") EXPECT_EQ(rows->row().text(2), "run-" + id);
    }
  }
  ASSERT_EQ(status.size(), static_cast<std::size_t>(kTasks));
  for (const std::string& id : reported_done) {
    EXPECT_EQ(reported_done.count(id), 1u) << id << " reported completed twice";
    EXPECT_EQ(status[id], "completed") << id << " reported completed but is " << status[id];
  }
  // Tasks whose claim or completion was cut off stay running (the reaper's
  // business); none is left pending.
  for (const auto& [id, s] : status) EXPECT_NE(s, "pending") << id;

  // The sessions opened after the restart hold the queue's statements
  // prepared anew.
  io.restart();
  auto prepared = common::async::run_blocking(io, (*pool)->run([](sql::Connection& c) -> Result<std::int64_t, sql::SqlError> {
    QV_TRY_ASSIGN(auto stmt, c.prepare("SELECT count(*) FROM pg_prepared_statements WHERE statement LIKE '%_quorvel_tasks%'"));
    QV_TRY_ASSIGN(bool row, stmt.step());
    return row ? stmt.row().int64(0) : -1;
  }));
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_GE(*prepared, 1);
  (*pool)->close();
}

}  // namespace
}  // namespace quorvel::stores
