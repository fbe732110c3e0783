// The drain under competition and interruption on PostgreSQL and MariaDB:
// two drains of one sink at once, and a drain killed with SIGKILL part way
// and run again; every line ends up stored exactly once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "../common/mariadb_env.hpp"
#include "express_test_util.hpp"
#include "zantoria/migration/manager.hpp"
#include "zantoria/provenance/drain.hpp"
#include "zantoria/provenance/store.hpp"

namespace quorvel::zantoria::provenance {
namespace {

using core::Value;

// Each sink line is this same text, so only a line's file and number tell two events apart; a
// store keyed on content would end up with one row instead of 400.
const std::string kEvent =
    R"({"artifact_type":"skill","artifact_id":"grep","session_id":"s","timestamp":"2026-01-02T03:04:05Z",)"
    R"("lifecycle_moment":"pre-tool-use","observation_tier":"observed"})";

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class DrainReliability : public zantoria::testing::BackendExpressTest {
 protected:
  // Has to stay even, because half goes into each of the two files; the kill test also waits for a
  // quarter of it, 100 rows.
  static constexpr int kLines = 400;
  void SetUp() override {
    start({});
    if (ex_) db_ = ex_->handle();
  }
  void migrate() {
    auto m = run(generate_rag_provenance_migration(db_));
    ASSERT_TRUE(m) << m.error().to_string();
    const migration::MigrationManager manager;
    auto applied = run(manager.apply(*m, db_));
    ASSERT_TRUE(applied) << applied.error().to_string();
  }
  Result<DrainSummary, ActivationDrainError> drain(std::optional<std::string> tenant, const std::string& dir) {
    return run(drain_artifact_activation_events(db_, std::move(tenant), dir));
  }
  // Counts the rows of all tenants. A result with no row or no integer gives -1, which no check
  // expects and which keeps the polling loop of the kill test waiting.
  std::int64_t count() {
    auto r = rows("SELECT COUNT(*) AS n FROM rag_artifact_activation_events");
    if (r.empty()) return -1;
    const Value* n = r[0].get("n");
    return n && n->as_integer() ? *n->as_integer() : -1;
  }
  std::shared_ptr<Zantoria> db_;
  quorvel::testing::TempDir sink_;
  void write_sink() {
    std::string a, b;
    for (int i = 0; i < kLines / 2; ++i) {
      a += kEvent + "\n";
      b += kEvent + "\n";
    }
    write_file(sink_.file("a.jsonl"), a);
    write_file(sink_.file("b.jsonl"), b);
  }
};

TEST_P(DrainReliability, TwoDrainsAtOnceStoreEveryLineOnce) {
  migrate();
  write_sink();
  // Both drains run at once on one pool: their statements go to the
  // server side by side from the pool's worker threads.
  using namespace boost::asio::experimental::awaitable_operators;
  // The lambda captures nothing and takes its arguments by value, so the coroutine frame itself
  // keeps the handle and the path alive until both drains finish.
  auto both = run([](std::shared_ptr<Zantoria> db, std::string dir)
                      -> boost::asio::awaitable<std::tuple<Result<DrainSummary, ActivationDrainError>,
                                                           Result<DrainSummary, ActivationDrainError>>> {
    // This only joins the two awaitables; neither drain starts before the co_await below, which
    // resumes when both are done.
    auto pair = drain_artifact_activation_events(db, "t", dir) && drain_artifact_activation_events(db, "t", dir);
    auto done = co_await std::move(pair);
    co_return done;
  }(db_, sink_.file("")));
  auto& [mine, other] = both;
  ASSERT_TRUE(mine) << mine.error().to_string();
  ASSERT_TRUE(other) << other.error().to_string();
  // Timing decides which drain stores a given line, so only the sums are fixed: two drains of 400
  // lines give 400 inserts and 400 duplicates.
  EXPECT_EQ(mine->inserted + other->inserted, static_cast<std::uint64_t>(kLines));
  EXPECT_EQ(mine->skipped_duplicates + other->skipped_duplicates, static_cast<std::uint64_t>(kLines));
  EXPECT_EQ(mine->errored + other->errored, 0u);
  EXPECT_EQ(count(), kLines);
}

TEST_P(DrainReliability, KilledDrainRunAgainStoresEveryLineOnce) {
  migrate();
  write_sink();
  // Both strings are built before the fork, so the child need not allocate between fork and execl,
  // where a lock held by another thread would stay locked for good.
  const std::string url = url_;
  const std::string dir = sink_.file("");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // execl returns only on failure; _exit then ends the child without running the parent's exit
  // handlers or the rest of this test.
  if (child == 0) {
    ::execl(QUORVEL_DRAIN_CHILD_FIXTURE, QUORVEL_DRAIN_CHILD_FIXTURE, url.c_str(), dir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for 100 stored rows so that the kill lands after real progress; the deadline keeps a
  // child that never stores anything from hanging the test.
  while (count() < kLines / 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Taken after the child is reaped, so it is a lower bound on what the rerun must find already
  // stored.
  const std::int64_t before = count();
  EXPECT_GE(before, kLines / 4);
  auto rerun = drain(std::string("t"), sink_.file(""));
  ASSERT_TRUE(rerun) << rerun.error().to_string();
  EXPECT_EQ(rerun->inserted + rerun->skipped_duplicates, static_cast<std::uint64_t>(kLines));
  // The statement in flight at the kill may still commit on the server.
  EXPECT_GE(static_cast<std::int64_t>(rerun->skipped_duplicates), before);
  EXPECT_EQ(count(), kLines);
}

INSTANTIATE_TEST_SUITE_P(Servers, DrainReliability, ::testing::Values("postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria::provenance
