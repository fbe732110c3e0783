// The statements the generated nodes send, built without a database: the
// filter grammar, the by-key SELECT, UPDATE and DELETE, the paged SELECT,
// and the rendering of record keys in messages.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/nodes/crud/record_id.hpp"
#include "zantoria/nodes/crud/select_assembly.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;

ModelDefinition widgets(DatabaseDialect dialect = DatabaseDialect::Sqlite,
                        std::optional<PgTypeMode> mode = std::nullopt) {
  auto m = ModelDefinition::create("Widget", "widgets").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("status", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("seen", FieldType::timestamp(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("secret", FieldType::text(), FieldOptions().nullable().classification(DC::PII)).value();
  m = std::move(m).soft_delete();
  m.dialect = dialect;
  m.pg_type_mode_setting = mode;
  return m;
}

ModelDefinition docs() {
  auto m = ModelDefinition::create("Doc", "docs").value();
  m = std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  m = std::move(m).field("tenant_id", FieldType::text()).value();
  m = std::move(m).field("title", FieldType::text()).value();
  m = std::move(m).row_classified();
  m = std::move(m).field("classification_level", FieldType::integer()).value();
  m = std::move(m).multi_tenant().auto_timestamps();
  m.dialect = DatabaseDialect::Postgres;
  m.pg_type_mode_setting = PgTypeMode::Native;
  return m;
}

Value obj(std::initializer_list<std::pair<std::string_view, Value>> members) { return Value(ValueMap(members)); }

std::string error_text(const ZantoriaError& e) { return e.to_string(); }

TEST(CrudFilter, ConditionsRenderInKeyOrderWithTheirValues) {
  const auto m = widgets();
  const Value filter = obj({{"status", Value("open")},
                            {"name", obj({{"$like", Value("a%")}, {"$ne", Value("x")}})},
                            {"id", obj({{"$in", Value(core::Array{Value(1), Value(2)})}})},
                            {"seen", obj({{"$null", Value(false)}})}});
  auto conditions = express::build_where_clause(filter, m, {});
  ASSERT_TRUE(conditions) << conditions.error().to_string();
  auto where = express::append_filter_conditions(*conditions, "deleted_at", DatabaseDialect::Sqlite, m);
  ASSERT_TRUE(where && *where);
  EXPECT_EQ((*where)->sql,
            "\"id\" IN (?, ?) AND \"name\" LIKE ? AND \"name\" != ? AND \"seen\" IS NOT NULL AND \"status\" = ? AND "
            "\"deleted_at\" IS NULL");
  ASSERT_EQ((*where)->values.size(), 5u);
  EXPECT_EQ((*where)->values[2], Value("a%"));
  EXPECT_EQ((*where)->values[4], Value("open"));

  // LIKE on a plain PostgreSQL column compares it as it is; MySQL quotes with
  // backticks.
  auto like = express::build_where_clause(obj({{"name", obj({{"$like", Value("a%")}})}}), m, {});
  auto pg = express::append_filter_conditions(*like, std::nullopt, DatabaseDialect::Postgres, m);
  EXPECT_EQ((*pg)->sql, "\"name\" LIKE ?");
  auto my = express::append_filter_conditions(*like, std::nullopt, DatabaseDialect::MySql, m);
  EXPECT_EQ((*my)->sql, "`name` LIKE ?");
}

TEST(CrudFilter, RefusalsNameNoColumn) {
  const auto m = widgets();
  struct Case {
    Value filter;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Value(5), "invalid filter operator: filter must be an object"},
      {obj({{"Name", Value(1)}}), "invalid filter operator: unknown column (" + identifier_fingerprint("Name") + ")"},
      {obj({{"id", obj({{"$in", Value(3)}})}}), "invalid filter operator: $in requires an array value"},
      {obj({{"id", obj({{"$null", Value("yes")}})}}), "invalid filter operator: $null requires a boolean value"},
      {obj({{"id", obj({{"$regex", Value("x")}})}}), "invalid filter operator: unknown operator: $regex"},
  };
  for (const auto& c : cases) {
    auto r = express::build_where_clause(c.filter, m, {});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), ZantoriaError::Kind::InvalidFilter);
    EXPECT_EQ(error_text(r.error()), c.text);
    EXPECT_EQ(error_text(r.error()).find("Name\""), std::string::npos);
  }
  // Null and an empty object give no condition at all.
  EXPECT_TRUE(express::build_where_clause(Value(), m, {})->empty());
  auto none = express::append_filter_conditions({}, std::nullopt, DatabaseDialect::Sqlite, m);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(CrudFilter, AnEmptyInMatchesNothingInsteadOfBreakingTheStatement) {
  const auto m = widgets();
  auto c = express::build_where_clause(obj({{"id", obj({{"$in", Value(core::Array{})}})}}), m, {});
  auto where = express::append_filter_conditions(*c, std::nullopt, DatabaseDialect::Postgres, m);
  EXPECT_EQ((*where)->sql, "1 = 0");
  EXPECT_TRUE((*where)->values.empty());
}

TEST(CrudFilter, ClassifiedColumnGuardFollowsTheCapturedClearance) {
  const auto m = widgets();
  classification::ReadContext pub;
  auto refused = express::check_column_reference(m, "secret", express::ReferencePurpose::OrderBy, pub);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ZantoriaError::Kind::ClassifiedColumnRefused);
  EXPECT_EQ(error_text(refused.error()).find("secret"), std::string::npos);
  EXPECT_TRUE(express::check_column_reference(m, "secret", express::ReferencePurpose::OrderBy, {DC::PII}));
  EXPECT_TRUE(express::check_column_reference(m, "name", express::ReferencePurpose::OrderBy, pub));
}

TEST(CrudSelectByKey, ColumnsSoftDeleteAndNativeCasts) {
  struct Case {
    ModelDefinition model;
    bool include_deleted;
    std::string sql;
  };
  const std::vector<Case> cases = {
      {widgets(), false,
       "SELECT \"id\", \"name\", \"status\", \"seen\", \"secret\", \"deleted_at\" FROM \"widgets\" WHERE \"id\" = ? AND "
       "\"deleted_at\" IS NULL"},
      {widgets(), true,
       "SELECT \"id\", \"name\", \"status\", \"seen\", \"secret\", \"deleted_at\" FROM \"widgets\" WHERE \"id\" = ?"},
      {widgets(DatabaseDialect::MySql), false,
       "SELECT `id`, `name`, `status`, `seen`, `secret`, `deleted_at` FROM `widgets` WHERE `id` = ? AND `deleted_at` "
       "IS NULL"},
      {widgets(DatabaseDialect::Postgres, PgTypeMode::Native), false,
       "SELECT \"id\", \"name\", \"status\", \"seen\"::text AS \"seen\", \"secret\", \"deleted_at\"::text AS "
       "\"deleted_at\" FROM \"widgets\" WHERE \"id\" = ? AND \"deleted_at\" IS NULL"},
      {widgets(DatabaseDialect::Postgres, PgTypeMode::AnyCompat), true,
       "SELECT \"id\", \"name\", \"status\", \"seen\", \"secret\", \"deleted_at\" FROM \"widgets\" WHERE \"id\" = ?"},
  };
  for (const auto& c : cases) {
    auto s = express::build_select_by_pk_sql(c.model, Value(7), c.include_deleted);
    ASSERT_TRUE(s) << s.error().to_string();
    EXPECT_EQ(s->sql, c.sql);
    ASSERT_EQ(s->params.size(), 1u);
    EXPECT_EQ(s->params[0], Value(7));
  }
  auto uuid = express::build_select_by_pk_sql(docs(), Value("k"), false);
  ASSERT_TRUE(uuid);
  EXPECT_NE(uuid->sql.find("\"id\"::text AS \"id\""), std::string::npos);
  EXPECT_NE(uuid->sql.find("WHERE \"id\" = ?::UUID"), std::string::npos);
  EXPECT_NE(express::render_placeholders(uuid->sql, DatabaseDialect::Postgres).find("= $1::UUID"), std::string::npos);
}

TEST(CrudUpdate, PatchFilterAndTimestamps) {
  auto m = widgets();
  auto u = express::build_update_sql(m, obj({{"status", Value("old")}}), obj({{"status", Value("new")}}), std::nullopt, {});
  ASSERT_TRUE(u) << u.error().to_string();
  EXPECT_EQ(u->sql, "UPDATE \"widgets\" SET \"status\" = ? WHERE \"status\" = ?");
  EXPECT_EQ(u->params, (std::vector<Value>{Value("new"), Value("old")}));
  EXPECT_EQ(u->hints.size(), 2u);

  // No soft-delete predicate, and {} or null mean every row.
  for (const Value& filter : {obj({}), Value()}) {
    auto all = express::build_update_sql(m, filter, obj({{"name", Value("n")}}), std::nullopt, {});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->sql, "UPDATE \"widgets\" SET \"name\" = ?");
  }

  auto d = docs();
  auto stamped = express::build_update_sql(d, obj({{"id", Value("k")}}), obj({{"title", Value("t")}}), "tenant_id", {});
  ASSERT_TRUE(stamped) << stamped.error().to_string();
  EXPECT_EQ(stamped->sql,
            "UPDATE \"docs\" SET \"title\" = ?, \"updated_at\" = ?::TIMESTAMPTZ WHERE \"id\" = ?::UUID");
  EXPECT_EQ(stamped->hints[1], CastHint::Timestamp);
}

TEST(CrudUpdate, RefusalsAndStrippedKeys) {
  auto sink = common::log::CaptureSink::install();
  auto d = docs();
  struct Case {
    Value patch;
    std::optional<std::string_view> guard;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Value(3), std::nullopt, "query build error: update fields must be an object"},
      {obj({}), std::nullopt, "query build error: no fields provided to update"},
      {obj({{"nope", Value(1)}}), std::nullopt,
       "query build error: unknown column in update fields (" + identifier_fingerprint("nope") + ")"},
      {obj({{"created_at", Value("x")}}), std::nullopt,
       "query build error: column 'created_at' is not writable (primary key, auto-managed, or soft-delete)"},
      {obj({{"tenant_id", Value("B")}}), std::nullopt,
       "query build error: no updatable fields provided: the patch named only tenant-identity or row-classification "
       "columns, neither of which an update may re-assign"},
      {obj({{"title", Value("t")}}), std::string_view("org id"),
       "query build error: tenant guard column for model Doc is not a valid SQL identifier of at most 63 bytes (got "
       "6 bytes, must match [a-zA-Z_][a-zA-Z0-9_]*). It is interpolated as an identifier, so it is rejected rather "
       "than escaped."},
  };
  for (const auto& c : cases) {
    auto r = express::build_update_sql(d, Value(), c.patch, c.guard, {});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(error_text(r.error()), c.text);
  }
  EXPECT_EQ(sink->find(express::kStrippedTenantKey).size(), 1u);

  sink->clear();
  auto kept = express::build_update_sql(
      d, Value(), obj({{"classification_level", Value(9)}, {"tenant_id", Value("B")}, {"title", Value("t")}}),
      std::nullopt, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->sql.find("tenant_id"), std::string::npos);
  EXPECT_EQ(kept->sql.find("classification_level"), std::string::npos);
  EXPECT_EQ(sink->find(express::kStrippedClassificationKey).size(), 1u);
  const auto stripped = sink->find(express::kStrippedTenantKey);
  ASSERT_EQ(stripped.size(), 1u);
  EXPECT_EQ(stripped[0].target, express::kQueryTarget);
}

TEST(CrudDelete, ByKeyAndByFilter) {
  auto plain = ModelDefinition::create("Item", "items").value();
  plain = std::move(plain).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  plain = std::move(plain).field("status", FieldType::text()).value();
  auto hard = express::build_delete_sql(plain, Value(3));
  ASSERT_TRUE(hard);
  EXPECT_EQ(hard->statement.sql, "DELETE FROM \"items\" WHERE \"id\" = ?");
  EXPECT_FALSE(hard->soft_deleted);

  auto soft_model = std::move(plain).soft_delete().auto_timestamps();
  auto soft = express::build_delete_sql(soft_model, Value(3));
  ASSERT_TRUE(soft);
  EXPECT_EQ(soft->statement.sql,
            "UPDATE \"items\" SET \"deleted_at\" = ?, \"updated_at\" = ? WHERE \"id\" = ? AND \"deleted_at\" IS NULL");
  ASSERT_EQ(soft->statement.params.size(), 3u);
  EXPECT_EQ(soft->statement.params[2], Value(3));
  EXPECT_TRUE(soft->soft_deleted);

  auto by_filter = express::build_delete_by_filter_sql(soft_model, obj({{"status", Value("x")}}), {});
  ASSERT_TRUE(by_filter);
  EXPECT_EQ(by_filter->statement.sql,
            "UPDATE \"items\" SET \"deleted_at\" = ?, \"updated_at\" = ? WHERE \"status\" = ? AND \"deleted_at\" IS "
            "NULL");
  EXPECT_EQ(by_filter->statement.params[2], Value("x"));

  for (const Value& empty : {obj({}), Value()}) {
    auto refused = express::build_delete_by_filter_sql(soft_model, empty, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_text(refused.error()),
              "query build error: filter-based delete requires at least one condition");
  }

  // The soft-delete time keeps its TIMESTAMPTZ cast on PostgreSQL in every mode.
  soft_model.dialect = DatabaseDialect::Postgres;
  soft_model.pg_type_mode_setting = PgTypeMode::AnyCompat;
  auto pg = express::build_delete_sql(soft_model, Value(3));
  EXPECT_EQ(express::render_placeholders(pg->statement.sql, DatabaseDialect::Postgres),
            "UPDATE \"items\" SET \"deleted_at\" = $1::TIMESTAMPTZ, \"updated_at\" = $2::TIMESTAMPTZ WHERE \"id\" = $3 "
            "AND \"deleted_at\" IS NULL");
}

TEST(CrudSelectAssembly, PagingOrderingAndRefusals) {
  const auto m = widgets();
  classification::ReadContext caller;
  const Value filter = obj({{"status", Value("open")}});
  auto s = express::build_select_sql({m, &filter, "name", "Desc", 10, 20, false}, caller);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->sql,
            "SELECT \"id\", \"name\", \"status\", \"seen\", \"secret\", \"deleted_at\" FROM \"widgets\" WHERE "
            "\"status\" = ? AND \"deleted_at\" IS NULL ORDER BY \"name\" DESC LIMIT ? OFFSET ?");
  EXPECT_EQ(s->params, (std::vector<Value>{Value("open"), Value(10), Value(20)}));

  struct Dir {
    std::optional<std::string_view> text;
    std::string_view want;
  };
  for (const Dir& d : std::vector<Dir>{{"DESC", " DESC "}, {"desc", " DESC "}, {"descending", " ASC "},
                                       {"asc", " ASC "}, {"", " ASC "}, {std::nullopt, " ASC "}}) {
    auto r = express::build_select_sql({m, nullptr, "id", d.text, 1, 0, true}, caller);
    ASSERT_TRUE(r);
    EXPECT_NE(r->sql.find(std::string("\"id\"") + std::string(d.want)), std::string::npos) << r->sql;
    EXPECT_EQ(r->sql.find("WHERE"), std::string::npos);
  }

  struct Bad {
    std::int64_t limit, offset;
    std::optional<std::string_view> order;
    std::string text;
  };
  const std::vector<Bad> bad = {
      {-1, -5, std::nullopt, "query build error: LIMIT must be non-negative, got -1"},
      {10, -5, std::nullopt, "query build error: OFFSET must be non-negative, got -5"},
      {10, 0, "Name", "query build error: unknown column in ORDER BY (" + identifier_fingerprint("Name") + ")"},
  };
  for (const auto& b : bad) {
    auto r = express::build_select_sql({m, nullptr, b.order, std::nullopt, b.limit, b.offset, false}, caller);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_text(r.error()), b.text);
  }
  EXPECT_EQ(identifier_fingerprint("Name"), "len=4+h=96aea565");
  auto classified = express::build_select_sql({m, nullptr, "secret", std::nullopt, 1, 0, false}, caller);
  ASSERT_FALSE(classified);
  EXPECT_EQ(classified.error().kind(), ZantoriaError::Kind::ClassifiedColumnRefused);

  auto native = widgets(DatabaseDialect::Postgres, PgTypeMode::Native);
  auto ordered = express::build_select_sql({native, nullptr, "seen", std::nullopt, 0, 0, true}, caller);
  ASSERT_TRUE(ordered);
  EXPECT_NE(ordered->sql.find("\"seen\"::text AS \"seen\""), std::string::npos);
  EXPECT_NE(ordered->sql.find("ORDER BY \"widgets\".\"seen\" ASC LIMIT ? OFFSET ?"), std::string::npos);
}

TEST(CrudRecordId, RenderingByKindAndClassification) {
  auto classified_key = ModelDefinition::create("K", "k").value();
  classified_key =
      std::move(classified_key).field("id", FieldType::text(), FieldOptions().primary_key().classification(DC::PII)).value();
  auto public_key = ModelDefinition::create("P", "p").value();
  public_key = std::move(public_key).field("code", FieldType::text(), FieldOptions().primary_key()).value();
  auto implicit_id = ModelDefinition::create("I", "i").value();
  implicit_id = std::move(implicit_id).field("id", FieldType::text()).value();
  auto no_id = ModelDefinition::create("N", "n").value();
  no_id = std::move(no_id).field("v", FieldType::text()).value();

  const Value abc("abc");
  struct Case {
    const ModelDefinition* model;
    const Value* key;
    std::string want;
  };
  const Value k42(42), kneg(-7), knull, kfloat(1.5);
  const std::vector<Case> cases = {
      {&classified_key, &k42, "42"},
      {&classified_key, &kneg, "-7"},
      {&classified_key, &abc, "sha256:ba7816bf"},
      {&classified_key, nullptr, "<missing>"},
      {&classified_key, &knull, "<null>"},
      {&classified_key, &kfloat, "Float(1.5)"},
      {&public_key, &abc, "abc"},
      {&implicit_id, &abc, "sha256:ba7816bf"},
      {&no_id, &abc, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_payload::format_record_id_for_event(c.model->fields, c.key), c.want) << c.want;
  }
}

}  // namespace
}  // namespace quorvel::zantoria
