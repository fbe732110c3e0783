// The pure pieces of migrations: names on an injected clock, descriptions,
// checksums, type normalisation, tracking-row reads, the stored statement
// lists, and the statements a diff turns into per dialect.
#include <gtest/gtest.h>

#include <chrono>

#include "common/async/clock.hpp"
#include "common/hash.hpp"
#include "zantoria/migration/diff.hpp"
#include "zantoria/migration/naming.hpp"

namespace quorvel::zantoria::migration {
namespace {

using core::Value;

// Builds a field definition directly, without a ModelDefinition around it. This skips the checks
// of the model builder, which lets a later test pass in a column name such as a-b.
FieldDef field(std::string name, FieldType type, const FieldOptions& o = {}) {
  FieldDef f;
  f.name = std::move(name);
  f.field_type = std::move(type);
  o.apply(f);
  return f;
}

common::async::SystemTime at(std::int64_t epoch_seconds) {
  return common::async::SystemTime(std::chrono::seconds(epoch_seconds));
}

// A name is the UTC time of the clock followed by one part per new table and per new column,
// tables first. Modified columns add no part, so a diff with nothing else falls back to
// schema_change.
TEST(MigrationNaming, NameOnTheInjectedClock) {
  SchemaDiff both;
  both.new_tables = {"users"};
  // The table comes first in the entry but last in the name: email on orders becomes
  // add_email_orders.
  both.new_columns.push_back({"orders", field("email", FieldType::text())});
  SchemaDiff modified_only;
  modified_only.modified_columns.push_back({"t", "c", "integer", true, false, field("c", FieldType::integer())});
  SchemaDiff two_tables;
  two_tables.new_tables = {"a", "b"};
  struct Case {
    const SchemaDiff* diff;
    std::int64_t when;
    std::string want;
  };
  // The two later times test the calendar: 951868799 is the last second of 29 February 2000, a
  // leap day, and 0 is the epoch, where month, day and hour need their leading zeros.
  for (const Case& c : {Case{&both, 1704164645, "20240102_030405_create_users_and_add_email_orders"},
                        Case{&modified_only, 1704164645, "20240102_030405_schema_change"},
                        Case{&two_tables, 951868799, "20000229_235959_create_a_and_create_b"},
                        Case{&two_tables, 0, "19700101_000000_create_a_and_create_b"}}) {
    common::async::ManualClock clock(at(c.when));
    EXPECT_EQ(generate_name(*c.diff, clock), c.want);
  }
}

// Twelve new tables named the usual way made a 325-character version,
// longer than MySQL's tracking key: a long name is cut and keeps a digest of
// the whole, so it stays short, readable at the start, and distinct.
TEST(MigrationNaming, LongNamesAreBoundedAndStayDistinct) {
  // Builds lists that agree in eleven names and differ in the twelfth alone. In the full version
  // the difference sits in the last two characters, which a plain cut would lose.
  auto tables = [](std::string_view last) {
    SchemaDiff d;
    for (int i = 0; i < 11; ++i) d.new_tables.push_back("customer_account_table_" + std::to_string(i));
    d.new_tables.emplace_back(last);
    return d;
  };
  const SchemaDiff twelve = tables("customer_account_table_11");
  const SchemaDiff other_last = tables("customer_account_table_xx");
  common::async::ManualClock clock(at(1704164645));
  // Puts the uncut version together by hand, so that the expectation does not come from the
  // function under test.
  const std::string full = [&] {
    std::string s = "20240102_030405_";
    for (std::size_t i = 0; i < twelve.new_tables.size(); ++i) s += (i ? "_and_create_" : "create_") + twelve.new_tables[i];
    return s;
  }();
  // Guards the test's own input: 16 characters of time stamp, 139 of joining words and 290 of
  // table names make 445, well past 255.
  ASSERT_GT(full.size(), 255u);

  const std::string name = generate_name(twelve, clock);
  EXPECT_EQ(name.size(), kMaxGeneratedVersionLength);
  // The digest is taken over the full version, time stamp included, and not over the part that is
  // kept. That is what makes two names with the same beginning differ.
  const std::string digest = "_" + common::sha256_hex(full).substr(0, kVersionHashDigits);
  EXPECT_EQ(name.substr(0, name.size() - digest.size()), full.substr(0, name.size() - digest.size()));
  EXPECT_TRUE(name.ends_with(digest)) << name;
  // Same diff and same clock must give the same name, so nothing random may go into it.
  EXPECT_EQ(generate_name(twelve, clock), name);
  // The kept beginnings are equal here; the digest alone separates the two.
  EXPECT_NE(generate_name(other_last, clock), name);

  struct Case {
    std::string in, want;
  };
  // A version of exactly the maximum length is returned unchanged. One character more and it is
  // cut to the limit less the digest and its underscore, so that the result is exactly at the
  // limit again.
  const std::string at_limit(kMaxGeneratedVersionLength, 'v');
  // "é" is two bytes straddling the cut: the cut moves before it.
  std::string straddling(kMaxGeneratedVersionLength - kVersionHashDigits - 2, 'a');
  // The kept part has room for one more byte after the padding, which would be the first half of
  // the character. Cutting before it leaves the result one byte under the limit but still valid
  // UTF-8. The text after the escape starts with t because a hex digit there would be read as part
  // of the escape.
  straddling += "\xC3\xA9tail_past_the_limit";
  for (const Case& c : {Case{at_limit, at_limit},
                        Case{at_limit + "w", std::string(kMaxGeneratedVersionLength - kVersionHashDigits - 1, 'v') + "_" +
                                                 common::sha256_hex(at_limit + "w").substr(0, kVersionHashDigits)},
                        Case{straddling, std::string(kMaxGeneratedVersionLength - kVersionHashDigits - 2, 'a') + "_" +
                                             common::sha256_hex(straddling).substr(0, kVersionHashDigits)}}) {
    EXPECT_EQ(bounded_version(c.in), c.want) << c.in.size();
  }
}

// Kinds with a count of zero are left out, and the order is fixed: tables, new columns, modified
// columns. The new column is added to the diff last and still appears in the middle.
TEST(MigrationNaming, Description) {
  SchemaDiff d;
  EXPECT_EQ(describe(d), "no changes");
  d.modified_columns.push_back({"t", "c", "integer", true, false, field("c", FieldType::integer())});
  EXPECT_EQ(describe(d), "1 modified column(s)");
  d.new_tables = {"a", "b"};
  EXPECT_EQ(describe(d), "2 new table(s), 1 modified column(s)");
  d.new_columns.push_back({"t", field("x", FieldType::text())});
  EXPECT_EQ(describe(d), "2 new table(s), 1 new column(s), 1 modified column(s)");
}

// Fixed digests, because checksums are kept in tracking tables: a change in how they are computed
// would no longer match the rows already stored.
TEST(MigrationNaming, Checksum) {
  EXPECT_EQ(checksum({"a", "b"}), "911169ddaaf146aff539f58c26c489af3b892dff0fe283c1c264c65ae5aa59a2");
  EXPECT_EQ(checksum({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The order of the statements is part of the checksum, as it is of the migration.
  EXPECT_NE(checksum({"b", "a"}), checksum({"a", "b"}));
  // The line feed after each statement is part of the input: joining
  // differently must not collide.
  EXPECT_NE(checksum({"ab"}), checksum({"a", "b"}));
  // A list with one blank statement still contributes a line feed, so it differs from a list with
  // no statements.
  EXPECT_NE(checksum({""}), checksum({}));
}

// Covers trimming, lower case and the short names for types. An alias applies to the whole text
// only: int8 becomes bigint, but int8 not null stays as it is. Trimming also covers the no-break
// space, and an unknown type passes through in lower case.
TEST(MigrationNaming, NormalizeType) {
  struct Case {
    std::string_view in, want;
  };
  for (const Case c : {Case{" INT8 ", "bigint"}, Case{"Timestamp With Time Zone", "timestamp with time zone"},
                       Case{"varchar", "varchar"}, Case{"BOOL", "boolean"}, Case{"float8", "double precision"},
                       Case{"timestamp", "timestamp without time zone"}, Case{"TimestampTZ", "timestamp with time zone"},
                       Case{"\u00a0int8\n", "bigint"}, Case{"int8 not null", "int8 not null"}, Case{"", ""}}) {
    EXPECT_EQ(normalize_type(c.in), c.want) << c.in;
  }
}

// The row holds one value of each kind: an integer, a text and a null, with applied_at left out
// altogether. Just the text is accepted. The integer is not converted, and a null gives another
// message than a missing column.
TEST(MigrationNaming, RowString) {
  core::ValueMap row;
  row.insert(core::SharedText("version"), Value(5));
  row.insert(core::SharedText("checksum"), Value("abc"));
  row.insert(core::SharedText("up_sql"), Value());
  EXPECT_EQ(row_string(row, "checksum").value(), "abc");
  struct Case {
    std::string_view column, want;
  };
  for (const Case c : {Case{"version", "migration failed: expected string for column \"version\", got Integer(5)"},
                       Case{"up_sql", "migration failed: expected string for column \"up_sql\", got Null"},
                       Case{"applied_at", "migration failed: missing column \"applied_at\" in migration tracking "
                                          "table row"}}) {
    auto r = row_string(row, c.column);
    ASSERT_FALSE(r) << c.column;
    EXPECT_EQ(r.error().to_string(), c.want);
  }
}

// Joining puts the separator between statements, not after the last. In the last check the joined
// text splits into X, Y, a single space and Z with its spaces; the single space is dropped as
// blank. So the round trip is exact only for statements that are not blank and do not contain the
// separator.
TEST(MigrationNaming, StoredStatementLists) {
  EXPECT_EQ(join_statements({"A", "B"}), "A\n---\nB");
  EXPECT_EQ(join_statements({}), "");
  // Empty text means no statements, not one blank statement, which matches what joining an empty
  // list gives.
  EXPECT_EQ(split_statements(""), std::vector<std::string>{});
  // A statement that holds the separator comes back as two; blank pieces
  // go; the others are kept untrimmed.
  EXPECT_EQ(split_statements(join_statements({"X\n---\nY", " ", " Z "})),
            (std::vector<std::string>{"X", "Y", " Z "}));
}

// Sets the dialect on the model itself; the caller passes the same one to the generator, so the
// two agree.
ModelList users_model(DatabaseDialect d) {
  auto m = ModelDefinition::create("User", "users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().required().unique().index()).value();
  m.dialect = d;
  return {std::make_shared<const ModelDefinition>(std::move(m))};
}

// One diff, three dialects. What varies is the generated key (BIGSERIAL, BIGINT AUTO_INCREMENT,
// INTEGER PRIMARY KEY), the quoting, and the prefix length MySQL needs to index a TEXT column.
TEST(MigrationStatements, NewTablePerDialect) {
  SchemaDiff diff;
  diff.new_tables = {"users"};
  struct Case {
    DatabaseDialect d;
    std::vector<std::string> up, down;
  };
  for (const Case& c :
       {Case{DatabaseDialect::Postgres,
             {"CREATE TABLE IF NOT EXISTS \"users\" (\"id\" BIGSERIAL PRIMARY KEY, \"email\" TEXT NOT NULL UNIQUE)",
              "CREATE INDEX IF NOT EXISTS \"idx_users_email\" ON \"users\" (\"email\")"},
             {"DROP TABLE IF EXISTS \"users\""}},
        Case{DatabaseDialect::MySql,
             {"CREATE TABLE IF NOT EXISTS `users` (`id` BIGINT AUTO_INCREMENT PRIMARY KEY, `email` TEXT NOT NULL "
              "UNIQUE)",
              "CREATE INDEX IF NOT EXISTS `idx_users_email` ON `users` (`email`(255))"},
             {"DROP TABLE IF EXISTS `users`"}},
        Case{DatabaseDialect::Sqlite,
             {"CREATE TABLE IF NOT EXISTS \"users\" (\"id\" INTEGER PRIMARY KEY, \"email\" TEXT NOT NULL UNIQUE)",
              "CREATE INDEX IF NOT EXISTS \"idx_users_email\" ON \"users\" (\"email\")"},
             {"DROP TABLE IF EXISTS \"users\""}}}) {
    // The diff carries the table's name alone; its columns and indexes are looked up in the models
    // passed along.
    auto sql = generate_migration_sql(diff, c.d, users_model(c.d));
    ASSERT_TRUE(sql) << sql.error().to_string();
    EXPECT_EQ(sql->first, c.up);
    EXPECT_EQ(sql->second, c.down);
  }
}

// Shapes beyond the plain users table: a text key, a reference, a constraint over two columns, and
// a diff whose list of tables does not match the models one to one.
TEST(MigrationStatements, TableShapes) {
  auto m = ModelDefinition::create("Tag", "tags").value();
  // MySQL cannot use TEXT as a key without a length, so this field becomes VARCHAR(255) there,
  // while the other text fields stay TEXT.
  m = std::move(m).field("code", FieldType::text(), FieldOptions().primary_key()).value();
  m = std::move(m).field("owner", FieldType::integer(), FieldOptions().references("users", "id")).value();
  m = std::move(m).field("a", FieldType::text(), FieldOptions().nullable()).value();
  m = std::move(m).field("b", FieldType::text(), FieldOptions().nullable()).value();
  m = std::move(m).unique_constraint({"a", "b"}).value();
  ModelList models{std::make_shared<const ModelDefinition>(std::move(m))};
  SchemaDiff diff;
  // One name no model has, and one name twice. The first yields no statement in either direction,
  // the second yields its statements twice.
  diff.new_tables = {"tags", "missing", "tags"};
  auto my = generate_migration_sql(diff, DatabaseDialect::MySql, models);
  ASSERT_TRUE(my) << my.error().to_string();
  const std::string create =
      "CREATE TABLE IF NOT EXISTS `tags` (`code` VARCHAR(255) PRIMARY KEY, `owner` BIGINT NOT NULL REFERENCES "
      "`users`(`id`), `a` TEXT, `b` TEXT)";
  // The unique constraint under the name the model's own tables give it.
  const std::string unique = "CREATE UNIQUE INDEX IF NOT EXISTS `uq_tags_a_b` ON `tags` (`a`, `b`)";
  // A table no model carries is skipped; a repeated one repeats.
  EXPECT_EQ(my->first, (std::vector<std::string>{create, unique, create, unique}));
  // The repeated drop does no harm when run, thanks to IF EXISTS.
  EXPECT_EQ(my->second, (std::vector<std::string>{"DROP TABLE IF EXISTS `tags`", "DROP TABLE IF EXISTS `tags`"}));
}

// Each case adds one column and compares the whole statement. A required column needs a default,
// because the table may already hold rows that must get some value.
TEST(MigrationStatements, AddedColumnsAndDefaults) {
  struct Case {
    DatabaseDialect d;
    bool native;
    FieldDef f;
    std::string up;
  };
  // Default options mean a required field, as the NOT NULL in the cases that use it shows.
  const auto req = FieldOptions();
  const auto opt = FieldOptions().nullable();
  // The default follows the column type that is actually emitted, not the field type. A required
  // timestamp gets now() as native TIMESTAMPTZ, an empty text when stored as TEXT, and a fixed
  // date as MySQL's DATETIME. A provenance field takes the type of the field it wraps, so one
  // around a uuid becomes UUID. The native flag has an effect on PostgreSQL alone: with it set,
  // SQLite still stores a uuid as TEXT.
  const std::vector<Case> cases = {
      {DatabaseDialect::Postgres, false, field("flag", FieldType::boolean(), req),
       "ALTER TABLE \"users\" ADD COLUMN \"flag\" BOOLEAN NOT NULL DEFAULT false"},
      {DatabaseDialect::Postgres, false, field("flag", FieldType::boolean(), opt),
       "ALTER TABLE \"users\" ADD COLUMN \"flag\" BOOLEAN"},
      {DatabaseDialect::Postgres, false, field("k", FieldType::integer(), FieldOptions().primary_key()),
       "ALTER TABLE \"users\" ADD COLUMN \"k\" BIGINT"},
      {DatabaseDialect::Postgres, true, field("at", FieldType::timestamp(), req),
       "ALTER TABLE \"users\" ADD COLUMN \"at\" TIMESTAMPTZ NOT NULL DEFAULT now()"},
      {DatabaseDialect::Postgres, false, field("at", FieldType::timestamp(), req),
       "ALTER TABLE \"users\" ADD COLUMN \"at\" TEXT NOT NULL DEFAULT ''"},
      {DatabaseDialect::Postgres, true, field("u", FieldType::provenance(FieldType::uuid()), req),
       "ALTER TABLE \"users\" ADD COLUMN \"u\" UUID NOT NULL DEFAULT '00000000-0000-0000-0000-000000000000'"},
      {DatabaseDialect::Postgres, true, field("j", FieldType::json(), FieldOptions().unique()),
       "ALTER TABLE \"users\" ADD COLUMN \"j\" JSONB NOT NULL DEFAULT '{}' UNIQUE"},
      {DatabaseDialect::Sqlite, true, field("u", FieldType::uuid(), req),
       "ALTER TABLE \"users\" ADD COLUMN \"u\" TEXT NOT NULL DEFAULT ''"},
      {DatabaseDialect::Sqlite, false, field("n", FieldType::provenance(FieldType::float_()), req),
       "ALTER TABLE \"users\" ADD COLUMN \"n\" REAL NOT NULL DEFAULT 0"},
      {DatabaseDialect::Sqlite, false, field("v", FieldType::vector(3), req),
       "ALTER TABLE \"users\" ADD COLUMN \"v\" TEXT NOT NULL DEFAULT '[]'"},
      {DatabaseDialect::MySql, false, field("at", FieldType::timestamp(), req),
       "ALTER TABLE `users` ADD COLUMN `at` DATETIME NOT NULL DEFAULT '1970-01-01 00:00:00'"},
  };
  for (const Case& c : cases) {
    SchemaDiff diff;
    // The generator learns the type mode from the diff, keyed by table name, and not from a
    // connection.
    diff.native_types["users"] = c.native;
    diff.new_columns.push_back({"users", c.f});
    // No models are needed for added columns, since each entry in the diff carries its own field
    // definition.
    auto sql = generate_migration_sql(diff, c.d, {});
    ASSERT_TRUE(sql) << sql.error().to_string();
    EXPECT_EQ(sql->first, std::vector<std::string>{c.up});
    const char q = c.d == DatabaseDialect::MySql ? '`' : '"';
    // The reverse statement needs only the two names, so type and default play no part in it.
    const std::string down = std::string("ALTER TABLE ") + q + "users" + q + " DROP COLUMN " + q + c.f.name + q;
    EXPECT_EQ(sql->second, std::vector<std::string>{down});
  }
}

// Changed types are reported but not migrated: the call succeeds with two empty lists, and the
// type change is left to whoever reads the diff.
TEST(MigrationStatements, ModifiedOnlyGivesNothing) {
  SchemaDiff diff;
  diff.modified_columns.push_back({"t", "c", "integer", true, false, field("c", FieldType::integer())});
  auto sql = generate_migration_sql(diff, DatabaseDialect::Postgres, {});
  ASSERT_TRUE(sql);
  EXPECT_TRUE(sql->first.empty());
  EXPECT_TRUE(sql->second.empty());
}

// One name that cannot be used makes the whole call fail, so a caller does not get part of a
// migration.
TEST(MigrationStatements, IdentifierChecksFailWholeGeneration) {
  const std::string long_table(40, 't');
  auto m = ModelDefinition::create("Long", long_table).value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  // Table and column are both within the limit of 63. The name of the index is not: idx_ with 4
  // characters, the table with 40, an underscore and the column with 30 make 75.
  m = std::move(m).field(std::string(30, 'f'), FieldType::text(), FieldOptions().index()).value();
  ModelList models{std::make_shared<const ModelDefinition>(std::move(m))};
  SchemaDiff diff;
  diff.new_tables = {long_table};
  auto sql = generate_migration_sql(diff, DatabaseDialect::Postgres, models);
  ASSERT_FALSE(sql);
  // The message states the length but leaves out the name itself.
  EXPECT_EQ(sql.error().to_string().find(long_table), std::string::npos);
  EXPECT_NE(sql.error().to_string().find("SQL identifier exceeds maximum length of 63 characters (got 75 characters)"),
            std::string::npos)
      << sql.error().to_string();

  SchemaDiff bad_column;
  // The field helper goes past the model builder, so the generator is the one that has to reject
  // this name.
  bad_column.new_columns.push_back({"users", field("a-b", FieldType::text())});
  auto bad = generate_migration_sql(bad_column, DatabaseDialect::Sqlite, {});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().to_string().find("SQL identifier contains invalid characters"), std::string::npos);
}

// Compares the type a model would emit with the one the database reports. On MySQL the display
// width of bigint is ignored, so bigint(20) matches BIGINT, but the number counts where it carries
// meaning: tinyint(1) is not tinyint(4), and char(36) is not char(32). JSON matches longtext
// because MariaDB reports it that way, whereas TEXT against longtext is a real difference.
TEST(MigrationTypes, SameColumnType) {
  struct Case {
    DatabaseDialect d;
    std::string_view model, live;
    bool same;
  };
  for (const Case c : {Case{DatabaseDialect::Postgres, "TIMESTAMPTZ", "timestamp with time zone", true},
                       Case{DatabaseDialect::Postgres, "BIGINT", "integer", false},
                       Case{DatabaseDialect::Sqlite, "INTEGER", "integer", true},
                       Case{DatabaseDialect::Sqlite, "REAL", "TEXT", false},
                       Case{DatabaseDialect::MySql, "BIGINT", "bigint(20)", true},
                       Case{DatabaseDialect::MySql, "TINYINT(1)", "tinyint(1)", true},
                       Case{DatabaseDialect::MySql, "TINYINT(1)", "tinyint(4)", false},
                       Case{DatabaseDialect::MySql, "CHAR(36)", "char(36)", true},
                       Case{DatabaseDialect::MySql, "CHAR(36)", "char(32)", false},
                       Case{DatabaseDialect::MySql, "JSON", "longtext", true},
                       Case{DatabaseDialect::MySql, "TEXT", "longtext", false},
                       Case{DatabaseDialect::MySql, "BIGINT", "int(11)", false}}) {
    EXPECT_EQ(same_column_type(c.model, c.live, c.d), c.same) << c.model << " / " << c.live;
  }
}

}  // namespace
}  // namespace quorvel::zantoria::migration
