// The retrieval provenance store's seven model definitions, their
// registration, their tables on SQLite, PostgreSQL and MariaDB, the node
// types generated for them, and the texts of the vector query errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "crud_node_harness.hpp"
#include "support/temp_dir.hpp"
#include "zantoria/nodes/crud/vector_query_error.hpp"
#include "zantoria/nodes/generated_nodes.hpp"
#include "zantoria/provenance_models/provenance_models.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using Strings = std::vector<std::string>;

// Returns a reference into `models`, so the vector has to outlive the result and must not be
// empty. A missing name is recorded as a test failure and the first model stands in, which lets
// the calling test run on instead of stopping here.
const ModelDefinition& model_named(const std::vector<ModelDefinition>& models, std::string_view name) {
  for (const auto& m : models) {
    if (m.name == name) return m;
  }
  ADD_FAILURE() << name << " missing";
  return models.front();
}

// "name" with "!" when required, "?" when nullable, "#" when indexed.
Strings field_flags(const ModelDefinition& m) {
  Strings out;
  for (const auto& f : m.fields) {
    // The marks are appended in a fixed order: an indexed required field reads "index_key!#", an
    // optional one "embedding_ref?", and a field with none of the three flags, such as
    // "created_at", is the bare name. Expected lists must use the same order.
    out.push_back(f.name + (f.required ? "!" : "") + (f.nullable ? "?" : "") + (f.indexed ? "#" : ""));
  }
  return out;
}

// Three models are compared field by field and two by field count; Embedding and
// AccountabilityAnchor are held only to the names, tables and common rules in the loop.
TEST(ProvenanceModels, SevenDefinitionsInOrderWithTheirFields) {
  const auto models = provenance_models::rag_provenance_models();
  Strings names;
  Strings tables;
  for (const auto& m : models) {
    names.push_back(m.name);
    tables.push_back(m.table);
  }
  // The order is part of the contract. Other tests reach models by position, and the refused
  // registration test expects exactly IndexEntry and Chunk to come before Embedding.
  EXPECT_EQ(names, (Strings{"IndexEntry", "Chunk", "Embedding", "AccountabilityAnchor", "RagIndexActivationEvent",
                            "ArtifactActivationEvent", "DerivesFromEdge"}));
  EXPECT_EQ(tables, (Strings{"rag_index_entries", "rag_chunks", "rag_embeddings", "rag_accountability_anchors",
                             "rag_index_activation_events", "rag_artifact_activation_events",
                             "rag_derives_from_edges"}));

  EXPECT_EQ(field_flags(model_named(models, "Chunk")),
            (Strings{"id!", "content!", "source_ref!", "index_key!#", "accountability_anchors!", "sensitivity!",
                     "embedding_ref?", "tenant_id!#", "created_at", "updated_at"}));
  EXPECT_EQ(field_flags(model_named(models, "DerivesFromEdge")),
            (Strings{"id!", "artifact!#", "endpoint!#", "emitted_by?", "tenant_id!#", "created_at", "updated_at"}));
  EXPECT_EQ(field_flags(model_named(models, "RagIndexActivationEvent")),
            (Strings{"id!", "index_key!#", "agent_id!", "session_id!#", "timestamp!", "incorporated?", "tenant_id!#",
                     "created_at", "updated_at"}));
  // Both counts include `tenant_id` and the two timestamps, so 14 means eleven fields of the
  // model's own and 16 means thirteen.
  EXPECT_EQ(field_flags(model_named(models, "IndexEntry")).size(), 14u);
  EXPECT_EQ(field_flags(model_named(models, "ArtifactActivationEvent")).size(), 16u);

  for (const auto& m : models) {
    SCOPED_TRACE(m.name);
    EXPECT_TRUE(m.validate());
    EXPECT_TRUE(m.multi_tenant_enabled);
    EXPECT_EQ(m.tenant_column_name(), "tenant_id");
    EXPECT_TRUE(m.auto_timestamps_enabled);
    // No PostgreSQL type mode is pinned in the definitions. That is why the column test below can
    // get JSONB or TEXT for the same Chunk field just by passing another mode.
    EXPECT_FALSE(m.pg_type_mode_setting.has_value());
    EXPECT_EQ(m.soft_delete_field(), nullptr);
    EXPECT_EQ(m.primary_key_name(), "id");
    const auto n = m.fields.size();
    // The tail of every definition is `tenant_id`, `created_at`, `updated_at`; the two loops below
    // split the fields by that position.
    EXPECT_EQ(m.fields[n - 3].name, "tenant_id");
    // Runs over everything except the two timestamps and so includes `tenant_id`: with Chunk's ten
    // fields, i goes from 0 to 7 and `tenant_id` sits at 7.
    for (std::size_t i = 0; i + 2 < n; ++i) {
      const FieldDef& f = m.fields[i];
      EXPECT_EQ(f.classification, DataClassification::Public) << f.name;
      EXPECT_FALSE(f.masking || f.default_value || f.references || f.unique || f.allow_query_reference) << f.name;
    }
    // The last two fields are the timestamps. They are filled in by the framework and carry no
    // classification at all, unlike the explicit Public on the fields before them.
    for (std::size_t i = n - 2; i < n; ++i) {
      EXPECT_TRUE(m.fields[i].auto_managed);
      EXPECT_FALSE(m.fields[i].nullable);
      EXPECT_FALSE(m.fields[i].classification.has_value());
    }
    // Only the two event models have UUID keys; the other five take free text ids, such as the
    // "c1" and "e1" used further down.
    const bool events = m.name == "ArtifactActivationEvent" || m.name == "RagIndexActivationEvent";
    EXPECT_EQ(m.fields[0].field_type.kind(), events ? FieldType::Kind::Uuid : FieldType::Kind::Text);
    if (m.name == "ArtifactActivationEvent") {
      // Within a tenant, one line of one source file can be stored as an event once. The same file
      // and line may still appear under a different tenant.
      EXPECT_EQ(m.unique_constraints, (std::vector<Strings>{{"tenant_id", "source_file", "source_line"}}));
    } else {
      EXPECT_TRUE(m.unique_constraints.empty());
    }
  }
}

// The CREATE TABLE text of `model` resolved for `dialect` and `mode`.
std::string create_table(const ModelDefinition& model, DatabaseDialect dialect, PgTypeMode mode) {
  // Resolving comes first because the definition holds dialect-neutral types; the SQL builder then
  // works from the resolved copy.
  auto resolved = model.resolve_for_connection(dialect, mode);
  EXPECT_TRUE(resolved);
  auto ddl = build_create_table_sql(*resolved);
  EXPECT_TRUE(ddl);
  // The builder returns a list of statements, and the first is the CREATE TABLE itself. Anything
  // that follows it, such as a unique constraint, is left out of the returned text.
  return ddl->front();
}

TEST(ProvenanceModels, ColumnTypesPerDialect) {
  const auto models = provenance_models::rag_provenance_models();
  const auto& embedding = model_named(models, "Embedding");
  const auto& chunk = model_named(models, "Chunk");
  const auto& event = model_named(models, "ArtifactActivationEvent");
  using D = DatabaseDialect;
  using M = PgTypeMode;
  struct Case {
    // Points into the `models` vector above, which therefore has to stay alive and unchanged while
    // the cases run.
    const ModelDefinition* model;
    D dialect;
    M mode;
    std::string present;
  };
  // The vector stays TEXT on PostgreSQL even in Native mode, where `source_ref` becomes JSONB; of
  // the three dialects only MySQL gives it a JSON column. Text ids become VARCHAR(255) on MySQL
  // because it cannot index a TEXT column without a prefix length.
  const std::vector<Case> cases = {
      {&embedding, D::Sqlite, M::AnyCompat, "\"vector\" TEXT"},
      {&embedding, D::Postgres, M::Native, "\"vector\" TEXT"},
      {&embedding, D::MySql, M::AnyCompat, "`vector` JSON"},
      {&chunk, D::Postgres, M::Native, "\"source_ref\" JSONB"},
      {&chunk, D::Postgres, M::AnyCompat, "\"source_ref\" TEXT"},
      {&event, D::Postgres, M::Native, "\"id\" UUID"},
      {&event, D::MySql, M::AnyCompat, "`id` CHAR(36)"},
      {&chunk, D::MySql, M::AnyCompat, "`id` VARCHAR(255)"},
  };
  for (const auto& c : cases) {
    const std::string sql = create_table(*c.model, c.dialect, c.mode);
    SCOPED_TRACE(sql);
    EXPECT_NE(sql.find(c.present), std::string::npos);
    // Ids are supplied as text or UUID values, so no dialect may turn the key into a generated
    // number. The substring also catches BIGSERIAL.
    EXPECT_EQ(sql.find("SERIAL"), std::string::npos);
    EXPECT_EQ(sql.find("AUTO_INCREMENT"), std::string::npos);
    // A unique constraint is a statement of its own, after the table's.
    EXPECT_EQ(sql.find("UNIQUE"), std::string::npos);
  }
}

class ProvenanceSqlite : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h.open("sqlite://" + dir.file("rag.db"))); }
  // Declared before the harness on purpose: members are destroyed in reverse order, so the harness
  // holding the database file goes before the directory object.
  quorvel::testing::TempDir dir;
  testing::CrudHarness h;
};

// Collects the string values of every row whatever the column is called, and ignores values that
// are not strings. This lets one helper serve both the table listings and the column type queries.
// Sorting removes any dependence on the order the server returns.
Strings rag_tables(testing::CrudHarness& h, const std::string& sql) {
  Strings out;
  for (const auto& row : h.rows(sql)) {
    for (const auto& [k, v] : row) {
      if (const auto* s = v.as_string()) out.emplace_back(*s);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Must stay in sorted order, because it is compared with the sorted output of `rag_tables`.
const Strings kRagTables = {"rag_accountability_anchors", "rag_artifact_activation_events",
                            "rag_chunks",                 "rag_derives_from_edges",
                            "rag_embeddings",             "rag_index_activation_events",
                            "rag_index_entries"};

TEST_F(ProvenanceSqlite, RegisteredTablesCreatedAndNodesGenerated) {
  ASSERT_TRUE(provenance_models::register_rag_provenance_models(*h.db()));
  ASSERT_EQ(h.db()->models().size(), 7u);
  EXPECT_EQ(h.db()->models()[0]->name, "IndexEntry");
  EXPECT_EQ(h.db()->models()[0]->dialect, DatabaseDialect::Sqlite);
  ASSERT_TRUE(testing::run_on(h.io, h.db()->create_tables()));
  // SQLite's LIKE has no default escape character, so the underscore here matches any single
  // character; the server queries below escape it instead.
  EXPECT_EQ(rag_tables(h, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'rag_%'"), kRagTables);
  bool vector_text = false;
  for (const auto& row : h.rows("PRAGMA table_info(rag_embeddings)")) {
    if (*row.get("name") == Value("vector")) vector_text = *row.get("type") == Value("TEXT");
  }
  EXPECT_TRUE(vector_text);

  for (const auto& outcome : h.db()->register_nodes(*h.registry())) EXPECT_EQ(outcome.error, std::nullopt);
  const core::NodeMetadata* create_chunk = h.registry()->get_metadata("CreateChunk");
  ASSERT_NE(create_chunk, nullptr);
  Strings inputs;
  for (const auto& p : create_chunk->inputs) inputs.emplace_back(p.name.view());
  // The key and the two timestamps are not among the listed inputs, yet the call below passes `id`
  // and gets it back. `tenant_id` is listed, while the call names its tenant through
  // `__tenant_id__`.
  EXPECT_EQ(inputs, (Strings{"content", "source_ref", "index_key", "accountability_anchors", "sensitivity",
                             "embedding_ref", "tenant_id"}));

  // The nodes work on the tables: a chunk stored under its tenant.
  auto made = h.ok("CreateChunk", {{"__tenant_id__", Value("T")},
                                   {"id", Value("c1")},
                                   {"content", Value("text")},
                                   {"source_ref", testing::obj({{"uri", Value("s")}})},
                                   {"index_key", Value("k")},
                                   {"accountability_anchors", Value(core::Array{})},
                                   {"sensitivity", Value("low")}});
  EXPECT_EQ(*made.get("id"), Value("c1"));
  EXPECT_EQ(*h.ok("CountChunk", {{"__tenant_id__", Value("T")}}).get("count"), Value(1));
  // The row stored for tenant T must not be counted for U.
  EXPECT_EQ(*h.ok("CountChunk", {{"__tenant_id__", Value("U")}}).get("count"), Value(0));
}

// Registration does not look for duplicates: the second call succeeds and appends the same seven
// again. The clash only shows when nodes are registered, one outcome per model and in model order.
TEST_F(ProvenanceSqlite, RegisteringTwiceAppendsSevenWhoseNodesAreRefused) {
  ASSERT_TRUE(provenance_models::register_rag_provenance_models(*h.db()));
  ASSERT_TRUE(provenance_models::register_rag_provenance_models(*h.db()));
  ASSERT_EQ(h.db()->models().size(), 14u);
  const auto outcome = h.db()->register_nodes(*h.registry());
  ASSERT_EQ(outcome.size(), 14u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(outcome[i].error, std::nullopt);
  for (std::size_t i = 7; i < 14; ++i) {
    // The Create node is the one reported, so the refusal names that type for each repeated model.
    EXPECT_EQ(outcome[i].error, "node registration failed for model '" + outcome[i].model + "': node type 'Create" +
                                    outcome[i].model + "' is already registered");
  }
  // 77 is 7 × 11, which fits eleven node types per accepted model and none left behind by the
  // seven refused ones.
  EXPECT_EQ(h.registry()->size(), 77u);
}

TEST_F(ProvenanceSqlite, TheFirstRefusedRegistrationStopsTheRest) {
  DeploymentClassificationPolicy policy;
  policy.set("Embedding", "no_such_field", PolicyEntry{DataClassification::PII});
  // The policy has to be in place before registration, since that is when its field names are
  // checked against each model.
  h.db()->set_classification_policy(policy);
  auto refused = provenance_models::register_rag_provenance_models(*h.db());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ZantoriaError::Kind::DeploymentClassificationUnknownField);
  Strings names;
  for (const auto& m : h.db()->models()) names.push_back(m->name);
  // Embedding is third, so the two models before it are already registered and stay so: a refusal
  // does not roll back, and the four after it are not tried.
  EXPECT_EQ(names, (Strings{"IndexEntry", "Chunk"}));
}

// Returns void because the ASSERT macros leave the enclosing function. A fatal failure ends this
// helper only, so callers should do nothing after it that relies on its success.
void servers_create(testing::CrudHarness& h, const std::string& tables_sql, const std::string& vector_type_sql,
                    const std::string& expected_vector_type) {
  ASSERT_TRUE(provenance_models::register_rag_provenance_models(*h.db()));
  auto made = testing::run_on(h.io, h.db()->create_tables());
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(rag_tables(h, tables_sql), kRagTables);
  // The type query has to yield a single string, since the whole result is compared with a list of
  // one.
  EXPECT_EQ(rag_tables(h, vector_type_sql), (Strings{expected_vector_type}));
  for (const auto& outcome : h.db()->register_nodes(*h.registry())) EXPECT_EQ(outcome.error, std::nullopt);
  // The vector is passed as the text "[0.5,1.5]", which is also valid JSON, so the same value
  // suits PostgreSQL's TEXT column and MariaDB's checked JSON column.
  auto stored = h.ok("CreateEmbedding", {{"__tenant_id__", Value("T")},
                                         {"id", Value("e1")},
                                         {"vector", Value("[0.5,1.5]")},
                                         {"target_kind", Value("chunk")},
                                         {"target_id", Value("c1")},
                                         {"model", Value("m")},
                                         {"space", Value("s")}});
  EXPECT_EQ(*stored.get("id"), Value("e1"));
  EXPECT_EQ(*h.ok("ReadEmbedding", {{"__tenant_id__", Value("T")}, {"id", Value("e1")}}).get("found"), Value(true));
}

TEST(ProvenancePostgres, TablesCreatedWithTextVectors) {
  QV_REQUIRE_POSTGRES(base);
  testing::CrudHarness h;
  // Both catalog queries below are limited to the current schema, so tables left in other schemas
  // cannot affect the result. Their casts to text turn the catalog's own identifier types into
  // plain strings.
  ASSERT_TRUE(h.open(quorvel::testing::fresh_schema_url(base)));
  servers_create(h,
                 "SELECT table_name::text FROM information_schema.tables WHERE table_schema = current_schema() "
                 "AND table_name LIKE 'rag\\_%'",
                 "SELECT data_type::text FROM information_schema.columns WHERE table_schema = current_schema() "
                 "AND table_name = 'rag_embeddings' AND column_name = 'vector'",
                 "text");
}

// The type query joins the column's data type to the number of JSON checks on it, so one string
// proves both: "longtext/1" is a JSON column, while a plain LONGTEXT column would give
// "longtext/0".
TEST(ProvenanceMariadb, TablesCreatedWithJsonVectors) {
  QV_REQUIRE_MARIADB(base);
  testing::CrudHarness h;
  ASSERT_TRUE(h.open(quorvel::testing::fresh_mariadb_url(base)));
  // MariaDB keeps JSON as LONGTEXT under a JSON_VALID check.
  servers_create(h,
                 "SELECT CAST(table_name AS CHAR) FROM information_schema.tables WHERE table_schema = DATABASE() "
                 "AND table_name LIKE 'rag\\_%'",
                 "SELECT CAST(CONCAT(data_type, '/', (SELECT COUNT(*) FROM information_schema.check_constraints c "
                 "WHERE c.constraint_schema = DATABASE() AND c.table_name = 'rag_embeddings' "
                 "AND c.check_clause LIKE '%json_valid(`vector`)%')) AS CHAR) FROM information_schema.columns "
                 "WHERE table_schema = DATABASE() AND table_name = 'rag_embeddings' AND column_name = 'vector'",
                 "longtext/1");
}

// ---- vector query errors ----

TEST(VectorQueryErrors, MessagesOfEveryKind) {
  struct Case {
    VectorQueryError error;
    std::string text;
  };
  // The cases stand in the order of the kind enumeration, because the loop compares each kind with
  // its index. A wrapped framework error comes first and keeps its own text without a prefix.
  const std::vector<Case> cases = {
      {VectorQueryError::from(ZantoriaError(ZantoriaError::NotFound{"x"})),
       ZantoriaError(ZantoriaError::NotFound{"x"}).to_string()},
      {VectorQueryError::malformed("empty query vector"), "vector query is malformed: empty query vector"},
      {VectorQueryError::cross_space("s1", "e1", "s2"),
       "cross-space comparison rejected: query vector is in space `s1` but candidate embedding `e1` is in space "
       "`s2`; comparing vectors from different embedding spaces is meaningless"},
      {VectorQueryError::dimension_mismatch(3, "e1", 4),
       "vector dimension mismatch: query vector has 3 dimensions but candidate embedding `e1` has 4; cannot compute "
       "similarity"},
      {VectorQueryError::zero_magnitude("e9"),
       "embedding `e9` has zero magnitude; cosine similarity is undefined for a zero vector"},
      {VectorQueryError::vector_decode("e2", "bad literal"), "embedding `e2`: vector literal decode failed: bad literal"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].error.to_string(), cases[i].text);
    EXPECT_EQ(static_cast<std::size_t>(cases[i].error.kind()), i);
  }
  // Dimensions must be printed without digit grouping: 1536 stays "1536".
  EXPECT_EQ(VectorQueryError::dimension_mismatch(1536, "e1", 768).to_string().find("1,536"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::zantoria
