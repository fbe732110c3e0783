// The express object on SQLite: construction, the call frame, binding and
// decoding, result masking, write checks, write events and create.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/hash.hpp"
#include "common/log.hpp"
#include <boost/asio/detached.hpp>

#include "connection_test_util.hpp"
#include "express_test_util.hpp"
#include "support/temp_dir.hpp"
#include "zantoria/express/create.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/result_masking.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/reservoir/reservoir.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;
using testing::EnvGuard;
using testing::RecordingSink;
using testing::user_model;

class SqliteExpress : public testing::SqliteExpressTest {};

TEST(ExpressConstruction, OnlyExactInMemoryUrlWithAutoMigrationIsOneConnection) {
  EXPECT_EQ(ZantoriaExpress::config_for("sqlite::memory:", true).pool_size, PoolSize::fixed(1));
  EXPECT_EQ(ZantoriaExpress::config_for("sqlite::memory:", false).pool_size, PoolSize::automatic());
  EXPECT_EQ(ZantoriaExpress::config_for("SQLITE::memory:", true).pool_size, PoolSize::automatic());
  EXPECT_TRUE(ZantoriaExpress::config_for("sqlite::memory:", true).auto_migrate);

  // One database per object: a table made by one call is seen by the next.
  boost::asio::io_context io;
  auto ex = testing::run_on(io, ZantoriaExpress::create_new("sqlite::memory:", true));
  ASSERT_TRUE(ex) << ex.error().to_string();
  EXPECT_EQ((*ex)->handle()->primary_max_connections(), 1u);
  ASSERT_TRUE(testing::run_on(io, (*ex)->register_model(user_model())));
  for (int i = 0; i < 3; ++i) {
    auto made = testing::run_on(io, (*ex)->create("User", ValueMap{{"name", Value("n")}}));
    ASSERT_TRUE(made) << made.error().to_string();
  }
  testing::close_express(io, **ex);
}

template <class T>
boost::asio::awaitable<void> fulfil(std::shared_ptr<std::promise<T>> p, boost::asio::awaitable<T> aw) {
  T out = co_await std::move(aw);
  p->set_value(std::move(out));
}

// `aw` started on `io`; its result through the future.
template <class T>
std::future<T> spawn_future(boost::asio::io_context& io, boost::asio::awaitable<T> aw) {
  auto p = std::make_shared<std::promise<T>>();
  auto f = p->get_future();
  boost::asio::co_spawn(io, fulfil(p, std::move(aw)), boost::asio::detached);
  return f;
}

TEST(ExpressConstruction, InMemoryDatabaseIsOneForTheObjectWithoutAutoMigration) {
  // Without auto-migration the pool size is automatic, five connections;
  // the in-memory database is still one, so concurrent calls on several
  // threads, on several connections, all see the table made once.
  boost::asio::io_context io;
  auto ex = testing::run_on(io, ZantoriaExpress::create_new("sqlite::memory:", false));
  ASSERT_TRUE(ex) << ex.error().to_string();
  EXPECT_EQ((*ex)->handle()->primary_max_connections(), 5u);
  ASSERT_TRUE(testing::run_on(io, (*ex)->register_model(user_model())));
  ASSERT_TRUE(testing::run_on(io, (*ex)->create_tables()));

  boost::asio::io_context workers;
  auto guard = boost::asio::make_work_guard(workers);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { workers.run(); });
  std::vector<std::future<Result<ValueMap, ZantoriaError>>> made;
  for (int i = 0; i < 8; ++i) {
    made.push_back(spawn_future(workers, (*ex)->create("User", ValueMap{{"name", Value("n")}})));
  }
  for (auto& f : made) {
    auto r = f.get();
    EXPECT_TRUE(r) << r.error().to_string();
  }
  auto listed = spawn_future(workers, (*ex)->list("User", {})).get();
  guard.reset();
  for (auto& t : threads) t.join();
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->size(), 8u);
  testing::close_express(io, **ex);
}

TEST(ExpressConstruction, AddModelRegistersWithoutTouchingTheDatabase) {
  quorvel::testing::TempDir dir;
  boost::asio::io_context io;
  auto ex = testing::run_on(io, ZantoriaExpress::create_new("sqlite://" + dir.file("db.sqlite"), true));
  ASSERT_TRUE(ex) << ex.error().to_string();
  auto table_count = [&] {
    auto rows = testing::run_on(
        io, (*ex)->handle()->execute_raw_params("SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'users'", {}));
    EXPECT_TRUE(rows) << rows.error().to_string();
    return rows ? (*rows)[0].begin()->second : Value();
  };

  ASSERT_TRUE((*ex)->add_model(user_model()));
  EXPECT_TRUE((*ex)->find_model("User"));
  EXPECT_EQ(table_count(), Value(std::int64_t{0}));  // auto-migration is register_model's step

  auto empty = ModelDefinition::create("Empty", "empties").value();
  auto refused = (*ex)->add_model(std::move(empty));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("model has no fields"), std::string::npos);
  EXPECT_FALSE((*ex)->find_model("Empty"));

  ASSERT_TRUE(testing::run_on(io, (*ex)->create_tables()));
  EXPECT_EQ(table_count(), Value(std::int64_t{1}));
  testing::close_express(io, **ex);
}

TEST(ExpressConstruction, WrapRegisteredKnowsOnlyTheModelsRegisteredSoFarWithTheirRules) {
  boost::asio::io_context io;
  auto db = testing::run_on(io, Zantoria::connect(ZantoriaConfig::for_url("sqlite::memory:")));
  ASSERT_TRUE(db) << db.error().to_string();
  ModelDefinition user = user_model();
  user.validation_rules.push_back({"name", ValidationRule::min_length(2)});
  ASSERT_TRUE((*db)->register_model(std::move(user)));

  auto before = ZantoriaExpress::wrap_registered(*db);
  EXPECT_TRUE(before->find_model("User"));
  EXPECT_EQ(before->validation().rule_count("User"), 1u);
  auto plain = ZantoriaExpress::wrap(*db);
  EXPECT_EQ(plain->validation().rule_count("User"), 0u);

  auto item = ModelDefinition::create("Item", "items").value();
  item = std::move(item).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  ASSERT_TRUE((*db)->register_model(item));
  EXPECT_FALSE(before->find_model("Item"));  // registered on the database object after the wrap
  EXPECT_TRUE(plain->find_model("Item"));
  EXPECT_TRUE(ZantoriaExpress::wrap_registered(*db)->find_model("Item"));

  auto order = ModelDefinition::create("Order", "orders").value();
  order = std::move(order).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  ASSERT_TRUE(before->add_model(std::move(order)));
  EXPECT_TRUE(before->find_model("Order"));  // registered through it
  EXPECT_EQ((*db)->models().size(), 3u);
}

TEST(ExpressConstruction, MysqlSslPolicyFromEnvironment) {
  struct Case {
    std::optional<std::string> value;
    MysqlSslPolicy expected;
    bool warns;
  };
  const Case cases[] = {
      {std::nullopt, MysqlSslPolicy::RequireTls, false},
      {" Allow_Plaintext ", MysqlSslPolicy::AllowPlaintext, false},
      {"DRIVER_DEFAULT", MysqlSslPolicy::AllowPlaintext, false},
      {"require_TLS", MysqlSslPolicy::RequireTls, false},
      {"   ", MysqlSslPolicy::RequireTls, false},
      {"tls", MysqlSslPolicy::RequireTls, true},
  };
  for (const auto& c : cases) {
    EnvGuard env("ZANTORIA_MYSQL_SSL_POLICY", c.value);
    auto sink = common::log::CaptureSink::install();
    EXPECT_EQ(mysql_ssl_policy_from_env(MysqlSslPolicy::RequireTls), c.expected) << c.value.value_or("<unset>");
    auto warned = sink->find(
        "mysql.connection.ssl_policy.unrecognised: falling back to the strictest policy (require-tls); expected "
        "`require-tls` or `allow-plaintext`");
    ASSERT_EQ(warned.size(), c.warns ? 1u : 0u) << c.value.value_or("<unset>");
    if (c.warns) {
      bool policy = false;
      for (const auto& f : warned[0].fields) policy |= f.key == "policy" && f.value == "tls";
      EXPECT_TRUE(policy);
    }
  }
  {
    // Not UTF-8: the caller's default, without a warning.
    EnvGuard env("ZANTORIA_MYSQL_SSL_POLICY", std::string("require\xFFtls"));
    auto sink = common::log::CaptureSink::install();
    EXPECT_EQ(mysql_ssl_policy_from_env(MysqlSslPolicy::AllowPlaintext), MysqlSslPolicy::AllowPlaintext);
    EXPECT_TRUE(sink->events().empty());
  }
  EnvGuard env("ZANTORIA_MYSQL_SSL_POLICY", "allow-plaintext");
  EXPECT_EQ(mysql_ssl_policy_from_env(MysqlSslPolicy::RequireTls), MysqlSslPolicy::AllowPlaintext);
  EXPECT_EQ(ZantoriaExpress::config_for("mysql://u@h/d", true).mysql_ssl_policy, MysqlSslPolicy::AllowPlaintext);
}

TEST_F(SqliteExpress, FrameRefusesBeforeAnySql) {
  auto doc = ModelDefinition::create("Doc", "docs").value();
  doc = std::move(doc).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  doc = std::move(doc).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  doc = std::move(doc).field("classification_level", FieldType::integer(),
                             FieldOptions().classification(DC::Public)).value();
  doc = std::move(doc).multi_tenant().row_classified();
  add(std::move(doc));

  auto missing = run(ex_->create("Nope", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: model not registered: Nope");

  const std::string tenant_required = "tenant required: model Doc is multi-tenant but no tenant_id was provided";
  auto blank = run(ex_->create("Doc", {}, {.tenant_id = "   "}));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), tenant_required);
  auto neither = run(ex_->create("Doc", {}));
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().to_string(), tenant_required);
  auto no_class = run(ex_->create("Doc", {}, {.tenant_id = "acme"}));
  ASSERT_FALSE(no_class);
  EXPECT_EQ(no_class.error().kind(), ZantoriaError::Kind::RowClassificationRequired);
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM docs")[0].begin()->second, Value(std::int64_t{0}));

  // A bound handle refuses a thread bound elsewhere, and transactions too.
  ASSERT_TRUE(ex_->handle()->set_reservoir_identity("reservoir-a"));
  {
    reservoir::ThreadBinding other("reservoir-b");
    auto denied = run(ex_->create("Doc", {}));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind(), ZantoriaError::Kind::ReservoirDenied);
    auto tx = run(ex_->transaction());
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().kind(), ZantoriaError::Kind::ReservoirDenied);
  }
  reservoir::ThreadBinding same("reservoir-a");
  auto tx = run(ex_->transaction());
  ASSERT_TRUE(tx) << tx.error().to_string();
  ASSERT_TRUE(run(tx->rollback()));
}

TEST_F(SqliteExpress, DecodesByFieldTypeAndByDriverKind) {
  auto m = ModelDefinition::create("Num", "nums").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("ratio", FieldType::float_(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("flag", FieldType::boolean(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("doc", FieldType::json(), FieldOptions().classification(DC::Public).nullable()).value();
  add(std::move(m));
  rows("ALTER TABLE nums ADD COLUMN blob_col BLOB");
  rows("ALTER TABLE nums ADD COLUMN extra_int INTEGER");
  rows("INSERT INTO nums (id, ratio, flag, doc, blob_col, extra_int) VALUES (1, 3, 2, '{\"a\":1}', X'0102', 9)");
  rows("INSERT INTO nums (id, ratio, flag, doc, blob_col, extra_int) VALUES (2, 0.5, 0, NULL, NULL, NULL)");

  auto model = ex_->find_model("Num").value();
  auto pool = ex_->handle()->pool();
  auto decoded = run(pool->run([model](common::sql::Connection& c) -> Result<std::vector<ValueMap>, common::sql::SqlError> {
    auto stmt = c.prepare("SELECT id, ratio, flag, doc, blob_col, extra_int, 'x' AS extra_text FROM nums ORDER BY id");
    if (!stmt) return Err(stmt.error());
    std::vector<ValueMap> out;
    while (true) {
      auto has = stmt->step();
      if (!has) return Err(has.error());
      if (!*has) break;
      out.push_back(express::decode_record(stmt->row(), *model));
    }
    return out;
  }));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  const ValueMap& a = (*decoded)[0];
  EXPECT_EQ(*a.get("ratio"), Value(3.0));
  EXPECT_TRUE(a.get("ratio")->as_float());
  EXPECT_EQ(*a.get("flag"), Value(true));
  EXPECT_EQ(*a.get("doc"), Value("{\"a\":1}"));
  EXPECT_EQ(*a.get("blob_col"), Value::bytes(std::string_view("\x01\x02", 2)));  // bytes stay bytes
  EXPECT_EQ(*a.get("extra_int"), Value(std::int64_t{9}));
  EXPECT_EQ(*a.get("extra_text"), Value("x"));
  const ValueMap& b = (*decoded)[1];
  EXPECT_EQ(*b.get("flag"), Value(false));
  EXPECT_TRUE(b.get("doc")->is_null());
  EXPECT_TRUE(b.get("extra_int")->is_null());
}

TEST(ExpressMasking, TextTransformsAndValues) {
  using MS = MaskingStrategy;
  EXPECT_EQ(express::mask_text(MS::LastFour, "4111111111111234"), "************1234");
  EXPECT_EQ(express::mask_text(MS::LastFour, "abcd"), "abcd");
  EXPECT_EQ(express::mask_text(MS::LastFour, "\xC3\xA9" "abcd"), "*abcd");
  EXPECT_EQ(express::mask_text(MS::LastFour, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), "*\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(express::mask_value(Value(std::int64_t{42}), MS::Hash),
            Value("73475cb40a568e8da8a045ced110137e159f890ac4da883b6b17dc651b3a8049"));
  EXPECT_EQ(express::mask_value(Value(std::int64_t{42}), MS::Redact), Value("[REDACTED]"));
  EXPECT_EQ(express::mask_value(Value(), MS::Encrypt), Value("[ENCRYPTED]"));
  EXPECT_EQ(express::mask_value(Value(std::int64_t{42}), MS::None), Value(std::int64_t{42}));
  EXPECT_EQ(express::mask_value(Value(core::Array{Value(std::int64_t{1}), Value(std::int64_t{2})}), MS::LastFour),
            Value("*1,2]"));
  EXPECT_EQ(express::mask_text_salted(MS::Hash, "x", "salt"),
            "555eb18440ae9c41f5d150d5628fa2b28bbdd8c479600188ebc68db666b0195f");
  EXPECT_NE(express::mask_text_salted(MS::Hash, "x", "pepper"), express::mask_text_salted(MS::Hash, "x", "salt"));
  EXPECT_EQ(express::mask_text_salted(MS::Hash, "x", std::nullopt), express::mask_text(MS::Hash, "x"));
  EXPECT_EQ(express::mask_text_salted(MS::Redact, "x", "salt"), "[REDACTED]");
  // A salt longer than the HMAC block is reduced first, not cut.
  const std::string long_salt(100, 's');
  EXPECT_NE(express::mask_text_salted(MS::Hash, "x", long_salt),
            express::mask_text_salted(MS::Hash, "x", long_salt.substr(0, 64)));
}

// last_four counts characters eight bytes at a time: texts whose multi-byte
// characters straddle those words must still keep exactly four whole ones.
TEST(ExpressMasking, LastFourKeepsWholeCharactersAcrossWordBoundaries) {
  using MS = MaskingStrategy;
  const std::string e = "\xC3\xA9";              // 2 bytes
  const std::string euro = "\xE2\x82\xAC";      // 3 bytes
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Case {
    std::string text;
    std::string masked;
  };
  const std::vector<Case> cases = {
      {"abcdefgh", "****efgh"},
      {"abcdefghi", "*****fghi"},
      {"abcdef" + e + "gh", "*****f" + e + "gh"},
      {"abcdefg" + euro + "xyz", "*******" + euro + "xyz"},
      {smile + smile + smile + smile + smile, "*" + smile + smile + smile + smile},
      {"1234567" + smile + e + euro + "1", "*******" + smile + e + euro + "1"},
      {std::string(1000, 'x') + e + e + e + e, std::string(1000, '*') + e + e + e + e},
  };
  for (const Case& c : cases) EXPECT_EQ(express::mask_text(MS::LastFour, c.text), c.masked) << c.text;
}

// The salted hash keeps one keyed state per thread: switching salts back and
// forth, the empty salt among them, must key it anew each time.
TEST(ExpressMasking, SaltedHashFollowsEachCallsSalt) {
  using MS = MaskingStrategy;
  const std::string x_salt = "555eb18440ae9c41f5d150d5628fa2b28bbdd8c479600188ebc68db666b0195f";
  // HMAC-SHA256 of "alice" under the empty key.
  const std::string alice_empty = "ce3837f76a54a635191b1704ac7672264fc17c3397ff52e7dacfc1ef3603a493";
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(express::mask_text_salted(MS::Hash, "x", "salt"), x_salt);
    EXPECT_EQ(express::mask_text_salted(MS::Hash, "x", "salt"), x_salt);
    EXPECT_EQ(express::mask_text_salted(MS::Hash, "alice", ""), alice_empty);
    EXPECT_EQ(express::mask_text_salted(MS::Hash, "alice", std::nullopt), common::sha256_hex("alice"));
    EXPECT_EQ(express::mask_text_salted(MS::Hash, "x", "salt"), x_salt);
    // A salt that only extends the last one is another key.
    EXPECT_NE(express::mask_text_salted(MS::Hash, "x", "salt2"), x_salt);
  }
  std::string from_thread;
  std::thread([&] { from_thread = express::mask_text_salted(MS::Hash, "x", "salt"); }).join();
  EXPECT_EQ(from_thread, x_salt);
}

std::vector<FieldDef> aggregate_fields() {
  auto m = ModelDefinition::create("Card", "cards").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("card", FieldType::text(), FieldOptions().classification(DC::PII).masking(MaskingStrategy::LastFour)).value();
  m = std::move(m).field("region", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("salary", FieldType::integer(), FieldOptions().classification(DC::PII).allow_query_reference()).value();
  m = std::move(m).field("nickname", FieldType::text(), FieldOptions().classification(DC::PII).masking(MaskingStrategy::None)).value();
  m = std::move(m).field("note", FieldType::text()).value();
  return m.fields;
}

TEST(ExpressMasking, AggregateRecordsFollowTheirSourceField) {
  const auto fields = aggregate_fields();
  ValueMap record{{"card", Value("4111111111111234")}, {"count", Value(std::int64_t{3})},
                  {"salary", Value(std::int64_t{5000})}, {"sum", Value(std::int64_t{9000})},
                  {"nickname", Value("bo")},          {"note", Value("n")},
                  {"region", Value(std::int64_t{700})}};
  // "sum" is computed over salary; "region" is an alias over card: its name
  // is a Public field's, but its values come from a classified one.
  const express::MaskingSource sources[] = {{"sum", "salary"}, {"region", "card"}};
  {
    CallerClearanceGuard public_caller(DC::Public);
    auto out = express::mask_aggregate_record(fields, record, sources);
    EXPECT_EQ(*out.get("card"), Value("************1234"));
    EXPECT_EQ(*out.get("count"), Value(std::int64_t{3}));
    EXPECT_EQ(*out.get("salary"), Value(std::int64_t{5000}));
    EXPECT_EQ(*out.get("sum"), Value("[REDACTED]"));
    EXPECT_EQ(*out.get("nickname"), Value("bo"));
    EXPECT_EQ(*out.get("note"), Value("[REDACTED]"));
    // Masked by the card's LastFour: the text of 700, three characters, whole.
    EXPECT_EQ(*out.get("region"), Value("700"));
  }
  {
    CallerClearanceGuard top(DC::HighlyConfidential);
    auto out = express::mask_aggregate_record(fields, record, sources);
    EXPECT_EQ(*out.get("note"), Value("n"));
    EXPECT_EQ(*out.get("sum"), Value(std::int64_t{9000}));
  }
}

TEST(ExpressMasking, AliasNeverUnmasksAClassifiedSource) {
  const auto fields = aggregate_fields();
  ValueMap record{{"region", Value("4111111111111234")}};
  const express::MaskingSource sources[] = {{"region", "card"}};
  CallerClearanceGuard public_caller(DC::Public);
  EXPECT_EQ(*express::mask_aggregate_record(fields, record, sources).get("region"), Value("************1234"));
  // Without the source the key is simply the Public field.
  EXPECT_EQ(*express::mask_aggregate_record(fields, record, {}).get("region"), Value("4111111111111234"));
  // A sum aliased as its own field's name: the field's allow_query_reference
  // exempts the group column, never an aggregate computed over it.
  ValueMap summed{{"salary", Value(std::int64_t{9000})}};
  const express::MaskingSource own_name[] = {{"salary", "salary"}};
  EXPECT_EQ(*express::mask_aggregate_record(fields, summed, own_name).get("salary"), Value("[REDACTED]"));
  EXPECT_EQ(*express::mask_aggregate_record(fields, summed, {}).get("salary"), Value(std::int64_t{9000}));
}

TEST(ExpressMasking, RecordForCallerAndDecodedRecords) {
  auto m = ModelDefinition::create("Plain", "plains").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).auto_timestamps();
  auto plain = m;
  auto with_note = std::move(m).field("note", FieldType::text()).value();
  ValueMap rec{{"id", Value(std::int64_t{1})}, {"note", Value("secret")}};
  CallerClearanceGuard public_caller(DC::Public);
  EXPECT_FALSE(express::needs_read_classification(plain));
  EXPECT_TRUE(express::needs_read_classification(with_note));
  EXPECT_EQ(*express::mask_decoded_record(with_note, rec).get("note"), Value("[REDACTED]"));
  EXPECT_EQ(*express::mask_record_for_caller("Plain", with_note.fields, rec).get("note"), Value("[REDACTED]"));
  CallerClearanceGuard top(DC::HighlyConfidential);
  EXPECT_EQ(*express::mask_record_for_caller("Plain", with_note.fields, rec).get("note"), Value("secret"));
}

TEST_F(SqliteExpress, CreateReturnsTheStoredRowAndPublishesOneEvent) {
  auto sink = std::make_shared<RecordingSink>();
  ex_->set_event_sink(sink);
  add(user_model());
  auto made = run(ex_->create("User", ValueMap{{"name", Value("ada")}, {"score", Value(0.1)}}));
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made->get("id"), Value(std::int64_t{1}));
  EXPECT_EQ(*made->get("name"), Value("ada"));
  EXPECT_EQ(*made->get("score"), Value(0.1));
  io_.run_for(std::chrono::milliseconds(50));
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event_type, "zantoria.User.create");
  EXPECT_EQ(events[0].topic, "User");
  EXPECT_EQ(events[0].actor, "zantoria");
  const ValueMap& payload = *events[0].payload.as_object();
  EXPECT_EQ(payload.size(), 3u);
  EXPECT_EQ(*payload.get("model"), Value("User"));
  EXPECT_EQ(*payload.get("operation"), Value("create"));
  EXPECT_EQ(*payload.get("record_id"), Value("1"));

  auto second = run(ex_->create("User", ValueMap{{"name", Value("bob")}}));
  ASSERT_TRUE(second);
  EXPECT_EQ(*second->get("id"), Value(std::int64_t{2}));
  auto supplied = run(ex_->create("User", ValueMap{{"id", Value(std::int64_t{40})}, {"name", Value("cy")}}));
  ASSERT_TRUE(supplied);
  EXPECT_EQ(*supplied->get("id"), Value(std::int64_t{40}));
  EXPECT_EQ(*supplied->get("name"), Value("cy"));
}

TEST_F(SqliteExpress, CreateReturnsTheRecordMaskedForTheCaller) {
  auto m = user_model();
  m = std::move(m).field("card", FieldType::text(), FieldOptions().classification(DC::PII).masking(MaskingStrategy::LastFour)).value();
  m = std::move(m).field("note", FieldType::text(), FieldOptions().nullable()).value();
  add(std::move(m));
  auto shown = run(ex_->create("User", ValueMap{{"name", Value("a")}, {"card", Value("4111111111111234")},
                                               {"note", Value("private")}}));
  ASSERT_TRUE(shown) << shown.error().to_string();
  EXPECT_EQ(*shown->get("name"), Value("a"));
  EXPECT_EQ(*shown->get("card"), Value("************1234"));
  EXPECT_EQ(*shown->get("note"), Value("[REDACTED]"));  // unclassified: HighlyConfidential
  EXPECT_EQ(rows("SELECT card FROM users")[0].begin()->second, Value("4111111111111234"));
  CallerClearanceGuard cleared(DC::HighlyConfidential);
  auto whole = run(ex_->create("User", ValueMap{{"name", Value("b")}, {"card", Value("4000")}, {"note", Value("n")}}));
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole->get("card"), Value("4000"));
  EXPECT_EQ(*whole->get("note"), Value("n"));
}

TEST_F(SqliteExpress, CreateRefusals) {
  auto sink = std::make_shared<RecordingSink>();
  ex_->set_event_sink(sink);
  auto m = user_model();
  m = std::move(m).auto_timestamps();
  m = std::move(m).field("pin", FieldType::integer(), FieldOptions().classification(DC::PII).nullable()).value();
  m = std::move(m).field("age", FieldType::integer(), FieldOptions().classification(DC::Public).nullable()).value();
  m = std::move(m).rule("pin", ValidationRule::range(100, 999));
  m = std::move(m).rule("age", ValidationRule::range(18, 130));
  add(std::move(m));

  struct Case {
    ValueMap data;
    std::string message;
  };
  const Case cases[] = {
      {{{"name", Value("a")}, {"nope", Value(std::int64_t{1})}},
       "query build error: unknown column in insert fields (len=4+h=05b7b3ca)"},
      {{{"name", Value("a")}, {"created_at", Value("x")}},
       "query build error: column 'created_at' is not writable (primary key, auto-managed, or soft-delete)"},
      {{{"score", Value(1.0)}}, "query build error: missing required field: name"},
  };
  for (const auto& c : cases) {
    auto r = run(ex_->create("User", c.data));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.message);
  }

  auto refused = run(ex_->create("User", ValueMap{{"name", Value("a")}, {"pin", Value(std::int64_t{5})},
                                                  {"age", Value(std::int64_t{5})}}));
  ASSERT_FALSE(refused);
  ASSERT_EQ(refused.error().kind(), ZantoriaError::Kind::ValidationFailed);
  const auto& errors = std::get<ZantoriaError::ValidationFailed>(refused.error().detail()).errors;
  ASSERT_EQ(errors.errors.size(), 2u);
  EXPECT_EQ(errors.classified_field_count, 1u);
  const auto& pin = errors.errors[0];
  EXPECT_EQ(pin.field, "<classified>");
  EXPECT_EQ(pin.message, "<classified integer> failed range validation");
  EXPECT_FALSE(pin.value);
  const auto& age = errors.errors[1];
  EXPECT_EQ(age.field, "age");
  EXPECT_TRUE(age.value);

  // Validation off skips the rules.
  auto unchecked =
      run(ex_->create("User", ValueMap{{"name", Value("a")}, {"pin", Value(std::int64_t{5})}}, {.validate = false}));
  ASSERT_TRUE(unchecked) << unchecked.error().to_string();
  io_.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sink->events().size(), 1u);  // refused writes published nothing
}

TEST_F(SqliteExpress, TenantAndClassificationAreMergedOverTheCallersValues) {
  auto doc = ModelDefinition::create("Doc", "docs").value();
  doc = std::move(doc).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  doc = std::move(doc).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  doc = std::move(doc).field("classification_level", FieldType::integer(),
                             FieldOptions().classification(DC::Public).nullable()).value();
  doc = std::move(doc).field("title", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  doc = std::move(doc).multi_tenant();
  auto classified = doc;
  classified.name = "Secret";
  classified.table = "secrets";
  classified = std::move(classified).row_classified();
  add(std::move(doc));
  add(std::move(classified));

  auto made =
      run(ex_->create("Doc", ValueMap{{"tenant_id", Value("evil")}, {"title", Value("t")}}, {.tenant_id = " acme "}));
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made->get("tenant_id"), Value(" acme "));
  EXPECT_EQ(rows("SELECT tenant_id FROM docs")[0].begin()->second, Value(" acme "));

  express::WriteOptions scope{std::string("acme"), DC::PII};
  auto secret = run(
      ex_->create("Secret", ValueMap{{"classification_level", Value(std::int64_t{0})}, {"title", Value("s")}}, scope));
  ASSERT_TRUE(secret) << secret.error().to_string();
  EXPECT_EQ(*secret->get("classification_level"), Value(std::int64_t{3}));
  EXPECT_EQ(rows("SELECT classification_level FROM secrets")[0].begin()->second, Value(std::int64_t{3}));
}

// Every write entry reads its options: the tenant it is given lands on the
// row, and `validate` off skips the model's rules (the calling-thread
// entries too).
TEST_F(SqliteExpress, EveryWriteEntryHonoursItsOptions) {
  auto doc = ModelDefinition::create("Doc", "docs").value();
  doc = std::move(doc).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  doc = std::move(doc).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  doc = std::move(doc).field("pin", FieldType::integer(), FieldOptions().classification(DC::Public)).value();
  doc = std::move(doc).multi_tenant().rule("pin", ValidationRule::range(100, 999));
  add(std::move(doc));
  const auto bad = [](std::int64_t id) { return ValueMap{{"id", Value(id)}, {"pin", Value(std::int64_t{5})}}; };
  const ValueMap bad_patch{{"pin", Value(std::int64_t{5})}};
  const auto keyed = [](std::int64_t id) {
    return std::vector<express::FilterCondition>{express::FilterCondition::eq("id", Value(id))};
  };
  for (std::int64_t id : {20, 21, 22}) {
    ASSERT_TRUE(
        run(ex_->create("Doc", ValueMap{{"id", Value(id)}, {"pin", Value(std::int64_t{500})}}, {.tenant_id = "acme"})));
  }

  using Write = std::function<Result<void, ZantoriaError>(const express::WriteOptions&)>;
  const auto done = [](auto r) -> Result<void, ZantoriaError> {
    if (!r) return Err(std::move(r).error());
    return {};
  };
  struct Case {
    const char* entry;
    std::int64_t id;  // the row written
    Write write;
  };
  const Case cases[] = {
      {"create", 1, [&](const auto& o) { return done(run(ex_->create("Doc", bad(1), o))); }},
      {"create_here", 2, [&](const auto& o) { return done(ex_->create_here("Doc", bad(2), o)); }},
      {"upsert", 3, [&](const auto& o) { return done(run(ex_->upsert("Doc", bad(3), o))); }},
      {"bulk_create", 4, [&](const auto& o) { return done(run(ex_->bulk_create("Doc", {bad(4)}, o))); }},
      {"bulk_upsert", 5, [&](const auto& o) { return done(run(ex_->bulk_upsert("Doc", {bad(5)}, std::nullopt, o))); }},
      {"update", 20, [&](const auto& o) { return done(run(ex_->update("Doc", Value(20), bad_patch, o))); }},
      {"update_here", 21, [&](const auto& o) { return done(ex_->update_here("Doc", Value(21), bad_patch, o)); }},
      {"bulk_update", 22, [&](const auto& o) { return done(run(ex_->bulk_update("Doc", keyed(22), bad_patch, o))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    auto checked = c.write({.tenant_id = "acme"});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), ZantoriaError::Kind::ValidationFailed);
    auto unchecked = c.write({.tenant_id = "acme", .validate = false});
    ASSERT_TRUE(unchecked) << unchecked.error().to_string();
    auto stored = run(ex_->read("Doc", Value(c.id), {.tenant_id = "acme"}));
    ASSERT_TRUE(stored && *stored) << (stored ? "no row" : stored.error().to_string());
    EXPECT_EQ(*(*stored)->get("pin"), Value(std::int64_t{5}));
    EXPECT_EQ(*(*stored)->get("tenant_id"), Value("acme"));
    EXPECT_EQ(*ex_->read_here("Doc", Value(c.id), {.tenant_id = "beta"}), std::nullopt);
  }
}

TEST_F(SqliteExpress, NonIntegerKeyMustBeSupplied) {
  auto m = ModelDefinition::create("Tag", "tags").value();
  m = std::move(m).field("id", FieldType::text(), FieldOptions().primary_key()).value();
  m = std::move(m).field("label", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  add(user_model());
  add(std::move(m));
  // The next row's rowid is 2 and another row's key is '2': the last
  // insert id would read that row back as if it were the new one.
  rows("INSERT INTO tags (id, label) VALUES ('2', 'other')");
  auto missing = run(ex_->create("Tag", ValueMap{{"label", Value("mine")}}));
  ASSERT_FALSE(missing) << missing->get("label")->to_text();
  EXPECT_EQ(missing.error().to_string(), "not found: failed to read back created record with pk=<missing>");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM tags")[0].begin()->second, Value(std::int64_t{1}));  // nothing written
  auto given = run(ex_->create("Tag", ValueMap{{"id", Value("t-9")}, {"label", Value("mine")}}));
  ASSERT_TRUE(given) << given.error().to_string();
  EXPECT_EQ(*given->get("id"), Value("t-9"));
  EXPECT_EQ(*given->get("label"), Value("mine"));
}

TEST_F(SqliteExpress, FailingSinkNeverFailsTheWriteAndLeaksNothing) {
  auto sink = std::make_shared<RecordingSink>(1);
  ex_->set_event_sink(sink);
  add(user_model());
  auto log = common::log::CaptureSink::install();
  for (int i = 0; i < 3; ++i) {
    auto made = run(ex_->create("User", ValueMap{{"name", Value("ada@x.org")}}));
    ASSERT_TRUE(made) << made.error().to_string();
  }
  io_.run_for(std::chrono::milliseconds(50));
  int warnings = 0;
  for (const auto& e : log->events()) {
    if (!e.message.starts_with("failed to publish zantoria write event: ")) continue;
    ++warnings;
    EXPECT_EQ(e.message.find("hunter2"), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find("ada@x.org"), std::string::npos) << e.message;
  }
  EXPECT_EQ(warnings, 3);
}

TEST_F(SqliteExpress, CreateTablesTwiceAndTenantPredicate) {
  add(user_model());
  ASSERT_TRUE(run(ex_->create_tables()));
  ASSERT_TRUE(run(ex_->create_tables()));
  // One model's table without registering it; a clash names the model.
  auto tag = ModelDefinition::create("Tag", "tags").value();
  tag = std::move(tag).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  ASSERT_TRUE(run(ex_->create_table(tag)));
  ASSERT_TRUE(run(ex_->create_table(tag)));
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM tags")[0].begin()->second, Value(std::int64_t{0}));
  EXPECT_FALSE(ex_->find_model("Tag"));
  rows("CREATE VIEW clash AS SELECT 1 AS x");
  auto clash = ModelDefinition::create("Clash", "clash").value();
  clash = std::move(clash).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  clash = std::move(clash).field("x", FieldType::integer(), FieldOptions().index()).value();
  auto failed = run(ex_->create_table(clash));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ZantoriaError::Kind::DdlFailed);
  EXPECT_TRUE(failed.error().to_string().starts_with("DDL failed: failed to create table for model Clash: "))
      << failed.error().to_string();
  auto doc = ModelDefinition::create("Doc", "docs").value();
  doc = std::move(doc).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  doc = std::move(doc).field("tenant_id", FieldType::text()).value();
  doc = std::move(doc).multi_tenant();
  express::SelectStatement s{"SELECT 1 FROM \"docs\" WHERE \"id\" = ?", {Value(std::int64_t{1})}};
  auto scoped = express::append_tenant_predicate(doc, s, std::string(" a "));
  ASSERT_TRUE(scoped);
  EXPECT_EQ(scoped->sql, "SELECT 1 FROM \"docs\" WHERE \"id\" = ? AND \"tenant_id\" = ?");
  EXPECT_EQ(scoped->params.back(), Value(" a "));
  EXPECT_EQ(express::append_tenant_predicate(doc, s, std::nullopt).error().kind(), ZantoriaError::Kind::TenantRequired);
}

TEST(ExpressBinding, HintOfEachFieldType) {
  using H = CastHint;
  const std::pair<FieldType, std::optional<H>> cases[] = {
      {FieldType::integer(), H::Int8},
      {FieldType::float_(), H::Float},  // 64-bit: 0.1 is stored as the double 0.1
      {FieldType::boolean(), H::Bool},
      {FieldType::text(), H::Text},
      {FieldType::timestamp(), H::Timestamp},
      {FieldType::json(), H::Text},
      {FieldType::uuid(), H::Text},
      {FieldType::vector(3), H::Text},
      {FieldType::provenance(FieldType::integer()), H::Int8},
      {FieldType::provenance(FieldType::boolean()), H::Bool},
  };
  for (const auto& [type, hint] : cases) EXPECT_EQ(express::cast_hint_for_field_type(type), hint) << type.debug_string();
}

TEST_F(SqliteExpress, ReadBackOfSingleTenantAndSoftDeleteModels) {
  auto m = user_model();
  m = std::move(m).field("deleted_at", FieldType::timestamp(), FieldOptions().nullable().soft_delete()).value();
  add(std::move(m));
  // A tenant given for a model that is not multi-tenant is neither stored
  // nor used in the read-back's predicate.
  auto made = run(ex_->create("User", ValueMap{{"name", Value("t")}}, {.tenant_id = "acme"}));
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made->get("name"), Value("t"));
  EXPECT_EQ(made->get("tenant_id"), nullptr);
  EXPECT_TRUE(made->get("deleted_at")->is_null());
  // A key of null counts as not supplied: the key is generated.
  auto null_key = run(ex_->create("User", ValueMap{{"id", Value()}, {"name", Value("n")}}));
  ASSERT_TRUE(null_key) << null_key.error().to_string();
  EXPECT_EQ(*null_key->get("id"), Value(std::int64_t{2}));
}

TEST(ExpressCache, InvalidationDropsOnlyTheModelsAndTenantsReads) {
  boost::asio::io_context io;
  auto ex = testing::connect_cached_express(io, "sqlite::memory:");
  ASSERT_TRUE(ex);
  auto doc = ModelDefinition::create("Doc", "docs").value();
  doc = std::move(doc).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  doc = std::move(doc).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  doc = std::move(doc).multi_tenant();
  ASSERT_TRUE(testing::run_on(io, ex->register_model(user_model())));
  ASSERT_TRUE(testing::run_on(io, ex->register_model(std::move(doc))));

  auto& cache = ex->handle()->query_cache();
  ASSERT_TRUE(cache);
  const std::string ns = ex->handle()->cache_key();
  cache->set({ns, "User", "read", "1", std::nullopt}, Value(std::int64_t{1}));
  cache->set({ns, "Doc", "read", "1", std::string("acme")}, Value(std::int64_t{2}));
  cache->set({ns, "Doc", "read", "1", std::string("beta")}, Value(std::int64_t{3}));

  auto acme = testing::run_on(io, ex->invalidate_model_cache("Doc", std::string("acme")));
  ASSERT_TRUE(acme) << acme.error().to_string();
  EXPECT_EQ(*acme, 1u);
  EXPECT_EQ(cache->size(), 2u);
  // A tenant is ignored for a single-tenant model: all its reads go.
  EXPECT_EQ(express::invalidate_after_write(*ex, *ex->find_model("User").value(), std::string("acme")), 1u);
  EXPECT_EQ(cache->size(), 1u);
  auto nope = testing::run_on(io, ex->invalidate_model_cache("Nope", std::nullopt));
  ASSERT_FALSE(nope);
  EXPECT_EQ(nope.error().to_string(), "not found: model not registered: Nope");
  testing::close_express(io, *ex);
}

TEST_F(SqliteExpress, WithoutQueryCacheInvalidationRemovesNothing) {
  add(user_model());
  auto n = run(ex_->invalidate_model_cache("User", std::nullopt));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
}

}  // namespace
}  // namespace quorvel::zantoria
