// The data fabric's source registry and per-source circuit breaker on a
// manual clock with a scripted adapter, its recorded CRUD operations, the
// engine builder, and strict mode.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <future>
#include <thread>

#include "common/async/clock.hpp"
#include "common/async/runtime_mark.hpp"
#include "common/log.hpp"
#include "express_test_util.hpp"
#include "zantoria/engine/engine.hpp"
#include "zantoria/fabric/data_fabric.hpp"
#include "zantoria/reservoir/reservoir.hpp"
#include "zantoria/strict/strict_mode.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using fabric::FetchResult;

// Answers from a script (an empty script succeeds with {"n": call number})
// and counts its fetches.
class ScriptedAdapter : public fabric::SourceAdapter {
 public:
  explicit ScriptedAdapter(std::shared_ptr<std::deque<bool>> script, std::shared_ptr<int> calls)
      : script_(std::move(script)), calls_(std::move(calls)) {}
  boost::asio::awaitable<Result<void, ZantoriaError>> connect() override { co_return Result<void, ZantoriaError>{}; }
  boost::asio::awaitable<void> disconnect() override { co_return; }
  boost::asio::awaitable<Result<bool, ZantoriaError>> health_check() override { co_return true; }
  boost::asio::awaitable<Result<Value, ZantoriaError>> fetch(std::optional<std::string>) override {
    const int n = ++*calls_;
    bool ok = true;
    if (!script_->empty()) {
      ok = script_->front();
      script_->pop_front();
    }
    if (!ok) co_return Err(ZantoriaError::query_build("source down"));
    co_return Value(ValueMap{{"n", Value(std::int64_t{n})}});
  }
  boost::asio::awaitable<Result<bool, ZantoriaError>> has_changed() override { co_return true; }
  fabric::AdapterState state() const override { return fabric::AdapterState::Active; }
  std::optional<Value> held_value() const override { return std::nullopt; }
  std::uint8_t kind() const override { return 7; }

 private:
  std::shared_ptr<std::deque<bool>> script_;
  std::shared_ptr<int> calls_;
};

// Succeeds after a pause on its caller's executor.
class SlowAdapter : public ScriptedAdapter {
 public:
  SlowAdapter() : ScriptedAdapter(std::make_shared<std::deque<bool>>(), std::make_shared<int>(0)) {}
  boost::asio::awaitable<Result<Value, ZantoriaError>> fetch(std::optional<std::string>) override {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(200));
    co_await t.async_wait(boost::asio::use_awaitable);
    co_return Value(std::int64_t{1});
  }
};

boost::asio::awaitable<void> fetch_into(std::shared_ptr<DataFabricEngine> f, std::promise<bool>* out) {
  auto r = co_await f->fetch_source("slow", std::nullopt);
  out->set_value(static_cast<bool>(r));
}

boost::asio::awaitable<void> create_into(std::shared_ptr<DataFabricEngine> f, std::promise<std::string>* out) {
  ValueMap record;
  record.insert("name", Value("v"));
  record.insert("score", Value(1.0));
  auto r = co_await f->create("User", std::move(record));
  out->set_value(r ? "ok" : r.error().to_string());
}

class Fabric : public ::testing::Test {
 protected:
  void SetUp() override {
    ex_ = testing::connect_express(io_, "sqlite::memory:");
    ASSERT_TRUE(ex_);
    fabric_ = DataFabricEngine::wrap(ex_, std::chrono::milliseconds(1000), clock_);
    ASSERT_TRUE(register_source("s"));
  }
  Result<void, ZantoriaError> register_source(const std::string& name) {
    return testing::run_on(io_, fabric_->register_source(name, std::make_unique<ScriptedAdapter>(script_, calls_)));
  }
  Result<FetchResult, ZantoriaError> fetch(const std::string& name = "s") {
    return testing::run_on(io_, fabric_->fetch_source(name, std::nullopt));
  }
  void script(std::initializer_list<bool> outcomes) { script_->insert(script_->end(), outcomes); }

  boost::asio::io_context io_;
  common::async::ManualClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  std::shared_ptr<ZantoriaExpress> ex_;
  std::shared_ptr<DataFabricEngine> fabric_;
  std::shared_ptr<std::deque<bool>> script_ = std::make_shared<std::deque<bool>>();
  std::shared_ptr<int> calls_ = std::make_shared<int>(0);
};

TEST_F(Fabric, SourceNamesAreUniqueAndUnknownNamesFail) {
  auto second = register_source("s");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "configuration error: source adapter already registered: s");
  auto live = fetch();
  ASSERT_TRUE(live);  // the first adapter is still the one in place
  EXPECT_EQ(live->provenance.source, "source:s");
  EXPECT_EQ(live->provenance.kind, 7);
  EXPECT_EQ(live->provenance.confidence, 1.0);
  EXPECT_EQ(live->provenance.message, "live fetch from source 's'");
  EXPECT_EQ(live->provenance.fetched_at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(fetch("nope").error().to_string(), "not found: source adapter not registered: nope");
}

TEST_F(Fabric, ThreeFailuresOpenTheBreakerWithoutCallingTheAdapter) {
  script({false, false, false});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch().error().to_string(), "query build error: source down");
  clock_.advance(std::chrono::seconds(29));
  auto open = fetch();
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().to_string(),
            "configuration error: circuit breaker open for source 's' (failures: 3, state: Open)");
  EXPECT_EQ(*calls_, 3);
  // Unknown names still fail as such while a breaker is open.
  EXPECT_EQ(fetch("other").error().to_string(), "not found: source adapter not registered: other");
}

TEST_F(Fabric, OpenBreakerServesTheLastGoodValueThenLetsATrialThrough) {
  script({true, false, false, false, false, true, false});
  ASSERT_TRUE(fetch());
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(fetch());
  auto degraded = fetch();
  ASSERT_TRUE(degraded);
  EXPECT_EQ(degraded->data, Value(ValueMap{{"n", Value(std::int64_t{1})}}));
  EXPECT_EQ(degraded->provenance.confidence, 0.5);
  EXPECT_EQ(degraded->provenance.message,
            "degraded: circuit breaker open for source 's'; serving last-known-good cached data");
  EXPECT_EQ(*calls_, 4);
  // 30 s after the latest failure a trial goes through; failing, it reopens at once.
  clock_.advance(std::chrono::seconds(30));
  EXPECT_FALSE(fetch());
  EXPECT_EQ(*calls_, 5);
  auto snap = testing::run_on(io_, fabric_->breaker("s"));
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->failures, 4u);
  EXPECT_EQ(snap->state, fabric::BreakerState::Open);
  EXPECT_TRUE(fetch());  // degraded again, adapter not called
  EXPECT_EQ(*calls_, 5);
  // A success resets the count: one later failure does not open it.
  clock_.advance(std::chrono::seconds(30));
  auto ok = fetch();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->provenance.confidence, 1.0);
  EXPECT_FALSE(fetch());
  snap = testing::run_on(io_, fabric_->breaker("s"));
  EXPECT_EQ(snap->failures, 1u);
  EXPECT_EQ(snap->state, fabric::BreakerState::Closed);
}

TEST_F(Fabric, AReservoirRefusalComesFirstAndCallsNothing) {
  ASSERT_TRUE(ex_->handle()->set_reservoir_identity("vault-a"));
  auto denied = fetch();
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_string(), "access denied");
  EXPECT_EQ(*calls_, 0);
  reservoir::ThreadBinding bound("vault-a");
  EXPECT_TRUE(fetch());
  EXPECT_EQ(*calls_, 1);
}

TEST_F(Fabric, ACrudCallWaitingForTheLockKeepsItsCallersBinding) {
  ASSERT_TRUE(testing::run_on(io_, ex_->register_model(testing::user_model())));
  ASSERT_TRUE(testing::run_on(io_, fabric_->register_source("slow", std::make_unique<SlowAdapter>())));
  ASSERT_TRUE(ex_->handle()->set_reservoir_identity("vault-a"));
  boost::asio::io_context mt;
  auto work = boost::asio::make_work_guard(mt);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) {
    workers.emplace_back([&mt] {
      common::async::RuntimeMark mark(mt, common::async::RuntimeFlavour::MultiThread);
      mt.run();
    });
  }
  std::promise<bool> fetched;
  std::promise<std::string> created;
  // Each call starts inline on a bound worker, whose binding ends right
  // after: the create then waits for the lock the slow fetch holds and
  // resumes on an unbound worker.
  boost::asio::post(mt, [&] {
    reservoir::ThreadBinding bound("vault-a");
    boost::asio::co_spawn(mt, fetch_into(fabric_, &fetched), boost::asio::detached);
  });
  boost::asio::post(mt, [&] {
    reservoir::ThreadBinding bound("vault-a");
    boost::asio::co_spawn(mt, create_into(fabric_, &created), boost::asio::detached);
  });
  EXPECT_TRUE(fetched.get_future().get());
  EXPECT_EQ(created.get_future().get(), "ok");
  work.reset();
  for (auto& w : workers) w.join();
}

TEST_F(Fabric, CrudOperationsAreRecordedUnderOperationAndModel) {
  ASSERT_TRUE(testing::run_on(io_, ex_->register_model(testing::user_model())));
  auto made = testing::run_on(io_, fabric_->create("User", ValueMap{{"name", Value("a")}, {"score", Value(1.0)}}));
  ASSERT_TRUE(made) << made.error().to_string();
  const Value id = *made->get("id");
  EXPECT_TRUE(*testing::run_on(io_, fabric_->read("User", id)));
  EXPECT_TRUE(testing::run_on(io_, fabric_->update("User", id, ValueMap{{"name", Value("b")}})));
  EXPECT_EQ(*testing::run_on(io_, fabric_->count("User")), 1);
  EXPECT_EQ(testing::run_on(io_, fabric_->list("User"))->size(), 1u);
  EXPECT_TRUE(*testing::run_on(io_, fabric_->delete_("User", id)));
  EXPECT_FALSE(testing::run_on(io_, fabric_->read("Nobody", id)));
  for (const char* key : {"create.User", "read.User", "update.User", "count.User", "list.User", "delete.User",
                          "read.Nobody"}) {
    auto stats = fabric_->query_engine().stats(key);
    ASSERT_TRUE(stats) << key;
    EXPECT_EQ(stats->execution_count, 1u) << key;
  }
}

TEST(EngineBuilder, ThresholdHeldAsSecondsAndNanoseconds) {
  struct Case {
    std::uint64_t ms;
    std::uint64_t secs;
    std::uint32_t nanos;
  };
  for (const Case& c : {Case{250, 0, 250'000'000}, Case{1500, 1, 500'000'000}, Case{1000, 1, 0}, Case{0, 0, 0}}) {
    ZantoriaEngineBuilder b("sqlite::memory:");
    b.slow_query_threshold_ms(c.ms);
    EXPECT_EQ(b.slow_query_threshold().secs, c.secs) << c.ms;
    EXPECT_EQ(b.slow_query_threshold().nanos, c.nanos) << c.ms;
    EXPECT_EQ(b.slow_query_threshold().duration(), std::chrono::milliseconds(c.ms));
  }
  EXPECT_EQ(ZantoriaEngineBuilder("x").slow_query_threshold(), (SlowQueryThreshold{1, 0}));
}

TEST(EngineBuilder, BuildsWithOnlyTheFeaturesAskedFor) {
  boost::asio::io_context io;
  auto plain = testing::run_on(io, ZantoriaEngineBuilder("sqlite::memory:").build());
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ((*plain)->validation(), nullptr);
  EXPECT_EQ((*plain)->classification(), nullptr);
  EXPECT_EQ((*plain)->query_tracker().slow_query_threshold(), std::chrono::seconds(1));

  ZantoriaEngineBuilder b("sqlite::memory:");
  b.slow_query_threshold_ms(250).enable_validation().enable_classification(DataClassification::PII, true);
  auto full = testing::run_on(io, std::move(b).build());
  ASSERT_TRUE(full);
  EXPECT_NE((*full)->validation(), nullptr);
  ASSERT_NE((*full)->classification(), nullptr);
  EXPECT_EQ((*full)->classification()->mask_threshold, DataClassification::PII);
  EXPECT_TRUE((*full)->classification()->audit_access);
  EXPECT_EQ((*full)->query_tracker().slow_query_threshold(), std::chrono::milliseconds(250));
  for (auto* e : {&*plain, &*full}) {
    testing::run_on(io, [](std::shared_ptr<Zantoria> db) -> boost::asio::awaitable<bool> {
      co_await db->close();
      co_return true;
    }((*e)->database()));
  }
}

TEST(EngineBuilder, UnreachableDatabaseFailsWithTheConnectionError) {
  boost::asio::io_context io;
  auto built = testing::run_on(
      io, ZantoriaEngineBuilder("postgres://u:secret@127.0.0.1:1/db?connect_timeout=2").build());
  ASSERT_FALSE(built);
  const std::string text = ZantoriaEngine::connection_failed_message(built.error());
  EXPECT_EQ(text.rfind("ZantoriaEngine connection failed: configuration error: ", 0), 0u) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

ModelDefinition strict_user() {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().required()).value();
  m = std::move(m).field("age", FieldType::integer()).value();
  m = std::move(m).field("score", FieldType::float_()).value();
  m = std::move(m).field("bio", FieldType::provenance(FieldType::text())).value();
  return std::move(m).auto_timestamps();
}

std::string strict_error(const Result<void, ZantoriaError>& r) { return r ? "" : r.error().to_string(); }

TEST(StrictMode, InsertProblemsInOrderAndAllAtOnce) {
  const auto model = strict_user();
  const std::string p = "query build error: strict mode validation failed: ";
  struct Case {
    const char* what;
    ValueMap record;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"only the key", {{"id", Value(std::int64_t{1})}}, p + "required field 'name' is missing on model 'User'"},
      {"float into integer", {{"name", Value("a")}, {"age", Value(1.5)}},
       p + "type mismatch for field 'age': expected Integer, got Float"},
      {"integer into float", {{"name", Value("a")}, {"score", Value(std::int64_t{2})}}, ""},
      {"null passes and counts as present", {{"name", Value()}, {"age", Value()}}, ""},
      {"auto-managed", {{"name", Value("a")}, {"created_at", Value("2024-01-01T00:00:00Z")}},
       p + "field 'created_at' is auto-managed and cannot be set manually on model 'User'"},
      {"provenance looks through", {{"name", Value("a")}, {"bio", Value(std::int64_t{3})}},
       p + "type mismatch for field 'bio': expected Provenance(Text), got Integer"},
      {"unknown first, then missing, then per key",
       {{"zzz", Value(true)}, {"age", Value("x")}},
       p + "unknown field 'zzz' on model 'User' (table 'users'); required field 'name' is missing on model 'User'; "
           "type mismatch for field 'age': expected Integer, got String"},
  };
  for (const Case& c : cases) EXPECT_EQ(strict_error(strict::validate_insert(model, c.record)), c.error) << c.what;
}

TEST(StrictMode, UpdateProblemsPerKeyInSortedOrder) {
  const auto model = strict_user();
  const std::string p = "query build error: strict mode validation failed: ";
  EXPECT_TRUE(strict::validate_update(model, ValueMap{}));
  EXPECT_EQ(strict_error(strict::validate_update(model, ValueMap{{"created_at", Value("t")}})),
            p + "cannot modify auto-managed field 'created_at' on model 'User'");
  EXPECT_EQ(strict_error(strict::validate_update(model, ValueMap{{"id", Value("7")}, {"age", Value(true)}})),
            p + "type mismatch for field 'age': expected Integer, got Bool; cannot modify primary key field 'id' on "
                "model 'User'; type mismatch for field 'id': expected Integer, got String");
  EXPECT_TRUE(strict::validate_update(model, ValueMap{{"name", Value("x")}}));
  // Required fields are not checked on update, values are never echoed.
  auto r = strict::validate_update(model, ValueMap{{"age", Value("hunter2")}});
  EXPECT_EQ(strict_error(r).find("hunter2"), std::string::npos);
}

TEST(StrictMode, ValueKindTable) {
  using K = core::ValueKind;
  struct Case {
    FieldType type;
    K kind;
    bool ok;
  };
  const std::vector<Case> cases = {
      {FieldType::json(), K::Object, true},   {FieldType::json(), K::String, true},
      {FieldType::json(), K::Array, false},   {FieldType::vector(3), K::Array, true},
      {FieldType::vector(3), K::String, true}, {FieldType::vector(3), K::Float, false},
      {FieldType::boolean(), K::Integer, false}, {FieldType::uuid(), K::String, true},
      {FieldType::timestamp(), K::Integer, false}, {FieldType::text(), K::Bytes, false},
      {FieldType::text(), K::Null, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(strict::check_value_type(c.type, c.kind, "f")), c.ok)
        << c.type.debug_string() << " " << core::type_word(c.kind);
  }
  EXPECT_EQ(strict::check_value_type(FieldType::vector(3), K::Bool, "v").error(),
            "type mismatch for field 'v': expected Vector, got Bool");
}

}  // namespace
}  // namespace quorvel::zantoria
