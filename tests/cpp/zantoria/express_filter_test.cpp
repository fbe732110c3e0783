// The express filter language and tenant scoping, without a database:
// condition lists and filter objects rendered as WHERE text, the classified
// column reference check, the tenant splice, the tenant scope proof over
// statements, URLs and cache keys, the update scope and SET-list strip, key
// coercion and the read cache key.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "zantoria/express/express_log.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/read.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;
using express::FilterCondition;
using express::ReferencePurpose;
using express::ScopeProofKind;
using express::TenantScope;

// Builds an object Value for filters and expected results; nested calls give operator objects, so
// obj({{"age", obj({{"$gte", Value(18)}})}}) stands for a lower bound on age. The order in which
// members are written is no promise about the order of the rendered SQL.
Value obj(std::initializer_list<std::pair<std::string_view, Value>> members) { return Value(ValueMap(members)); }
Value arr(std::initializer_list<Value> items) { return Value(core::Array(items)); }

// People: id key, age and tags Public, deleted nullable; optionally one
// field at level 3 (PII) and a multi-tenant org column.
ModelDefinition people(bool classified = false, bool multi_tenant = false) {
  // The builder steps run on an rvalue and hand the model back, so each one moves m out and must
  // assign the result to m again; a dropped assignment would lose the field. value() unwraps the
  // step's result, since a definition can be refused.
  auto m = ModelDefinition::create("Person", "people").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("age", FieldType::integer(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("tags", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("deleted", FieldType::timestamp(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("note", FieldType::text(), FieldOptions().nullable()).value();  // no classification
  if (classified) {
    m = std::move(m).field("salary", FieldType::integer(), FieldOptions().classification(DC::PII)).value();
    // Same level as salary but with the opt-in, so the clearance test can tell the effect of the
    // opt-in from the effect of the level.
    m = std::move(m).field("score", FieldType::integer(), FieldOptions().classification(DC::PII).allow_query_reference()).value();
  }
  if (multi_tenant) {
    // The tenant column is classified on purpose: when a filter such as $ne on org passes under a
    // low clearance, that shows the exemption for the tenant column and not a lack of
    // classification.
    m = std::move(m).field("org", FieldType::text(), FieldOptions().classification(DC::HighlyConfidential)).value();
    m = std::move(m).multi_tenant_on("org").value();
  }
  return m;
}

// notes on native PostgreSQL, multi-tenant on org, with a Uuid owner.
ModelDefinition notes() {
  auto m = ModelDefinition::create("Note", "notes").value();
  m = std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  m = std::move(m).field("org", FieldType::text()).value();
  m = std::move(m).field("owner", FieldType::uuid(), FieldOptions().nullable()).value();
  m = std::move(m).field("status", FieldType::text()).value();
  m = std::move(m).multi_tenant_on("org").value();
  // Casts such as ?::UUID need both settings, the Postgres dialect and the native type mode; with
  // the dialect set to Sqlite the same kind of column gets a bare placeholder.
  m.dialect = DatabaseDialect::Postgres;
  m.pg_type_mode_setting = PgTypeMode::Native;
  return m;
}

// Renders a condition list: it is validated against the model first, and only the validated list
// is turned into SQL. The dialect is a parameter here and defaults to Sqlite, while the overload
// for filter objects takes it from the model. The nullopt means no soft-delete column, so no extra
// IS NULL term appears.
std::string where_of(const std::vector<FilterCondition>& list, const ModelDefinition& m,
                     DatabaseDialect dialect = DatabaseDialect::Sqlite) {
  auto checked = express::validate_filter_conditions(list, m, {});
  EXPECT_TRUE(checked) << checked.error().to_string();
  // The result has two layers: the outer one says whether rendering succeeded, the inner optional
  // whether there is any WHERE text at all. Both must be tested before the SQL is read.
  auto where = express::append_filter_conditions(*checked, std::nullopt, dialect, m);
  EXPECT_TRUE(where && *where);
  return (where && *where) ? (*where)->sql : std::string();
}

// Renders a filter object by parsing it into conditions and passing these to the same renderer as
// the list overload, so the two paths can be compared text for text. It reports failures with
// EXPECT because the ASSERT macros need a function that returns void.
std::string where_of(const Value& filter, const ModelDefinition& m, std::vector<Value>* values = nullptr) {
  auto parsed = express::build_where_clause(filter, m, {});
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  if (!parsed) return {};
  auto where = express::append_filter_conditions(*parsed, std::nullopt, m.dialect, m);
  EXPECT_TRUE(where && *where);
  if (!(where && *where)) return {};
  // Assigned, not appended, so one vector can be reused across calls and holds the binds of the
  // latest successful one. On an early return it keeps its previous content.
  if (values) *values = (*where)->values;
  return (*where)->sql;
}

// An object holds one entry per key, so two conditions with the same operator on one column, such
// as != 5 and != 6, cannot share one operator object. Turning a list into an object must still
// keep both, because losing one would widen the query without an error.
TEST(ExpressFilter, ConditionsNeverReplaceEachOther) {
  const auto m = people();
  struct Case {
    std::vector<FilterCondition> list;
    std::string object_json_keys;  // the object's rendering
    std::string list_sql;          // the list path, in list order
    std::size_t values;
  };
  const std::vector<Case> cases = {
      {{FilterCondition::gte("age", Value(18)), FilterCondition::lte("age", Value(65))},
       "\"age\" >= ? AND \"age\" <= ?", "\"age\" >= ? AND \"age\" <= ?", 2},
      {{FilterCondition::eq("age", Value(5)), FilterCondition::ne("age", Value(6))}, "\"age\" = ? AND \"age\" != ?",
       "\"age\" = ? AND \"age\" != ?", 2},
      {{FilterCondition::ne("age", Value(5)), FilterCondition::ne("age", Value(6))}, "\"age\" != ? AND \"age\" != ?",
       "\"age\" != ? AND \"age\" != ?", 2},
      {{FilterCondition::eq("age", Value(5)), FilterCondition::eq("age", Value(6))}, "\"age\" = ? AND \"age\" = ?",
       "\"age\" = ? AND \"age\" = ?", 2},
  };
  // Each list is rendered twice, directly and after conversion to an object. The number of bound
  // values is checked as well, since it must match the number of placeholders in the text.
  for (const auto& c : cases) {
    EXPECT_EQ(where_of(c.list, m), c.list_sql);
    auto object = express::filter_conditions_to_object(c.list);
    ASSERT_TRUE(object) << object.error().to_string();
    std::vector<Value> values;
    EXPECT_EQ(where_of(*object, m, &values), c.object_json_keys);
    EXPECT_EQ(values.size(), c.values);
  }
  // Both values survive the object form, each bound once.
  auto twice = express::filter_conditions_to_object({FilterCondition::ne("age", Value(5)), FilterCondition::ne("age", Value(6))});
  std::vector<Value> values;
  where_of(*twice, m, &values);
  // The count alone would also be met if 5 were bound twice, so the two values are compared with
  // each other too.
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NE(values[0], values[1]);

  // The merge the operator object can hold stays one object.
  auto merged = express::filter_conditions_to_object({FilterCondition::gte("age", Value(18)), FilterCondition::lte("age", Value(65))});
  EXPECT_EQ(*merged, obj({{"age", obj({{"$gte", Value(18)}, {"$lte", Value(65)}})}}));
  // An empty list is not an error: it becomes an empty object, a filter with no conditions.
  EXPECT_EQ(*express::filter_conditions_to_object({}), Value(ValueMap{}));
}

// Error texts identify a column by its fingerprint, the length of the name plus a short hash, and
// never by the name itself. Operators are still quoted in clear, as in the $between case.
TEST(ExpressFilter, RefusedFiltersNameNoColumn) {
  const auto m = people();
  const std::string tags = identifier_fingerprint("tags");
  // The fingerprint is pinned as a literal because the messages below contain it. For "tags" the
  // length part is 4; "Name" also has length 4, so only the hash part tells the two apart.
  EXPECT_EQ(tags, "len=4+h=42f13c5e");
  auto empty_in = express::filter_conditions_to_object({FilterCondition::in_list("tags", {})});
  ASSERT_FALSE(empty_in);
  EXPECT_EQ(empty_in.error().to_string(),
            "invalid filter operator: filter condition on column (len=4+h=42f13c5e) uses operator In but carries no "
            "value; a value-less condition would be silently dropped from the query");
  // The list path refuses the empty In as well, so the condition cannot vanish whichever way the
  // filter enters.
  EXPECT_FALSE(express::validate_filter_conditions({FilterCondition::in_list("tags", {})}, m, {}));

  struct Case {
    Value filter;
    std::string text;
  };
  const std::vector<Case> cases = {
      {obj({{"age", obj({{"$between", arr({Value(1), Value(2)})}})}}), "invalid filter operator: unknown operator: $between"},
      {obj({{"Name", Value("x")}}), "invalid filter operator: unknown column (len=4+h=96aea565)"},
      {obj({{"age", obj({{"$in", Value(1)}})}}), "invalid filter operator: $in requires an array value"},
      {obj({{"age", obj({{"$null", Value(1)}})}}), "invalid filter operator: $null requires a boolean value"},
      {arr({}), "invalid filter operator: filter must be an object"},
      {obj({{"$and", Value(1)}}), "invalid filter operator: $and requires an array of filter objects"},
      {obj({{"$and", arr({obj({{"Name", Value(1)}})})}}), "invalid filter operator: unknown column (len=4+h=96aea565)"},
  };
  // "Name" fails although the model has "name", so column lookup is case-sensitive. The $and case
  // shows that a bad column inside a nested filter gives the same error as one at the top level.
  for (const auto& c : cases) {
    auto r = express::build_where_clause(c.filter, m, {});
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  auto unknown = express::validate_filter_conditions({FilterCondition::eq("Name", Value(1))}, m, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "invalid filter operator: unknown column (len=4+h=96aea565)");
}

TEST(ExpressFilter, NullsArraysLikeAndEmptyForms) {
  const auto m = people();
  std::vector<Value> values;
  // A bare null is an ordinary equality with a bound null, not a null test. In SQL a comparison
  // with NULL is not true for any row, so a caller who wants the rows without a value has to use
  // $null.
  EXPECT_EQ(where_of(obj({{"deleted", Value()}}), m, &values), "\"deleted\" = ?");
  ASSERT_EQ(values.size(), 1u);
  EXPECT_TRUE(values[0].is_null());
  EXPECT_EQ(where_of(obj({{"deleted", obj({{"$null", Value(true)}})}}), m, &values), "\"deleted\" IS NULL");
  // IS NULL has no placeholder, so nothing may be bound for it; an extra value would not match the
  // statement's parameter count.
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(where_of(obj({{"deleted", obj({{"$null", Value(false)}})}}), m), "\"deleted\" IS NOT NULL");
  // A plain array is one value; only $in spreads it.
  EXPECT_EQ(where_of(obj({{"tags", arr({Value("a"), Value("b")})}}), m, &values), "\"tags\" = ?");
  EXPECT_EQ(values.size(), 1u);
  EXPECT_EQ(where_of(obj({{"tags", obj({{"$in", arr({Value("a"), Value("b")})}})}}), m, &values), "\"tags\" IN (?, ?)");
  EXPECT_EQ(values.size(), 2u);
  // A like pattern is bound as given.
  where_of(obj({{"name", obj({{"$like", Value("a_%")}})}}), m, &values);
  // The underscore and the percent sign arrive unescaped, so both keep their wildcard meaning in
  // the pattern. A caller who wants them matched literally has to escape them first.
  EXPECT_EQ(values[0], Value("a_%"));
  // IsNull ignores values it carries; an Eq on an object value keeps it a value.
  EXPECT_EQ(where_of({FilterCondition{"deleted", express::FilterOperator::IsNull, {Value(1)}}}, m), "\"deleted\" IS NULL");
  // Written plainly as a member, the value {"$ne": 1} would be read back as an operator and give
  // !=. The conversion has to mark it as an operand of equality, which the "= ?" below confirms.
  auto object_value = express::filter_conditions_to_object({FilterCondition::eq("tags", obj({{"$ne", Value(1)}}))});
  EXPECT_EQ(where_of(*object_value, m, &values), "\"tags\" = ?");
  // Nothing to render: no WHERE at all; an empty operator object adds nothing.
  auto none = express::build_where_clause(obj({{"age", Value(ValueMap{})}}), m, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The single dereference opens the outer result, so this checks that rendering succeeded but
  // produced no clause. A caller must then leave out the WHERE keyword entirely.
  EXPECT_FALSE(*express::append_filter_conditions(*none, std::nullopt, DatabaseDialect::Sqlite, m));
  // The soft-delete column adds its own condition even when the filter has none. The backticks
  // show that quoting follows the dialect argument.
  auto soft = express::append_filter_conditions(*none, "deleted", DatabaseDialect::MySql, m);
  EXPECT_EQ((*soft)->sql, "`deleted` IS NULL");
}

// Follows one statement through the order the code relies on: render with plain ? marks, splice in
// the tenant condition, and only then number the placeholders. Numbering before the splice would
// leave the new leading condition out of sequence.
TEST(ExpressFilter, NativePostgresPlaceholdersAndTenantSplice) {
  const auto m = notes();
  auto parsed = express::build_where_clause(
      obj({{"status", Value("open")}, {"owner", obj({{"$in", arr({Value("a"), Value("b")})}})}}), m, {});
  ASSERT_TRUE(parsed);
  auto where = express::append_filter_conditions(*parsed, std::nullopt, m.dialect, m);
  ASSERT_TRUE(where && *where);
  // owner comes before status although the filter was written the other way round, so binds have
  // to follow the rendered order and not the order in the source.
  EXPECT_EQ((*where)->sql, "\"owner\" IN (?::UUID, ?::UUID) AND \"status\" = ?");
  auto spliced = express::inject_tenant_predicate("SELECT \"id\" FROM \"notes\" WHERE " + (*where)->sql, m);
  ASSERT_TRUE(spliced);
  // The tenant condition goes in front of the existing ones and so takes $1, which moves the two
  // owner values to $2 and $3 and status to $4. The tenant id must therefore be bound ahead of the
  // filter's own values.
  EXPECT_EQ(express::render_placeholders(*spliced, m.dialect),
            "SELECT \"id\" FROM \"notes\" WHERE \"org\" = $1 AND \"owner\" IN ($2::UUID, $3::UUID) AND \"status\" = $4");
  // LIKE on a typed column compares its text, the pattern uncast.
  auto like = express::append_filter_conditions({FilterCondition::like("id", Value("ab%"))}, std::nullopt, m.dialect, m);
  EXPECT_EQ((*like)->sql, "\"id\"::text LIKE ?");

  const auto t = people(false, true);
  struct Splice {
    std::string in, out;
  };
  // The tenant condition has to land before GROUP BY, ORDER BY and LIMIT. With an existing WHERE
  // it goes directly after the keyword and is joined by AND; without one, a new WHERE is added. In
  // the first case the tenant id is bound before the limit and the offset.
  const std::vector<Splice> splices = {
      {"SELECT \"id\" FROM \"people\" LIMIT ? OFFSET ?", "SELECT \"id\" FROM \"people\" WHERE \"org\" = ? LIMIT ? OFFSET ?"},
      {"SELECT COUNT(*) as count FROM \"people\"", "SELECT COUNT(*) as count FROM \"people\" WHERE \"org\" = ?"},
      {"SELECT \"age\" FROM \"people\" GROUP BY \"age\" ORDER BY \"age\" ASC",
       "SELECT \"age\" FROM \"people\" WHERE \"org\" = ? GROUP BY \"age\" ORDER BY \"age\" ASC"},
      {"SELECT \"id\" FROM \"people\" WHERE \"age\" = ? ORDER BY \"id\" ASC",
       "SELECT \"id\" FROM \"people\" WHERE \"org\" = ? AND \"age\" = ? ORDER BY \"id\" ASC"},
  };
  for (const auto& s : splices) EXPECT_EQ(*express::inject_tenant_predicate(s.in, t), s.out);
  auto bad = t;
  // Setting the member directly goes past the builder, so this reaches the check made at splice
  // time. The column name becomes part of the SQL text and cannot be bound, which is why a name
  // with a space is refused.
  bad.tenant_column = "org id";
  auto refused = express::inject_tenant_predicate("SELECT 1", bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ZantoriaError::Kind::InvalidIdentifier);
}

TEST(ExpressFilter, ClassifiedReferencesFollowTheCallersClearance) {
  const auto m = people(true, true);
  const classification::ReadContext internal{DC::Internal};  // clearance 1, salary is 3
  struct Case {
    Value filter;
    bool ok;
  };
  // Equality and $in on a classified column stay allowed under a low clearance, while range, null
  // and LIKE tests are refused. The last four rows are the exemptions: the opt-in, no
  // classification, the tenant column and the primary key.
  const std::vector<Case> cases = {
      {obj({{"salary", Value(10)}}), true},
      {obj({{"salary", obj({{"$eq", Value(10)}})}}), true},
      {obj({{"salary", obj({{"$in", arr({Value(1)})}})}}), true},
      {obj({{"salary", obj({{"$gt", Value(10)}})}}), false},
      {obj({{"salary", obj({{"$null", Value(true)}})}}), false},
      {obj({{"salary", obj({{"$like", Value("1%")}})}}), false},
      {obj({{"score", obj({{"$gt", Value(1)}})}}), true},   // allow_query_reference
      {obj({{"note", obj({{"$gt", Value("a")}})}}), true},  // no classification
      {obj({{"org", obj({{"$ne", Value("x")}})}}), true},   // the tenant column
      {obj({{"id", obj({{"$gt", Value(1)}})}}), true},      // the key
  };
  // A refusal has to name the purpose and carry the fingerprint of the column, while the plain
  // name must not appear anywhere in the text.
  for (const auto& c : cases) {
    auto r = express::build_where_clause(c.filter, m, internal);
    EXPECT_EQ(r.ok(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().kind(), ZantoriaError::Kind::ClassifiedColumnRefused);
      EXPECT_NE(r.error().to_string().find("referenced in WHERE range/ordering filter"), std::string::npos);
      EXPECT_NE(r.error().to_string().find(identifier_fingerprint("salary")), std::string::npos);
      EXPECT_EQ(r.error().to_string().find("salary"), std::string::npos);
    }
  }
  // The same through the list path.
  EXPECT_FALSE(express::validate_filter_conditions({FilterCondition::gt("salary", Value(1))}, m, internal));
  // The same condition passes once the caller's clearance equals the level of the column, so equal
  // is enough.
  EXPECT_TRUE(express::validate_filter_conditions({FilterCondition::gt("salary", Value(1))}, m, {DC::PII}));
  auto order = express::check_column_reference(m, "salary", ReferencePurpose::OrderBy, internal);
  ASSERT_FALSE(order);
  EXPECT_NE(order.error().to_string().find("referenced in ORDER BY"), std::string::npos);
  // Ordering by a classified key is refused; filtering on it never is.
  auto keyed = ModelDefinition::create("K", "k").value();
  keyed = std::move(keyed).field("id", FieldType::text(), FieldOptions().primary_key().classification(DC::PII)).value();
  // The {} is a read context without a stated clearance, and the filter on the key passes even so.
  EXPECT_TRUE(express::check_column_reference(keyed, "id", ReferencePurpose::RangeFilter, {}));
  EXPECT_FALSE(express::check_column_reference(keyed, "id", ReferencePurpose::OrderBy, {}));
  auto group = express::check_column_reference(m, "salary", ReferencePurpose::GroupBy, internal);
  EXPECT_NE(group.error().to_string().find("referenced in GROUP BY"), std::string::npos);
  // A model with nothing above Public refuses nothing, unclassified fields included.
  EXPECT_TRUE(express::check_column_reference(people(), "note", ReferencePurpose::OrderBy, {}));
}

TEST(ExpressTenantScope, ProofOverStatementsUrlsAndCacheKeys) {
  // The pair is the tenant column and the tenant id the caller is bound to; the proof looks for
  // both in what was actually executed.
  const TenantScope pair{"tenant_id", "acme"};
  struct Case {
    std::string text;
    ScopeProofKind kind;
    bool ok;
  };
  // For SQL, the column must be constrained by a positive comparison; != does not count, nor does
  // text inside a string literal or a comment. A cache key needs the exact prefix, a version of
  // digits only, a non-empty namespace, the tenant as the next part and something after it. A URL
  // must parse, its parameter name matches in any case, and a second, conflicting value spoils the
  // proof. Unprovable fails even with text that would pass as SQL.
  const std::vector<Case> cases = {
      {"SELECT * FROM t WHERE \"tenant_id\" = $1", ScopeProofKind::Sql, true},
      {"SELECT * FROM t WHERE \"id\" = $1 AND \"tenant_id\" IN ($2)", ScopeProofKind::Sql, true},
      {"SELECT * FROM t WHERE \"tenant_id\" != $1", ScopeProofKind::Sql, false},
      {"SELECT * FROM t WHERE x = 'AND tenant_id = 1'", ScopeProofKind::Sql, false},
      {"SELECT * FROM t WHERE x = 1 -- AND tenant_id = 1", ScopeProofKind::Sql, false},
      {"SELECT * FROM t WHERE x = 1 /* AND tenant_id = 1 */", ScopeProofKind::Sql, false},
      {"zantoria:v3:NS:acme:M:read:7", ScopeProofKind::CacheKey, true},
      {"zantoria:v3:NS:M:read:7", ScopeProofKind::CacheKey, false},
      {"zantoria:v:NS:acme:M:read:7", ScopeProofKind::CacheKey, false},
      {"zantoria:v3x:NS:acme:M:read:7", ScopeProofKind::CacheKey, false},
      {"zantoria:v3::acme:M:read:7", ScopeProofKind::CacheKey, false},
      {"zantoria:v3:NS:acme:", ScopeProofKind::CacheKey, false},
      {"cache:v3:NS:acme:M:read:7", ScopeProofKind::CacheKey, false},
      {"https://api.example/rows?TENANT_ID=acme", ScopeProofKind::Url, true},
      {"https://api.example/rows?tenant_id=ac+me", ScopeProofKind::Url, false},
      {"https://api.example/rows?tenant_id=acme&tenant_id=other", ScopeProofKind::Url, false},
      {"https://api.example/rows?x=acme", ScopeProofKind::Url, false},
      {"not a url?tenant_id=acme", ScopeProofKind::Url, false},
      {"SELECT * FROM t WHERE tenant_id = $1", ScopeProofKind::Unprovable, false},
  };
  // Every failure in the table gives the same message, which names the source and the column but
  // neither the tenant id nor the text that was examined.
  for (const auto& c : cases) {
    auto r = express::prove_tenant_scope("Doc", true, &pair, c.text, c.kind);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().to_string(),
                "tenant scope unproven: source 'Doc' is multi-tenant but its executed query does not constrain column "
                "'tenant_id'; refusing to return rows");
    }
  }
  const TenantScope spaced{"tenant_id", "ac me"};
  // URL values are decoded before the comparison, so "ac+me" means "ac me". It matches this tenant
  // and, in the table above, fails for "acme".
  EXPECT_TRUE(express::prove_tenant_scope("Doc", true, &spaced, "https://x.example/?tenant_id=ac+me", ScopeProofKind::Url));
  // A tenant id holding the key separator is escaped as the cache escapes
  // it, so it cannot pass for a shorter tenant followed by more parts.
  const TenantScope colon{"tenant_id", "a:User:read:b"};
  EXPECT_TRUE(express::prove_tenant_scope("Doc", true, &colon, "zantoria:v3:NS:a%3AUser%3Aread%3Ab:User:read:c",
                                          ScopeProofKind::CacheKey));
  // With raw colons the part after the namespace is just "a", which is not the escaped form of
  // this tenant, so the key belongs to a different one.
  EXPECT_FALSE(
      express::prove_tenant_scope("Doc", true, &colon, "zantoria:v3:NS:a:User:read:b:User:read:c", ScopeProofKind::CacheKey));
  const TenantScope a{"tenant_id", "a"};
  // The reverse direction: tenant "a" must match the whole part between two separators. Being a
  // prefix of "a%3AUser%3Aread%3Ab" is not enough.
  EXPECT_FALSE(express::prove_tenant_scope("Doc", true, &a, "zantoria:v3:NS:a%3AUser%3Aread%3Ab:User:read:c",
                                           ScopeProofKind::CacheKey));
  // Level-bound pairs never pass on URLs or cache keys.
  const TenantScope bound{"tenant_id", "acme", true};
  EXPECT_FALSE(express::prove_tenant_scope("Doc", true, &bound, "zantoria:v3:NS:acme:M:read:7", ScopeProofKind::CacheKey));
  EXPECT_TRUE(express::prove_tenant_scope("Doc", true, &bound, "SELECT * FROM t WHERE tenant_id <= 3", ScopeProofKind::Sql));
  // Not multi-tenant: passes whatever the text; no pair: TenantRequired.
  EXPECT_TRUE(express::prove_tenant_scope("Doc", false, nullptr, "", ScopeProofKind::Unprovable));
  // The key itself would pass for tenant acme, but without a pair there is nothing to prove it
  // against. The error kind differs from a failed proof, so callers can tell a missing tenant from
  // an unscoped query.
  auto none = express::prove_tenant_scope("Doc", true, nullptr, "zantoria:v3:NS:acme:M:read:7", ScopeProofKind::CacheKey);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ZantoriaError::Kind::TenantRequired);
}

TEST(ExpressTenantScope, RequirementsPairsAndBulkScope) {
  const auto plain = people();
  const auto tenanted = people(false, true);
  // The id is returned with its spaces. Trimming it would turn " a " into "a", which may be
  // another tenant.
  EXPECT_EQ(*express::require_tenant_id(std::string(" a "), tenanted), " a ");
  auto missing = express::require_tenant_id(std::nullopt, tenanted);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "tenant required: model Person is multi-tenant but no tenant_id was provided");
  // Only the column is checked as an identifier, because it is written into SQL text; the value is
  // passed on exactly as given.
  EXPECT_EQ(*express::checked_column_pair("org", " x "), (TenantScope{"org", " x ", false}));
  EXPECT_EQ(express::checked_column_pair("org id", "x").error().kind(), ZantoriaError::Kind::InvalidIdentifier);

  // The outer result is a success and the inner optional is empty: a model that is not
  // multi-tenant has no bulk scope, even when a tenant id is supplied.
  EXPECT_FALSE(*express::tenant_scope_for_bulk(plain, std::string("acme")));
  EXPECT_FALSE(*express::tenant_scope_for_bulk(plain, std::nullopt));
  // A missing id and one made only of white space are both errors and never mean "no scope", since
  // a bulk statement without a scope would reach the rows of every tenant. The last entry uses the
  // ideographic space U+3000 and a tab, so the blank test has to cover more than ASCII spaces.
  for (const std::optional<std::string>& blank : {std::optional<std::string>(), std::optional<std::string>("   "),
                                                  std::optional<std::string>("\u3000\t")}) {
    auto r = express::tenant_scope_for_bulk(tenanted, blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ZantoriaError::Kind::TenantRequired);
  }
  auto kept = express::tenant_scope_for_bulk(tenanted, std::string(" acme "));
  ASSERT_TRUE(kept && *kept);
  // The blank test does not change the id: " acme " keeps its spaces in the scope.
  EXPECT_EQ(**kept, (TenantScope{"org", " acme ", false}));
}

TEST(ExpressTenantScope, UpdateScopeStripAndAgreement) {
  auto docs = ModelDefinition::create("Doc", "docs").value();
  docs = std::move(docs).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  docs = std::move(docs).field("title", FieldType::text()).value();
  // multi_tenant() without a column uses tenant_id, as the scopes below show. row_classified()
  // puts classification_level under protection as well.
  docs = std::move(docs).multi_tenant().row_classified();
  auto org_docs = docs;
  // Differs from docs in the tenant column alone, so the strip test below can show that the
  // protected name comes from the model.
  org_docs.tenant_column = "org_id";
  auto plain = ModelDefinition::create("Plain", "plain").value();
  plain = std::move(plain).field("title", FieldType::text()).value();

  // Besides the WHERE object, the function reports which column confines the statement. That name
  // is what apply_tenant_predicate later compares with the column kept out of the SET list.
  auto scoped = express::tenant_scope_for_update(docs, "id", Value(7), std::string("acme"));
  EXPECT_EQ(scoped.where, obj({{"id", Value(7)}, {"tenant_id", Value("acme")}}));
  EXPECT_EQ(scoped.predicate_column, std::optional<std::string>("tenant_id"));
  // Without a tenant id the scope holds only the key and reports no predicate column. It is no
  // error here; for a multi-tenant model the refusal comes from apply_tenant_predicate.
  auto unscoped = express::tenant_scope_for_update(docs, "id", Value(7), std::nullopt);
  EXPECT_EQ(unscoped.where, obj({{"id", Value(7)}}));
  EXPECT_FALSE(unscoped.predicate_column);
  auto ignored = express::tenant_scope_for_update(plain, plain.primary_key_name(), Value(7), std::string("acme"));
  EXPECT_EQ(ignored.where, obj({{"id", Value(7)}}));
  EXPECT_FALSE(ignored.predicate_column);
  // A key named like the tenant column ends up holding the tenant id.
  auto same = express::tenant_scope_for_update(docs, "tenant_id", Value(7), std::string("acme"));
  EXPECT_EQ(same.where, obj({{"tenant_id", Value("acme")}}));

  const std::string head = "query build error: update predicate/strip disagreement on model ";
  struct Case {
    const ModelDefinition* model;
    std::optional<std::string> predicate;
    std::optional<std::string> agreed;
    std::string error;
  };
  // The column in the WHERE clause and the column stripped from the patch must be the same, or
  // both absent. Each mismatch has its own text because the harm differs: a row moved out of its
  // scope, a patch applied to the whole table, or a row handed to another tenant.
  const std::vector<Case> cases = {
      {&docs, "tenant_id", "tenant_id", ""},
      {&plain, std::nullopt, std::nullopt, ""},
      {&docs, "org",
       std::nullopt,
       head + "Doc: the WHERE clause confines this statement to \"org\" but the SET-list strip protects \"tenant_id\" "
              "\u2014 the patch could re-assign \"org\", moving the written rows out of the scope that selected them"},
      {&docs, std::nullopt, std::nullopt,
       head + "Doc: the SET-list strip protects \"tenant_id\" but NO tenant conjunct confines the statement \u2014 the "
              "patch would apply to every row in the table, not only the caller's"},
      {&plain, "tenant_id", std::nullopt,
       head + "Plain: the WHERE clause confines this statement to \"tenant_id\" but NOTHING is stripped from the SET "
              "list \u2014 a caller-supplied patch could re-assign \"tenant_id\" and hand the row to another tenant"},
  };
  for (const auto& c : cases) {
    auto r = express::apply_tenant_predicate(*c.model, c.predicate);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.agreed);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }

  // The patch holds both possible tenant columns and the classification column, so each call below
  // shows which names a given model protects and which it treats as ordinary data.
  const ValueMap patch{{"classification_level", Value(5)}, {"org_id", Value("b")}, {"tenant_id", Value("b")},
                       {"title", Value("t")}};
  EXPECT_EQ(express::strip_protected_columns(patch, "tenant_id", docs),
            (ValueMap{{"org_id", Value("b")}, {"title", Value("t")}}));
  // No agreed column is passed, yet org_id is removed, so the model's own tenant column is
  // protected in either case. Here tenant_id is ordinary data and stays.
  EXPECT_EQ(express::strip_protected_columns(patch, std::nullopt, org_docs),
            (ValueMap{{"tenant_id", Value("b")}, {"title", Value("t")}}));
  EXPECT_EQ(express::strip_protected_columns(patch, std::nullopt, plain), patch);
  // Every occurrence is removed, not just the first, and the remaining names keep their order.
  EXPECT_EQ(express::drop_classification_column({"a", "classification_level", "b", "classification_level"}, docs),
            (std::vector<std::string>{"a", "b"}));
  // On a model without row classification the same name is an ordinary column and must be kept.
  EXPECT_EQ(express::drop_classification_column({"classification_level"}, plain),
            (std::vector<std::string>{"classification_level"}));
}

TEST(ExpressTenantScope, CastPlaceholdersAndModelNames) {
  auto m = ModelDefinition::create("Doc", "docs").value();
  m = std::move(m).field("ref", FieldType::uuid(), FieldOptions().nullable()).value();
  // Two provenance layers around JSON: the cast must come from the innermost type, so unwrapping a
  // single layer would not be enough.
  m = std::move(m).field("wrapped", FieldType::provenance(FieldType::provenance(FieldType::json()))).value();
  m.dialect = DatabaseDialect::Postgres;
  m.pg_type_mode_setting = PgTypeMode::Native;
  EXPECT_EQ(express::placeholder_with_cast(m, "ref"), "?::UUID");
  EXPECT_EQ(express::placeholder_with_cast(m, "wrapped"), "?::JSONB");
  // An unknown column gives a bare placeholder and no error, so this function cannot serve as a
  // check that a column exists.
  EXPECT_EQ(express::placeholder_with_cast(m, "missing"), "?");
  // The native type mode is still set, which shows that it has no effect outside the Postgres
  // dialect.
  m.dialect = DatabaseDialect::Sqlite;
  EXPECT_EQ(express::placeholder_with_cast(m, "ref"), "?");

  // 63 is the longest table name accepted, which is also PostgreSQL's default limit for
  // identifiers; a longer name would be cut there, and two names could then become one.
  EXPECT_TRUE(ModelDefinition::create("M", std::string(63, 't')));
  auto long_table = ModelDefinition::create("M", std::string(64, 't'));
  ASSERT_FALSE(long_table);
  EXPECT_EQ(long_table.error().kind(), ZantoriaError::Kind::InvalidIdentifier);
  // The message must not repeat the refused name.
  EXPECT_EQ(long_table.error().to_string().find("tttt"), std::string::npos);
  auto unnamed = ModelDefinition::create("", "t");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().to_string(), "model definition error: model name must not be empty");
  // The table is checked first.
  EXPECT_EQ(ModelDefinition::create("", "").error().kind(), ZantoriaError::Kind::InvalidIdentifier);
}

TEST(ExpressRead, KeyCoercionByKeyType) {
  auto user = ModelDefinition::create("User", "users").value();
  user = std::move(user).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  auto doc = ModelDefinition::create("Doc", "docs").value();
  doc = std::move(doc).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  auto tag = ModelDefinition::create("Tag", "tags").value();
  tag = std::move(tag).field("id", FieldType::provenance(FieldType::text()), FieldOptions().primary_key()).value();
  auto keyless = ModelDefinition::create("Log", "logs").value();
  keyless = std::move(keyless).field("line", FieldType::text()).value();

  struct Ok {
    const ModelDefinition* model;
    Value in, out;
  };
  // Text becomes an integer only for an integer key and an integer becomes text only for a text
  // key, also through a provenance wrapper. Null passes through, a Uuid text is not checked for
  // its form, and a model without a primary key leaves the value alone. The minimum of int64 has
  // no positive counterpart, so parsing the digits first and negating afterwards would overflow.
  const std::vector<Ok> ok = {
      {&user, Value("42"), Value(42)},
      {&user, Value("+42"), Value(42)},
      {&user, Value("-9223372036854775808"), Value(std::numeric_limits<std::int64_t>::min())},
      {&user, Value(7), Value(7)},
      {&user, Value(), Value()},
      {&tag, Value(7), Value("7")},
      {&tag, Value(-7), Value("-7")},
      {&doc, Value("0b0c"), Value("0b0c")},
      {&keyless, Value("x"), Value("x")},
  };
  for (const auto& c : ok) {
    auto r = express::coerce_primary_key(*c.model, c.in);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, c.out);
  }
  // The whole text must be one signed decimal number: spaces are not trimmed, a sign alone or
  // doubled is refused, and hex is not read. 9223372036854775808 is one above the largest int64
  // and must fail, not wrap round.
  for (const std::string bad : {"4 2", "", "-", "+", "9223372036854775808", " 42", "42 ", "+-4", "0x10"}) {
    auto r = express::coerce_primary_key(user, Value(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), "query build error: primary key 'id' expects Integer but received string '" + bad +
                                         "' which cannot be parsed as i64 (model: 'User')");
  }
  // An integer cannot stand for a Uuid, so it is refused here and not turned into text as it would
  // be for a text key.
  auto uuid = express::coerce_primary_key(doc, Value(7));
  ASSERT_FALSE(uuid);
  EXPECT_EQ(uuid.error().to_string(),
            "query build error: primary key 'id' is Uuid and cannot accept an integer id (model: 'Doc')");
}

TEST(ExpressRead, CacheKeysKeepTenantsKeysAndClassifiedKeysApart) {
  auto user = ModelDefinition::create("User", "users").value();
  user = std::move(user).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  // Works on a copy, so user stays without a tenant and the two models differ in that setting
  // alone.
  auto tenanted = std::move(ModelDefinition(user)).multi_tenant();
  EXPECT_EQ(express::read_cache_key("NS", tenanted, Value(42), std::string("acme"))->value().render(),
            "zantoria:v3:NS:acme:User:read:42");
  // A model that is not multi-tenant leaves the tenant out of the key even when one is given, so
  // all callers share one entry for the row.
  EXPECT_EQ(express::read_cache_key("NS", user, Value(42), std::string("acme"))->value().render(),
            "zantoria:v3:NS:User:read:42");
  // Without a tenant part, the entries of different tenants would share one key, so a missing
  // tenant is an error and not a shorter key.
  EXPECT_EQ(express::read_cache_key("NS", tenanted, Value(42), std::nullopt).error().kind(),
            ZantoriaError::Kind::TenantRequired);
  // A tenant or key holding ":" cannot pose as another tenant's entry.
  auto text_key = ModelDefinition::create("User", "users").value();
  text_key = std::move(text_key).field("id", FieldType::text(), FieldOptions().primary_key()).value();
  text_key = std::move(text_key).multi_tenant();
  // Without escaping, both calls would give zantoria:v3:NS:a:User:read:b:User:read:c, and tenant
  // "a" could read an entry stored for tenant "a:User:read:b".
  const auto a = express::read_cache_key("NS", text_key, Value("b:User:read:c"), std::string("a"))->value().render();
  const auto b = express::read_cache_key("NS", text_key, Value("c"), std::string("a:User:read:b"))->value().render();
  EXPECT_NE(a, b);
  EXPECT_EQ(a, "zantoria:v3:NS:a:User:read:b%3AUser%3Aread%3Ac");
  EXPECT_EQ(b, "zantoria:v3:NS:a%3AUser%3Aread%3Ab:User:read:c");
  // The percent sign is escaped too, to %25. Otherwise a part holding the literal text "%3A" would
  // look the same as one holding an escaped colon.
  EXPECT_EQ(express::read_cache_key("N%S", user, Value(1), std::nullopt)->value().render(), "zantoria:v3:N%25S:User:read:1");
  // A classified text key is in the key by its whole digest, never in clear.
  auto secret = ModelDefinition::create("Card", "cards").value();
  secret = std::move(secret).field("id", FieldType::text(), FieldOptions().primary_key().classification(DC::PII)).value();
  const auto hashed = express::read_cache_key("NS", secret, Value("4111"), std::nullopt)->value().render();
  EXPECT_EQ(hashed.find("4111"), std::string::npos);
  // A SHA-256 digest is 64 hex digits. The colon after sha256 is part of the value and is escaped,
  // so it takes three characters where the literal here counts one, hence the 2. A shortened
  // digest would fail this check.
  EXPECT_EQ(hashed.size(), std::string("zantoria:v3:NS:Card:read:sha256:").size() + 64 + 2);  // "%3A" for ":"
  // Ids that are neither integers nor texts are not cached.
  EXPECT_FALSE(*express::read_cache_key("NS", user, Value(true), std::nullopt));
}

TEST(ExpressLog, EventsOnTheExpressTarget) {
  // The sink has to be in place before the calls below, since it can only hold events logged after
  // it was installed.
  auto sink = common::log::CaptureSink::install();
  express::debug_cache_slot_populated("User");
  express::warn_bulk_upsert_guard_refused("bulk_upsert", "Doc", 10, 1);
  express::warn_bulk_upsert_row_failed("bulk_upsert", "Doc", 10, 1, "boom");
  const auto slot = sink->find("cache slot already populated by concurrent reader");
  ASSERT_EQ(slot.size(), 1u);
  EXPECT_EQ(slot[0].level, common::log::Level::Debug);
  EXPECT_EQ(slot[0].target, "quorvel_zantoria::express");
  ASSERT_EQ(sink->find("bulk_upsert.partial_failure: batch rolled back on first row error").size(), 1u);
  // Three calls give exactly three events. This total also covers the guard refusal, which is not
  // looked up by its text above.
  EXPECT_EQ(sink->events().size(), 3u);
}

}  // namespace
}  // namespace quorvel::zantoria
