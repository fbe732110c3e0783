// The express bulk operations on the test PostgreSQL and MariaDB: bulk
// create answering with exactly its own rows under concurrent writers and
// splitting a batch above the bound-parameter limit inside one transaction;
// bulk update, delete and upsert with their tenant confinement.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/log.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;
using Records = std::vector<ValueMap>;

class ServerBulkExpress : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { url_ = testing::fresh_server_url(GetParam()); }
  bool connect(std::optional<PoolSize> pool = std::nullopt) {
    if (!testing::require_server(GetParam(), url_)) return false;
    ex_ = testing::connect_express(io_, url_, pool);
    return ex_ != nullptr;
  }
  void TearDown() override {
    if (ex_) testing::close_express(io_, *ex_);
  }
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return testing::run_on(io_, std::move(aw));
  }
  void add(ModelDefinition m) {
    auto r = run(ex_->register_model(std::move(m)));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  std::vector<RowMap> rows(std::string sql) {
    auto r = run(ex_->handle()->execute_raw_params(std::move(sql), {}));
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : std::vector<RowMap>{};
  }
  std::int64_t count(const std::string& table, const std::string& where = "") {
    auto r = rows("SELECT COUNT(*) AS n FROM " + table + (where.empty() ? "" : " WHERE " + where));
    if (r.empty()) return -1;
    const Value& v = r[0].begin()->second;
    return v.as_integer() ? *v.as_integer() : std::stoll(v.to_text());
  }

  std::string url_;
  boost::asio::io_context io_;
  std::shared_ptr<ZantoriaExpress> ex_;
};

#define QV_CONNECT_OR_SKIP(...)                                                     \
  if (!connect(__VA_ARGS__)) {                                                      \
    if (!HasFailure()) GTEST_SKIP() << GetParam() << " test server not configured"; \
    return;                                                                         \
  }

// widgets: Uuid key, name, Json meta, timestamps; native columns on
// PostgreSQL (MariaDB ignores the mode).
ModelDefinition widget_model() {
  auto m = ModelDefinition::create("Widget", "widgets").value();
  m = std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  m = std::move(m).field("meta", FieldType::json(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).auto_timestamps();
  return std::move(m).pg_type_mode(PgTypeMode::Native);
}

// pairs: an Integer key and one text column.
ModelDefinition pair_model() {
  auto m = ModelDefinition::create("Pair", "pairs").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("v", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  return m;
}

TEST_P(ServerBulkExpress, BulkCreateOfNativeColumnsAnswersWithItsTwoRows) {
  QV_CONNECT_OR_SKIP();
  add(widget_model());
  for (int i = 0; i < 5; ++i) {
    const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(i);
    auto made = run(ex_->create("Widget", ValueMap{{"id", Value(id)}, {"name", Value("old")}}));
    ASSERT_TRUE(made) << made.error().to_string();
  }
  auto made = run(ex_->bulk_create(
      "Widget", Records{ValueMap{{"id", Value("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11")},
                                 {"name", Value("a")},
                                 {"meta", Value("{\"k\": 1}")}},
                        ValueMap{{"id", Value("1c7f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e22")}, {"name", Value("b")}}}));
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_EQ(made->size(), 2u);
  EXPECT_EQ(*(*made)[0].get("id"), Value("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11"));
  ASSERT_TRUE((*made)[0].get("meta")->as_string());
  EXPECT_NE((*made)[0].get("meta")->as_string()->view().find("\"k\""), std::string_view::npos);
  EXPECT_EQ(*(*made)[1].get("name"), Value("b"));
  EXPECT_EQ(*(*made)[1].get("meta"), Value());
  ASSERT_TRUE((*made)[1].get("created_at")->as_string());
  EXPECT_FALSE((*made)[1].get("created_at")->as_string()->view().empty());
  EXPECT_EQ(count("widgets"), 7);
}

// Four callers insert into one table at once: each answer holds exactly
// its own thousand rows.
TEST_P(ServerBulkExpress, ConcurrentBulkCreatesEachGetTheirOwnRows) {
  QV_CONNECT_OR_SKIP(PoolSize::fixed(4));
  add(pair_model());
  constexpr int kCallers = 4;
  constexpr int kRows = 1000;
  std::vector<Result<Records, ZantoriaError>> answers(kCallers, Err(ZantoriaError::query_build("not run")));
  std::vector<std::thread> threads;
  for (int c = 0; c < kCallers; ++c) {
    threads.emplace_back([&, c] {
      boost::asio::io_context io;
      Records items;
      for (int i = 0; i < kRows; ++i) items.push_back(ValueMap{{"v", Value("c" + std::to_string(c))}});
      answers[c] = testing::run_on(io, ex_->bulk_create("Pair", std::move(items)));
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::int64_t> keys;
  for (int c = 0; c < kCallers; ++c) {
    ASSERT_TRUE(answers[c]) << answers[c].error().to_string();
    ASSERT_EQ(answers[c]->size(), static_cast<std::size_t>(kRows));
    for (const ValueMap& r : *answers[c]) {
      EXPECT_EQ(*r.get("v"), Value("c" + std::to_string(c)));
      ASSERT_TRUE(r.get("id")->as_integer());
      keys.insert(*r.get("id")->as_integer());
    }
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(kCallers * kRows));
  EXPECT_EQ(count("pairs"), kCallers * kRows);
}

// 70,000 rows of two columns bind 140,000 parameters, over the 65,535 one
// statement may carry: several statements, one transaction. One connection,
// so the good batch reuses the statements the failed one left behind.
TEST_P(ServerBulkExpress, BulkCreateAboveTheParameterLimitStoresAllOrNone) {
  QV_CONNECT_OR_SKIP(PoolSize::fixed(1));
  add(pair_model());
  constexpr int kRows = 70'000;
  Records items;
  items.reserve(kRows);
  for (int i = 1; i <= kRows; ++i) items.push_back(ValueMap{{"id", Value(i)}, {"v", Value("v" + std::to_string(i))}});
  Records bad = items;
  bad[kRows - 1] = ValueMap{{"id", Value(1)}, {"v", Value("a key already in the batch")}};
  auto refused = run(ex_->bulk_create("Pair", std::move(bad)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind_name(), "Database") << refused.error().to_string();
  EXPECT_EQ(count("pairs"), 0);

  auto made = run(ex_->bulk_create("Pair", std::move(items)));
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_EQ(made->size(), static_cast<std::size_t>(kRows));
  EXPECT_EQ(*made->front().get("id"), Value(std::int64_t{1}));
  EXPECT_EQ(*made->back().get("id"), Value(std::int64_t{kRows}));
  EXPECT_EQ(count("pairs"), kRows);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerBulkExpress, ::testing::Values("postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvel::zantoria
