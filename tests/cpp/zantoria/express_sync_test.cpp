// The blocking bridge, ZantoriaTransactionSync and ZantoriaExpressSync on
// SQLite: routes by the calling thread's runtime, the caller's context
// carried to whichever thread starts the work, release of open
// transactions on every route, and the object's life.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/async/runtime_mark.hpp"
#include "common/log.hpp"
#include "express_test_util.hpp"
#include "support/temp_dir.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/express_sync/express_sync.hpp"
#include "zantoria/reservoir/reservoir.hpp"

namespace quorvel::zantoria {
namespace {

namespace async = common::async;
using core::Value;
using core::ValueMap;
using express_sync::PrivateRuntime;
using express_sync::run_blocking;
using IntResult = Result<int, ZantoriaError>;

std::int64_t int_at(const core::ValueMap& row, std::string_view key) {
  const Value* v = row.get(key);
  return v != nullptr && v->as_integer() != nullptr ? *v->as_integer() : -1;
}

std::shared_ptr<PrivateRuntime> runtime() { return PrivateRuntime::build().value(); }

boost::asio::awaitable<IntResult> answer(IntResult r) { co_return r; }

boost::asio::awaitable<IntResult> sleep_then(std::chrono::milliseconds d, int v) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  co_await t.async_wait(boost::asio::use_awaitable);
  co_return v;
}

boost::asio::awaitable<IntResult> throws() {
  co_await sleep_then(std::chrono::milliseconds(1), 0);
  throw std::runtime_error("boom");
}

TEST(BlockingBridge, ReturnsValueAndErrorUnchangedAndLeavesNoMark) {
  auto rt = runtime();
  EXPECT_EQ(*run_blocking(*rt, answer(IntResult(7))), 7);
  auto failed = run_blocking(*rt, answer(IntResult(Err(ZantoriaError::query_build("no such thing")))));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "query build error: no such thing");
  EXPECT_THROW((void)run_blocking(*rt, throws()), std::runtime_error);
  EXPECT_EQ(async::current_runtime().io, nullptr);
  // A call after a failed one behaves like a first one.
  EXPECT_EQ(*run_blocking(*rt, sleep_then(std::chrono::milliseconds(5), 3)), 3);
  EXPECT_EQ(async::current_runtime().io, nullptr);
}

struct SeenAtStart {
  std::optional<std::string> binding;
  DataClassification clearance = DataClassification::Public;
  std::thread::id thread;
};

boost::asio::awaitable<IntResult> record_start(SeenAtStart* seen) {
  seen->binding = reservoir::current();
  seen->clearance = current_caller_clearance();
  seen->thread = std::this_thread::get_id();
  co_return co_await sleep_then(std::chrono::milliseconds(20), 2);
}

boost::asio::awaitable<IntResult> long_with_flag(std::atomic<bool>* started, SeenAtStart* after) {
  started->store(true);
  auto r = co_await sleep_then(std::chrono::milliseconds(300), 1);
  // The driver's own context is untouched by the other caller's start.
  after->binding = reservoir::current();
  after->clearance = current_caller_clearance();
  co_return r;
}

TEST(BlockingBridge, TwoThreadsOnOneRuntimeBothFinishEachWithItsOwnContext) {
  auto rt = runtime();
  std::atomic<bool> started{false};
  SeenAtStart driver_after;
  SeenAtStart seen;
  std::thread::id driver_id;
  std::thread driver([&] {
    driver_id = std::this_thread::get_id();
    EXPECT_EQ(*run_blocking(*rt, long_with_flag(&started, &driver_after)), 1);
  });
  while (!started.load()) std::this_thread::yield();
  std::thread second([&] {
    reservoir::ThreadBinding bound("tenant-vault");
    set_caller_clearance(DataClassification::PII);
    EXPECT_EQ(*run_blocking(*rt, record_start(&seen)), 2);
    reset_caller_clearance();
  });
  second.join();
  driver.join();
  // The first thread was driving, so it started the second one's work, with
  // the second caller's binding and clearance in place.
  EXPECT_EQ(seen.thread, driver_id);
  EXPECT_EQ(seen.binding, std::optional<std::string>("tenant-vault"));
  EXPECT_EQ(seen.clearance, DataClassification::PII);
  EXPECT_EQ(driver_after.binding, std::nullopt);
  EXPECT_EQ(driver_after.clearance, DataClassification::Public);
}

boost::asio::awaitable<IntResult> flag_run(std::atomic<bool>* ran) {
  ran->store(true);
  co_return 1;
}

TEST(BlockingBridge, RefusedAtOnceOnTheDriverOfACurrentThreadRuntime) {
  auto rt = runtime();
  boost::asio::io_context ct;
  std::atomic<bool> ran{false};
  std::optional<IntResult> got;
  boost::asio::post(ct, [&] { got.emplace(run_blocking(*rt, flag_run(&ran))); });
  {
    async::RuntimeMark mark(ct, async::RuntimeFlavour::CurrentThread);
    ct.run();
  }
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ(got->error().to_string(),
            "configuration error: a blocking database call cannot run on a thread that drives a current-thread "
            "runtime; use the asynchronous operation");
  EXPECT_FALSE(ran.load());
  // The private runtime itself is such a runtime: a blocking call from an
  // operation running on it is refused too, and the outer call completes.
  auto nested = [](std::shared_ptr<PrivateRuntime> r, std::atomic<bool>* ran) -> boost::asio::awaitable<IntResult> {
    auto inner = run_blocking(*r, flag_run(ran));
    co_return inner ? IntResult(0) : IntResult(Err(std::move(inner).error()));
  };
  auto outer = run_blocking(*rt, nested(rt, &ran));
  ASSERT_FALSE(outer);
  EXPECT_FALSE(ran.load());
}

boost::asio::awaitable<IntResult> on_which_io(boost::asio::io_context** seen) {
  auto ex = co_await boost::asio::this_coro::executor;
  *seen = &ex.template target<boost::asio::io_context::executor_type>()->context();
  co_return co_await sleep_then(std::chrono::milliseconds(200), 5);
}

// A multi-thread runtime of `threads` marked workers, run until stop().
struct MultiThreadRuntime {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      boost::asio::make_work_guard(io)};
  std::vector<std::thread> workers;
  explicit MultiThreadRuntime(int threads) {
    for (int i = 0; i < threads; ++i) {
      workers.emplace_back([this] {
        async::RuntimeMark mark(io, async::RuntimeFlavour::MultiThread);
        io.run();
      });
    }
  }
  ~MultiThreadRuntime() {
    work.reset();
    io.stop();
    for (auto& t : workers) t.join();
  }
};

TEST(BlockingBridge, OnAMultiThreadWorkerRunsThroughThatRuntimeWhileItsTasksKeepRunning) {
  auto rt = runtime();
  MultiThreadRuntime mt(1);
  std::atomic<int> ticks{0};
  std::atomic<bool> stop{false};
  boost::asio::co_spawn(mt.io, testing::ticker(&ticks, &stop), boost::asio::detached);
  std::atomic<bool> done{false};
  boost::asio::io_context* ran_on = nullptr;
  int before = 0;
  int after = 0;
  boost::asio::post(mt.io, [&] {
    before = ticks.load();
    EXPECT_EQ(*run_blocking(*rt, on_which_io(&ran_on)), 5);
    after = ticks.load();
    done.store(true);
  });
  while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop.store(true);
  EXPECT_EQ(ran_on, &mt.io);
  EXPECT_GE(after - before, 5) << "the only worker blocked, yet the ticker must go on";
}

class SyncOnSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = "sqlite://" + dir_.file("app.db");
    auto made = ZantoriaExpressSync::create_new(url_, true);
    ASSERT_TRUE(made) << made.error().to_string();
    sync_.emplace(std::move(*made));
    ASSERT_TRUE(sync_->register_model(testing::user_model()));
  }
  void TearDown() override {
    if (sync_) sync_->close();
  }
  std::int64_t count_named(std::string_view name) {
    auto tx = sync_->transaction();
    EXPECT_TRUE(tx);
    auto rows = tx->execute_raw_params("SELECT COUNT(*) AS n FROM users WHERE name = ?", {Value(std::string(name))});
    EXPECT_TRUE(rows) << rows.error().to_string();
    EXPECT_TRUE(tx->commit());
    return rows && !rows->empty() ? int_at((*rows)[0], "n") : -1;
  }

  quorvel::testing::TempDir dir_;
  std::string url_;
  std::optional<ZantoriaExpressSync> sync_;
};

TEST_F(SyncOnSqlite, CreateReturnsTheRecordAndErrorsAsTheyCame) {
  auto made = sync_->create("User", ValueMap{{"name", Value("ada")}, {"score", Value(1.5)}});
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->get("name")->as_string()->view(), "ada");
  EXPECT_GT(int_at(*made, "id"), 0);
  auto missing = sync_->create("Nobody", ValueMap{{"name", Value("x")}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: model not registered: Nobody");
}

// Note: soft-deleted, grouped by `kind`, summed over `size`.
ModelDefinition note_model() {
  auto m = ModelDefinition::create("Note", "notes").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("kind", FieldType::text(), FieldOptions().classification(DataClassification::Public).required()).value();
  m = std::move(m).field("size", FieldType::integer(), FieldOptions().classification(DataClassification::Public)).value();
  return std::move(m).soft_delete();
}

TEST_F(SyncOnSqlite, EveryTwinGivesTheExpressOperationsOutcome) {
  ASSERT_TRUE(sync_->register_model(note_model()));
  auto bulk = sync_->bulk_create("Note", {ValueMap{{"kind", Value("a")}, {"size", Value(std::int64_t{2})}},
                                          ValueMap{{"kind", Value("a")}, {"size", Value(std::int64_t{3})}},
                                          ValueMap{{"kind", Value("b")}, {"size", Value(std::int64_t{10})}}});
  ASSERT_TRUE(bulk) << bulk.error().to_string();
  ASSERT_EQ(bulk->size(), 3u);
  const Value first = *(*bulk)[0].get("id");
  auto read = sync_->read("Note", first);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->get("kind")->as_string()->view(), "a");
  EXPECT_EQ(*sync_->read("Note", Value(std::int64_t{9999})), std::nullopt);  // missing: none, no error
  auto updated = sync_->update("Note", first, ValueMap{{"size", Value(std::int64_t{4})}});
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(int_at(*updated, "size"), 4);
  auto up = sync_->upsert("Note", ValueMap{{"id", Value(std::int64_t{50})}, {"kind", Value("c")}, {"size", Value(std::int64_t{1})}});
  ASSERT_TRUE(up) << up.error().to_string();
  EXPECT_EQ(*sync_->count("Note"), 4);
  EXPECT_EQ(*sync_->count("Note", std::vector{express::FilterCondition::eq("kind", Value("a"))}), 2);
  express::ListQuery q;
  q.order_by = "size";
  q.limit = 2;
  auto listed = sync_->list("Note", q);
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(int_at((*listed)[0], "size"), 1);
  auto by = sync_->aggregate("Note", express::AggregateQuery::count_by("kind"));
  ASSERT_TRUE(by) << by.error().to_string();
  EXPECT_EQ(by->size(), 3u);
  auto sums = sync_->aggregate("Note", express::AggregateQuery::sum_by("size", "kind"),
                               std::vector{express::FilterCondition::eq("kind", Value("a"))});
  ASSERT_TRUE(sums) << sums.error().to_string();
  ASSERT_EQ(sums->size(), 1u);
  auto agg = sync_->aggregate(
      "Note", express::AggregateQuery::aggregate(
                  {express::AggregateSpec{express::AggregateOp::Max, "size", std::string("biggest")}}, {"kind"}));
  ASSERT_TRUE(agg) << agg.error().to_string();
  EXPECT_EQ(agg->size(), 3u);
  EXPECT_TRUE(*sync_->delete_("Note", first));
  EXPECT_EQ(*sync_->read("Note", first), std::nullopt);
  EXPECT_TRUE(*sync_->read("Note", first, {.include_deleted = true}));
  EXPECT_TRUE(*sync_->restore("Note", first));
  EXPECT_FALSE(*sync_->restore("Note", first));  // live now
  // Errors as the express operation gives them.
  auto bad = sync_->update("Note", first, ValueMap{{"nope", Value(1)}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(sync_->restore("User", Value(std::int64_t{1})).error().kind(),
            ZantoriaError::query_build("").kind());
}

TEST_F(SyncOnSqlite, LetGoOpenOnAPlainThreadRollsBackBeforeTheDestructorReturns) {
  auto sink = common::log::CaptureSink::install();
  {
    auto tx = sync_->transaction();
    ASSERT_TRUE(tx);
    auto ins = tx->execute_raw_params("INSERT INTO users (name, score) VALUES (?, 0)", {Value("ghost")});
    ASSERT_TRUE(ins) << ins.error().to_string();
  }
  // BEGIN IMMEDIATE: a new transaction starts only once the old one ended.
  EXPECT_EQ(count_named("ghost"), 0);
  for (const auto& e : sink->events()) EXPECT_NE(e.level, common::log::Level::Error) << e.to_string();
}

TEST_F(SyncOnSqlite, FailedStatementLeavesItOpenAndFinishedOnesAreConsumed) {
  auto tx = sync_->transaction();
  ASSERT_TRUE(tx);
  EXPECT_FALSE(tx->execute_raw("NOT SQL AT ALL"));
  ASSERT_TRUE(tx->execute_raw_params("INSERT INTO users (name, score) VALUES (?, 0)", {Value("kept")}));
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(count_named("kept"), 1);
  EXPECT_FALSE(tx->open());
  for (auto r : {tx->commit(), tx->rollback()}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "configuration error: transaction already consumed");
  }
  EXPECT_EQ(tx->execute_raw("SELECT 1").error().to_string(), "configuration error: transaction already consumed");

  // A commit that fails consumes the transaction all the same.
  auto second = sync_->transaction();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->execute_raw("COMMIT"));  // ends it behind the record's back
  EXPECT_FALSE(second->commit());
  EXPECT_FALSE(second->open());
  EXPECT_EQ(second->rollback().error().to_string(), "configuration error: transaction already consumed");
}

TEST_F(SyncOnSqlite, LetGoInsideACurrentThreadTaskRollsBackWhenThatRuntimeNextRuns) {
  auto sink = common::log::CaptureSink::install();
  auto tx = std::make_shared<std::optional<ZantoriaTransactionSync>>(sync_->transaction().value());
  ASSERT_TRUE((*tx)->execute_raw_params("INSERT INTO users (name, score) VALUES (?, 0)", {Value("later")}));
  boost::asio::io_context ct;
  bool returned = false;
  boost::asio::post(ct, [&] {
    tx->reset();
    returned = true;
  });
  async::RuntimeMark mark(ct, async::RuntimeFlavour::CurrentThread);
  ct.run_one();  // only the release: the rollback is queued, not run
  EXPECT_TRUE(returned);
  EXPECT_EQ(sink->find("ZantoriaTransactionSync dropped inside a current-thread runtime — scheduling rollback "
                       "asynchronously")
                .size(),
            1u);
  ct.run();  // the detached rollback
  {
    async::RuntimeMark outside;
    EXPECT_EQ(count_named("later"), 0);
  }
  for (const auto& e : sink->events()) EXPECT_NE(e.level, common::log::Level::Error) << e.to_string();
}

TEST_F(SyncOnSqlite, LetGoOnAMultiThreadWorkerRollsBackBeforeReturning) {
  auto tx = std::make_shared<std::optional<ZantoriaTransactionSync>>(sync_->transaction().value());
  ASSERT_TRUE((*tx)->execute_raw_params("INSERT INTO users (name, score) VALUES (?, 0)", {Value("mt")}));
  MultiThreadRuntime mt(1);
  std::atomic<bool> done{false};
  std::int64_t seen = -1;
  boost::asio::post(mt.io, [&] {
    tx->reset();
    // Still on the worker: the rollback has already happened.
    auto check = sync_->transaction();
    auto rows = check->execute_raw_params("SELECT COUNT(*) AS n FROM users WHERE name = 'mt'", {});
    seen = int_at((*rows)[0], "n");
    (void)check->commit();
    done.store(true);
  });
  while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(seen, 0);
}

TEST_F(SyncOnSqlite, ATransactionOutlivesItsObjectAndKeepsTheRuntime) {
  std::optional<ZantoriaTransactionSync> tx(sync_->transaction().value());
  std::weak_ptr<PrivateRuntime> rt = sync_->runtime();
  sync_.reset();
  EXPECT_FALSE(rt.expired());
  ASSERT_TRUE(tx->execute_raw_params("INSERT INTO users (name, score) VALUES (?, 0)", {Value("orphan")}));
  ASSERT_TRUE(tx->commit());
  tx.reset();
  EXPECT_TRUE(rt.expired());
  auto again = ZantoriaExpressSync::create_new(url_, true);
  ASSERT_TRUE(again);
  sync_.emplace(std::move(*again));
  ASSERT_TRUE(sync_->register_model(testing::user_model()));
  EXPECT_EQ(count_named("orphan"), 1);
}

TEST_F(SyncOnSqlite, CloseTwiceReturnsBothTimes) {
  sync_->close();
  sync_->close();
  EXPECT_FALSE(sync_->create("User", ValueMap{{"name", Value("late")}}));
}

TEST(ExpressSyncConstruction, AFailedConnectionLeavesNoRuntimeBehind) {
  const std::size_t before = PrivateRuntime::live_count();
  for (const char* url : {"sqlite:///nonexistent_dir_qv/x/y.db", "postgres://u:secret@127.0.0.1:1/db?connect_timeout=2"}) {
    auto made = ZantoriaExpressSync::create_new(url, true);
    ASSERT_FALSE(made) << url;
    EXPECT_EQ(made.error().to_string().find("secret"), std::string::npos) << made.error().to_string();
    EXPECT_EQ(PrivateRuntime::live_count(), before) << url;
  }
}

TEST(ExpressSyncConstruction, RefusedOnTheDriverOfACurrentThreadRuntime) {
  boost::asio::io_context ct;
  std::optional<Result<ZantoriaExpressSync, ZantoriaError>> got;
  const std::size_t before = PrivateRuntime::live_count();
  boost::asio::post(ct, [&] { got.emplace(ZantoriaExpressSync::create_new("sqlite::memory:", true)); });
  {
    async::RuntimeMark mark(ct, async::RuntimeFlavour::CurrentThread);
    ct.run();
  }
  ASSERT_TRUE(got && !*got);
  EXPECT_NE(got->error().to_string().find("current-thread runtime"), std::string::npos);
  EXPECT_EQ(PrivateRuntime::live_count(), before);
}

TEST(ExpressSyncConstruction, BuiltAndUsedFromAMultiThreadWorker) {
  MultiThreadRuntime mt(2);
  std::atomic<bool> done{false};
  boost::asio::post(mt.io, [&] {
    auto sync = ZantoriaExpressSync::create_new("sqlite::memory:", true);
    EXPECT_TRUE(sync) << sync.error().to_string();
    if (sync) {
      EXPECT_TRUE(sync->register_model(testing::user_model()));
      auto made = sync->create("User", ValueMap{{"name", Value("w")}, {"score", Value(1.0)}});
      EXPECT_TRUE(made) << made.error().to_string();
      sync->close();
    }
    done.store(true);
  });
  while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace
}  // namespace quorvel::zantoria
