// Tenant scoping of generated-node statements: the model/context column
// check, the cast placeholder of the tenant column, the upsert conflict
// guard, hint merging, records read back without the tenant column, and the
// scoped statements run on SQLite and on the test PostgreSQL, where one
// tenant's statements never see or change another tenant's rows.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <random>

#include "../common/postgres_env.hpp"
#include "connection_test_util.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/tenancy/node_scope.hpp"

namespace quorvel::zantoria {
namespace {

namespace fs = std::filesystem;
using core::Value;
using testing::run_on;

// Unwraps a builder result. On failure it records the error and returns an empty model, so a chain
// of calls runs on without reading a missing value and the test is still marked as failed.
ModelDefinition must(Result<ModelDefinition, ZantoriaError> r) {
  if (!r) {
    ADD_FAILURE() << r.error().to_string();
    return ModelDefinition{};
  }
  return std::move(*r);
}

// Doc: id, title, done, and the tenant column `tenant_column` of `tenant_type`.
ModelDefinition doc_model(bool multi_tenant, std::string tenant_column = "tenant_id",
                          FieldType tenant_type = FieldType::text()) {
  auto m = must(ModelDefinition::create("Doc", "docs"));
  m = must(std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()));
  m = must(std::move(m).field("title", FieldType::text(), FieldOptions().required()));
  m = must(std::move(m).field("done", FieldType::boolean(), FieldOptions().nullable()));
  // The tenant column is an ordinary required field in both variants. Only the declaration on the
  // next line makes the model multi-tenant, so a test can compare the two with the same columns.
  m = must(std::move(m).field(tenant_column, tenant_type, FieldOptions().required()));
  if (multi_tenant) m = must(std::move(m).multi_tenant_on(tenant_column));
  return m;
}

// Resolves the model for one dialect and type mode. This has to come before scoping when the cast
// matters, since the same column gets "?::UUID" or plain "?" depending on the connection.
ModelDefinition on(const ModelDefinition& m, DatabaseDialect d, PgTypeMode mode) {
  return must(m.resolve_for_connection(d, mode));
}

// The ExecutionFailed message (to_string() puts the kind's own text before it).
std::string message(const core::NodeError& e) {
  // For another kind of error the result starts with a marker, so that comparing it with an
  // expected message fails and shows what actually arrived.
  const auto* failed = e.get<core::NodeError::ExecutionFailed>();
  return failed ? failed->message : "<not ExecutionFailed> " + e.to_string();
}

// Checks three entry points with the same conflicting pair of columns. Each must refuse, and two
// are checked for the full text, because picking either column silently could filter on the wrong
// one.
TEST(NodeScope, TenantColumnMismatch) {
  const auto model = doc_model(true);
  const TenantContext org{"acme", "org_id"};
  const std::string want =
      "tenant column mismatch for model 'Doc': the model declares 'tenant_id' (ModelDefinition::multi_tenant_on) but "
      "the execution context carries 'org_id' (TenantContextMiddleware::with_column or the __tenant_column__ "
      "workflow input). Both must name the same column, or Express and node paths scope on different columns. "
      "Refusing rather than guessing which was intended.";
  auto p = node_scope::tenant_placeholder(model, "org_id");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), core::NodeError::Kind::ExecutionFailed);
  EXPECT_EQ(message(p.error()), want);
  auto s = node_scope::scope_statement("SELECT * FROM docs", {}, org, model);
  ASSERT_FALSE(s);
  EXPECT_EQ(message(s.error()), want);
  auto r = node_scope::resolve_tenant_column(model, &org);
  ASSERT_FALSE(r);

  // The model's own column passes; a model that is not multi-tenant takes
  // any context column.
  const TenantContext own{"acme"};
  // A context built from the tenant alone uses "tenant_id", as the successful match here shows.
  // With no context at all, the model's declaration is enough to give the column.
  EXPECT_EQ(node_scope::resolve_tenant_column(model, &own).value(), std::optional<std::string>("tenant_id"));
  EXPECT_EQ(node_scope::resolve_tenant_column(model, nullptr).value(), std::optional<std::string>("tenant_id"));
  const auto plain = doc_model(false);
  // With neither a declaration nor a context there is no tenant column, and that is a valid empty
  // result instead of an error.
  EXPECT_EQ(node_scope::resolve_tenant_column(plain, nullptr).value(), std::nullopt);
  auto scoped = node_scope::scope_statement("SELECT * FROM docs", {}, org, plain);
  ASSERT_TRUE(scoped) << message(scoped.error());
  // The statement had no condition, so a WHERE is added, with the column quoted and the name taken
  // from the context.
  EXPECT_EQ(scoped->sql, "SELECT * FROM docs WHERE \"org_id\" = ?");
}

TEST(NodeScope, PlaceholderFollowsTheColumnType) {
  // The UUID type is wrapped in Provenance, so the expected cast also shows that the wrapper is
  // looked through.
  const auto uuid_model = doc_model(true, "tenant_id", FieldType::provenance(FieldType::uuid()));
  struct Case {
    DatabaseDialect dialect;
    PgTypeMode mode;
    std::string placeholder;
  };
  // Only PostgreSQL in native mode gets a cast, because there a UUID column is not comparable with
  // a text parameter. The other two cases change one setting each and lose it.
  const std::vector<Case> cases = {
      {DatabaseDialect::Postgres, PgTypeMode::Native, "?::UUID"},
      {DatabaseDialect::Postgres, PgTypeMode::AnyCompat, "?"},
      {DatabaseDialect::Sqlite, PgTypeMode::Native, "?"},
  };
  for (const auto& c : cases) {
    const auto m = on(uuid_model, c.dialect, c.mode);
    auto p = node_scope::tenant_placeholder(m, "tenant_id");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, c.placeholder);
  }
  const auto pg = on(uuid_model, DatabaseDialect::Postgres, PgTypeMode::Native);
  auto s = node_scope::scope_statement("SELECT * FROM docs WHERE id = ?", {Value(3)}, TenantContext{"u"}, pg);
  ASSERT_TRUE(s);
  // The original condition is put in parentheses because AND binds tighter than OR: without them,
  // a condition such as "a OR b" would let rows matching a escape the tenant test. The tenant's
  // placeholder comes last, so its value is appended after 3.
  EXPECT_EQ(s->sql, "SELECT * FROM docs WHERE (id = ?) AND \"tenant_id\" = ?::UUID");
  EXPECT_EQ(s->params, (std::vector<Value>{Value(3), Value("u")}));
  EXPECT_TRUE(s->hints.empty());
}

// The same SQL is used in all three calls and only the ConflictGuard argument changes, so
// acceptance or refusal depends on that argument alone.
TEST(NodeScope, UpsertConflictGuard) {
  const auto model = on(doc_model(true), DatabaseDialect::Sqlite, PgTypeMode::AnyCompat);
  const TenantContext ctx{"acme"};
  const std::string sql =
      "INSERT INTO docs (id, title) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET title = excluded.title";
  CastHints hints;
  hints.set(1, std::nullopt);
  auto guarded = node_scope::scope_insert(sql, {Value(1), Value("t")}, hints, ctx, model,
                                          ConflictGuard{std::string("tenant_id")});
  ASSERT_TRUE(guarded) << message(guarded.error());
  // The tenant value is put first, ahead of the caller's values, because an INSERT gets its tenant
  // column at the front of the column list.
  EXPECT_EQ(guarded->params, (std::vector<Value>{Value("acme"), Value(1), Value("t")}));

  // The guard is passed in with its quotes, as the message says 'id' for a named column but NO
  // column, unquoted, when there is none.
  const auto refusal = [](std::string guard) {
    return "upsert conflict-guard column desynchronised for model 'Doc': the conflict clause is guarded on " + guard +
           " but this INSERT prepends the tenant under 'tenant_id' (TenantContext::column_name). The guard reads "
           "`excluded.tenant_id`, so a guard naming any other column \xE2\x80\x94 or none \xE2\x80\x94 is populated "
           "from CALLER inputs and is forgeable. Refusing rather than emitting a statement whose guard does not "
           "cover the tenant it carries.";
  };
  auto on_id = node_scope::scope_insert(sql, {Value(1), Value("t")}, hints, ctx, model, ConflictGuard{"id"});
  ASSERT_FALSE(on_id);
  EXPECT_EQ(message(on_id.error()), refusal("'id'"));
  auto unguarded = node_scope::scope_insert(sql, {Value(1), Value("t")}, hints, ctx, model, ConflictGuard{});
  ASSERT_FALSE(unguarded);
  EXPECT_EQ(message(unguarded.error()), refusal("NO column"));
}

TEST(NodeScope, CreateAndUpdateGainTextHints) {
  const auto model = on(doc_model(true), DatabaseDialect::Sqlite, PgTypeMode::AnyCompat);
  const TenantContext ctx{"acme"};
  CastHints four;
  // Gives no hint to the even positions and Bool to the odd ones, matching a title and a done
  // value in each of the two rows.
  for (std::size_t i = 0; i < 4; ++i) four.set(i, i % 2 ? CastHint::Bool : std::optional<CastHint>());
  auto create = node_scope::scope_insert("INSERT INTO \"docs\" (\"title\", \"done\") VALUES (?, ?), (?, ?)",
                                         {Value("a"), Value(true), Value("b"), Value(false)}, four, ctx, model,
                                         std::nullopt);
  ASSERT_TRUE(create) << message(create.error());
  // Every VALUES tuple needs its own tenant placeholder, not just the first one. Parameters and
  // hints move accordingly: old positions 0, 1, 2, 3 become 1, 2, 4, 5, with the tenant at 0 and
  // 3.
  EXPECT_EQ(create->sql, "INSERT INTO \"docs\" (\"tenant_id\", \"title\", \"done\") VALUES (?, ?, ?), (?, ?, ?)");
  EXPECT_EQ(create->params,
            (std::vector<Value>{Value("acme"), Value("a"), Value(true), Value("acme"), Value("b"), Value(false)}));
  EXPECT_EQ(create->hints.to_vector(),
            (std::vector<std::optional<CastHint>>{CastHint::Text, std::nullopt, CastHint::Bool, CastHint::Text,
                                                  std::nullopt, CastHint::Bool}));

  CastHints one;
  one.set(0, CastHint::Int8);
  auto update = node_scope::scope_update("UPDATE \"docs\" SET \"title\" = ?", {Value("z")}, one, ctx, model);
  ASSERT_TRUE(update) << message(update.error());
  EXPECT_EQ(update->sql, "UPDATE \"docs\" SET \"title\" = ? WHERE \"tenant_id\" = ?");
  // For an UPDATE the tenant goes after the existing parameters, so the hint at position 0 stays
  // where it was and the Text hint lands at 1.
  EXPECT_EQ(update->hints.to_vector(), (std::vector<std::optional<CastHint>>{CastHint::Int8, CastHint::Text}));

  // An interceptor refusal is wrapped, with the interceptor's text.
  auto bad = node_scope::scope_statement("SELECT * FROM docs; DROP TABLE docs", {}, ctx, model);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(message(bad.error()).starts_with(
      "tenant interception failed: failed to parse SQL for tenant injection: more than one statement"));
}

TEST(NodeScope, RecordWithoutTenant) {
  const auto model = doc_model(true);
  core::ValueMap row{{"id", Value(1)}, {"title", Value("t")}, {"done", Value(1)}, {"tenant_id", Value("acme")}};
  // The stored 1 for "done" becomes true because the model says the field is boolean, while the
  // integer id is left as a number.
  const Value record = crud::row_to_record_without_tenant(row, model, "tenant_id");
  EXPECT_EQ(record, Value(core::ValueMap{{"id", Value(1)}, {"title", Value("t")}, {"done", Value(true)}}));
  // The model's tenant column goes even when the context names another.
  const Value other = crud::row_to_record_without_tenant(row, model, "title");
  // Here "title" is dropped as the context's column and "tenant_id" as the model's, so both are
  // gone.
  EXPECT_EQ(other, Value(core::ValueMap{{"id", Value(1)}, {"done", Value(true)}}));
}

// One model on a live database: two tenants write, read, update and delete
// through scoped statements and never see each other's rows.
class ScopedRoundTrip {
 public:
  // Shares the database and owns the model, but keeps only a reference to the io context, which
  // therefore has to outlive this object.
  ScopedRoundTrip(std::shared_ptr<Zantoria> db, ModelDefinition model, boost::asio::io_context& io)
      : db_(std::move(db)), model_(std::move(model)), io_(io) {}

  // The steps depend on each other: the later checks assume exactly the rows a1 and a2 for the
  // first tenant and b1 for the second. Each change is made as the first tenant and then looked at
  // from the second.
  void run(const std::string& tenant_a, const std::string& tenant_b) {
    // The table is created from the same resolved model that scopes the statements, so the column
    // types agree with the casts in the placeholders.
    auto ddl = build_create_table_sql(model_);
    ASSERT_TRUE(ddl) << ddl.error().to_string();
    auto made = run_on(io_, db_->create_tables(*ddl));
    ASSERT_TRUE(made) << made.error().to_string();

    const TenantContext a{tenant_a}, b{tenant_b};
    insert(a, {"a1", "a2"});
    insert(b, {"b1"});
    EXPECT_EQ(titles(a), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(titles(b), (std::vector<std::string>{"b1"}));

    // Targets a title that only the second tenant has. Without the added tenant condition it would
    // rename b1 to b1x, and the check below would see it.
    auto upd = node_scope::scope_update("UPDATE docs SET title = ? WHERE title = ?", {Value("b1x"), Value("b1")},
                                        {}, a, model_);
    ASSERT_TRUE(upd);
    exec(*upd);
    EXPECT_EQ(titles(b), (std::vector<std::string>{"b1"})) << "tenant a's update reached tenant b";

    // A DELETE with no condition of its own, so the tenant condition is all that keeps the other
    // tenant's row.
    auto del = node_scope::scope_statement("DELETE FROM docs", {}, a, model_);
    ASSERT_TRUE(del);
    exec(*del);
    // Shows that the delete really took effect; otherwise the surviving b1 would prove nothing.
    EXPECT_TRUE(titles(a).empty());
    EXPECT_EQ(titles(b), (std::vector<std::string>{"b1"})) << "tenant a's delete reached tenant b";
  }

 private:
  // Names neither the id nor the tenant: the database generates the first and scope_insert adds
  // the second.
  void insert(const TenantContext& ctx, const std::vector<std::string>& titles) {
    std::string sql = "INSERT INTO docs (title, done) VALUES ";
    std::vector<Value> params;
    CastHints hints;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      sql += i ? ", (?, ?)" : "(?, ?)";
      params.emplace_back(std::string_view(titles[i]));
      params.emplace_back(true);
      // Two parameters per row, so row i owns positions 2i and 2i + 1; the second row has its
      // title at 2 and its done value at 3. These are positions before scoping, which shifts them.
      hints.set(2 * i, CastHint::Text);
      hints.set(2 * i + 1, CastHint::Bool);
    }
    // No conflict guard is given, because this is a plain INSERT without an ON CONFLICT clause.
    auto s = node_scope::scope_insert(sql, params, hints, ctx, model_, std::nullopt);
    ASSERT_TRUE(s) << message(s.error());
    exec(*s);
  }

  std::vector<std::string> titles(const TenantContext& ctx) {
    // The tenant condition has to be placed before ORDER BY for the SQL to be valid. The ordering
    // makes the comparison with the expected lists independent of how the database returns rows.
    auto s = node_scope::scope_statement("SELECT * FROM docs ORDER BY title", {}, ctx, model_);
    EXPECT_TRUE(s);
    if (!s) return {};
    std::vector<std::string> out;
    for (const auto& row : exec(*s)) {
      const Value record = crud::row_to_record_without_tenant(row, model_, ctx.column_name);
      const auto* obj = record.as_object();
      EXPECT_FALSE(obj->contains("tenant_id"));
      // Compared after conversion to a record, so the check holds both for SQLite, which has no
      // separate boolean storage, and for PostgreSQL, which has.
      EXPECT_EQ(*obj->get("done"), Value(true));
      out.emplace_back(std::string_view(*obj->get("title")->as_string()));
    }
    return out;
  }

  // Reports a failed statement together with its SQL and returns no rows, so the callers can go on
  // without a check of their own.
  std::vector<RowMap> exec(const ScopedStatement& s) {
    auto r = run_on(io_, db_->execute_raw_params(s.sql, s.params));
    EXPECT_TRUE(r) << s.sql << ": " << (r ? "" : r.error().to_string());
    return r ? std::move(*r) : std::vector<RowMap>{};
  }

  std::shared_ptr<Zantoria> db_;
  ModelDefinition model_;
  boost::asio::io_context& io_;
};

TEST(NodeScopeDatabase, Sqlite) {
  std::random_device rd;
  // Two random numbers in the name keep test runs on the same machine from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("qv_nscope_" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  {
    // Lives in an inner scope so that the database and then the io context are destroyed before
    // the directory is removed.
    boost::asio::io_context io;
    auto db = run_on(io, Zantoria::connect(ZantoriaConfig::for_url("sqlite://" + (dir / "t.db").string())));
    ASSERT_TRUE(db) << db.error().to_string();
    ScopedRoundTrip(*db, on(doc_model(true), DatabaseDialect::Sqlite, PgTypeMode::AnyCompat), io).run("acme", "beta");
  }
  std::error_code ec;
  // The error_code overload does not throw on a filesystem error, so trouble while cleaning up
  // cannot fail a test that has passed.
  fs::remove_all(dir, ec);
}

TEST(NodeScopeDatabase, PostgresNativeUuidTenant) {
  QV_REQUIRE_POSTGRES(base);
  boost::asio::io_context io;
  auto db = run_on(io, Zantoria::connect(ZantoriaConfig::for_url(quorvel::testing::fresh_schema_url(base))));
  ASSERT_TRUE(db) << db.error().to_string();
  // Native mode with a UUID tenant column is the combination that produces "?::UUID", so this runs
  // the cast against a real server.
  const auto model = on(doc_model(true, "tenant_id", FieldType::provenance(FieldType::uuid())),
                        DatabaseDialect::Postgres, PgTypeMode::Native);
  // Both tenants have to be well-formed UUIDs, as PostgreSQL rejects the cast of a text such as
  // "acme". They differ only in the last digit.
  ScopedRoundTrip(*db, model, io).run("6f1c2a0e-0000-4000-8000-000000000001", "6f1c2a0e-0000-4000-8000-000000000002");
}

}  // namespace
}  // namespace quorvel::zantoria
