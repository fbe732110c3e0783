// Model definitions: the identifier rule and fingerprint, column types per
// dialect, the builders, the structural checks and the CREATE TABLE text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria {
namespace {

using Strings = std::vector<std::string>;

// Returns the bare message for the three error kinds these tests compare exactly. to_string() puts
// a prefix such as "invalid SQL identifier: " before it, and remains the fallback for other kinds.
std::string payload(const ZantoriaError& e) {
  if (const auto* m = std::get_if<ZantoriaError::ModelDefinition>(&e.detail())) return m->message;
  if (const auto* i = std::get_if<ZantoriaError::InvalidIdentifier>(&e.detail())) return i->message;
  if (const auto* c = std::get_if<ZantoriaError::Config>(&e.detail())) return c->message;
  return e.to_string();
}

// Unwraps a builder step. On failure it records the error and returns an empty model, so the test
// goes on without dereferencing a failed result. EXPECT is used because googletest's ASSERT macros
// need a function returning void.
ModelDefinition must(Result<ModelDefinition, ZantoriaError> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : ModelDefinition{};
}

// Sets dialect and mode directly on the model, so the CREATE TABLE tests need no connection. An
// omitted mode stays unset, which the resolve test also depends on.
ModelDefinition user_model(DatabaseDialect dialect, std::optional<PgTypeMode> mode = std::nullopt) {
  auto m = must(ModelDefinition::create("User", "users"));
  m = must(std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()));
  m = must(std::move(m).field("email", FieldType::text(), FieldOptions().required().unique().index()));
  m = must(std::move(m).field("deleted_at", FieldType::timestamp(), FieldOptions().nullable()));
  m.dialect = dialect;
  m.pg_type_mode_setting = mode;
  return m;
}

TEST(Identifiers, RuleAndFingerprint) {
  // The form is the byte length, then eight hex digits. Equal input must always give these exact
  // values, since other tests build their expected messages from the same function.
  EXPECT_EQ(identifier_fingerprint("users"), "len=5+h=de6b4234");
  EXPECT_EQ(identifier_fingerprint("id"), "len=2+h=bb0d1dfa");
  for (std::string_view ok : {"_", "a1", "A_b", "tenant_id"}) EXPECT_TRUE(is_valid_identifier(ok)) << ok;
  // In turn: empty, a leading digit, a hyphen, a space, a letter outside ASCII and an embedded
  // double quote. The quote matters because names are placed between quotes in the generated SQL.
  for (std::string_view bad : {"", "1a", "a-b", "a b", "\xc3\xa9", "a\"b"}) EXPECT_FALSE(is_valid_identifier(bad)) << bad;
}

TEST(FieldTypes, ColumnTypePerDialect) {
  struct Case {
    FieldType type;
    std::string_view sqlite, pg_compat, pg_native, mysql;
  };
  // Native mode changes only timestamp, JSON and UUID columns; a vector stays TEXT on PostgreSQL
  // either way. Provenance takes the column type of what it wraps at any depth, so two layers
  // around JSON still give JSONB.
  const Case cases[] = {
      {FieldType::integer(), "INTEGER", "BIGINT", "BIGINT", "BIGINT"},
      {FieldType::float_(), "REAL", "DOUBLE PRECISION", "DOUBLE PRECISION", "DOUBLE"},
      {FieldType::boolean(), "INTEGER", "BOOLEAN", "BOOLEAN", "TINYINT(1)"},
      {FieldType::provenance(FieldType::boolean()), "INTEGER", "BOOLEAN", "BOOLEAN", "TINYINT(1)"},
      {FieldType::timestamp(), "TEXT", "TEXT", "TIMESTAMPTZ", "DATETIME"},
      {FieldType::json(), "TEXT", "TEXT", "JSONB", "JSON"},
      {FieldType::provenance(FieldType::provenance(FieldType::json())), "TEXT", "TEXT", "JSONB", "JSON"},
      {FieldType::uuid(), "TEXT", "TEXT", "UUID", "CHAR(36)"},
      {FieldType::vector(3), "TEXT", "TEXT", "TEXT", "JSON"},
  };
  for (const auto& c : cases) {
    const auto label = c.type.debug_string();
    // The second argument selects native PostgreSQL types, so PostgreSQL is asked twice and the
    // other dialects once.
    EXPECT_EQ(c.type.sql_type(DatabaseDialect::Sqlite, false), c.sqlite) << label;
    EXPECT_EQ(c.type.sql_type(DatabaseDialect::Postgres, false), c.pg_compat) << label;
    EXPECT_EQ(c.type.sql_type(DatabaseDialect::Postgres, true), c.pg_native) << label;
    EXPECT_EQ(c.type.sql_type(DatabaseDialect::MySql, false), c.mysql) << label;
  }
  // Unlike the column type, the debug text keeps the wrapper and the dimension. Validation
  // messages print field types in this form.
  EXPECT_EQ(FieldType::provenance(FieldType::vector(384)).debug_string(), "Provenance(Vector(384))");
}

TEST(FieldTypes, PgTypeModeParsing) {
  EXPECT_EQ(parse_pg_type_mode("native").value(), PgTypeMode::Native);
  EXPECT_EQ(parse_pg_type_mode("any_compat").value(), PgTypeMode::AnyCompat);
  // Matching is case sensitive, so a capital N is enough to be refused.
  auto bad = parse_pg_type_mode("Native");
  ASSERT_FALSE(bad);
  EXPECT_EQ(payload(bad.error()), R"(invalid pg_type_mode: "Native" (expected "any_compat" or "native"))");
}

TEST(Builders, RefusedNamesChangeNothingAndAreFingerprinted) {
  // The two sides of the limit: 63 characters are accepted and 64 refused, with every character
  // otherwise valid.
  const std::string n63(63, 'a'), n64(64, 'a');
  EXPECT_TRUE(ModelDefinition::create("M", n63));
  auto bad_table = ModelDefinition::create("M", n64);
  ASSERT_FALSE(bad_table);
  EXPECT_EQ(payload(bad_table.error()), "table name must be a valid SQL identifier (" + identifier_fingerprint(n64) +
                                            ", must match [a-zA-Z_][a-zA-Z0-9_]* and be <= 63 chars)");

  auto m = must(ModelDefinition::create("M", "t"));
  m = must(std::move(m).field(n63, FieldType::integer()));
  // Builder steps consume the model they are called on, so the refused call gets a copy. m then
  // stays usable, and its single field is counted at the end.
  auto copy = m;
  auto refused = std::move(copy).field("a-b", FieldType::integer());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "invalid SQL identifier: field name must be a valid SQL identifier (" + identifier_fingerprint("a-b") +
                ", must match [a-zA-Z_][a-zA-Z0-9_]* and be <= 63 chars)");
  // The message may carry the fingerprint but not the refused name itself.
  EXPECT_EQ(refused.error().to_string().find("a-b"), std::string::npos);
  // The temporary copy again spares m. The tenant and row classification messages give the byte
  // length in place of a fingerprint, such as 3 for "x y".
  EXPECT_EQ(payload(ModelDefinition(m).multi_tenant_on(n64).error()),
            "tenant column must be a valid SQL identifier of at most 63 bytes (got 64 bytes, must match "
            "[a-zA-Z_][a-zA-Z0-9_]*)");
  EXPECT_EQ(payload(ModelDefinition(m).row_classified_on("x y").error()),
            "row classification column must be a valid SQL identifier of at most 63 bytes (got 3 bytes, must match "
            "[a-zA-Z_][a-zA-Z0-9_]*)");
  // "a" passes although m has no such field, so this step checks only the spelling of names. The
  // error is about "1b", which starts with a digit.
  EXPECT_EQ(payload(ModelDefinition(m).unique_constraint({"a", "1b"}).error()),
            "unique_constraint column must be a valid SQL identifier (" + identifier_fingerprint("1b") + ")");
  EXPECT_EQ(m.fields.size(), 1u);
}

TEST(Builders, FieldFlagsSoftDeleteAndTimestamps) {
  FieldDef f;
  // Without an explicit required(), a nullable() after primary_key() takes effect.
  FieldOptions().primary_key().nullable().apply(f);
  EXPECT_TRUE(f.nullable);
  EXPECT_FALSE(f.required);
  FieldDef g;
  // An explicit required() wins over a later nullable(), so the field ends up required and not
  // nullable.
  FieldOptions().required().primary_key().nullable().apply(g);
  EXPECT_TRUE(g.required);
  EXPECT_FALSE(g.nullable);

  auto m = must(ModelDefinition::create("M", "t"));
  m = must(std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()));
  // Declared as required on purpose: soft_delete must adopt this existing column and turn it
  // nullable instead of adding a second one.
  m = must(std::move(m).field("deleted_at", FieldType::timestamp(), FieldOptions().required()));
  m = must(std::move(m).field("created_at", FieldType::timestamp()));
  // Existing columns are reused. created_at is only marked auto-managed, updated_at is appended,
  // and the repeated call adds nothing, which gives id, deleted_at, created_at and updated_at.
  m = std::move(m).soft_delete(true).auto_timestamps().auto_timestamps();
  ASSERT_EQ(m.fields.size(), 4u);
  EXPECT_TRUE(m.fields[1].soft_delete && m.fields[1].nullable && !m.fields[1].required);
  EXPECT_TRUE(m.fields[2].auto_managed);
  EXPECT_EQ(m.fields[3].name, "updated_at");
  EXPECT_TRUE(m.fields[3].auto_managed && !m.fields[3].nullable);

  auto other = must(ModelDefinition::create("M", "t"));
  other = must(std::move(other).field("id", FieldType::integer(), FieldOptions().primary_key()));
  other = must(std::move(other).field("gone", FieldType::timestamp(), FieldOptions().soft_delete()));
  // gone is already flagged as the soft-delete column, so no deleted_at is added and the count
  // stays at 2.
  other = std::move(other).soft_delete();
  EXPECT_EQ(other.fields.size(), 2u);
  other = std::move(other).auto_timestamps();
  // The model now has id, gone, created_at and updated_at. Key, soft-delete and auto-managed
  // columns are all left out, so nothing remains for a caller to write.
  const auto writable = other.writable_fields();
  EXPECT_TRUE(writable.empty());
}

// Each case breaks a valid one-field model and compares the whole message. Where a model breaks
// two rules, the expected message shows which check runs first.
TEST(Validation, StructuralChecksInOrder) {
  auto base = must(ModelDefinition::create("Doc", "docs"));
  base = must(std::move(base).field("id", FieldType::integer(), FieldOptions().primary_key()));
  struct Case {
    std::string label;
    // Takes the model by value, so each case edits its own copy of base and cases cannot affect
    // one another.
    std::function<ModelDefinition(ModelDefinition)> change;
    std::string message;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"fine", [](ModelDefinition m) { return m; }, ""},
      {"bad model name",
       [](ModelDefinition m) {
         // Set directly on the member, so the name reaches validation without passing through a
         // builder.
         m.name = "a b";
         return m;
       },
       "invalid model name (" + identifier_fingerprint("a b") + ") (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
      {"no fields",
       [](ModelDefinition m) {
         m.fields.clear();
         return m;
       },
       "model has no fields"},
      {"no pk",
       [](ModelDefinition m) {
         // Clears the flag on the only key while the field stays, so the empty-model check passes
         // and the key check is the one that fails.
         m.fields[0].primary_key = false;
         return m;
       },
       "model must have a primary key field"},
      {"two pks, one soft-delete",
       [](ModelDefinition m) {
         // This model has two keys and also two soft-delete columns. The key message is expected,
         // so the number of keys is checked before the number of soft-delete columns.
         m = must(std::move(m).field("x", FieldType::timestamp(), FieldOptions().primary_key().soft_delete()));
         return must(std::move(m).field("y", FieldType::timestamp(), FieldOptions().soft_delete()));
       },
       "model must have exactly one primary key"},
      {"two soft-delete",
       [](ModelDefinition m) {
         m = must(std::move(m).field("x", FieldType::timestamp(), FieldOptions().soft_delete()));
         return must(std::move(m).field("y", FieldType::timestamp(), FieldOptions().soft_delete()));
       },
       "model must have at most one soft-delete column"},
      {"tenant missing", [](ModelDefinition m) { return std::move(m).multi_tenant(); },
       "model \"Doc\" declares tenant column \"tenant_id\" but has no such field; declare it with "
       ".field(\"tenant_id\", ...) or correct the name passed to .multi_tenant_on()"},
      {"tenant is pk", [](ModelDefinition m) { return must(std::move(m).multi_tenant_on("id")); },
       "model \"Doc\" names its primary key \"id\" as the tenant column; the tenant discriminator must be a "
       "separate field, or every row is its own tenant"},
      {"row class text",
       [](ModelDefinition m) {
         // The column exists under the default name, so the presence check passes and its type is
         // what gets refused.
         return must(std::move(m).field("classification_level", FieldType::text())).row_classified();
       },
       "model \"Doc\" declares row classification column \"classification_level\" as Text; it must be "
       "FieldType::Integer because it stores a sensitivity RANK (0..=5) compared with `<=`, and a non-integer column orders those "
       "levels wrongly"},
      {"row class provenance",
       [](ModelDefinition m) {
         // Provenance(Integer) has the same column type as Integer, but the rule looks at the
         // field type itself and refuses the wrapper.
         return must(must(std::move(m).field("lvl", FieldType::provenance(FieldType::integer()))).row_classified_on("lvl"));
       },
       ""},  // replaced below
      {"tenant and class same column",
       [](ModelDefinition m) {
         // An integer column satisfies the tenant and row classification checks separately, so
         // only the clash between the two roles is left to report.
         m = must(std::move(m).field("t", FieldType::integer()));
         m = must(std::move(m).multi_tenant_on("t"));
         return must(std::move(m).row_classified_on("t"));
       },
       "model \"Doc\" names \"t\" as BOTH its tenant column and its row classification column; they must be separate "
       "fields, or the classification merge overwrites the tenant id and the row escapes its tenant scope"},
      {"bad fk table",
       [](ModelDefinition m) {
         // references() accepts any text; the name is checked only when the whole model is
         // validated. Here the message quotes the name itself.
         return must(std::move(m).field("o", FieldType::integer(), FieldOptions().references("bad-name", "id")));
       },
       "invalid foreign key table name: \"bad-name\" in field \"o\" (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
      {"fk column breaking the message",
       [](ModelDefinition m) {
         // The quotes and the newline must come out escaped, so the name cannot end its own
         // quotation or split the message over two lines.
         return must(std::move(m).field("o", FieldType::integer(), FieldOptions().references("t", "x\") OR \"\n")));
       },
       "invalid foreign key column name: \"x\\\") OR \\\"\\n\" in field \"o\" (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
  };
  for (const auto& c : cases) {
    const auto m = c.change(base);
    auto r = validate_model_schema(m);
    // Tested before the empty-message branch, which would otherwise expect this case to pass. Only
    // the part of the message that names the type is compared.
    if (c.label == "row class provenance") {
      ASSERT_FALSE(r);
      EXPECT_NE(payload(r.error()).find("as Provenance(Integer); it must be FieldType::Integer"), std::string::npos);
      continue;
    }
    if (c.message.empty()) {
      EXPECT_TRUE(r) << c.label;
      continue;
    }
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(payload(r.error()), c.message) << c.label;
    // payload() also unwraps two other error kinds, so equal text alone would not prove that this
    // is a model definition error.
    EXPECT_TRUE(std::holds_alternative<ZantoriaError::ModelDefinition>(r.error().detail())) << c.label;
  }
}

TEST(Validation, ResolveForConnectionKeepsAnExplicitMode) {
  auto m = user_model(DatabaseDialect::Sqlite, PgTypeMode::Native);
  auto r = m.resolve_for_connection(DatabaseDialect::Postgres, PgTypeMode::AnyCompat);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dialect, DatabaseDialect::Postgres);
  EXPECT_EQ(r->pg_type_mode_setting, PgTypeMode::Native);
  // Resolving returns a new model; the original keeps its Sqlite dialect.
  EXPECT_EQ(m.dialect, DatabaseDialect::Sqlite);
  // With no mode of its own, the model takes the one passed for the connection.
  m.pg_type_mode_setting.reset();
  EXPECT_EQ(m.resolve_for_connection(DatabaseDialect::Postgres, PgTypeMode::Native)->pg_type_mode_setting,
            PgTypeMode::Native);
  // Resolving also validates, so a model without a key is refused here and not only when its table
  // is built.
  m.fields[0].primary_key = false;
  EXPECT_FALSE(m.resolve_for_connection(DatabaseDialect::Postgres, PgTypeMode::Native));
}

TEST(CreateTable, UserModelPerDialect) {
  const auto sqlite = build_create_table_sql(user_model(DatabaseDialect::Sqlite)).value();
  // One statement for the table and one for the index on email.
  ASSERT_EQ(sqlite.size(), 2u);
  // An INTEGER PRIMARY KEY in SQLite is filled in when an insert omits it, so the key needs no
  // further keyword.
  EXPECT_EQ(sqlite[0],
            R"(CREATE TABLE IF NOT EXISTS "users" ("id" INTEGER PRIMARY KEY, "email" TEXT NOT NULL UNIQUE, "deleted_at" TEXT))");
  EXPECT_EQ(sqlite[1], R"(CREATE INDEX IF NOT EXISTS "idx_users_email" ON "users" ("email"))");

  const auto pg = build_create_table_sql(user_model(DatabaseDialect::Postgres, PgTypeMode::Native)).value();
  EXPECT_EQ(pg[0],
            R"(CREATE TABLE IF NOT EXISTS "users" ("id" BIGSERIAL PRIMARY KEY, "email" TEXT NOT NULL UNIQUE, "deleted_at" TIMESTAMPTZ))");
  // PostgreSQL and SQLite quote names the same way, so the index statement must be identical.
  EXPECT_EQ(pg[1], sqlite[1]);

  const auto my = build_create_table_sql(user_model(DatabaseDialect::MySql)).value();
  EXPECT_EQ(my[0],
            "CREATE TABLE IF NOT EXISTS `users` (`id` BIGINT AUTO_INCREMENT PRIMARY KEY, `email` TEXT NOT NULL UNIQUE, "
            "`deleted_at` DATETIME)");
  // MySQL needs a prefix length to index a TEXT column, hence the (255) after email.
  EXPECT_EQ(my[1], "CREATE INDEX IF NOT EXISTS `idx_users_email` ON `users` (`email`(255))");
}

TEST(CreateTable, ProvenanceKeysForeignKeysAndNameLimits) {
  auto m = must(ModelDefinition::create("P", "p"));
  m = must(std::move(m).field("id", FieldType::provenance(FieldType::integer()), FieldOptions().primary_key()));
  m = must(std::move(m).field("owner", FieldType::integer(), FieldOptions().nullable().references("users", "id")));
  m = must(std::move(m).field("score", FieldType::provenance(FieldType::float_()), FieldOptions().required()));
  m.dialect = DatabaseDialect::Postgres;
  // A provenance key becomes a plain BIGINT instead of BIGSERIAL, so its value has to be supplied.
  // The companion columns follow all declared ones in field order, and stay nullable even though
  // score is required.
  EXPECT_EQ(build_create_table_sql(m).value()[0],
            R"(CREATE TABLE IF NOT EXISTS "p" ("id" BIGINT PRIMARY KEY, "owner" BIGINT REFERENCES "users"("id"), "score" DOUBLE PRECISION NOT NULL, "id_provenance" TEXT, "score_provenance" TEXT))");

  auto text_key = must(ModelDefinition::create("K", "k"));
  // nullable() has no effect on the key's DDL. In the MySql dialect a text key becomes
  // VARCHAR(255), because a TEXT column cannot be a key there without a length.
  text_key = must(std::move(text_key).field("code", FieldType::text(), FieldOptions().primary_key().nullable()));
  text_key.dialect = DatabaseDialect::MySql;
  EXPECT_EQ(build_create_table_sql(text_key).value()[0], "CREATE TABLE IF NOT EXISTS `k` (`code` VARCHAR(255) PRIMARY KEY)");

  // The table name fits at 60 characters, but the index name does not: "idx_" is 4, the table 60,
  // the underscore 1 and "field" 5, which makes 70.
  auto long_index = must(ModelDefinition::create("L", std::string(60, 't')));
  long_index = must(std::move(long_index).field("field", FieldType::integer(), FieldOptions().primary_key().index()));
  auto refused = build_create_table_sql(long_index);
  ASSERT_FALSE(refused);
  EXPECT_EQ(payload(refused.error()), "SQL identifier exceeds maximum length of 63 characters (got 70 characters)");

  auto bad_fk = must(ModelDefinition::create("F", "f"));
  bad_fk = must(std::move(bad_fk).field("o", FieldType::integer(), FieldOptions().references("bad-name", "id")));
  // The DDL builder checks names itself, without validate_model_schema having run first. Its
  // message does not repeat the refused name.
  EXPECT_EQ(payload(build_create_table_sql(bad_fk).error()),
            "SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)");
}

// Declared unique constraints are made by the table statements themselves,
// as named indexes a second run (or a migration's) finds in place.
TEST(CreateTable, UniqueConstraintsAreNamedIndexesAfterTheTable) {
  auto m = must(ModelDefinition::create("E", "events"));
  m = must(std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()));
  m = must(std::move(m).field("file", FieldType::text(), FieldOptions().required()));
  // line has a plain index and also its own unique constraint below; the two get different name
  // prefixes, so both are created.
  m = must(std::move(m).field("line", FieldType::integer(), FieldOptions().required().index()));
  m = must(std::move(m).unique_constraint({"file", "line"}));
  m = must(std::move(m).unique_constraint({"line"}));
  struct Case {
    DatabaseDialect dialect;
    Strings after_table;
  };
  // The plain index comes first, then the unique ones in the order declared. In the MySql dialect
  // file has no prefix length, unlike the plain index on a text column: a prefix would make
  // uniqueness depend on its first characters only.
  const Case cases[] = {
      {DatabaseDialect::Sqlite,
       {R"(CREATE INDEX IF NOT EXISTS "idx_events_line" ON "events" ("line"))",
        R"(CREATE UNIQUE INDEX IF NOT EXISTS "uq_events_file_line" ON "events" ("file", "line"))",
        R"(CREATE UNIQUE INDEX IF NOT EXISTS "uq_events_line" ON "events" ("line"))"}},
      {DatabaseDialect::MySql,
       {"CREATE INDEX IF NOT EXISTS `idx_events_line` ON `events` (`line`)",
        "CREATE UNIQUE INDEX IF NOT EXISTS `uq_events_file_line` ON `events` (`file`, `line`)",
        "CREATE UNIQUE INDEX IF NOT EXISTS `uq_events_line` ON `events` (`line`)"}},
  };
  for (const auto& c : cases) {
    m.dialect = c.dialect;
    auto ddl = build_create_table_sql(m).value();
    ASSERT_EQ(ddl.size(), 1 + c.after_table.size());
    // No field here uses the unique() option, so the word may appear only in the separate index
    // statements.
    EXPECT_EQ(ddl[0].find("UNIQUE"), std::string::npos) << ddl[0];
    EXPECT_EQ(Strings(ddl.begin() + 1, ddl.end()), c.after_table);
  }
  // Assigned directly, because unique_constraint() would refuse the name first. This shows that
  // the DDL builder checks constraint columns too.
  m.unique_constraints = {{"file", "bad-name"}};
  EXPECT_EQ(payload(build_create_table_sql(m).error()),
            "SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)");
}

TEST(CreateTable, UniqueConstraintNamesStayWithinTheIdentifierLimit) {
  const std::string table = "rag_artifact_activation_events";
  const Strings columns = {"tenant_id", "source_file", "source_line"};
  const std::string full = "uq_" + table + "_tenant_id_source_file_source_line";
  // Guards the premise: "uq_" is 3 characters, the table 30 and the joined columns 34, so the full
  // name has 67 and must be shortened.
  ASSERT_GT(full.size(), kMaxIdentifierBytes);
  const std::string name = unique_constraint_name(table, columns);
  EXPECT_EQ(name.size(), kMaxIdentifierBytes);
  // The first 46 characters stay readable, which leaves 17 to tell shortened names apart.
  EXPECT_EQ(name.substr(0, 46), full.substr(0, 46));
  EXPECT_TRUE(is_valid_identifier(name)) << name;
  // The name must be the same on every call, because IF NOT EXISTS recognises an existing index by
  // its name.
  EXPECT_EQ(unique_constraint_name(table, columns), name);
  // Names that share their first bytes stay apart.
  EXPECT_NE(unique_constraint_name(table, {"tenant_id", "source_file", "source_row"}), name);
  // One that fits is kept whole, up to exactly the limit.
  const std::string at_limit(kMaxIdentifierBytes - 5, 't');
  // 3 for "uq_", 58 for the table and 2 for "_a" make exactly 63, so nothing is cut.
  EXPECT_EQ(unique_constraint_name(at_limit, {"a"}), "uq_" + at_limit + "_a");
  // One more character makes 64, so the name is shortened back to 63 and no longer equals the
  // plain join.
  EXPECT_EQ(unique_constraint_name(at_limit, {"ab"}).size(), kMaxIdentifierBytes);
  EXPECT_NE(unique_constraint_name(at_limit, {"ab"}), "uq_" + at_limit + "_ab");
}

}  // namespace
}  // namespace quorvel::zantoria
