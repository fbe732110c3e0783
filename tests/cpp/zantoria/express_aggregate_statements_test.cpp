// The grouped aggregate statements per dialect: the casts, output names and
// their claims, the reference checks by purpose, filters with the
// soft-delete predicate, and the tenant splice of the finished statement.
#include <gtest/gtest.h>

#include "zantoria/express/aggregate.hpp"
#include "zantoria/express/aggregate_statements.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using D = DatabaseDialect;
using DC = DataClassification;
using express::AggregateOp;
using express::AggregateSpec;
using express::FilterCondition;

// orders: status, category (Text), amount (Float), qty (Integer), created_at
// (Timestamp), doc (Json), uid (Uuid), flag (Boolean); native type mode.
ModelDefinition orders(D dialect, PgTypeMode mode = PgTypeMode::Native) {
  auto m = ModelDefinition::create("Order", "orders").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  for (const char* text : {"status", "category", "cnt", "count", "sum"}) {
    m = std::move(m).field(text, FieldType::text(), FieldOptions().classification(DC::Public)).value();
  }
  m = std::move(m).field("amount", FieldType::float_(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("qty", FieldType::integer(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("created_at", FieldType::timestamp(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("doc", FieldType::json(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("uid", FieldType::uuid(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("flag", FieldType::boolean(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m)
          .field("prov_qty", FieldType::provenance(FieldType::integer()), FieldOptions().classification(DC::Public))
          .value();
  m = std::move(m).field("card", FieldType::text(), FieldOptions().classification(DC::PII)).value();
  m = std::move(m).pg_type_mode(mode);
  m.dialect = dialect;
  return m;
}

classification::ReadContext at(DC level) { return classification::ReadContext{level}; }

std::string statement_of(const ModelDefinition& m, const express::AggregateQuery& q,
                         const std::optional<std::vector<FilterCondition>>& filters = std::nullopt) {
  Result<express::SelectStatement, ZantoriaError> built = Err(ZantoriaError::query_build("unset"));
  switch (q.kind) {
    case express::AggregateQuery::Kind::CountBy:
      built = express::build_count_by_sql(m, q.group_columns[0], filters, at(DC::Public));
      break;
    case express::AggregateQuery::Kind::SumBy:
      built = express::build_sum_by_sql(m, q.sum_field, q.group_columns[0], filters, at(DC::Public));
      break;
    case express::AggregateQuery::Kind::Aggregate:
      built = express::build_aggregate_sql(m, q.specs, q.group_columns, filters, at(DC::Public));
      break;
  }
  return built ? built->sql : "error: " + built.error().to_string();
}

TEST(AggregateStatements, TheSixStatementsPerDialect) {
  using Q = express::AggregateQuery;
  struct Case {
    Q query;
    const char* sqlite;
    const char* postgres;
    const char* mysql;
  };
  const Case cases[] = {
      {Q::count_by("status"), "SELECT \"status\", COUNT(*) as \"count\" FROM \"orders\" GROUP BY \"status\"",
       "SELECT \"status\", COUNT(*) as \"count\" FROM \"orders\" GROUP BY \"status\"",
       "SELECT `status`, COUNT(*) as `count` FROM `orders` GROUP BY `status`"},
      {Q::sum_by("amount", "category"),
       "SELECT \"category\", SUM(\"amount\") as \"sum\" FROM \"orders\" GROUP BY \"category\"",
       "SELECT \"category\", SUM(\"amount\")::float8 as \"sum\" FROM \"orders\" GROUP BY \"category\"",
       "SELECT `category`, CAST(SUM(`amount`) AS DOUBLE) as `sum` FROM `orders` GROUP BY `category`"},
      {Q::sum_by("qty", "category"), "SELECT \"category\", SUM(\"qty\") as \"sum\" FROM \"orders\" GROUP BY \"category\"",
       "SELECT \"category\", SUM(\"qty\")::bigint as \"sum\" FROM \"orders\" GROUP BY \"category\"",
       "SELECT `category`, CAST(SUM(`qty`) AS SIGNED) as `sum` FROM `orders` GROUP BY `category`"},
      {Q::aggregate({{AggregateOp::Count, "*", "cnt"}, {AggregateOp::Avg, "qty", std::nullopt}}, {"category"}),
       "SELECT \"category\", COUNT(*) as \"cnt\", AVG(\"qty\") as \"avg_qty\" FROM \"orders\" GROUP BY \"category\"",
       "SELECT \"category\", COUNT(*) as \"cnt\", AVG(\"qty\")::float8 as \"avg_qty\" FROM \"orders\" GROUP BY "
       "\"category\"",
       "SELECT `category`, COUNT(*) as `cnt`, CAST(AVG(`qty`) AS DOUBLE) as `avg_qty` FROM `orders` GROUP BY "
       "`category`"},
      {Q::count_by("created_at"),
       "SELECT \"created_at\", COUNT(*) as \"count\" FROM \"orders\" GROUP BY \"created_at\"",
       "SELECT \"created_at\"::text AS \"created_at\", COUNT(*) as \"count\" FROM \"orders\" GROUP BY "
       "\"orders\".\"created_at\"",
       "SELECT `created_at`, COUNT(*) as `count` FROM `orders` GROUP BY `created_at`"},
      {Q::aggregate({{AggregateOp::Min, "created_at", std::nullopt}}, {}),
       "SELECT MIN(\"created_at\") as \"min_created_at\" FROM \"orders\"",
       "SELECT MIN(\"created_at\")::text as \"min_created_at\" FROM \"orders\"",
       "SELECT MIN(`created_at`) as `min_created_at` FROM `orders`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statement_of(orders(D::Sqlite), c.query), c.sqlite);
    EXPECT_EQ(statement_of(orders(D::Postgres), c.query), c.postgres);
    EXPECT_EQ(statement_of(orders(D::MySql), c.query), c.mysql);
  }
}

TEST(AggregateStatements, ExpressionsByOperationAndType) {
  struct Case {
    D dialect;
    PgTypeMode mode;
    AggregateOp op;
    const char* field;
    const char* expression;
  };
  const Case cases[] = {
      {D::Postgres, PgTypeMode::Native, AggregateOp::Max, "doc", "MAX(\"doc\"::text)"},
      {D::Postgres, PgTypeMode::Native, AggregateOp::Min, "uid", "MIN(\"uid\"::text)"},
      {D::Postgres, PgTypeMode::AnyCompat, AggregateOp::Min, "uid", "MIN(\"uid\")"},
      {D::Postgres, PgTypeMode::AnyCompat, AggregateOp::Max, "created_at", "MAX(\"created_at\")"},
      {D::MySql, PgTypeMode::Native, AggregateOp::Max, "doc", "MAX(`doc`)"},
      {D::Postgres, PgTypeMode::Native, AggregateOp::Sum, "status", "SUM(\"status\")"},
      {D::MySql, PgTypeMode::Native, AggregateOp::Sum, "status", "SUM(`status`)"},
      {D::Postgres, PgTypeMode::Native, AggregateOp::Avg, "flag", "AVG(\"flag\")"},
      {D::Postgres, PgTypeMode::Native, AggregateOp::Count, "qty", "COUNT(\"qty\")"},
      {D::Postgres, PgTypeMode::Native, AggregateOp::Sum, "prov_qty", "SUM(\"prov_qty\")::bigint"},
      {D::Sqlite, PgTypeMode::Native, AggregateOp::Avg, "amount", "AVG(\"amount\")"},
  };
  for (const Case& c : cases) {
    auto e = express::aggregate_expression(orders(c.dialect, c.mode), c.op, c.field);
    ASSERT_TRUE(e) << e.error().to_string();
    EXPECT_EQ(*e, c.expression);
  }
  EXPECT_EQ(statement_of(orders(D::Sqlite), express::AggregateQuery::aggregate({{AggregateOp::Count, "*", {}}}, {})),
            "SELECT COUNT(*) as \"count_star\" FROM \"orders\"");
  EXPECT_EQ((AggregateSpec{AggregateOp::Sum, "amount", {}}.output_name()), "sum_amount");
  EXPECT_EQ((AggregateSpec{AggregateOp::Max, "amount", std::string("")}.output_name()), "");
}

TEST(AggregateStatements, FiltersSoftDeleteAndTenantSplice) {
  auto m = orders(D::Postgres, PgTypeMode::AnyCompat);
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).soft_delete().multi_tenant();
  const std::vector<FilterCondition> one{FilterCondition::eq("status", Value("open"))};
  auto built = express::build_count_by_sql(m, "category", one, at(DC::Public));
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->sql,
            "SELECT \"category\", COUNT(*) as \"count\" FROM \"orders\" WHERE \"status\" = ? AND \"deleted_at\" IS "
            "NULL GROUP BY \"category\"");

  // The finished statement: the tenant first ($1), the filter after it.
  auto scoped = express::aggregate_statement(m, "Order", express::AggregateQuery::count_by("category"), one,
                                             std::string("acme"), at(DC::Public));
  ASSERT_TRUE(scoped) << scoped.error().to_string();
  EXPECT_EQ(scoped->sql,
            "SELECT \"category\", COUNT(*) as \"count\" FROM \"orders\" WHERE \"tenant_id\" = $1 AND \"status\" = $2 "
            "AND \"deleted_at\" IS NULL GROUP BY \"category\"");
  EXPECT_EQ(scoped->params, (std::vector<Value>{Value("acme"), Value("open")}));

  // No WHERE of its own: before GROUP BY, or at the end without groups.
  auto plain = orders(D::Sqlite);
  plain = std::move(plain).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  plain = std::move(plain).multi_tenant();
  auto grouped = express::aggregate_statement(plain, "Order", express::AggregateQuery::sum_by("qty", "status"),
                                              std::nullopt, std::string(" a "), at(DC::Public));
  ASSERT_TRUE(grouped) << grouped.error().to_string();
  EXPECT_EQ(grouped->sql,
            "SELECT \"status\", SUM(\"qty\") as \"sum\" FROM \"orders\" WHERE \"tenant_id\" = ? GROUP BY \"status\"");
  EXPECT_EQ(grouped->params, std::vector<Value>{Value(" a ")});
  auto whole = express::aggregate_statement(
      plain, "Order", express::AggregateQuery::aggregate({{AggregateOp::Count, "*", {}}}, {}), std::nullopt,
      std::string("a"), at(DC::Public));
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(whole->sql, "SELECT COUNT(*) as \"count_star\" FROM \"orders\" WHERE \"tenant_id\" = ?");
  auto untenanted = express::aggregate_statement(plain, "Order", express::AggregateQuery::count_by("status"),
                                                 std::nullopt, std::nullopt, at(DC::Public));
  ASSERT_FALSE(untenanted);
  EXPECT_EQ(untenanted.error().kind(), ZantoriaError::Kind::TenantRequired);

  // A single-tenant model ignores the tenant id.
  auto single = express::aggregate_statement(orders(D::Sqlite), "Order", express::AggregateQuery::count_by("status"),
                                             std::nullopt, std::string("a"), at(DC::Public));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->sql, statement_of(orders(D::Sqlite), express::AggregateQuery::count_by("status")));
  EXPECT_TRUE(single->params.empty());
}

TEST(AggregateStatements, Refusals) {
  using Q = express::AggregateQuery;
  const std::string tail =
      " \u2014 a GROUP BY key and an aggregate alias (or two aliases) cannot share a name, because the result rows "
      "are keyed by column name and one of the two would be silently discarded";
  const std::string dup = "query build error: duplicate output column name in aggregate SELECT list: ";
  const std::string long_field(62, 'f');
  auto wide = orders(D::Sqlite);
  wide = std::move(wide).field(long_field, FieldType::integer(), FieldOptions().classification(DC::Public)).value();
  struct Case {
    Q query;
    std::string error;
  };
  const Case cases[] = {
      {Q::count_by("count"), dup + "\"count\"" + tail},
      {Q::sum_by("qty", "sum"), dup + "\"sum\"" + tail},
      {Q::aggregate({{AggregateOp::Sum, "amount", {}}, {AggregateOp::Sum, "amount", {}}}, {}), dup + "\"sum_amount\"" + tail},
      {Q::aggregate({{AggregateOp::Count, "*", std::string("cnt")}}, {"cnt"}), dup + "\"cnt\"" + tail},
      {Q::aggregate({{AggregateOp::Count, "*", {}}}, {"status", "status"}), dup + "\"status\"" + tail},
      {Q::aggregate({}, {"status"}), "query build error: aggregate query requires at least one AggregateSpec"},
      {Q::aggregate({{AggregateOp::Sum, "*", {}}}, {}),
       "query build error: SUM does not support wildcard field \"*\"; specify a column name"},
      {Q::aggregate({{AggregateOp::Count, "*", std::string("a b")}}, {}),
       "query build error: invalid aggregate alias (len=3+h=0c7d9acb) (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
      {Q::aggregate({{AggregateOp::Count, "*", std::string("")}}, {}),
       "query build error: invalid aggregate alias (" + identifier_fingerprint("") +
           ") (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
      {Q::aggregate({{AggregateOp::Count, "*", std::string("x\" FROM secrets --")}}, {}),
       "query build error: invalid aggregate alias (" + identifier_fingerprint("x\" FROM secrets --") + ")"},
      {Q::sum_by("nope", "nada"), "query build error: unknown column in SUM (" + identifier_fingerprint("nope") + ")"},
      {Q::sum_by("qty", "nada"), "query build error: unknown column in GROUP BY (" + identifier_fingerprint("nada") + ")"},
      {Q::count_by("nada"), "query build error: unknown column in GROUP BY (" + identifier_fingerprint("nada") + ")"},
      {Q::aggregate({{AggregateOp::Avg, "nope", {}}}, {}),
       "query build error: unknown column in AVG (" + identifier_fingerprint("nope") + ")"},
      {Q::aggregate({{AggregateOp::Count, "*", std::string(64, 'a')}}, {}),
       "invalid SQL identifier: SQL identifier exceeds maximum length of 63 characters (got 64 characters)"},
  };
  for (const Case& c : cases) {
    const std::string got = statement_of(orders(D::Postgres), c.query);
    EXPECT_EQ(got.rfind("error: " + c.error, 0), 0u) << got;
    EXPECT_EQ(got.find("nope"), std::string::npos);
    EXPECT_EQ(got.find("secrets"), std::string::npos);
  }
  // A default name built from a long field name.
  const std::string got = statement_of(wide, Q::aggregate({{AggregateOp::Avg, long_field, {}}}, {}));
  EXPECT_EQ(got, "error: invalid SQL identifier: SQL identifier exceeds maximum length of 63 characters (got 66 characters)");
}

TEST(AggregateStatements, ClassifiedReferencesByPurpose) {
  const auto m = orders(D::Sqlite);
  const std::string fp = identifier_fingerprint("card");
  auto refused = [&](const Result<express::SelectStatement, ZantoriaError>& r, const char* purpose) {
    ASSERT_FALSE(r) << r->sql;
    EXPECT_EQ(r.error().kind(), ZantoriaError::Kind::ClassifiedColumnRefused);
    EXPECT_EQ(r.error().to_string().rfind(std::string("classified column refused: model Order has a column referenced in ") +
                                              purpose + " whose classification is above the caller's clearance (column " +
                                              fp + ")",
                                          0),
              0u)
        << r.error().to_string();
  };
  refused(express::build_count_by_sql(m, "card", std::nullopt, at(DC::Public)), "GROUP BY");
  refused(express::build_sum_by_sql(m, "card", "status", std::nullopt, at(DC::Public)), "SUM/AVG operand");
  refused(express::build_aggregate_sql(m, {{AggregateOp::Max, "card", {}}}, {}, std::nullopt, at(DC::Public)),
          "MIN/MAX operand");
  refused(express::build_aggregate_sql(m, {{AggregateOp::Count, "card", {}}}, {}, std::nullopt, at(DC::Public)),
          "COUNT(column) operand");
  refused(express::build_count_by_sql(m, "status", std::vector{FilterCondition::like("card", Value("4%"))},
                                      at(DC::Public)),
          "WHERE range/ordering filter");
  // Equality filters are never refused; the caller's clearance admits the rest.
  EXPECT_TRUE(express::build_count_by_sql(m, "status", std::vector{FilterCondition::eq("card", Value("x"))},
                                          at(DC::Public)));
  EXPECT_TRUE(express::build_count_by_sql(m, "card", std::nullopt, at(DC::PII)));
}

}  // namespace
}  // namespace quorvel::zantoria
