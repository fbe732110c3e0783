// The express bulk operations on SQLite: bulk create and its multi-row
// INSERT builder, bulk update, bulk delete and bulk upsert, their refusals,
// outcome logs and write events.
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "connection_test_util.hpp"
#include "express_test_util.hpp"
#include "zantoria/express/bulk_statements.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;
using testing::RecordingSink;
using Records = std::vector<ValueMap>;

// widgets: Uuid key id, name (required), meta (Json), automatic timestamps.
ModelDefinition widget_model(DatabaseDialect dialect, PgTypeMode mode) {
  // Each field() call is made on the moved model and yields a result whose value is assigned back
  // to m. Skipping that assignment would leave m moved-from and lose the column.
  auto m = ModelDefinition::create("Widget", "widgets").value();
  m = std::move(m).field("id", FieldType::uuid(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  m = std::move(m).field("meta", FieldType::json(), FieldOptions().nullable().classification(DC::Public)).value();
  // This step needs no value() because it hands back the model itself. It adds created_at and
  // updated_at after the declared fields, and the expected column lists rely on that order.
  m = std::move(m).auto_timestamps();
  // Dialect and type mode are set as plain members once the fields are in place. They decide how
  // the builder quotes names and which placeholders carry a cast.
  m.dialect = dialect;
  m.pg_type_mode_setting = mode;
  return m;
}

// notes: Integer key, title (required), status, soft delete, timestamps.
ModelDefinition note_model() {
  auto m = ModelDefinition::create("Note", "notes").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  m = std::move(m).field("status", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  // Besides the two timestamps, soft_delete() gives the model a deleted_at column. Bulk create
  // returns it as null, and callers may not write it themselves.
  return std::move(m).soft_delete().auto_timestamps();
}

// docs: multi-tenant on tenant_id, Integer key, title, owner.
ModelDefinition doc_model() {
  auto m = ModelDefinition::create("Doc", "docs").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  // Callers normally leave tenant_id out of their items. The value comes from the tenant in the
  // call options, which also replaces one the item supplies.
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("owner", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  return std::move(m).multi_tenant();
}

// secrets: docs that are also row-classified on classification_level.
ModelDefinition secret_model() {
  // Name and table are both changed so that this model can be registered next to Doc in the same
  // test and own a table of its own.
  auto m = doc_model();
  m.name = "Secret";
  m.table = "secrets";
  m = std::move(m).field("classification_level", FieldType::integer(),
                         FieldOptions().nullable().classification(DC::Public)).value();
  // Once the model is row-classified, a write needs a classification in its options as well as a
  // tenant. The level is stored in classification_level, for example 3 for PII.
  return std::move(m).row_classified();
}

// A copy of the notes model named Ruled on table ruled.
ModelDefinition ruled_model() {
  // The separate name lets a test attach a validation rule to this model without the rule reaching
  // the writes it makes to Note.
  ModelDefinition m = note_model();
  m.name = "Ruled";
  m.table = "ruled";
  return m;
}

// The statement builders take items as Value rather than ValueMap, which is what lets the refusal
// cases pass a number or a string where an object belongs.
Value obj(ValueMap m) { return Value(std::move(m)); }

using express::FilterCondition;
using Filter = std::vector<FilterCondition>;

// The value of `key` in a log event's fields; "<absent>" without one.
std::string field_of(const common::log::Event& e, std::string_view key) {
  // The first field with a matching key wins. The marker result keeps a field that was not logged
  // apart from one logged with an empty value.
  for (const auto& f : e.fields)
    if (f.key == key) return f.value;
  return "<absent>";
}

// For updates and deletes, rows is the number of rows affected, not the size of the table. Zero is
// a valid outcome: a filter that matches nothing gives 0 attempted, 0 succeeded, 0 failed and no
// first error.
void expect_outcome(const bulk::BulkResult& r, std::string_view operation, std::int64_t rows) {
  EXPECT_EQ(r.operation, operation);
  EXPECT_EQ(r.attempted, rows);
  EXPECT_EQ(r.succeeded, rows);
  EXPECT_EQ(r.failed, 0);
  EXPECT_FALSE(r.first_error);
}

// Placeholders take the form of the given dialect here, so Postgres texts can be compared with $1,
// $2 and so on, while MySQL and SQLite texts keep the question mark.
std::string render(const express::WriteStatement& st, DatabaseDialect dialect) {
  return express::render_placeholders(st.sql, dialect);
}

// Tests on this fixture check a write from two sides: raw SQL shows what reached the tables, and
// the recording sink shows which events the express object published for it.
class SqliteBulkExpress : public testing::SqliteExpressTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because ex_ is checked and used right below. A failed
    // assertion here keeps the test body from running with a null object.
    SqliteExpressTest::SetUp();
    ASSERT_TRUE(ex_);
    sink_ = std::make_shared<RecordingSink>();
    ex_->set_event_sink(sink_);
  }
  // COUNT(*) of `table_and_where` ("notes WHERE ..."), -1 without a row.
  std::int64_t count(const std::string& table_and_where) {
    // The argument is pasted into the SQL as it stands, so it may be a table name alone or a name
    // with a WHERE clause. The query has a single column, so the first entry of the first row is
    // the count.
    auto r = rows("SELECT COUNT(*) AS n FROM " + table_and_where);
    return r.empty() ? -1 : *r[0].begin()->second.as_integer();
  }
  // The events published so far (each is published from a detached task).
  std::vector<core::DomainEvent> events() {
    // Running the io context for a short while lets the detached publishing tasks finish. Tests
    // that expect no event need this wait too, or a late event would go unnoticed. The list keeps
    // growing over repeated calls, so a second call also returns the earlier events.
    io_.run_for(std::chrono::milliseconds(20));
    return sink_->events();
  }

  // Ownership is shared with the express object, which publishes into the sink while the test
  // reads from it.
  std::shared_ptr<RecordingSink> sink_;
};

// ---- the multi-row INSERT ----

TEST(BulkInsertStatement, ShapesPerDialectAndTypeMode) {
  // The second item has no meta, which must show up as a literal NULL in its row group. The first
  // row binds 3 values and 2 timestamps, the second 2 values and 2 timestamps, so 9 parameters in
  // all.
  const Value items[] = {
      obj({{"id", Value("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11")}, {"name", Value("a")}, {"meta", Value("{}")}}),
      obj({{"id", Value("1c7f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e22")}, {"name", Value("b")}}),
  };
  struct Case {
    DatabaseDialect dialect;
    PgTypeMode mode;
    std::string text;
  };
  // Native mode casts the key to UUID and meta to JSONB, while AnyCompat leaves both bare and
  // casts only the timestamps. Numbering runs on across rows: the first uses $1 to $5, the second
  // $6 to $9, and the NULL takes no number.
  const Case cases[] = {
      {DatabaseDialect::Postgres, PgTypeMode::Native,
       R"(INSERT INTO "widgets" ("id", "name", "meta", "created_at", "updated_at") VALUES ($1::UUID, $2, $3::JSONB, )"
       R"($4::TIMESTAMPTZ, $5::TIMESTAMPTZ), ($6::UUID, $7, NULL, $8::TIMESTAMPTZ, $9::TIMESTAMPTZ))"},
      {DatabaseDialect::Postgres, PgTypeMode::AnyCompat,
       R"(INSERT INTO "widgets" ("id", "name", "meta", "created_at", "updated_at") VALUES ($1, $2, $3, )"
       R"($4::TIMESTAMPTZ, $5::TIMESTAMPTZ), ($6, $7, NULL, $8::TIMESTAMPTZ, $9::TIMESTAMPTZ))"},
      {DatabaseDialect::MySql, PgTypeMode::Native,
       "INSERT INTO `widgets` (`id`, `name`, `meta`, `created_at`, `updated_at`) VALUES (?, ?, ?, ?, ?), "
       "(?, ?, NULL, ?, ?)"},
      {DatabaseDialect::Sqlite, PgTypeMode::Native,
       R"(INSERT INTO "widgets" ("id", "name", "meta", "created_at", "updated_at") VALUES (?, ?, ?, ?, ?), )"
       R"((?, ?, NULL, ?, ?))"},
  };
  for (const Case& c : cases) {
    const ModelDefinition m = widget_model(c.dialect, c.mode);
    auto st = express::build_bulk_insert_sql(m, items, 2, std::nullopt);
    ASSERT_TRUE(st) << st.error().to_string();
    EXPECT_EQ(render(*st, c.dialect), c.text);
    ASSERT_EQ(st->params.size(), 9u);
    ASSERT_EQ(st->hints.size(), 9u);
    EXPECT_EQ(st->params[0], Value("0b6f6a8e-2f7e-4d6a-9a43-3f0c7c1b9e11"));
    // Row one fills indexes 0 to 4, so index 5 is the second item's id and index 6 its name. A
    // parameter bound for the missing meta would not move this one but would break the count of 9.
    EXPECT_EQ(st->params[6], Value("b"));
    // The key and meta bind as text; the timestamps with the time hint.
    EXPECT_EQ(st->hints[0], CastHint::Text);
    // Index 3 is created_at of the first row. The value itself is a string, and only the hint
    // marks it as a time for binding.
    EXPECT_EQ(st->hints[3], CastHint::Timestamp);
    EXPECT_TRUE(st->params[3].as_string());
  }
}

TEST(BulkInsertStatement, RefusalsNameTheFirstFaultInListOrder) {
  const ModelDefinition note = note_model();
  // The three disagreement cases share this ending. They differ only in the item numbers and in
  // which of the two supplies the key.
  const std::string disagreement_tail =
      ". A multi-row INSERT carries one column list for every row, so a mixed batch would either drop the keys "
      "that were supplied or send NULL into a database-generated one. Split the batch by whether it supplies `id`.";
  struct Case {
    const char* what;
    std::vector<Value> items;
    std::string message;
  };
  // Item 0 decides whether the batch supplies the key, and the first later item that differs is
  // the one named. A null id counts as omitted, so {id: 7} followed by {id: null} is a
  // disagreement. Items are examined in list order, which fixes the error reported when a batch
  // has several faults.
  const std::vector<Case> cases = {
      {"empty", {}, "query build error: bulk insert requires at least one item"},
      {"null key omits",
       {obj({{"id", Value(7)}, {"title", Value("a")}}), obj({{"id", Value()}, {"title", Value("b")}})},
       "query build error: bulk insert batch disagrees on the primary key: item 0 supplies `id`, item 1 omits it" +
           disagreement_tail},
      {"later supplier",
       {obj({{"title", Value("a")}}), obj({{"title", Value("b")}}), obj({{"id", Value(3)}, {"title", Value("c")}})},
       "query build error: bulk insert batch disagrees on the primary key: item 0 omits `id`, item 2 supplies it" +
           disagreement_tail},
      // Item 1 disagrees before item 2 is even looked at.
      {"disagreement before a later non-object",
       {obj({{"id", Value(1)}, {"title", Value("a")}}), obj({{"title", Value("b")}}), Value(3)},
       "query build error: bulk insert batch disagrees on the primary key: item 0 supplies `id`, item 1 omits it" +
           disagreement_tail},
      {"non-object", {obj({{"title", Value("a")}}), Value("x")}, "query build error: bulk insert items must be objects"},
      {"unknown key by fingerprint only",
       {obj({{"title", Value("a")}, {"secret_col", Value(1)}})},
       "query build error: unknown column in bulk insert fields (" + identifier_fingerprint("secret_col") + ")"},
      {"soft-delete field",
       {obj({{"title", Value("a")}, {"deleted_at", Value("2026-01-01T00:00:00+00:00")}})},
       "query build error: column 'deleted_at' is not writable (primary key, auto-managed, or soft-delete)"},
      {"auto-managed field",
       {obj({{"title", Value("a")}, {"created_at", Value("2026-01-01T00:00:00+00:00")}})},
       "query build error: column 'created_at' is not writable (primary key, auto-managed, or soft-delete)"},
      {"required field missing in a later item",
       {obj({{"title", Value("a")}}), obj({{"status", Value("open")}})},
       "query build error: missing required field: title"},
  };
  // The same model serves each case, since building a statement only reads it. The label in what
  // tells which case failed.
  for (const Case& c : cases) {
    auto st = express::build_bulk_insert_sql(note, c.items.data(), c.items.size(), std::nullopt);
    ASSERT_FALSE(st) << c.what;
    // The whole text is compared, prefix included. For an unknown key the message holds a
    // fingerprint instead of the caller's column name, and the expected text computes it with the
    // same function rather than spelling it out.
    EXPECT_EQ(st.error().to_string(), c.message) << c.what;
  }
}

TEST(BulkInsertStatement, NullAndAbsentKeysAgreeAndMissingFieldsAreLiteralNull) {
  const ModelDefinition note = note_model();
  // One item holds a null id and the other has none at all. Both count as omitted, so the batch
  // agrees and the id column drops out, leaving the database to generate the keys.
  const Value items[] = {obj({{"id", Value()}, {"title", Value("a")}, {"status", Value("open")}}),
                         obj({{"title", Value("b")}})};
  auto st = express::build_bulk_insert_sql(note, items, 2, std::nullopt);
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_EQ(st->sql,
            R"(INSERT INTO "notes" ("title", "status", "created_at", "updated_at") VALUES (?, ?, ?, ?), )"
            R"((?, NULL, ?, ?))");
  // The first row binds title, status and two timestamps, the second only title and two
  // timestamps, because its missing status is written into the text: 4 + 3 = 7.
  EXPECT_EQ(st->params.size(), 7u);
  // A null value the item holds binds as a typed null, not the literal.
  const Value with_null[] = {obj({{"title", Value("a")}, {"status", Value()}})};
  // A one-item batch is enough to see the difference between a status that is held as null and one
  // that is absent.
  auto typed = express::build_bulk_insert_sql(note, with_null, 1, std::nullopt);
  ASSERT_TRUE(typed);
  // Index 1 is status, since the columns follow the model's order after the dropped key. The null
  // still takes a parameter slot, and the hint gives the driver its type.
  EXPECT_EQ(typed->params[1], Value());
  EXPECT_EQ(typed->hints[1], CastHint::Text);
}

TEST(BulkInsertStatement, BatchesSplitByBoundParametersAndKeepEveryRow) {
  const ModelDefinition note = note_model();
  // Mixed item sizes make the split depend on the bound parameters and not on a fixed number of
  // rows. The five even items bind 4 each and the five odd ones 3 each, which gives 20 + 15 = 35.
  std::vector<Value> items;
  // Four values for an item with a status, three without: 10 items bind 35.
  for (int i = 0; i < 10; ++i) {
    ValueMap item{{"title", Value("t" + std::to_string(i))}};
    if (i % 2 == 0) item.insert("status", Value("s"));
    items.push_back(obj(std::move(item)));
  }
  // The last argument is the most parameters one statement may bind. Eight lies between one pair
  // of items (7) and a pair plus the next item (11).
  auto batches = express::build_bulk_insert_batches(note, items.data(), items.size(), std::nullopt, 8);
  ASSERT_TRUE(batches) << batches.error().to_string();
  std::size_t params = 0;
  std::size_t groups = 0;
  for (const auto& st : *batches) {
    // Each statement has to stand alone, so it repeats the full column list even where the items
    // in it would need fewer columns.
    EXPECT_LE(st.params.size(), 8u);
    EXPECT_TRUE(st.sql.starts_with(R"(INSERT INTO "notes" ("title", "status", "created_at", "updated_at") VALUES ()"));
    params += st.params.size();
    // The search starts at VALUES to pass over the parenthesis of the column list. Each later
    // opening parenthesis begins one row group, because SQLite placeholders contain none, and the
    // count therefore equals the rows written.
    for (std::size_t at = st.sql.find("VALUES"); (at = st.sql.find('(', at + 1)) != std::string::npos;) ++groups;
  }
  EXPECT_EQ(batches->size(), 5u);  // 4+3 values per statement
  EXPECT_EQ(params, 35u);
  EXPECT_EQ(groups, 10u);
  // With two items per statement the last one carries t8 and t9 in their original order, so its
  // first parameter is the title t8.
  EXPECT_EQ(batches->back().params[0], Value("t8"));
  // The whole batch is checked before any statement is built.
  items.push_back(obj({{"status", Value("no title")}}));
  auto refused = express::build_bulk_insert_batches(note, items.data(), items.size(), std::nullopt, 8);
  // The faulty item is the eleventh and would fall in a last statement of its own. The call still
  // returns an error instead of the five statements that could be built, so a caller cannot run
  // half a batch.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "query build error: missing required field: title");
}

// ---- bulk create ----

TEST_F(SqliteBulkExpress, BulkCreateAnswersWithExactlyItsOwnRows) {
  // Five earlier notes take ids 1 to 5. If the answer were read back too widely, it would include
  // them.
  add(note_model());
  for (int i = 0; i < 5; ++i) {
    auto made = run(ex_->create("Note", ValueMap{{"title", Value("old " + std::to_string(i))}}));
    ASSERT_TRUE(made) << made.error().to_string();
  }
  auto made = run(ex_->bulk_create(
      "Note", Records{ValueMap{{"title", Value("x")}, {"status", Value("open")}}, ValueMap{{"title", Value("y")}}}));
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_EQ(made->size(), 2u);  // the two it inserted, not the table's seven
  EXPECT_EQ(*(*made)[0].get("title"), Value("x"));
  EXPECT_EQ(*(*made)[0].get("status"), Value("open"));
  // The key is generated by the database and continues after the five existing rows, so the first
  // new note is 6. Answers come in the order of the items.
  EXPECT_EQ(*(*made)[0].get("id"), Value(std::int64_t{6}));
  EXPECT_EQ(*(*made)[1].get("title"), Value("y"));
  // The second item gave no status, yet its row contains the column with a null value, because the
  // answer is the full stored row and not an echo of the input.
  EXPECT_EQ(*(*made)[1].get("status"), Value());
  EXPECT_TRUE((*made)[1].get("created_at")->as_string());
  EXPECT_EQ(*(*made)[1].get("deleted_at"), Value());
  EXPECT_EQ(count("notes"), 7);

  auto evs = events();
  // The sink was in place before the single creates, so their events are counted as well. The two
  // new rows share one event.
  ASSERT_EQ(evs.size(), 6u);  // five creates, one bulk create
  EXPECT_EQ(evs.back().event_type, "zantoria.Note.bulk_create");
  const ValueMap& payload = *evs.back().payload.as_object();
  // The exact size pins the payload to model, operation and count, so none of the rows' values
  // travel with the event.
  EXPECT_EQ(payload.size(), 3u);
  EXPECT_EQ(*payload.get("model"), Value("Note"));
  EXPECT_EQ(*payload.get("operation"), Value("bulk_create"));
  EXPECT_EQ(*payload.get("count"), Value(std::int64_t{2}));

  // Supplied keys come back as given.
  auto keyed = run(ex_->bulk_create("Note", Records{ValueMap{{"id", Value(100)}, {"title", Value("k")}}}));
  ASSERT_TRUE(keyed) << keyed.error().to_string();
  ASSERT_EQ(keyed->size(), 1u);
  EXPECT_EQ(*(*keyed)[0].get("id"), Value(std::int64_t{100}));
}

TEST_F(SqliteBulkExpress, BulkCreateRefusalsSendNoSql) {
  add(note_model());
  add(doc_model());
  add(secret_model());
  add(ruled_model());
  // The limit is three characters: "ok" passes and "too long" does not. The rule is bound to
  // Ruled, which leaves the other cases to fail for their own reasons.
  ex_->validation().add_rule("Ruled", "title", ValidationRule::max_length(3));

  struct Case {
    const char* what;
    std::string model;
    Records items;
    std::optional<std::string> tenant;
    std::string message;
  };
  // A tenant made only of spaces and tabs is treated like a missing one. The Secret case supplies
  // a proper tenant, so it gets past the tenant check and reaches the demand for a classification.
  const std::vector<Case> cases = {
      {"unknown model", "Nope", {ValueMap{{"title", Value("a")}}}, std::nullopt,
       "not found: model not registered: Nope"},
      {"empty", "Note", {}, std::nullopt, "query build error: bulk insert requires at least one item"},
      {"multi-tenant without tenant", "Doc", {ValueMap{{"title", Value("a")}}}, std::nullopt,
       "tenant required: model Doc is multi-tenant but no tenant_id was provided"},
      {"blank tenant", "Doc", {ValueMap{{"title", Value("a")}}}, std::string(" \t "),
       "tenant required: model Doc is multi-tenant but no tenant_id was provided"},
      {"row-classified without level", "Secret", {ValueMap{{"title", Value("a")}}}, std::string("acme"),
       "row classification required: model Secret is row-classified but no classification was provided"},
  };
  for (const Case& c : cases) {
    // Without a tenant the call is made with no options at all, so the defaults are what gets
    // refused.
    auto r = c.tenant ? run(ex_->bulk_create(c.model, c.items, {.tenant_id = *c.tenant}))
                      : run(ex_->bulk_create(c.model, c.items));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().to_string(), c.message) << c.what;
  }
  // The second item fails its rule: the first is not stored either.
  auto ruled_out = run(ex_->bulk_create("Ruled", Records{ValueMap{{"title", Value("ok")}},
                                                         ValueMap{{"title", Value("too long")}}}));
  ASSERT_FALSE(ruled_out);
  // Only the kind of the error is compared here. The full text is printed if the kind differs.
  EXPECT_EQ(ruled_out.error().kind_name(), "ValidationFailed")
      << ruled_out.error().to_string();
  // The first Ruled item was valid by itself, so a count of 1 would mean that items are stored one
  // by one as they pass validation.
  EXPECT_EQ(count("ruled"), 0);
  EXPECT_EQ(count("docs"), 0);
  EXPECT_TRUE(events().empty());
}

TEST_F(SqliteBulkExpress, BulkCreateMergesTenantAndClassificationOverTheCallers) {
  add(doc_model());
  add(secret_model());

  // The first item names a tenant of its own and the second names none. Both must end up with the
  // tenant from the options.
  auto made = run(ex_->bulk_create(
      "Doc", Records{ValueMap{{"tenant_id", Value("evil")}, {"title", Value("a")}}, ValueMap{{"title", Value("b")}}},
      {.tenant_id = " acme "}));
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_EQ(made->size(), 2u);
  // The spaces around the tenant survive. Trimming serves only to decide whether a tenant is
  // blank, and the stored value is the one the caller gave.
  for (const ValueMap& r : *made) EXPECT_EQ(*r.get("tenant_id"), Value(" acme "));
  // Raw SQL confirms the stored column independently of what the answer reports.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM docs WHERE tenant_id = ' acme '")[0].begin()->second, Value(std::int64_t{2}));

  // The options are filled by position here, tenant first and classification second. The record
  // asks for level 0, and the PII in the options must override it with 3.
  express::WriteOptions scope{std::string("acme"), DC::PII};
  auto classified = run(ex_->bulk_create(
      "Secret", Records{ValueMap{{"classification_level", Value(std::int64_t{0})}, {"title", Value("s")}}}, scope));
  ASSERT_TRUE(classified) << classified.error().to_string();
  EXPECT_EQ(*(*classified)[0].get("classification_level"), Value(std::int64_t{3}));
  EXPECT_EQ(rows("SELECT classification_level FROM secrets")[0].begin()->second, Value(std::int64_t{3}));
}

TEST_F(SqliteBulkExpress, BulkCreateOnASingleTenantModelIgnoresTheTenant) {
  add(note_model());
  auto made = run(ex_->bulk_create("Note", Records{ValueMap{{"title", Value("a")}}}, {.tenant_id = "acme"}));
  ASSERT_TRUE(made) << made.error().to_string();
  ASSERT_EQ(made->size(), 1u);
  // get() returns a null pointer when the row lacks the column. This differs from a column that
  // exists and holds null, which would compare equal to an empty Value.
  EXPECT_EQ(made->front().get("tenant_id"), nullptr);
}

TEST_F(SqliteBulkExpress, BulkCreateMasksForTheCallersClearance) {
  // One Public and one HighlyConfidential column sit side by side, and the create call passes no
  // options, so only the second is expected to come back masked.
  auto m = ModelDefinition::create("Person", "people").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("ssn", FieldType::text(), FieldOptions().classification(DC::HighlyConfidential)).value();
  add(std::move(m));
  auto made = run(ex_->bulk_create("Person", Records{ValueMap{{"name", Value("ada")}, {"ssn", Value("123-45-6789")}}}));
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(*made->front().get("name"), Value("ada"));
  // The test requires only that the plain value is not returned and leaves the form of the mask
  // open. The next check shows that masking touches the answer and not the stored row.
  EXPECT_NE(*made->front().get("ssn"), Value("123-45-6789"));
  EXPECT_EQ(rows("SELECT ssn FROM people")[0].begin()->second, Value("123-45-6789"));
}

TEST_F(SqliteBulkExpress, BulkCreateDropsTheModelsCachedReads) {
  // The fixture's object is closed before it is replaced by one with a query cache. The new
  // connection has its own in-memory database, which is why the model is added after this and not
  // before.
  testing::close_express(io_, *ex_);
  ex_ = testing::connect_cached_express(io_, "sqlite::memory:");
  ASSERT_TRUE(ex_);
  add(note_model());
  auto& cache = ex_->handle()->query_cache();
  ASSERT_TRUE(cache);
  // An entry for Note is planted by hand under the handle's own cache key. This shows the
  // invalidation without depending on how list reads fill the cache.
  cache->set({ex_->handle()->cache_key(), "Note", "list", "all", std::nullopt}, Value(std::int64_t{1}));
  // Without this check the final size of 0 would also pass if the entry had never been stored.
  ASSERT_EQ(cache->size(), 1u);
  ASSERT_TRUE(run(ex_->bulk_create("Note", Records{ValueMap{{"title", Value("a")}}})));
  EXPECT_EQ(cache->size(), 0u);
}

// ---- bulk update ----

// A few notes and docs of two tenants, created through the express object.
class SqliteBulkWrites : public SqliteBulkExpress {
 protected:
  void SetUp() override {
    // The base set-up provides the connected express object that the models and rows below are
    // added to.
    SqliteBulkExpress::SetUp();
    add(note_model());
    add(doc_model());
    // The notes get ids 1 to 3 with status open, open and done. Later tests count on exactly two
    // open notes and on note 3 being the finished one.
    for (const char* status : {"open", "open", "done"}) {
      ASSERT_TRUE(run(ex_->create("Note", ValueMap{{"title", Value("n")}, {"status", Value(status)}})));
    }
    // Acme's docs get ids 1 to 3 and beta's 4 to 6, each tenant with two rows of u7 and one of u8.
    // Equal owners in both tenants make a write that leaks across tenants visible in the counts.
    for (const char* tenant : {"acme", "beta"}) {
      for (const char* owner : {"u7", "u7", "u8"}) {
        ASSERT_TRUE(
            run(ex_->create("Doc", ValueMap{{"owner", Value(owner)}, {"title", Value("t")}}, {.tenant_id = tenant})));
      }
    }
    // A new sink replaces the one that was set while the rows were created, so event counts in the
    // tests start from their own writes.
    sink_ = std::make_shared<RecordingSink>();
    ex_->set_event_sink(sink_);
  }
  // The condition is pasted in unscoped, so it sees the rows of both tenants unless it names one.
  std::int64_t docs(const std::string& where) { return count("docs WHERE " + where); }
};

TEST_F(SqliteBulkWrites, BulkUpdateRefusalsChangeNothing) {
  add(ruled_model());
  ex_->validation().add_rule("Ruled", "title", ValidationRule::max_length(3));
  struct Case {
    const char* what;
    std::optional<std::string> tenant;  // nullopt: the plain method
    std::string model;
    std::optional<Filter> filter;
    ValueMap patch;
    std::string message;
  };
  // The scope drops a filter condition on tenant_id and a patch of tenant_id alike. If nothing
  // else is left, the call is refused: an emptied filter would reach every row of the tenant, and
  // an emptied patch has nothing to set. An absent filter is a different thing and is accepted as
  // a request for all rows.
  const std::vector<Case> cases = {
      {"unregistered", std::nullopt, "Nope", std::nullopt, {{"title", Value("x")}},
       "not found: model not registered: Nope"},
      {"plain method on a multi-tenant model", std::nullopt, "Doc", std::nullopt, {{"title", Value("x")}},
       "tenant required: `bulk_update` applies no tenant predicate and model Doc is multi-tenant; call "
       "`bulk_update_with_tenant` with an explicit tenant_id"},
      {"blank tenant", std::string("  "), "Doc", std::nullopt, {{"title", Value("x")}},
       "tenant required: model Doc is multi-tenant but no tenant_id was provided"},
      {"only the tenant condition", std::string("acme"), "Doc", Filter{FilterCondition::eq("tenant_id", Value("beta"))},
       {{"title", Value("x")}},
       "query build error: filter-based update supplied 1 condition(s), none of which survives the tenant scope: "
       "every one names the guard column, which the resolved scope overwrites. The statement would widen from the "
       "rows named to every row of the tenant. Pass `None` as the filter if that is what was intended."},
      {"patch of the tenant column only", std::string("acme"), "Doc", std::nullopt, {{"tenant_id", Value("beta")}},
       "query build error: no updatable fields provided: the patch named only tenant-identity or row-classification "
       "columns, neither of which an update may re-assign"},
      {"unknown filter column", std::nullopt, "Note", Filter{FilterCondition::eq("nope", Value(1))},
       {{"title", Value("x")}},
       "invalid filter operator: unknown column (" + identifier_fingerprint("nope") + ")"},
  };
  for (const Case& c : cases) {
    // The optional tenant is passed on as it is. The branch without options is the one whose error
    // tells the caller to use the tenant variant.
    auto r = c.tenant ? run(ex_->bulk_update(c.model, c.filter, c.patch, {.tenant_id = c.tenant}))
                      : run(ex_->bulk_update(c.model, c.filter, c.patch));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().to_string(), c.message) << c.what;
  }
  // The ruled table has no rows at this point, so the refusal can only come from checking the
  // patch itself.
  auto ruled_out = run(ex_->bulk_update("Ruled", std::nullopt, ValueMap{{"title", Value("too long")}}));
  ASSERT_FALSE(ruled_out);
  EXPECT_EQ(ruled_out.error().kind_name(), "ValidationFailed");
  // AND binds tighter than OR in SQL, so this counts docs titled x in either tenant plus beta's
  // docs owned by u9. The set-up creates neither kind.
  EXPECT_EQ(docs("title = 'x' OR tenant_id = 'beta' AND owner = 'u9'"), 0);
  EXPECT_EQ(count("notes WHERE title = 'x'"), 0);
  EXPECT_TRUE(events().empty());
}

// Kept as the operation is defined: with no filter a single-tenant model
// has every row updated, soft-deleted ones too.
TEST_F(SqliteBulkWrites, BulkUpdateWithoutFilterUpdatesEveryRowSoftDeletedIncluded) {
  // Raw SQL marks note 3 as deleted without going through the express object, so this step adds no
  // event to the counts below.
  rows("UPDATE notes SET deleted_at = '2026-01-01T00:00:00+00:00' WHERE id = 3");
  // The capture starts after the rows were created, so the one completion entry expected below
  // belongs to the bulk update.
  auto log = common::log::CaptureSink::install();
  auto r = run(ex_->bulk_update("Note", std::nullopt, ValueMap{{"status", Value("archived")}}));
  ASSERT_TRUE(r) << r.error().to_string();
  // All three notes count, including the one marked deleted. A hidden soft-delete condition would
  // give 2.
  expect_outcome(*r, "bulk_update", 3);
  EXPECT_EQ(r->model, "Note");
  EXPECT_EQ(count("notes WHERE status = 'archived'"), 3);
  const auto logged = log->find("zantoria.bulk.complete");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(field_of(logged[0], "operation"), "bulk_update");
  EXPECT_EQ(field_of(logged[0], "attempted"), "3");
  EXPECT_EQ(field_of(logged[0], "failed"), "0");

  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].event_type, "zantoria.Note.bulk_update");
  const ValueMap& payload = *evs[0].payload.as_object();
  EXPECT_EQ(*payload.get("affected_count"), Value(std::int64_t{3}));
  // The event lists the names of the patched columns, not their new values.
  EXPECT_EQ(*payload.get("fields_changed"), Value(core::Array{Value("status")}));
  // Status is declared Public, so it does not count as a classified field.
  EXPECT_EQ(*payload.get("classified_fields_changed_count"), Value(std::int64_t{0}));

  // A filter that matches nothing is no error.
  auto none = run(ex_->bulk_update("Note", Filter{FilterCondition::eq("status", Value("missing"))},
                                   ValueMap{{"status", Value("x")}}));
  ASSERT_TRUE(none) << none.error().to_string();
  expect_outcome(*none, "bulk_update", 0);
  evs = events();
  // The sink still holds the first event, so the second call brings the total to 2. An update of
  // zero rows is published as well, with a count of 0.
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(*evs[1].payload.as_object()->get("affected_count"), Value(std::int64_t{0}));
}

TEST_F(SqliteBulkWrites, BulkUpdateStaysInsideTheCallersTenant) {
  // No filter: every row of the tenant, none of the other's.
  auto whole = run(
      ex_->bulk_update("Doc", std::nullopt, ValueMap{{"title", Value("whole")}}, {.tenant_id = std::string("acme")}));
  ASSERT_TRUE(whole) << whole.error().to_string();
  expect_outcome(*whole, "bulk_update", 3);
  EXPECT_EQ(docs("title = 'whole' AND tenant_id = 'acme'"), 3);
  // The same count without the tenant condition proves that no row of beta received the title.
  EXPECT_EQ(docs("title = 'whole'"), 3);

  // A condition naming the other tenant is replaced by the caller's, and the
  // patch cannot move the rows to another tenant.
  auto named = run(ex_->bulk_update(
      "Doc", Filter{FilterCondition::eq("tenant_id", Value("beta")), FilterCondition::eq("owner", Value("u7"))},
      ValueMap{{"title", Value("moved?")}, {"tenant_id", Value("beta")}}, {.tenant_id = std::string("acme")}));
  ASSERT_TRUE(named) << named.error().to_string();
  // With the tenant condition replaced by acme, the owner condition still applies and selects docs
  // 1 and 2. Following the filter literally would have hit beta's docs 4 and 5.
  expect_outcome(*named, "bulk_update", 2);
  EXPECT_EQ(docs("title = 'moved?' AND tenant_id = 'acme' AND owner = 'u7'"), 2);
  EXPECT_EQ(docs("tenant_id = 'beta' AND title = 't'"), 3);
  // Acme still owns three docs, so the tenant_id in the patch was dropped while the title next to
  // it was written.
  EXPECT_EQ(docs("tenant_id = 'acme'"), 3);

  // A single-tenant model ignores the tenant id.
  auto ignored = run(ex_->bulk_update("Note", Filter{FilterCondition::eq("status", Value("done"))},
                                      ValueMap{{"title", Value("seen")}}, {.tenant_id = std::string("acme")}));
  ASSERT_TRUE(ignored) << ignored.error().to_string();
  expect_outcome(*ignored, "bulk_update", 1);
}

TEST_F(SqliteBulkWrites, FailedBulkWritesLogTheOutcomeBeforeTheError) {
  auto log = common::log::CaptureSink::install();
  // title is NOT NULL: the statement fails as a whole.
  auto refused = run(ex_->bulk_update("Note", std::nullopt, ValueMap{{"title", Value()}}));
  // The null title gets past the express object's own checks and is refused by the database, which
  // is the path this test needs.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind_name(), "Database") << refused.error().to_string();
  // Every note keeps its title because one failing statement changes no row at all.
  EXPECT_EQ(count("notes WHERE title = 'n'"), 3);
  // With its table gone, Doc is still a registered model. The delete therefore passes the checks
  // and fails only when the statement runs.
  rows("DROP TABLE docs");
  auto gone = run(
      ex_->bulk_delete("Doc", Filter{FilterCondition::eq("owner", Value("u7"))}, {.tenant_id = std::string("acme")}));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind_name(), "Database");
  const auto logged = log->find("zantoria.bulk.complete");
  // Each failed call logs one completion entry, in call order, even though the caller gets an
  // error.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(field_of(logged[0], "operation"), "bulk_update");
  EXPECT_EQ(field_of(logged[1], "operation"), "bulk_delete");
  // Attempted counts affected rows, and a failed statement has none to report. All three numbers
  // stay at 0, and the failure itself shows only in the returned error.
  for (const auto& e : logged) {
    EXPECT_EQ(field_of(e, "attempted"), "0");
    EXPECT_EQ(field_of(e, "succeeded"), "0");
    EXPECT_EQ(field_of(e, "failed"), "0");
  }
  EXPECT_TRUE(events().empty());
}

// ---- bulk delete ----

TEST_F(SqliteBulkWrites, BulkDeleteRefusalsDeleteNothing) {
  // An empty filter and a filter that names only the tenant column get the same message, because
  // the second is empty once the scope has taken over that column. A delete has no form for all
  // rows, unlike an update without a filter.
  const std::string overwrite =
      "query build error: filter-based delete requires at least one condition that the tenant scope does not "
      "overwrite";
  struct Case {
    const char* what;
    std::optional<std::string> tenant;
    std::string model;
    Filter filter;
    std::string message;
  };
  // The last case holds a condition with an operator but no value to compare with. Its message is
  // a marker that makes the loop compare the kind of error instead of the text.
  const std::vector<Case> cases = {
      {"empty filter", std::nullopt, "Note", {}, overwrite},
      {"only the tenant condition", std::string("acme"), "Doc", {FilterCondition::eq("tenant_id", Value("acme"))},
       overwrite},
      {"plain method on a multi-tenant model", std::nullopt, "Doc", {FilterCondition::eq("owner", Value("u7"))},
       "tenant required: `bulk_delete` applies no tenant predicate and model Doc is multi-tenant; call "
       "`bulk_delete_with_tenant` with an explicit tenant_id"},
      {"blank tenant", std::string(" "), "Doc", {FilterCondition::eq("owner", Value("u7"))},
       "tenant required: model Doc is multi-tenant but no tenant_id was provided"},
      {"value-less condition", std::nullopt, "Note", {FilterCondition{"status", express::FilterOperator::Eq, {}}},
       "<kind>"},
  };
  for (const Case& c : cases) {
    auto r = c.tenant ? run(ex_->bulk_delete(c.model, c.filter, {.tenant_id = c.tenant}))
                      : run(ex_->bulk_delete(c.model, c.filter));
    ASSERT_FALSE(r) << c.what;
    if (c.message == "<kind>") {
      EXPECT_EQ(r.error().kind_name(), "InvalidFilter") << c.what;
    } else {
      EXPECT_EQ(r.error().to_string(), c.message) << c.what;
    }
  }
  // A filter object yielding no condition at all is the builder's refusal.
  auto empty = express::build_delete_by_filter_sql(*ex_->find_model("Note").value(), Value(ValueMap{}),
                                                   classification::ReadContext{});
  // Called directly, the builder has its own refusal, worded without the tenant scope. It backs up
  // the earlier check in the express object.
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "query build error: filter-based delete requires at least one condition");
  // Looking at deleted_at matters here, since a soft delete would leave the plain row count at 3
  // even if it had gone through.
  EXPECT_EQ(count("notes WHERE deleted_at IS NULL"), 3);
  EXPECT_EQ(count("docs"), 6);
}

TEST_F(SqliteBulkWrites, SoftBulkDeleteStampsOnceAndAgainAffectsNothing) {
  // The same filter is used for both deletes, so any difference in the outcome comes from the
  // state of the rows.
  const Filter open{FilterCondition::eq("status", Value("open"))};
  auto first = run(ex_->bulk_delete("Note", open));
  ASSERT_TRUE(first) << first.error().to_string();
  expect_outcome(*first, "bulk_delete", 2);
  EXPECT_EQ(count("notes WHERE deleted_at IS NOT NULL AND status = 'open'"), 2);
  EXPECT_EQ(count("notes"), 3);  // soft: the rows stay
  auto again = run(ex_->bulk_delete("Note", open));
  ASSERT_TRUE(again) << again.error().to_string();
  // The two open notes still match on status but already carry a stamp, so the second delete
  // affects none of them and leaves their first deletion time alone.
  expect_outcome(*again, "bulk_delete", 0);
  auto evs = events();
  // The delete that affected nothing publishes an event too, just as an update without matches
  // does.
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].event_type, "zantoria.Note.bulk_delete");
  const ValueMap& payload = *evs[0].payload.as_object();
  EXPECT_EQ(payload.size(), 3u);
  EXPECT_EQ(*payload.get("operation"), Value("bulk_delete"));
  EXPECT_EQ(*payload.get("affected_count"), Value(std::int64_t{2}));
  EXPECT_EQ(*evs[1].payload.as_object()->get("affected_count"), Value(std::int64_t{0}));
}

TEST_F(SqliteBulkWrites, BulkDeleteStaysInsideTheCallersTenant) {
  auto r = run(ex_->bulk_delete(
      "Doc", Filter{FilterCondition::eq("tenant_id", Value("beta")), FilterCondition::eq("owner", Value("u7"))},
      {.tenant_id = std::string("acme")}));
  ASSERT_TRUE(r) << r.error().to_string();
  // Acme's docs 1 and 2 are removed although the filter named beta. Doc has no soft delete, so the
  // rows are really gone and one of acme's three remains.
  expect_outcome(*r, "bulk_delete", 2);
  EXPECT_EQ(docs("tenant_id = 'acme'"), 1);
  EXPECT_EQ(docs("tenant_id = 'beta'"), 3);
  // On a single-tenant model the tenant id is ignored.
  auto plain = run(ex_->bulk_delete("Note", Filter{FilterCondition::eq("status", Value("done"))},
                                    {.tenant_id = std::string("acme")}));
  ASSERT_TRUE(plain) << plain.error().to_string();
  expect_outcome(*plain, "bulk_delete", 1);
}

// ---- bulk upsert ----

TEST_F(SqliteBulkWrites, BulkUpsertRefusalsComeBeforeAnyWrite) {
  add(secret_model());
  // The rule would refuse every record: the tenant refusal comes first.
  ex_->validation().add_rule("Doc", "title", ValidationRule::max_length(1));
  // The title has three characters, which breaks the rule of one. A Doc case that reached
  // validation would report a different error than the expected tenant refusal.
  const Records one{ValueMap{{"id", Value(50)}, {"title", Value("new")}}};
  using Columns = std::optional<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::string model;
    Records records;
    Columns conflict;
    std::optional<std::string> tenant;
    std::string message;
  };
  // The cases fix the order of the checks. An empty batch is refused even before the model is
  // looked up, so Nope yields two different errors depending on the records. Conflict columns may
  // name the primary key only.
  const std::vector<Case> cases = {
      {"empty, unregistered model", "Nope", {}, std::nullopt, std::nullopt,
       "query build error: bulk_upsert requires at least one record"},
      {"unregistered model", "Nope", one, std::nullopt, std::nullopt, "not found: model not registered: Nope"},
      {"multi-tenant without tenant", "Doc", one, std::nullopt, std::nullopt,
       "tenant required: model Doc is multi-tenant but no tenant_id was provided"},
      {"row-classified without level", "Secret", one, std::nullopt, std::string("acme"),
       "row classification required: model Secret is row-classified but no classification was provided"},
      {"non-key conflict target", "Note", one, Columns{{"id", "title"}}, std::nullopt,
       "query build error: bulk_upsert conflict_columns currently accept only the primary key (id); non-PK conflict "
       "targets are not yet supported"},
      {"second record names no field", "Note",
       {ValueMap{{"id", Value(60)}, {"title", Value("a")}}, ValueMap{{"id", Value(61)}, {"nope", Value(1)}}},
       std::nullopt, std::nullopt,
       "query build error: unknown column in upsert fields (" + identifier_fingerprint("nope") + ")"},
  };
  for (const Case& c : cases) {
    auto r = c.tenant ? run(ex_->bulk_upsert(c.model, c.records, c.conflict, {.tenant_id = *c.tenant}))
                      : run(ex_->bulk_upsert(c.model, c.records, c.conflict));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().to_string(), c.message) << c.what;
  }
  // In the last case the record with id 60 was valid. The unchanged count shows that the fault in
  // the second record kept the first from being stored too.
  EXPECT_EQ(count("notes"), 3);
  EXPECT_EQ(count("docs"), 6);
  EXPECT_TRUE(events().empty());
}

TEST_F(SqliteBulkWrites, BulkUpsertCommitsAllRecordsOrNone) {
  auto log = common::log::CaptureSink::install();
  // The third record breaks NOT NULL: the first two go with it.
  auto refused = run(ex_->bulk_upsert("Note", Records{ValueMap{{"id", Value(1)}, {"title", Value("changed")}},
                                                      ValueMap{{"id", Value(70)}, {"title", Value("new")}},
                                                      ValueMap{{"id", Value(71)}, {"title", Value()}}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind_name(), "Database") << refused.error().to_string();
  // Neither the update of note 1 nor the insert of note 70 survives, although both came before the
  // failing record.
  EXPECT_EQ(count("notes WHERE title = 'changed' OR id >= 70"), 0);
  const auto warned = log->find("bulk_upsert.partial_failure: batch rolled back on first row error");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].target, "quorvel_zantoria::express");
  EXPECT_EQ(field_of(warned[0], "operation"), "bulk_upsert");
  EXPECT_EQ(field_of(warned[0], "attempted"), "3");
  // The whole batch counts as failed, since the rollback undoes the two records that had gone
  // through.
  EXPECT_EQ(field_of(warned[0], "failed"), "3");
  EXPECT_NE(field_of(warned[0], "first_error").find("NOT NULL"), std::string::npos) << field_of(warned[0], "first_error");
  // A rolled back upsert logs only the warning. This differs from bulk update and delete, which
  // log a completion entry with zeros when they fail.
  EXPECT_TRUE(log->find("zantoria.bulk.complete").empty());

  // Clearing the capture keeps the warning of the first call out of the check on the second.
  log->clear();
  auto done = run(ex_->bulk_upsert("Note",
                                   Records{ValueMap{{"id", Value(1)}, {"title", Value("changed")}},
                                           ValueMap{{"id", Value(70)}, {"title", Value("new")}},
                                           ValueMap{{"title", Value("generated key")}}},
                                   std::vector<std::string>{"id"}));
  ASSERT_TRUE(done) << done.error().to_string();
  expect_outcome(*done, "bulk_upsert", 3);
  // Note 1 is updated in place while note 70 and the record without a key are inserted, so 3 + 2 =
  // 5.
  EXPECT_EQ(count("notes"), 5);
  // The record for note 1 held no status, and the stored one stays open. On a conflict the upsert
  // writes the columns the record supplies and leaves the others alone.
  EXPECT_EQ(count("notes WHERE id = 1 AND title = 'changed' AND status = 'open'"), 1);
  EXPECT_EQ(log->find("zantoria.bulk.complete").size(), 1u);
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].event_type, "zantoria.Note.bulk_upsert");
  EXPECT_EQ(*evs[0].payload.as_object()->get("count"), Value(std::int64_t{3}));
}

// Consecutive records of one shape share one statement: each must still
// write its own values, and a change of keys (or of whether the key is
// given) must build the statement again.
TEST_F(SqliteBulkWrites, BulkUpsertOfChangingShapesWritesEachRecordsOwnValues) {
  auto m = ModelDefinition::create("Point", "points").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("label", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("weight", FieldType::float_(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("emb", FieldType::vector(2), FieldOptions().nullable().classification(DC::Public)).value();
  add(std::move(m).auto_timestamps());
  // Records 1 and 2 share a shape, the third drops weight, and the fourth has no key. The null id
  // in the fifth counts as no key, so records 4 and 5 get the next free ids, 4 and 5. Then rows 1
  // and 2 are written again, and the last record uses a different set of columns.
  const Records records{
      ValueMap{{"id", Value(1)}, {"label", Value("a")}, {"weight", Value(1.5)}},
      ValueMap{{"id", Value(2)}, {"label", Value("b")}, {"weight", Value(2.5)}},
      ValueMap{{"id", Value(3)}, {"label", Value("c")}},
      ValueMap{{"label", Value("generated")}, {"weight", Value(4.5)}},
      ValueMap{{"id", Value()}, {"label", Value("null key")}, {"weight", Value(5.5)}},
      ValueMap{{"id", Value(1)}, {"label", Value("a again")}, {"weight", Value()}},
      ValueMap{{"id", Value(2)}, {"label", Value("b again")}, {"weight", Value(20.5)}},
      ValueMap{{"id", Value(6)}, {"emb", Value("[1, 2]")}},
  };
  auto done = run(ex_->bulk_upsert("Point", records));
  ASSERT_TRUE(done) << done.error().to_string();
  // Succeeded counts records, not rows: eight records leave six rows because ids 1 and 2 are each
  // written twice.
  expect_outcome(*done, "bulk_upsert", 8);
  std::vector<std::string> stored;
  for (const ValueMap& row : rows("SELECT id, label, weight, emb FROM points ORDER BY id")) {
    std::string line;
    // A row is walked in key order rather than in the order of the SELECT, so each line begins
    // with emb. Text values come out in quotes, which sets the word null apart from a stored null.
    for (const auto& [k, v] : row) line += std::string(k.view()) + "=" + v.to_text() + " ";
    stored.push_back(line);
  }
  // Row 1 lost its weight of 1.5 because the later record held an explicit null, whereas a column
  // that is merely absent would have been left as it was. Values repeated from a neighbouring
  // record would point to parameters reused with the shared statement.
  EXPECT_EQ(stored, (std::vector<std::string>{
                        "emb=null id=1 label=\"a again\" weight=null ",
                        "emb=null id=2 label=\"b again\" weight=20.5 ",
                        "emb=null id=3 label=\"c\" weight=null ",
                        "emb=null id=4 label=\"generated\" weight=4.5 ",
                        "emb=null id=5 label=\"null key\" weight=5.5 ",
                        "emb=\"[1, 2]\" id=6 label=null weight=null ",
                    }));
  EXPECT_EQ(count("points WHERE created_at IS NULL OR updated_at IS NULL"), 0);

  // A value only the check of values refuses, in a record of the shape
  // before it: nothing of the batch stays.
  auto refused = run(ex_->bulk_upsert(
      "Point", Records{ValueMap{{"id", Value(7)}, {"emb", Value("[3, 4]")}}, ValueMap{{"id", Value(8)}, {"emb", Value("3, 4")}}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "query build error: invalid vector value for field 'emb': vector literal must be bracketed as `[..]`, "
            "got 3, 4");
  // The record with id 7 held a valid vector, so a count of 7 would mean that it outlived the
  // refusal of the one after it.
  EXPECT_EQ(count("points"), 6);
}

TEST_F(SqliteBulkWrites, BulkUpsertRefusesAKeyOfAnotherTenantAndKeepsItsOwn) {
  auto log = common::log::CaptureSink::install();
  // Rows 1-3 are acme's, 4-6 beta's.
  auto refused = run(ex_->bulk_upsert("Doc",
                                      Records{ValueMap{{"id", Value(80)}, {"title", Value("new")}},
                                              ValueMap{{"id", Value(4)}, {"title", Value("stolen")}},
                                              ValueMap{{"id", Value(1)}, {"title", Value("mine")}}},
                                      std::nullopt, {.tenant_id = "acme"}));
  ASSERT_FALSE(refused);
  // The hex bytes are a dash in UTF-8. The space right after them ends the last escape, which
  // would otherwise take in any hex digit that followed.
  EXPECT_EQ(refused.error().to_string(),
            "not found: bulk upsert on model 'Doc': the conflict guard refused the write for primary key 4 \xE2\x80\x94 no "
            "row with that primary key is visible under this tenant's scope, so nothing was created or updated. The "
            "whole batch is rolled back.");
  // The record with id 80 was new and came before the refused one, so its absence shows the
  // rollback and not just an early stop.
  EXPECT_EQ(docs("id = 80"), 0);
  EXPECT_EQ(docs("id = 4 AND tenant_id = 'beta' AND title = 't'"), 1);
  // A key owned by another tenant has its own warning text, separate from the one for a database
  // error.
  const auto warned = log->find(
      "bulk_upsert.partial_failure: an item's primary key is owned by another tenant; the conflict guard refused it "
      "and the batch is rolled back");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(field_of(warned[0], "attempted"), "3");
  // Only the refused record is counted as failed here, although all three are rolled back. After a
  // database error the count is the whole batch.
  EXPECT_EQ(field_of(warned[0], "failed"), "1");

  // The tenant's own rows, one carrying another tenant's id in its tenant
  // column, which the merge replaces.
  auto own =
      run(ex_->bulk_upsert("Doc",
                           Records{ValueMap{{"id", Value(1)}, {"title", Value("t")}, {"tenant_id", Value("beta")}},
                                   ValueMap{{"id", Value(2)}, {"title", Value("two")}}},
                           std::nullopt, {.tenant_id = "acme"}));
  ASSERT_TRUE(own) << own.error().to_string();
  expect_outcome(*own, "bulk_upsert", 2);
  // Doc 1 was sent with beta as its tenant and is still among acme's three, so the upsert did not
  // hand the row over.
  EXPECT_EQ(docs("tenant_id = 'acme'"), 3);
  EXPECT_EQ(docs("id = 2 AND title = 'two' AND tenant_id = 'acme'"), 1);
}

}  // namespace
}  // namespace quorvel::zantoria
