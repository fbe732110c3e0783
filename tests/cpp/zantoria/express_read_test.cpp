// Read by key through the express object on SQLite: tenants, soft delete,
// key coercion, the query cache on a manual clock (hits, fills,
// invalidation, expiry, masking of cached records) and many threads reading
// and writing one cached multi-tenant model.
//
// Express update does not exist yet: writes here are raw statements
// followed by the frame's post-write invalidation, which is what every
// express writer runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "connection_test_util.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/read.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;
using Found = std::optional<ValueMap>;
using namespace std::chrono_literals;

constexpr std::string_view kSlotTaken = "cache slot already populated by concurrent reader";

// User: id, org (tenant column), name, email (PII, redacted), deleted_at.
ModelDefinition tenant_users() {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("org", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m)
          .field("email", FieldType::text(), FieldOptions().nullable().classification(DC::PII).masking(MaskingStrategy::Redact))
          .value();
  m = std::move(m).multi_tenant_on("org").value();
  return std::move(m).soft_delete();
}

// Doc: a Uuid key, single tenant.
ModelDefinition uuid_docs() {
  auto m = ModelDefinition::create("Doc", "docs").value();
  m = std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  return std::move(m).field("title", FieldType::text(), FieldOptions().classification(DC::Public)).value();
}

// Tag: a Text key, single tenant, no soft delete.
ModelDefinition text_tags() {
  auto m = ModelDefinition::create("Tag", "tags").value();
  m = std::move(m).field("id", FieldType::text(), FieldOptions().primary_key().classification(DC::Public)).value();
  return std::move(m).field("label", FieldType::text(), FieldOptions().classification(DC::Public)).value();
}

TEST(ExpressReadStatement, TextPerDialect) {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("org", FieldType::text()).value();
  m = std::move(m).field("name", FieldType::text()).value();
  m = std::move(m).multi_tenant_on("org").value();
  m = std::move(m).soft_delete();
  struct Case {
    DatabaseDialect dialect;
    bool include_deleted;
    std::string sql;
  };
  const std::vector<Case> cases = {
      {DatabaseDialect::Postgres, false,
       "SELECT \"id\", \"org\", \"name\", \"deleted_at\" FROM \"users\" WHERE \"id\" = $1 AND \"deleted_at\" IS NULL "
       "AND \"org\" = $2"},
      {DatabaseDialect::Postgres, true,
       "SELECT \"id\", \"org\", \"name\", \"deleted_at\" FROM \"users\" WHERE \"id\" = $1 AND \"org\" = $2"},
      {DatabaseDialect::MySql, false,
       "SELECT `id`, `org`, `name`, `deleted_at` FROM `users` WHERE `id` = ? AND `deleted_at` IS NULL AND `org` = ?"},
      {DatabaseDialect::Sqlite, false,
       "SELECT \"id\", \"org\", \"name\", \"deleted_at\" FROM \"users\" WHERE \"id\" = ? AND \"deleted_at\" IS NULL "
       "AND \"org\" = ?"},
  };
  for (const auto& c : cases) {
    m.dialect = c.dialect;
    auto st = express::build_read_statement(m, Value(42), std::string("acme"), c.include_deleted);
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(st->sql, c.sql);
    EXPECT_EQ(st->values, (std::vector<Value>{Value(42), Value("acme")}));
  }
  EXPECT_EQ(express::build_read_statement(m, Value(42), std::nullopt, false).error().kind(),
            ZantoriaError::Kind::TenantRequired);
}

class SqliteRead : public ::testing::Test {
 protected:
  void open(bool cache) {
    ZantoriaConfig config = ZantoriaExpress::config_for("sqlite::memory:", true);
    config.test_mode = true;
    config.enable_query_cache = cache;
    config.clock = clock_;
    auto db = testing::run_on(io_, Zantoria::connect(std::move(config)));
    ASSERT_TRUE(db) << db.error().to_string();
    ex_ = ZantoriaExpress::wrap(std::move(*db));
    for (auto m : {tenant_users(), uuid_docs(), text_tags()}) {
      auto r = run(ex_->register_model(std::move(m)));
      ASSERT_TRUE(r) << r.error().to_string();
    }
    sql("INSERT INTO users (id, org, name, email, deleted_at) VALUES "
        "(42, 'acme', 'ada', 'ada@x.org', NULL), (43, 'beta', 'bob', NULL, NULL), "
        "(44, 'acme', 'gone', NULL, '2026-01-01T00:00:00+00:00'), (45, ' acme ', 'spaced', NULL, NULL)");
    sql("INSERT INTO docs (id, title) VALUES ('7', 'seven')");
    sql("INSERT INTO tags (id, label) VALUES ('7', 'seven')");
  }
  void TearDown() override {
    if (ex_) testing::close_express(io_, *ex_);
  }
  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return testing::run_on(io_, std::move(aw));
  }
  void sql(std::string text) {
    auto r = run(ex_->handle()->execute_raw_params(std::move(text), {}));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // The written model's cache entries go, as after every express write.
  void write(std::string text, std::optional<std::string> tenant) {
    sql(std::move(text));
    express::invalidate_after_write(*ex_, *ex_->find_model("User").value(), tenant);
  }
  Found read(std::string model, Value id, std::optional<std::string> tenant, bool include_deleted = false) {
    auto r = run(ex_->read(std::move(model), std::move(id),
                           {.tenant_id = std::move(tenant), .include_deleted = include_deleted}));
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? std::move(*r) : Found();
  }
  ZantoriaError fails(std::string model, Value id, std::optional<std::string> tenant) {
    auto r = run(ex_->read(std::move(model), std::move(id), {.tenant_id = std::move(tenant)}));
    EXPECT_FALSE(r);
    return r ? ZantoriaError::query_build("read unexpectedly succeeded") : r.error();
  }
  static std::string name_of(const Found& row) {
    if (!row || !row->get("name")) return "<none>";
    const auto* s = row->get("name")->as_string();
    return s ? s->str() : "<not text>";
  }

  boost::asio::io_context io_;
  std::shared_ptr<common::async::ManualClock> clock_ = std::make_shared<common::async::ManualClock>();
  std::shared_ptr<ZantoriaExpress> ex_;
};

TEST_F(SqliteRead, TenantsSoftDeleteAndRequirements) {
  open(false);
  EXPECT_EQ(name_of(read("User", Value(42), "acme")), "ada");
  EXPECT_EQ(name_of(read("User", Value(43), "acme")), "<none>");  // beta's row
  EXPECT_EQ(name_of(read("User", Value(99), "acme")), "<none>");
  // Soft-deleted: hidden, unless asked for, then with its deleted_at.
  EXPECT_EQ(name_of(read("User", Value(44), "acme")), "<none>");
  auto gone = read("User", Value(44), "acme", true);
  ASSERT_TRUE(gone);
  EXPECT_EQ(*gone->get("deleted_at"), Value("2026-01-01T00:00:00+00:00"));
  // The tenant id is used exactly as given.
  EXPECT_EQ(name_of(read("User", Value(42), " acme ")), "<none>");
  EXPECT_EQ(name_of(read("User", Value(45), " acme ")), "spaced");
  for (const std::optional<std::string>& t : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    EXPECT_EQ(fails("User", Value(42), t).to_string(),
              "tenant required: model User is multi-tenant but no tenant_id was provided");
  }
  auto plain = run(ex_->read("User", Value(42)));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind(), ZantoriaError::Kind::TenantRequired);
  EXPECT_EQ(fails("Nope", Value(1), std::nullopt).to_string(), "not found: model not registered: Nope");
  // A tenant restricts nothing on a single-tenant model.
  auto tag = run(ex_->read("Tag", Value("7"), {.tenant_id = "anyone"}));
  ASSERT_TRUE(tag && *tag);
  EXPECT_EQ(*(*tag)->get("label"), Value("seven"));
}

TEST_F(SqliteRead, KeysAreCoercedBeforeAnySql) {
  open(false);
  for (const Value& id : {Value("42"), Value("+42"), Value(42)}) EXPECT_EQ(name_of(read("User", id, "acme")), "ada");
  for (const std::string bad : {"4 2", "", "-", "9223372036854775808"}) {
    EXPECT_EQ(fails("User", Value(bad), "acme").to_string(),
              "query build error: primary key 'id' expects Integer but received string '" + bad +
                  "' which cannot be parsed as i64 (model: 'User')");
  }
  EXPECT_EQ(name_of(read("User", Value("-9223372036854775808"), "acme")), "<none>");
  EXPECT_EQ(fails("Doc", Value(7), std::nullopt).to_string(),
            "query build error: primary key 'id' is Uuid and cannot accept an integer id (model: 'Doc')");
  auto tag = read("Tag", Value(7), std::nullopt);  // an integer on a Text key reads "7"
  ASSERT_TRUE(tag);
  EXPECT_EQ(*tag->get("label"), Value("seven"));
}

TEST_F(SqliteRead, CacheServesRepeatsAndWritesDropIt) {
  open(true);
  auto& cache = ex_->handle()->query_cache();
  EXPECT_EQ(name_of(read("User", Value(42), "acme")), "ada");
  EXPECT_EQ(cache->size(), 1u);
  // The table changes behind the cache's back: the repeat sends no
  // statement, so it still reads the cached row.
  sql("UPDATE users SET name = 'ada2' WHERE id = 42");
  EXPECT_EQ(name_of(read("User", Value("42"), "acme")), "ada");
  // Another tenant's invalidation leaves acme's entry; acme's drops it.
  express::invalidate_after_write(*ex_, *ex_->find_model("User").value(), std::string("beta"));
  EXPECT_EQ(name_of(read("User", Value(42), "acme")), "ada");
  write("UPDATE users SET name = 'ada3' WHERE id = 42", "acme");
  EXPECT_EQ(name_of(read("User", Value(42), "acme")), "ada3");
  // A delete drops it too: the next read finds nothing, and caches nothing.
  write("DELETE FROM users WHERE id = 42", "acme");
  EXPECT_EQ(name_of(read("User", Value(42), "acme")), "<none>");
  EXPECT_EQ(cache->size(), 0u);
  // include_deleted neither reads nor fills the cache.
  EXPECT_TRUE(read("User", Value(44), "acme", true));
  EXPECT_EQ(name_of(read("User", Value(43), "beta")), "bob");
  EXPECT_EQ(cache->size(), 1u);
  sql("UPDATE users SET name = 'bob2' WHERE id = 43");
  EXPECT_EQ(name_of(read("User", Value(43), "beta", true)), "bob2");
  EXPECT_EQ(name_of(read("User", Value(43), "beta")), "bob");
  // Entries expire with the configured lifetime (60 s) on the cache's clock.
  clock_->advance(61s);
  EXPECT_EQ(name_of(read("User", Value(43), "beta")), "bob2");
  // The cached entry carries the tenant: another tenant never meets it.
  EXPECT_EQ(name_of(read("User", Value(43), "acme")), "<none>");
}

TEST_F(SqliteRead, CachedRecordsAreMaskedForEachReader) {
  open(true);
  {
    CallerClearanceGuard pii(DC::PII);
    auto shown = read("User", Value(42), "acme");
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown->get("email"), Value("ada@x.org"));
  }
  sql("UPDATE users SET email = 'changed@x.org' WHERE id = 42");  // proves the next reads are hits
  auto hidden = read("User", Value(42), "acme");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden->get("email"), Value("[REDACTED]"));
  CallerClearanceGuard pii(DC::PII);
  EXPECT_EQ(*read("User", Value(42), "acme")->get("email"), Value("ada@x.org"));
}

TEST_F(SqliteRead, AFillThatFindsTheSlotTakenKeepsItAndLogsOnce) {
  open(true);
  auto sink = common::log::CaptureSink::install();
  auto& cache = ex_->handle()->query_cache();
  auto key = express::read_cache_key(ex_->handle()->cache_key(), *ex_->find_model("User").value(), Value(42),
                                     std::string("acme"));
  ASSERT_TRUE(key && *key);
  // What a concurrent reader left: a live entry that is no record.
  cache->set(**key, Value(1));
  EXPECT_EQ(name_of(read("User", Value(42), "acme")), "ada");
  const auto logged = sink->find(kSlotTaken);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, common::log::Level::Debug);
  EXPECT_EQ(logged[0].target, "quorvel_zantoria::express");
  EXPECT_EQ(*cache->get(**key)->value.as_integer(), 1);

  // Two first reads on two threads: both get the row, at most one finds
  // the other's entry.
  cache->invalidate(**key);
  sink->clear();
  std::vector<std::thread> readers;
  std::atomic<int> found{0};
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      boost::asio::io_context io;
      auto r = testing::run_on(io, ex_->read("User", Value(42), {.tenant_id = "acme"}));
      if (r && *r && *(*r)->get("name") == Value("ada")) ++found;
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(found.load(), 2);
  EXPECT_LE(sink->find(kSlotTaken).size(), 1u);
  EXPECT_EQ(cache->size(), 1u);
}

TEST_F(SqliteRead, ARowReadBeforeAWriteIsNeverCachedAfterIt) {
  open(true);
  auto& cache = ex_->handle()->query_cache();
  auto key = express::read_cache_key(ex_->handle()->cache_key(), *ex_->find_model("User").value(), Value(42),
                                     std::string("acme"));
  // A reader noted the epoch and read the old row; the write and its
  // invalidation land before its fill.
  const auto epoch = cache->invalidation_epoch();
  write("UPDATE users SET name = 'new' WHERE id = 42", "acme");
  EXPECT_EQ(cache->fill_unless_invalidated(**key, Value(ValueMap{{"name", Value("old")}}), epoch).kind,
            cache::SetIfOutcome::Kind::Skipped);
  EXPECT_EQ(name_of(read("User", Value(42), "acme")), "new");
}

// 16 threads read and update one cached multi-tenant model whose tenants
// and keys hold the key separator, laid out so that unescaped keys of
// different (tenant, key) pairs would render alike.
TEST(ExpressReadReliability, ConcurrentReadsNeverCrossTenantsOrKeysAndSeeEveryUpdate) {
  boost::asio::io_context io;
  ZantoriaConfig config = ZantoriaExpress::config_for("sqlite::memory:", true);
  config.test_mode = true;
  config.enable_query_cache = true;
  auto clock = std::make_shared<common::async::ManualClock>();
  config.clock = clock;
  auto db = testing::run_on(io, Zantoria::connect(std::move(config)));
  ASSERT_TRUE(db);
  auto ex = ZantoriaExpress::wrap(std::move(*db));
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::text(), FieldOptions().primary_key().classification(DC::Public)).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("v", FieldType::integer(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).multi_tenant();
  ASSERT_TRUE(testing::run_on(io, ex->register_model(std::move(m))));
  const auto model = ex->find_model("User").value();

  struct Row {
    std::string tenant, id;
  };
  // "a" + "b:User:read:c" and "a:User:read:b" + "c" meet in one key text
  // unless the parts are escaped; so do "a:User:read:b" + "b:User:read:c"
  // and "a:User:read:b:User:read:b" + "c"... the last two rows add the
  // crossed pairs.
  const std::vector<Row> rows = {{"a", "b:User:read:c"}, {"a:User:read:b", "c"}, {"a", "x"}, {"b", "y"}};
  for (const auto& r : rows) {
    auto ins = testing::run_on(io, ex->handle()->execute_raw_params("INSERT INTO users (id, tenant_id, v) VALUES (?, ?, 0)",
                                                                    {Value(r.id), Value(r.tenant)}));
    ASSERT_TRUE(ins) << ins.error().to_string();
  }

  std::atomic<int> wrong{0}, stale{0}, reads{0};
  std::vector<std::atomic<std::int64_t>> written(rows.size());
  auto worker = [&](int t) {
    boost::asio::io_context local;
    for (int i = 0; i < 60; ++i) {
      const std::size_t target = static_cast<std::size_t>(t + i) % rows.size();
      const std::size_t asked_tenant = static_cast<std::size_t>(t * 7 + i) % rows.size();
      const Row& r = rows[target];
      const std::string& tenant = rows[asked_tenant].tenant;
      if (t % 4 == 0 && i % 3 == 0) {
        // The writer of a row owns it: one writer thread per row.
        if (static_cast<std::size_t>(t / 4) != target) continue;
        const std::int64_t next = written[target].load() + 1;
        auto up = testing::run_on(
            local, ex->handle()->execute_raw_params("UPDATE users SET v = ? WHERE id = ? AND tenant_id = ?",
                                                    {Value(next), Value(r.id), Value(r.tenant)}));
        if (!up) ++wrong;
        express::invalidate_after_write(*ex, *model, r.tenant);
        written[target].store(next);
        auto after = testing::run_on(local, ex->read("User", Value(r.id), {.tenant_id = r.tenant}));
        if (!after || !*after || *(*after)->get("v") != Value(next)) ++stale;
        continue;
      }
      const std::int64_t floor = written[target].load();
      auto got = testing::run_on(local, ex->read("User", Value(r.id), {.tenant_id = tenant}));
      ++reads;
      if (!got) {
        ++wrong;
        continue;
      }
      if (tenant != r.tenant) {
        if (*got) ++wrong;  // another tenant's key must read as nothing
        continue;
      }
      if (!*got || *(*got)->get("id") != Value(r.id) || *(*got)->get("tenant_id") != Value(r.tenant)) {
        ++wrong;
        continue;
      }
      const auto* v = (*got)->get("v")->as_integer();
      if (v == nullptr || *v < floor) ++stale;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) threads.emplace_back(worker, t);
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(stale.load(), 0);
  EXPECT_GT(reads.load(), 500);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_GT(written[i].load(), 0) << i;
  testing::close_express(io, *ex);
}

}  // namespace
}  // namespace quorvel::zantoria
