// The data fabric's write guard, its model registration with table
// creation, its field questions, and that its lock lets one operation in
// at a time.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "common/log.hpp"
#include "connection_tasks_util.hpp"
#include "express_test_util.hpp"
#include "zantoria/fabric/data_fabric.hpp"
#include "zantoria/fabric/write_guard.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;

using testing::field_of;

TEST(WriteGuard, RefusalsCountThenLogWithOperationAndModelOnly) {
  auto sink = common::log::CaptureSink::install();
  fabric::IntegrityState integrity;
  struct Case {
    const char* op;
    std::optional<std::size_t> body;
    bool passes;
  };
  const Case open_cases[] = {
      {"create", 2, true},        {"create", 0, false},         {"create", std::nullopt, false},
      {"update", std::nullopt, false}, {"delete", std::nullopt, true}, {"delete_opt", std::nullopt, true},
      {"bulk_delete", 0, true},   {"delete_by_filter", std::nullopt, true},
      {"delete_all", std::nullopt, false}, {"Delete", std::nullopt, false},
  };
  std::uint64_t refused = 0;
  for (const Case& c : open_cases) {
    auto ok = fabric::check_writable(integrity, c.op, "User", c.body);
    EXPECT_EQ(static_cast<bool>(ok), c.passes) << c.op;
    if (!c.passes) {
      ++refused;
      EXPECT_EQ(ok.error().to_string(), std::string("configuration error: fabric integrity: ") + c.op +
                                            " on User received empty body; refusing to write");
    }
  }
  EXPECT_EQ(integrity.null_body_on_write.load(), refused);
  auto warned = sink->find("fabric_integrity.null_body_on_write");
  ASSERT_EQ(warned.size(), refused);
  EXPECT_EQ(warned[0].target, fabric::kMiddlewareTarget);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
  ASSERT_EQ(warned[0].fields.size(), 2u);
  EXPECT_EQ(field_of(warned[0], "operation"), "create");
  EXPECT_EQ(field_of(warned[0], "model"), "User");

  // Closed wins over everything, deletes and bodies included.
  integrity.closed = true;
  for (const char* op : {"delete", "create"}) {
    auto ok = fabric::check_writable(integrity, op, "User", 3);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().to_string(), std::string("configuration error: fabric is closed; cannot perform ") + op +
                                          " on User");
  }
  EXPECT_EQ(integrity.write_after_close.load(), 2u);
  EXPECT_EQ(integrity.null_body_on_write.load(), refused);
  auto errors = sink->find("fabric_integrity.write_after_close");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].level, common::log::Level::Error);
  EXPECT_EQ(field_of(errors[0], "operation"), "delete");
}

ModelDefinition classified_user(DataClassification email) {
  auto m = testing::user_model();
  return std::move(m).field("email", FieldType::text(), FieldOptions().classification(email)).value();
}

class FabricWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    ex_ = testing::connect_express(io_, "sqlite::memory:");
    ASSERT_TRUE(ex_);
    fabric::FabricFeatures features;
    DataRetentionEnforcer retention;
    retention.add_policy("email", RetentionPolicy::days(30));
    retention.add_policy("email", RetentionPolicy::indefinite());
    features.retention = std::move(retention);
    fabric_ = DataFabricEngine::wrap(ex_, std::chrono::milliseconds(1000), common::async::system_clock(),
                                     std::move(features));
  }
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return testing::run_on(io_, std::move(op));
  }

  boost::asio::io_context io_;
  std::shared_ptr<ZantoriaExpress> ex_;
  std::shared_ptr<DataFabricEngine> fabric_;
};

TEST_F(FabricWrites, EmptyBodiesAreRefusedUnrecordedAndWriteNothing) {
  ASSERT_TRUE(run(fabric_->register_model(testing::user_model())));
  auto made = run(fabric_->create("User", ValueMap{{"name", Value("a")}}));
  ASSERT_TRUE(made) << made.error().to_string();
  const Value id = *made->get("id");

  auto empty_create = run(fabric_->create("User", ValueMap{}));
  ASSERT_FALSE(empty_create);
  EXPECT_EQ(empty_create.error().to_string(),
            "configuration error: fabric integrity: create on User received empty body; refusing to write");
  auto empty_update = run(fabric_->update("User", id, ValueMap{}));
  ASSERT_FALSE(empty_update);
  EXPECT_EQ(empty_update.error().to_string(),
            "configuration error: fabric integrity: update on User received empty body; refusing to write");
  EXPECT_EQ(fabric_->integrity().null_body_on_write.load(), 2u);
  EXPECT_EQ(fabric_->query_engine().stats("create.User")->execution_count, 1u);
  EXPECT_FALSE(fabric_->query_engine().stats("update.User"));
  EXPECT_EQ(*run(fabric_->count("User")), 1);

  EXPECT_TRUE(*run(fabric_->delete_("User", id)));
  EXPECT_FALSE(*run(fabric_->delete_("User", id)));
  EXPECT_EQ(fabric_->integrity().null_body_on_write.load(), 2u);
  EXPECT_EQ(fabric_->query_engine().stats("delete.User")->execution_count, 2u);
}

TEST_F(FabricWrites, RegistrationMakesTheTableAndKeepsTheModelWhenAStatementFails) {
  ASSERT_TRUE(run(fabric_->register_model(testing::user_model())));
  ASSERT_TRUE(run(fabric_->register_model(testing::user_model())));  // IF NOT EXISTS
  EXPECT_EQ(ex_->handle()->models().size(), 2u);
  EXPECT_TRUE(run(fabric_->create("User", ValueMap{{"name", Value("a")}})));

  // An index already holding the table's name: its CREATE TABLE fails.
  ASSERT_TRUE(run(ex_->handle()->execute_statement("CREATE TABLE other (x INTEGER)")));
  ASSERT_TRUE(run(ex_->handle()->execute_statement("CREATE INDEX things ON other (x)")));
  auto m = ModelDefinition::create("Thing", "things").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("code", FieldType::text(), FieldOptions().index().classification(DataClassification::PII))
          .value();
  auto failed = run(fabric_->register_model(std::move(m)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string().rfind("database error: ", 0), 0u) << failed.error().to_string();
  EXPECT_TRUE(ex_->find_model("Thing"));
  EXPECT_EQ(run(fabric_->classify_field("Thing", "code")), DataClassification::PII);
}

TEST_F(FabricWrites, FieldQuestionsAnswerFromTheFirstRegistrationByExactNames) {
  ASSERT_TRUE(run(fabric_->register_model(classified_user(DataClassification::PII))));
  ASSERT_TRUE(run(fabric_->register_model(classified_user(DataClassification::HighlyConfidential))));
  EXPECT_EQ(run(fabric_->classify_field("User", "email")), DataClassification::PII);
  EXPECT_EQ(run(fabric_->classify_field("User", "name")), DataClassification::Public);
  EXPECT_EQ(run(fabric_->classify_field("User", "id")), std::nullopt);  // declared without one
  EXPECT_EQ(run(fabric_->classify_field("User", "Email")), std::nullopt);
  EXPECT_EQ(run(fabric_->classify_field("user", "email")), std::nullopt);
  EXPECT_EQ(run(fabric_->classify_field("Nope", "email")), std::nullopt);

  // The first entry of a pattern decides; other names are retained.
  EXPECT_EQ(run(fabric_->check_retention("email", 31)), RetentionAction::Delete);
  EXPECT_EQ(run(fabric_->check_retention("email", 30)), RetentionAction::Retain);
  EXPECT_EQ(run(fabric_->check_retention("Email", 9999)), RetentionAction::Retain);
  auto flags = run(fabric_->feature_flags());
  EXPECT_FALSE(flags.classification);
  EXPECT_TRUE(flags.retention);

  auto plain = DataFabricEngine::wrap(ex_);
  EXPECT_EQ(run(plain->check_retention("email", 400)), std::nullopt);
  EXPECT_FALSE(run(plain->feature_flags()).retention);
}

boost::asio::awaitable<void> create_one(std::shared_ptr<DataFabricEngine> f, std::atomic<int>* failures,
                                        std::atomic<int>* left, std::promise<void>* done) {
  ValueMap record;
  record.insert("name", Value("n"));
  auto made = co_await f->create("User", std::move(record));
  if (!made) failures->fetch_add(1);
  if (left->fetch_sub(1) == 1) done->set_value();
}

TEST_F(FabricWrites, OperationsFromManyThreadsNeverOverlapInsideTheLock) {
  ASSERT_TRUE(run(fabric_->register_model(testing::user_model())));
  // The write checks run inside the express create, so inside the lock: a
  // probe there sees any second operation that got in meanwhile.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  ex_->validation().add_rule("User", "name", ValidationRule::custom("probe", [&](const Value&) {
    const int now = inside.fetch_add(1) + 1;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    inside.fetch_sub(1);
    return std::optional<std::string>();
  }));
  boost::asio::io_context mt;
  auto work = boost::asio::make_work_guard(mt);
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back([&mt] { mt.run(); });
  constexpr int kCalls = 8 * 200;
  std::atomic<int> failures{0};
  std::atomic<int> left{kCalls};
  std::promise<void> done;
  for (int i = 0; i < kCalls; ++i) {
    boost::asio::co_spawn(mt, create_one(fabric_, &failures, &left, &done), boost::asio::detached);
  }
  done.get_future().wait();
  work.reset();
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(*run(fabric_->count("User")), kCalls);
  EXPECT_EQ(fabric_->query_engine().stats("create.User")->execution_count, static_cast<std::uint64_t>(kCalls));
}

}  // namespace
}  // namespace quorvel::zantoria
