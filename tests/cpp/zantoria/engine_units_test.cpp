// The pure pieces of the engine: the INSERT builder, the query cache on a
// manual clock, and the reservoir gate.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "common/debug_render.hpp"
#include "zantoria/cache/query_cache.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/reservoir/reservoir.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using express::build_insert_sql;

template <class T>
T must(Result<T, ZantoriaError> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return std::move(*r);
}

ModelDefinition users(DatabaseDialect dialect, PgTypeMode mode) {
  auto m = must(ModelDefinition::create("User", "users"));
  m = must(std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()));
  m = must(std::move(m).field("name", FieldType::text(), FieldOptions().required()));
  m = must(std::move(m).field("nickname", FieldType::text(), FieldOptions().nullable()));
  m = std::move(m).auto_timestamps();
  m.dialect = dialect;
  m.pg_type_mode_setting = mode;
  return m;
}

TEST(InsertBuilder, StatementPerDialect) {
  const ValueMap rec{{"id", Value("7c9e6679-7425-40de-944b-e07fc1f90ae7")}, {"name", Value("ann")}};
  struct Case {
    DatabaseDialect dialect;
    PgTypeMode mode;
    std::string sql;
  };
  const Case cases[] = {
      {DatabaseDialect::Postgres, PgTypeMode::Native,
       "INSERT INTO \"users\" (\"id\", \"name\", \"created_at\", \"updated_at\") VALUES (?::UUID, ?, "
       "?::TIMESTAMPTZ, ?::TIMESTAMPTZ)"},
      {DatabaseDialect::Postgres, PgTypeMode::AnyCompat,
       "INSERT INTO \"users\" (\"id\", \"name\", \"created_at\", \"updated_at\") VALUES (?, ?, ?::TIMESTAMPTZ, "
       "?::TIMESTAMPTZ)"},
      {DatabaseDialect::MySql, PgTypeMode::Native,
       "INSERT INTO `users` (`id`, `name`, `created_at`, `updated_at`) VALUES (?, ?, ?, ?)"},
  };
  for (const Case& c : cases) {
    auto st = must(build_insert_sql(users(c.dialect, c.mode), rec));
    EXPECT_EQ(st.sql, c.sql);
    ASSERT_EQ(st.params.size(), 4u);
    ASSERT_EQ(st.hints.size(), 4u);
    EXPECT_EQ(st.params[1], Value("ann"));
    EXPECT_EQ(st.hints, (std::vector<std::optional<CastHint>>{CastHint::Text, CastHint::Text, CastHint::Timestamp,
                                                               CastHint::Timestamp}));
    const auto ts = st.params[2].as_string();
    ASSERT_NE(ts, nullptr);
    EXPECT_NE(std::string_view(*ts).find("+00:00"), std::string_view::npos);
  }
}

TEST(InsertBuilder, ZeroValuesDefaultsAndAbsentKeys) {
  auto m = must(ModelDefinition::create("Doc", "docs"));
  m = must(std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()));
  m = must(std::move(m).field("meta", FieldType::json()));
  m = must(std::move(m).field("emb", FieldType::vector(3)));
  m = must(std::move(m).field("n", FieldType::integer()));
  m = must(std::move(m).field("flag", FieldType::boolean(), FieldOptions().default_value(Value(true))));
  m = must(std::move(m).field("note", FieldType::text(), FieldOptions().nullable()));
  // A Null key counts as absent.
  auto st = must(build_insert_sql(m, ValueMap{{"id", Value()}}));
  EXPECT_EQ(st.sql, "INSERT INTO \"docs\" (\"meta\", \"emb\", \"n\", \"flag\") VALUES (?, ?, ?, ?)");
  EXPECT_EQ(st.params, (std::vector<Value>{Value("{}"), Value("[]"), Value(0), Value(true)}));
  EXPECT_EQ(st.hints, (std::vector<std::optional<CastHint>>{CastHint::Text, CastHint::Text, CastHint::Int8,
                                                             CastHint::Bool}));
  auto with_id = must(build_insert_sql(m, ValueMap{{"id", Value(5)}}));
  EXPECT_EQ(with_id.params.front(), Value(5));
  EXPECT_EQ(with_id.hints.front(), CastHint::Int8);
}

TEST(InsertBuilder, RefusedKeys) {
  const auto m = users(DatabaseDialect::Postgres, PgTypeMode::Native);
  struct Case {
    ValueMap record;
    std::string error;
  };
  const Case cases[] = {
      {ValueMap{{"name", Value("a")}, {"created_at", Value("x")}},
       "query build error: column 'created_at' is not writable (primary key, auto-managed, or soft-delete)"},
      {ValueMap{{"name", Value("a")}, {"nope", Value(1)}},
       "query build error: unknown column in insert fields (" + identifier_fingerprint("nope") + ")"},
      {ValueMap{{"nickname", Value("a")}}, "query build error: missing required field: name"},
  };
  for (const Case& c : cases) {
    auto r = build_insert_sql(m, c.record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  EXPECT_EQ(identifier_fingerprint("nope"), "len=4+h=05b7b3ca");
}

cache::QueryCacheKey key(std::string model, std::string params, std::optional<std::string> tenant = std::nullopt) {
  return cache::QueryCacheKey{"ns", std::move(model), "read", std::move(params), std::move(tenant)};
}

TEST(QueryCache, KeysAndTheirEscaping) {
  EXPECT_EQ(key("users", "5", "t1").render(), "zantoria:v3:ns:t1:users:read:5");
  EXPECT_EQ(key("users", "5").render(), "zantoria:v3:ns:users:read:5");
  // Without escaping these two would share one key text.
  EXPECT_NE(key("users", "5", "a:b").render(), cache::QueryCacheKey({"ns:a", "b", "users", "read:5", std::nullopt}).render());
  EXPECT_EQ(cache::escape_key_part("a:b%c"), "a%3Ab%25c");
  EXPECT_EQ(cache::cache_key_for_url("POSTGRESQL://u:pw@localhost:5432/app?x=1#f"), "db16a4aa20e0e82308");
  EXPECT_EQ(cache::cache_key_for_url("postgresql://other:secret@localhost:5432/app"), "db16a4aa20e0e82308");
  EXPECT_NE(cache::cache_key_for_url("postgresql://localhost:5432/App"), "db16a4aa20e0e82308");
  EXPECT_EQ(cache::cache_key_for_url("us@er:x"), "db_unnormalizable");
  EXPECT_EQ(cache::cache_key_for_url("a@b"), "db_unnormalizable");
}

TEST(QueryCache, ExpiryOnTheManualClock) {
  auto clock = std::make_shared<common::async::ManualClock>();
  cache::InMemoryCacheBackend c(std::chrono::seconds(60), 100, clock);
  const auto v = c.set(key("users", "5"), Value("row"));
  EXPECT_EQ(v, 1u);
  clock->advance(std::chrono::seconds(59));
  auto hit = c.get(key("users", "5"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->value, Value("row"));
  clock->advance(std::chrono::seconds(1));
  EXPECT_FALSE(c.get(key("users", "5")));
  EXPECT_EQ(c.size(), 0u);

  cache::InMemoryCacheBackend forever(std::chrono::seconds(0), 1, clock);
  forever.set(key("users", "1"), Value(1));
  forever.set(key("users", "2"), Value(2));  // over the soft limit: still stored
  clock->advance(std::chrono::hours(1000));
  EXPECT_TRUE(forever.get(key("users", "1")));
  EXPECT_EQ(forever.size(), 2u);
}

// Entries in key order, whatever shard holds them; the counter is the last
// version handed out, so it outlives the entries it numbered.
TEST(QueryCache, DebugFormShowsEntriesTtlLimitAndCounter) {
  auto clock = std::make_shared<common::async::ManualClock>();
  clock->set_steady(common::async::SteadyTime{} + std::chrono::seconds(10));
  cache::InMemoryCacheBackend c(std::chrono::milliseconds(1500), 100, clock);
  EXPECT_EQ(common::debug_string(c),
            "InMemoryCacheBackend { entries: {}, ttl: 1.5s, max_entries: 100, version_counter: 0 }");
  c.set(key("users", "2"), Value("b"));
  c.set(key("users", "1"), Value(std::int64_t{7}));
  EXPECT_EQ(common::debug_string(c),
            R"(InMemoryCacheBackend { entries: {"zantoria:v3:ns:users:read:1": Entry { version: 2, value: Integer(7), )"
            R"(expires_at: Some(11.5s) }, "zantoria:v3:ns:users:read:2": Entry { version: 1, value: String("b"), )"
            R"(expires_at: Some(11.5s) }}, ttl: 1.5s, max_entries: 100, version_counter: 2 })");
  c.invalidate(key("users", "1"));
  EXPECT_EQ(common::debug_string(c),
            R"(InMemoryCacheBackend { entries: {"zantoria:v3:ns:users:read:2": Entry { version: 1, value: String("b"), )"
            R"(expires_at: Some(11.5s) }}, ttl: 1.5s, max_entries: 100, version_counter: 2 })");

  // No time to live: entries never expire; the pretty form nests each level.
  cache::InMemoryCacheBackend forever(std::chrono::seconds(0), 1, clock);
  forever.set(key("users", "1"), Value());
  EXPECT_EQ(common::debug_string(forever, true),
            "InMemoryCacheBackend {\n"
            "    entries: {\n"
            "        \"zantoria:v3:ns:users:read:1\": Entry {\n"
            "            version: 1,\n"
            "            value: Null,\n"
            "            expires_at: None,\n"
            "        },\n"
            "    },\n"
            "    ttl: 0ns,\n"
            "    max_entries: 1,\n"
            "    version_counter: 1,\n"
            "}");
}

// Expired entries linger until a get meets them; the soft limit is where a
// store sweeps them out, and only them.
TEST(QueryCache, CapacityPurgeDropsOnlyExpiredEntries) {
  auto clock = std::make_shared<common::async::ManualClock>();
  cache::InMemoryCacheBackend c(std::chrono::seconds(60), 4, clock);
  c.set(key("users", "1"), Value(1));
  c.set(key("users", "2"), Value(2));
  clock->advance(std::chrono::seconds(61));  // 1 and 2 expired, still held
  c.set(key("users", "3"), Value(3));
  c.set(key("users", "4"), Value(4));
  EXPECT_EQ(c.size(), 4u);  // below the limit at each store: nothing swept

  c.set(key("users", "5"), Value(5));  // at the limit: 1 and 2 go
  EXPECT_EQ(c.size(), 3u);
  for (const char* live : {"3", "4", "5"}) {
    auto hit = c.get(key("users", live));
    ASSERT_TRUE(hit) << live;
    EXPECT_EQ(hit->value, Value(static_cast<std::int64_t>(std::stoi(live))));
  }

  // A read-through fill sweeps the same way.
  c.set(key("users", "6"), Value(6));
  clock->advance(std::chrono::seconds(30));
  c.set(key("users", "7"), Value(7));  // full at 4: nothing expired yet, so 5 entries
  EXPECT_EQ(c.size(), 5u);
  clock->advance(std::chrono::seconds(31));  // 3-6 expired, 7 live
  EXPECT_EQ(c.set_if(key("users", "8"), Value(8), std::nullopt).kind, cache::SetIfOutcome::Kind::Stored);
  EXPECT_EQ(c.size(), 2u);
  EXPECT_TRUE(c.get(key("users", "7")));
  EXPECT_TRUE(c.get(key("users", "8")));
}

TEST(QueryCache, VersionedFills) {
  using K = cache::SetIfOutcome::Kind;
  auto clock = std::make_shared<common::async::ManualClock>();
  cache::InMemoryCacheBackend c(std::chrono::seconds(60), 100, clock);
  const auto old = c.set(key("users", "1"), Value("old"));
  auto kept = c.set_if(key("users", "1"), Value("new"), std::nullopt);
  EXPECT_EQ(kept.kind, K::AlreadyPresent);
  EXPECT_EQ(kept.version, old);
  EXPECT_EQ(c.get(key("users", "1"))->value, Value("old"));
  auto stale = c.set_if(key("users", "1"), Value("new"), old + 100);
  EXPECT_EQ(stale.kind, K::AlreadyPresent);
  auto replaced = c.set_if(key("users", "1"), Value("new"), old);
  EXPECT_EQ(replaced.kind, K::Stored);
  EXPECT_EQ(c.get(key("users", "1"))->value, Value("new"));
  EXPECT_EQ(c.set_if(key("users", "2"), Value("x"), 1).kind, K::Skipped);
  EXPECT_FALSE(c.get(key("users", "2")));
  EXPECT_EQ(c.set_if(key("users", "2"), Value("x"), std::nullopt).kind, K::Stored);
  // An expired entry with an expected version is removed, not refilled.
  clock->advance(std::chrono::seconds(61));
  EXPECT_EQ(c.set_if(key("users", "2"), Value("y"), 1).kind, K::Skipped);
  EXPECT_EQ(c.size(), 1u);
}

TEST(QueryCache, InvalidateModel) {
  cache::InMemoryCacheBackend c(std::chrono::seconds(0), 100);
  auto fill = [&] {
    c.set(key("users", "5"), Value(1));
    c.set(key("users", "5", "t1"), Value(2));
    c.set(key("users", "5", "t2"), Value(3));
    c.set(key("orders", "users"), Value(4));  // params equal to the model's name
  };
  fill();
  EXPECT_EQ(c.invalidate_model("users", std::string("t1")), 1u);
  EXPECT_FALSE(c.get(key("users", "5", "t1")));
  EXPECT_TRUE(c.get(key("users", "5", "t2")));
  EXPECT_EQ(c.invalidate_model("users", std::nullopt), 2u);
  EXPECT_TRUE(c.get(key("orders", "users")));
  // A tenant holding ":" cannot reach into another tenant's entries.
  c.set(key("users", "1", "x:users"), Value(5));
  c.set(key("users", "1", "x"), Value(6));
  EXPECT_EQ(c.invalidate_model("users", std::string("x")), 1u);
  EXPECT_TRUE(c.get(key("users", "1", "x:users")));
  c.invalidate(key("users", "1", "x:users"));
  EXPECT_FALSE(c.get(key("users", "1", "x:users")));
}

// Lookups on one thread render their keys into one reused buffer: a key
// that is a prefix of the one before must not match the longer one, and
// hits on many threads beside fills and removals each see only their own
// key's value.
TEST(QueryCache, LookupsSeeOnlyTheirOwnKey) {
  cache::InMemoryCacheBackend c(std::chrono::seconds(0), 100000);
  const std::vector<std::string> params = {"1234567890", "12345", "1", "12:34", "12%34", "123456789012345678901234"};
  for (const auto& p : params) c.set(key("users", p), Value(p));
  c.set(key("users", "gone"), Value("gone"));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        if (t == 0) {
          c.set(key("orders", std::to_string(i % 50)), Value(i));
          c.invalidate(key("orders", std::to_string((i + 25) % 50)));
          continue;
        }
        for (const auto& p : params) {
          auto hit = c.get(key("users", p));
          if (!hit || hit->value != Value(p)) ++wrong;
        }
        if (c.get(key("users", "12"))) ++wrong;  // a prefix of a stored key
        if (c.get(key("users", "gon"))) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  c.invalidate(key("users", "gone"));
  EXPECT_FALSE(c.get(key("users", "gone")));
  EXPECT_TRUE(c.get(key("users", "1")));
}

TEST(Reservoir, Gate) {
  const std::optional<std::string> none;
  EXPECT_TRUE(reservoir::check_access(none, none));
  const std::string id = "reservoir-alpha";
  EXPECT_EQ(reservoir::check_access(id, none).error().to_string(), "access denied");
  EXPECT_TRUE(reservoir::check_access(id, id));
  std::string last = id;
  last.back() = 'b';
  EXPECT_EQ(reservoir::check_access(id, last).error().to_string(), "access denied");

  {
    reservoir::ThreadBinding bound(id);
    EXPECT_TRUE(reservoir::check_access(id));
    bool other_thread_allowed = true;
    std::thread([&] { other_thread_allowed = static_cast<bool>(reservoir::check_access(id)); }).join();
    EXPECT_FALSE(other_thread_allowed);
  }
  EXPECT_FALSE(reservoir::check_access(id));

  reservoir::IdentitySlot slot;
  EXPECT_TRUE(slot.set(id));
  EXPECT_TRUE(slot.set(id));
  auto rebind = slot.set(last);
  ASSERT_FALSE(rebind);
  EXPECT_EQ(rebind.error().kind(), ZantoriaError::Kind::ReservoirRebindRejected);
  EXPECT_EQ(rebind.error().to_string().find(last), std::string::npos);
  EXPECT_EQ(slot.get(), id);
}

}  // namespace
}  // namespace quorvel::zantoria
