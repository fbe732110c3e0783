// Create through the express object on the test PostgreSQL and MariaDB:
// generated and supplied keys, floats kept at 64 bits, the stored row as
// the answer, a key clash that leaves the connection usable, and many threads
// creating through one object while the event sink fails every third
// publish.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "common/log.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using testing::RecordingSink;

using ServerExpress = testing::ServerParamTest;

// Unwraps a result by moving its value out, so a create, read or raw statement can be used inside
// an expression. A failure is recorded with the error's own text. It uses EXPECT rather than
// ASSERT because a fatal assertion returns from the function with no value, which gtest allows
// only in void functions.
template <class T>
T must(Result<T, ZantoriaError> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return std::move(*r);
}

TEST_P(ServerExpress, GeneratedAndSuppliedKeys) {
  if (!require_server()) GTEST_SKIP() << GetParam() << " test server not configured";
  boost::asio::io_context io;
  // One connection that has never produced a key: a last-insert-id query
  // there fails (PostgreSQL) or gives 0 (MariaDB), so a supplied key that
  // reads back proves none was sent.
  auto ex = testing::connect_express(io, fresh_, PoolSize::fixed(1));
  ASSERT_TRUE(ex);
  ASSERT_TRUE(testing::run_on(io, ex->register_model(testing::user_model())));
  // This must stay the first insert on the connection. If a generated create ran before it, a
  // last-insert-id query would have a key to report and the check would prove less.
  auto supplied = must(testing::run_on(
      io, ex->create("User", ValueMap{{"id", Value(std::int64_t{500})}, {"name", Value("given")}})));
  EXPECT_EQ(*supplied.get("id"), Value(std::int64_t{500}));
  EXPECT_EQ(*supplied.get("name"), Value("given"));

  auto first = must(testing::run_on(io, ex->create("User", ValueMap{{"name", Value("a")}, {"score", Value(0.1)}})));
  auto second = must(testing::run_on(io, ex->create("User", ValueMap{{"name", Value("b")}})));
  ASSERT_TRUE(first.get("id")->as_integer());
  // Only inequality is checked, so the test holds whichever numbers each server hands out.
  EXPECT_NE(*first.get("id"), *second.get("id"));
  EXPECT_NE(*first.get("id"), Value(std::int64_t{500}));
  EXPECT_EQ(*first.get("name"), Value("a"));
  // A column of 32 bits would give back about 0.10000000149, which does not equal the double 0.1.
  EXPECT_EQ(*first.get("score"), Value(0.1));  // exactly the double 0.1
  EXPECT_EQ(*second.get("name"), Value("b"));
  testing::close_express(io, *ex);
}

// Values go in as text for the timestamp, JSON and UUID fields and must come back as text, even
// where the column has a native type. The comparisons are only as strict as each type's rendering
// allows.
TEST_P(ServerExpress, NativeTypedColumnsReadBackAsText) {
  if (!require_server()) GTEST_SKIP() << GetParam() << " test server not configured";
  boost::asio::io_context io;
  auto ex = testing::connect_express(io, fresh_);
  ASSERT_TRUE(ex);
  using DC = DataClassification;
  auto m = ModelDefinition::create("Event", "events").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("at", FieldType::timestamp(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("doc", FieldType::json(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("uid", FieldType::uuid(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("ok", FieldType::boolean(), FieldOptions().classification(DC::Public)).value();
  // TIMESTAMPTZ, JSONB and UUID columns on PostgreSQL; other servers ignore
  // the mode.
  m = std::move(m).pg_type_mode(PgTypeMode::Native);
  ASSERT_TRUE(testing::run_on(io, ex->register_model(std::move(m))));
  auto made = must(testing::run_on(
      io, ex->create("Event", ValueMap{{"at", Value("2026-01-02T03:04:05+00:00")},
                                      {"doc", Value("{\"a\": 1}")},
                                      {"uid", Value("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11")},
                                      {"ok", Value(true)}})));
  ASSERT_TRUE(made.get("at")->as_string());
  // Only the date is compared, because a server may print the separator, the time or the offset
  // differently from the input.
  EXPECT_TRUE(made.get("at")->as_string()->view().starts_with("2026-01-02")) << made.get("at")->to_text();
  ASSERT_TRUE(made.get("doc")->as_string());
  // JSONB does not keep the input's spacing, so the test looks for the quoted key and not the
  // whole document.
  EXPECT_NE(made.get("doc")->as_string()->view().find("\"a\""), std::string_view::npos);
  EXPECT_EQ(*made.get("uid"), Value("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11"));
  EXPECT_EQ(*made.get("ok"), Value(true));  // a MariaDB TINYINT reads as a boolean too
  testing::close_express(io, *ex);
}

// The answer is the row as stored, a default the table itself puts in a
// column the INSERT leaves out included, and a key clash fails the create
// without leaving its one connection unable to run the next.
TEST_P(ServerExpress, CreateAnswersWithTheStoredRowAndSurvivesAKeyClash) {
  if (!require_server()) GTEST_SKIP() << GetParam() << " test server not configured";
  boost::asio::io_context io;
  auto ex = testing::connect_express(io, fresh_, PoolSize::fixed(1));
  ASSERT_TRUE(ex);
  auto m = ModelDefinition::create("Note", "notes").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DataClassification::Public)).value();
  m = std::move(m)
          .field("score", FieldType::float_(), FieldOptions().classification(DataClassification::Public).nullable())
          .value();
  ASSERT_TRUE(testing::run_on(io, ex->register_model(std::move(m))));
  // The table must exist before it can be altered, so this follows registration. The model is not
  // told of the default, so a 2.5 in the answer can only come from the stored row.
  must(testing::run_on(io, ex->handle()->execute_raw_params("ALTER TABLE notes ALTER COLUMN score SET DEFAULT 2.5", {})));

  auto made = must(testing::run_on(io, ex->create("Note", ValueMap{{"name", Value("a")}})));
  EXPECT_EQ(*made.get("score"), Value(2.5));
  auto again = must(testing::run_on(io, ex->read("Note", *made.get("id"))));
  ASSERT_TRUE(again.has_value());
  // The whole record is compared, so the create's answer and a later read must agree on every
  // field, not just on the score.
  EXPECT_EQ(*again, made);

  // Reusing the first row's id forces the key clash. The pool holds one connection, so the create
  // after it has to run on the connection that saw the failure.
  auto clash = testing::run_on(io, ex->create("Note", ValueMap{{"id", *made.get("id")}, {"name", Value("b")}}));
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), ZantoriaError::Kind::Database);
  auto next = must(testing::run_on(io, ex->create("Note", ValueMap{{"name", Value("c")}, {"score", Value(0.5)}})));
  // The new key is only required to differ, since a failed insert may use up a number on some
  // servers.
  EXPECT_NE(*next.get("id"), *made.get("id"));
  EXPECT_EQ(*next.get("score"), Value(0.5));
  auto rows = must(testing::run_on(io, ex->handle()->execute_raw_params("SELECT name FROM notes ORDER BY id", {})));
  // Two rows, a and c, show that the clashing b was not stored. The query selects a single column,
  // so begin() is the name.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].begin()->second, Value("a"));
  EXPECT_EQ(rows[1].begin()->second, Value("c"));
  testing::close_express(io, *ex);
}

// 16 threads make 12 creates each, 192 in all, over 8 connections, so threads have to share them.
// Each thread's answers are checked against the table afterwards, then the publishes are counted.
TEST_P(ServerExpress, ManyThreadsCreateThroughOneObject) {
  if (!require_server()) GTEST_SKIP() << GetParam() << " test server not configured";
  boost::asio::io_context setup;
  auto ex = testing::connect_express(setup, fresh_, PoolSize::fixed(8));
  ASSERT_TRUE(ex);
  ASSERT_TRUE(testing::run_on(setup, ex->register_model(testing::user_model())));
  auto sink = std::make_shared<RecordingSink>(3);
  ex->set_event_sink(sink);
  // Capture starts before the threads do, so no publish warning is missed.
  auto log = common::log::CaptureSink::install();

  constexpr int kThreads = 16;
  constexpr int kPerThread = 12;
  std::mutex mu;
  std::vector<std::pair<Value, std::string>> made;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      boost::asio::io_context io;
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = "row-" + std::to_string(t) + "-" + std::to_string(i);
        auto r = testing::run_on(io, ex->create("User", ValueMap{{"name", Value(name)}}));
        if (!r) {
          ++failures;
          continue;
        }
        // The lock guards only the shared list. The create above runs outside it, so the threads
        // really do overlap.
        std::lock_guard lock(mu);
        made.emplace_back(*r->get("id"), name);
        EXPECT_EQ(*r->get("name"), Value(name));
      }
      // Publishes still pending on this context have to finish before it is destroyed with the
      // lambda, or the counts below would fall short.
      io.run();  // the detached publishes of this thread
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(made.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::set<std::int64_t> keys;
  for (const auto& [id, name] : made) {
    keys.insert(*id.as_integer());
    // Looking up each row by its returned id catches a thread that was answered with another
    // thread's key: the stored name would then not match.
    auto rows = must(testing::run_on(setup, ex->handle()->execute_raw_params(
                                                "SELECT name FROM users WHERE id = ?", {id})));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].begin()->second, Value(name));
  }
  // The set drops duplicates, so equal sizes mean no key was handed out twice.
  EXPECT_EQ(keys.size(), made.size());

  const std::uint64_t calls = sink->calls();
  EXPECT_EQ(calls, made.size());
  std::size_t warnings = 0;
  for (const auto& e : log->events()) {
    if (!e.message.starts_with("failed to publish zantoria write event: ")) continue;
    ++warnings;
    EXPECT_EQ(e.message.find("hunter2"), std::string::npos);
    EXPECT_EQ(e.message.find("ada@x.org"), std::string::npos);
    // Each name created here starts with this prefix, so finding it would mean record values had
    // reached the log.
    EXPECT_EQ(e.message.find("row-"), std::string::npos);
  }
  // With 192 publishes, 192 / 3 = 64 fail and log one warning each, and the other 128 are
  // recorded. No create failed, so a failed publish does not fail its create.
  EXPECT_EQ(warnings, calls / 3);
  EXPECT_EQ(sink->events().size(), calls - calls / 3);
  testing::close_express(setup, *ex);
}

// The parameter is also the test name's suffix, as in GeneratedAndSuppliedKeys/postgres, so it may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, ServerExpress, ::testing::Values("postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria
