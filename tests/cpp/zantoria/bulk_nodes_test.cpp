// The generated List, Count, bulk and upsert nodes on SQLite, run as
// workflows through the engine's Runtime, and the statement builders and
// outcome log behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "bulk_node_harness.hpp"
#include "support/temp_dir.hpp"
#include "zantoria/express/bulk_statements.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using testing::obj;
using testing::title_of;
using DC = DataClassification;

// Soft-deleted and timestamped model: a delete marks deleted_at, and lists and counts leave marked
// rows out unless asked. title is required, which the statement tests use for the missing-field
// error.
ModelDefinition note_model() {
  auto m = ModelDefinition::create("Note", "notes").value();
  // Each builder step consumes the model and returns a result, so the model is moved in, unwrapped
  // and assigned back; an invalid field would fail here at value().
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  m = std::move(m).field("status", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  return std::move(m).soft_delete().auto_timestamps();
}

// The bare counterpart of note_model: no timestamps and no soft delete, so a delete really removes
// rows, and title may be left out.
ModelDefinition plain_model() {
  auto m = ModelDefinition::create("Item", "items").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("title", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  return m;
}

// An output that is absent or not an integer gives -999, a value no test expects, so the caller's
// comparison fails instead of dereferencing null.
std::int64_t int_of(const ValueMap& out, std::string_view name) {
  const Value* v = out.get(name);
  return v && v->as_integer() ? *v->as_integer() : -999;
}

// Returns a reference into `out`, so the outputs must be kept in a named variable while it is
// used. The static empty array gives a missing output something that lives long enough to refer
// to.
const core::Array& array_of(const ValueMap& out, std::string_view name) {
  static const core::Array none;
  const Value* v = out.get(name);
  return v && v->as_array() ? *v->as_array() : none;
}

class SqliteBulk : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h.open("sqlite://" + dir.file("bulk.db"))); }
  // Reads the first column of the first row, which must be an integer, as a COUNT is. No row at
  // all gives -1.
  std::int64_t scalar(const std::string& sql) {
    auto r = h.rows(sql);
    if (r.empty()) return -1;
    return *r.front().begin()->second.as_integer();
  }
  // `n` notes titled t0..t<n-1>, inserted directly.
  void seed_notes(int n) {
    // The rows go through the BulkCreateNote node, so note_model must have been added first. In an
    // empty table the ids start at 1, so t<i> has id i + 1.
    ValueMap in;
    in.insert("items", testing::titled_items("t", n));
    ASSERT_EQ(int_of(h.ok("BulkCreateNote", std::move(in)), "created_count"), n);
  }

  // Declared before the harness, so the harness is destroyed first and the directory that holds
  // its database file goes last.
  quorvel::testing::TempDir dir;
  testing::CrudHarness h;
};

// ---- List and Count ----

TEST_F(SqliteBulk, ListReadsItsInputsAndPagesWithTotal) {
  testing::add_bulk_model(h, note_model());
  seed_notes(1005);
  // Marks ids 1 to 5, which are t0 to t4, as deleted. 1000 live rows remain, and 1005 in all lies
  // just above the page cap of 1000, so cap and filter can be told apart.
  h.rows("UPDATE notes SET deleted_at = '2020-01-01T00:00:00+00:00' WHERE id <= 5");
  // count is the size of the returned page, total the number of matching rows whatever the limit
  // and offset.
  struct Case {
    const char* what;
    ValueMap inputs;
    std::int64_t count;
    std::int64_t total;
  };
  // An input of the wrong type is treated as absent, so limit "10" gives the default page of 100.
  // With deleted rows included, the page stops at the cap of 1000 while total shows 1005. The
  // pattern t10% matches t10, t100 to t109 and t1000 to t1004: 1 + 10 + 5 = 16, none of them
  // deleted.
  const Case cases[] = {
      {"no inputs: the default page", {}, 100, 1000},
      {"limit above the cap", {{"limit", Value(5000)}}, 1000, 1000},
      {"limit as text counts as absent", {{"limit", Value("10")}}, 100, 1000},
      {"limit 0 still counts", {{"limit", Value(0)}}, 0, 1000},
      {"offset past the end", {{"offset", Value(5000)}}, 0, 1000},
      {"include_deleted in both statements", {{"include_deleted", Value(true)}, {"limit", Value(2000)}}, 1000, 1005},
      {"include_deleted as text is absent", {{"include_deleted", Value("yes")}, {"limit", Value(2000)}}, 1000, 1000},
      {"filter applies to both", {{"filter", obj({{"title", obj({{"$like", Value("t10%")}})}})}}, 16, 16},
  };
  for (const Case& c : cases) {
    auto out = h.ok("ListNote", c.inputs);
    EXPECT_EQ(int_of(out, "count"), c.count) << c.what;
    // The reported count is checked against the array itself, so the two outputs cannot drift
    // apart.
    EXPECT_EQ(static_cast<std::int64_t>(array_of(out, "records").size()), c.count) << c.what;
    EXPECT_EQ(int_of(out, "total"), c.total) << c.what;
  }
  // The default page starts at offset 0 and skips the deleted rows.
  auto page = h.ok("ListNote", {});
  EXPECT_EQ(title_of(array_of(page, "records")[0]), "t5");

  // A limit that is too large is lowered to the cap, but a negative one is refused with an error.
  EXPECT_EQ(h.fails("ListNote", {{"limit", Value(-1)}}), "query build error: LIMIT must be non-negative, got -1");
  EXPECT_EQ(int_of(h.ok("CountNote", {}), "count"), 1000);
  EXPECT_EQ(int_of(h.ok("CountNote", {{"include_deleted", Value(true)}}), "count"), 1005);
  EXPECT_EQ(int_of(h.ok("CountNote", {{"filter", obj({{"title", Value("t7")}})}}), "count"), 1);
}

TEST_F(SqliteBulk, ListOrdersByDirectionInAnyCase) {
  testing::add_bulk_model(h, plain_model());
  ValueMap in;
  // Inserted as b, a, c so that neither sort order agrees with the order of insertion.
  in.insert("items", Value(core::Array{obj({{"title", Value("b")}}), obj({{"title", Value("a")}}),
                                       obj({{"title", Value("c")}})}));
  h.ok("BulkCreateItem", std::move(in));
  for (const char* dir_text : {"desc", "DESC", "Desc"}) {
    auto out = h.ok("ListItem", {{"order_by", Value("title")}, {"order_dir", Value(dir_text)}});
    EXPECT_EQ(title_of(array_of(out, "records")[0]), "c") << dir_text;
  }
  // Only "desc", in any case, reverses the order. "descending" is not recognised and falls back to
  // ascending without an error.
  auto asc = h.ok("ListItem", {{"order_by", Value("title")}, {"order_dir", Value("descending")}});
  EXPECT_EQ(title_of(array_of(asc, "records")[0]), "a");
}

// salary is classified as PII, so ordering by it depends on the clearance of the run, unlike the
// Public columns of the other models.
ModelDefinition secret_model() {
  auto m = ModelDefinition::create("Secret", "secrets").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  return std::move(m).field("salary", FieldType::integer(), FieldOptions().classification(DC::PII)).value();
}

TEST_F(SqliteBulk, ListOrdersByAClassifiedColumnOnlyWithTheRunsClearance) {
  const ValueMap by_salary{{"order_by", Value("salary")}};
  testing::add_bulk_model(h, secret_model());
  // Refused although the table is empty: the check concerns the column, not the rows found.
  EXPECT_NE(h.fails("ListSecret", by_salary).find("ORDER BY"), std::string::npos);

  crud::RunCallContext cleared;
  cleared.read.clearance = DC::HighlyConfidential;
  // The call context is given when a model is added, so the cleared run gets a harness and a
  // database file of its own.
  testing::CrudHarness trusted;
  ASSERT_TRUE(trusted.open("sqlite://" + dir.file("trusted.db")));
  testing::add_bulk_model(trusted, secret_model(), std::make_shared<crud::FixedCallContext>(cleared));
  // A count of 0 is a success on an empty table; a missing output would read as -999.
  EXPECT_EQ(int_of(trusted.ok("ListSecret", by_salary), "count"), 0);
}

// ---- the outcome log ----

TEST(BulkOutcomeLog, CutsRedactsAndWarnsOnlyOnAShortfall) {
  auto sink = common::log::CaptureSink::install();
  // 255 ASCII letters put the two-byte character exactly at position 256, with more text behind
  // it, so a cut by bytes and a cut by characters give different results.
  const std::string long_text = std::string(255, 'a') + "\xC3\xA9" + "bcdef" + std::string(40, 'z');
  auto cut = bulk::log_bulk_outcome("bulk_update", "Note", 2, 1, 1, long_text);
  ASSERT_TRUE(cut.first_error);
  // 255 ASCII characters and the two-byte e-acute: 256 characters, 257 bytes.
  EXPECT_EQ(*cut.first_error, std::string(255, 'a') + "\xC3\xA9");

  // The quoted value in a database error can be user data, so it has to be gone from the returned
  // text. The loop below checks that the log line carries that same redacted text.
  auto redacted = bulk::log_bulk_outcome("bulk_create", "Note", 1, 0, 1,
                                         std::string_view("Duplicate entry 'secret@x' for key 'email'"));
  EXPECT_EQ(redacted.first_error->find("secret@x"), std::string::npos);
  const auto warns = sink->find("zantoria.bulk.partial_failure");
  // One warning from each of the two calls so far, since both report one failure.
  ASSERT_EQ(warns.size(), 2u);
  EXPECT_EQ(warns[1].target, "quorvel_zantoria::nodes::bulk");
  for (const auto& f : warns[1].fields)
    if (f.key == "first_error") {
      EXPECT_EQ(f.value, *redacted.first_error);
    }

  sink->clear();
  // One item that changed three rows gives 1 - 3 = -2 failures. A negative number is no shortfall,
  // so this is logged as complete.
  bulk::log_bulk_outcome("bulk_update", "Note", 1, 3, -2, std::nullopt);
  EXPECT_EQ(sink->find("zantoria.bulk.complete").size(), 1u);
  EXPECT_TRUE(sink->find("zantoria.bulk.partial_failure").empty());
}

// ---- BulkCreate ----

TEST_F(SqliteBulk, BulkCreateChunksAThousandRowsAndGivesBackItsRowsNewestFirst) {
  testing::add_bulk_model(h, note_model());
  auto sink = common::log::CaptureSink::install();
  // Keeps the expected log lines below Error off stderr; the sink still captures them.
  common::log::set_stderr_level(common::log::Level::Error);
  ValueMap in;
  in.insert("items", testing::titled_items("n", 2500));
  auto out = h.ok("BulkCreateNote", std::move(in));
  EXPECT_EQ(int_of(out, "created_count"), 2500);
  const auto& records = array_of(out, "records");
  ASSERT_EQ(records.size(), 2500u);
  // Records come back in the reverse of the input order across all the chunks, not just within
  // each one: the last item, n2499, is first.
  EXPECT_EQ(title_of(records[0]), "n2499");
  EXPECT_EQ(title_of(records[2499]), "n0");
  std::vector<std::string> sizes;
  for (const auto& e : sink->find("executing bulk create chunk")) {
    EXPECT_EQ(e.target, "quorvel_zantoria::nodes::bulk");
    for (const auto& f : e.fields)
      if (f.key == "chunk_size") {
        sizes.push_back(f.value);
      }
  }
  // 2500 rows at no more than 1000 a chunk make 1000, 1000 and 500.
  EXPECT_EQ(sizes, (std::vector<std::string>{"1000", "1000", "500"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes"), 2500);
  // The outcome is logged once for the whole node run, not once per chunk.
  EXPECT_EQ(sink->find("zantoria.bulk.complete").size(), 1u);
}

TEST_F(SqliteBulk, BulkCreateRecordsAreTheRowsItWroteNotTheNewestInTheTable) {
  testing::add_bulk_model(h, plain_model());
  // This row has the highest id in the table, so a read-back of simply the two newest rows would
  // return it in place of one that was written.
  h.rows("INSERT INTO items (id, title) VALUES (1000, 'someone else')");
  ValueMap in;
  in.insert("items", Value(core::Array{obj({{"id", Value(1)}, {"title", Value("a")}}),
                                       obj({{"id", Value(2)}, {"title", Value("b")}})}));
  auto out = h.ok("BulkCreateItem", std::move(in));
  const auto& records = array_of(out, "records");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(*records[0].as_object()->get("id"), Value(2));
  EXPECT_EQ(*records[1].as_object()->get("id"), Value(1));
}

// A chunk is read back by rowid only where that answers what RETURNING
// would: a trigger changing the stored rows keeps the chunk on RETURNING, so
// the records are the rows as written, not as the trigger left them.
TEST_F(SqliteBulk, BulkCreateRecordsAreTheRowsAsWrittenUnderATrigger) {
  testing::add_bulk_model(h, note_model());
  // Both passes use the same table: the first inserts without a trigger, the second adds 300 more
  // rows with it in place.
  for (const bool trigger : {false, true}) {
    if (trigger) {
      h.rows("CREATE TRIGGER notes_upper AFTER INSERT ON notes BEGIN "
             "UPDATE notes SET title = upper(NEW.title) WHERE id = NEW.id; END");
    }
    ValueMap in;
    in.insert("items", testing::titled_items("n", 300));
    auto out = h.ok("BulkCreateNote", std::move(in));
    const auto& records = array_of(out, "records");
    ASSERT_EQ(records.size(), 300u);
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Lower-case titles are expected in both passes, even though the trigger has changed the
      // stored text by the end of the second.
      EXPECT_EQ(title_of(records[i]), "n" + std::to_string(299 - i)) << trigger;
    }
    // SQLite compares text case-sensitively here. The trigger touches only the new row, so the n0
    // of the first pass stays lower-case and just the second one becomes N0.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes WHERE title = 'N0'"), trigger ? 1 : 0);
  }
}

// A chunk's records are what a read of the stored rows gives, whether the
// chunk told them from what it bound or read them back (a trigger that
// changes nothing keeps it on RETURNING): over models with timestamps, a
// soft-delete column, NULLs, whole and negative-zero floats, booleans,
// non-ASCII and megabyte texts, integers stored in a text column.
TEST_F(SqliteBulk, BulkCreateRecordsToldFromTheChunkAreTheStoredRows) {
  // One name serves as both model and table. The two flags add the columns that the engine fills
  // in itself, next to those the items supply.
  auto shaped = [](const std::string& name, bool stamped, bool soft) {
    auto m = ModelDefinition::create(name, name).value();
    m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    m = std::move(m).field("title", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
    m = std::move(m).field("f", FieldType::float_(), FieldOptions().nullable().classification(DC::Public)).value();
    m = std::move(m).field("on", FieldType::boolean(), FieldOptions().nullable().classification(DC::Public)).value();
    m = std::move(m).field("n", FieldType::integer(), FieldOptions().nullable().classification(DC::Public)).value();
    if (soft) m = std::move(m).soft_delete();
    return stamped ? std::move(m).auto_timestamps() : m;
  };
  struct Case {
    const char* what;
    bool stamped, soft;
  };
  const Case cases[] = {{"plain", false, false}, {"timestamps", true, false}, {"soft delete", true, true}};
  // The third text is 1 MiB and is used by one item in six, so 50 of the 300 rows carry it. The
  // integer 42 goes into a text column and the last value is NULL.
  const Value texts[] = {Value("plain"), Value("\xC3\xA9\xF0\x9F\x99\x82"), Value(std::string(1 << 20, 'm')),
                         Value(""), Value(std::int64_t{42}), Value()};
  const Value floats[] = {Value(0.25), Value(-0.0), Value(3.0), Value(), Value(std::int64_t{7})};
  for (const Case& c : cases) {
    for (const bool trigger : {false, true}) {
      // Every case and pass gets a fresh table, for example shape_t_told and shape_t_read, so that
      // the List below returns the rows of one batch only.
      const std::string table = std::string("shape_") + (c.stamped ? "t" : "") + (c.soft ? "s" : "") +
                                (trigger ? "_read" : "_told");
      testing::add_bulk_model(h, shaped(table, c.stamped, c.soft));
      if (trigger) {
        ValueMap none;
        // The table has to exist before a trigger can be put on it, and running a node on the
        // model is what creates it.
        h.ok("List" + table, none);  // the table exists from here on
        h.rows("CREATE TRIGGER " + table + "_same AFTER INSERT ON " + table + " BEGIN SELECT 1; END");
      }
      core::Array items;
      for (int i = 0; i < 300; ++i) {
        ValueMap it;
        it.insert("title", texts[i % 6]);
        // Some items leave the key out instead of passing NULL, as i = 1 does here, so absent and
        // null inputs are mixed within one batch. The differing periods of the lists vary the
        // combinations.
        if (i % 4 != 1) it.insert("f", floats[i % 5]);
        it.insert("on", i % 3 == 0 ? Value() : Value(i % 2 == 0));
        // The multiplication comes before the shift: i = 2 gives 2 << 2 = 8 and i = 1 gives -1 <<
        // 1 = -2. Later items pass the 32-bit range but stay well inside 64 bits.
        if (i % 7 != 3) it.insert("n", Value(std::int64_t{i} * (i % 2 ? -1 : 1) << (i % 40)));
        items.push_back(Value(std::move(it)));
      }
      ValueMap in;
      in.insert("items", Value(std::move(items)));
      auto out = h.ok("BulkCreate" + table, std::move(in));
      const auto& records = array_of(out, "records");
      ASSERT_EQ(records.size(), 300u) << c.what;
      // The limit is needed because the default page of 100 would miss two thirds of the rows.
      auto listed = h.ok("List" + table, {{"limit", Value(1000)}});
      // Keyed by id, since the list and the created records come in different orders.
      std::map<std::int64_t, Value> stored;
      for (const Value& r : array_of(listed, "records")) stored.emplace(*r.as_object()->get("id")->as_integer(), r);
      ASSERT_EQ(stored.size(), 300u) << c.what;
      for (const Value& r : records) {
        const std::int64_t id = *r.as_object()->get("id")->as_integer();
        ASSERT_TRUE(stored.count(id)) << c.what;
        EXPECT_EQ(r, stored.at(id)) << c.what << " trigger " << trigger << " id " << id;
        // Equal as values is not enough for a float: SQLite stores -0.0 in a
        // REAL column as 0.
        const Value* f = r.as_object()->get("f");
        const Value* g = stored.at(id).as_object()->get("f");
        if (f != nullptr && f->as_float() != nullptr && g != nullptr && g->as_float() != nullptr) {
          // -0.0 == 0.0 holds in floating point, so the comparison of the records above cannot see
          // a difference in sign.
          EXPECT_EQ(std::signbit(*f->as_float()), std::signbit(*g->as_float())) << c.what << " id " << id;
        }
      }
    }
  }
}

TEST_F(SqliteBulk, BulkCreateFailureInTheThirdChunkLeavesNoRow) {
  testing::add_bulk_model(h, plain_model());
  core::Array items;
  for (int i = 1; i <= 2500; ++i) items.push_back(obj({{"id", Value(i)}, {"title", Value("x")}}));
  // Index 2200 lies in the third chunk, which covers 2000 to 2499, and repeats id 5 from the first
  // one. The conflict therefore appears only after two full chunks have been executed.
  items[2200] = obj({{"id", Value(5)}, {"title", Value("dup")}});
  ValueMap in;
  in.insert("items", Value(std::move(items)));
  const std::string text = h.fails("BulkCreateItem", std::move(in));
  // rfind with position 0 tests for a prefix; what follows it is the database's own wording.
  EXPECT_EQ(text.rfind("bulk create failed: ", 0), 0u) << text;
  // The chunks succeed or fail as a whole, so the 2000 rows of the first two are gone as well.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 0);
}

// Under a tenant every statement of the chunk, the full ones and the
// shorter last one, writes the scope's tenant into each of its rows, and an
// item's own tenant_id is never written.
TEST_F(SqliteBulk, BulkCreateUnderATenantWritesItIntoEveryRow) {
  testing::add_bulk_model(h, testing::doc_model(false));
  core::Array items;
  for (int i = 0; i < 300; ++i) {
    ValueMap item{{"title", Value("d" + std::to_string(i))}};
    // 30 of the 300 items name tenant A themselves while the run is scoped to B; the count for B
    // below must still be 300.
    if (i % 10 == 3) item.insert("tenant_id", Value("A"));
    items.push_back(Value(std::move(item)));
  }
  ValueMap in;
  in.insert("__tenant_id__", Value("B"));
  in.insert("items", Value(std::move(items)));
  auto out = h.ok("BulkCreateDoc", std::move(in));
  EXPECT_EQ(int_of(out, "created_count"), 300);
  const auto& records = array_of(out, "records");
  ASSERT_EQ(records.size(), 300u);
  EXPECT_EQ(title_of(records[0]), "d299");
  EXPECT_EQ(title_of(records[299]), "d0");
  // The tenant column is stored but is not part of the records handed back.
  for (const Value& r : records) EXPECT_EQ(r.as_object()->get("tenant_id"), nullptr);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs WHERE tenant_id = 'B'"), 300);
  // 300 distinct titles show that no item was written twice or lost where one statement ends and
  // the next begins.
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT title) FROM docs"), 300);
}

TEST_F(SqliteBulk, BulkCreateInputsAndRefusals) {
  testing::add_bulk_model(h, plain_model());
  auto sink = common::log::CaptureSink::install();
  // An empty list is a success with nothing written, and no outcome is logged for it.
  auto empty = h.ok("BulkCreateItem", {{"items", Value(core::Array())}});
  EXPECT_EQ(int_of(empty, "created_count"), 0);
  EXPECT_TRUE(array_of(empty, "records").empty());
  EXPECT_TRUE(sink->find("zantoria.bulk.complete").empty());

  ValueMap from_records;
  // `records` is accepted in place of `items` when `items` is absent.
  from_records.insert("records", testing::titled_items("r", 3));
  EXPECT_EQ(int_of(h.ok("BulkCreateItem", std::move(from_records)), "created_count"), 3);

  ValueMap ill_typed;
  // A badly typed `items` still takes precedence: the valid `records` beside it is not used as a
  // fallback, and the run fails.
  ill_typed.insert("items", Value("not a list"));
  ill_typed.insert("records", testing::titled_items("r", 1));
  EXPECT_EQ(h.fails("BulkCreateItem", std::move(ill_typed)), "missing input: items");

  // The items of one call must agree on whether they supply the primary key. The error names the
  // first pair that differs, and neither item is written.
  core::Array mixed{obj({{"id", Value(50)}, {"title", Value("k")}}), obj({{"title", Value("no key")}})};
  ValueMap mixed_in;
  mixed_in.insert("items", Value(std::move(mixed)));
  EXPECT_NE(h.fails("BulkCreateItem", std::move(mixed_in)).find("item 0 supplies `id`, item 1 omits it"),
            std::string::npos);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 3);
}

TEST_F(SqliteBulk, RowClassifiedModelIsRefusedBeforeAnyInsert) {
  auto m = plain_model();
  // The model is row-classified and the inputs below carry no classification, which is the case
  // being refused.
  m = std::move(m).field("classification_level", FieldType::integer()).value();
  m = std::move(m).row_classified();
  testing::add_bulk_model(h, std::move(m));
  auto sink = common::log::CaptureSink::install();
  ValueMap in;
  in.insert("items", testing::titled_items("x", 1));
  EXPECT_EQ(h.fails("BulkCreateItem", std::move(in)),
            "row classification required: model Item is row-classified but no classification was provided");
  // The error alone would not show when the refusal came; the absent chunk line shows that no
  // insert was attempted.
  EXPECT_TRUE(sink->find("executing bulk create chunk").empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 0);
}

TEST(BulkCreateChunks, WideRowsShrinkTheChunkBelowTheParameterLimit) {
  auto narrow = ModelDefinition::create("N", "n").value();
  narrow = std::move(narrow).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  narrow = std::move(narrow).field("a", FieldType::text()).value();
  auto wide = ModelDefinition::create("W", "w").value();
  wide = std::move(wide).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  // At 80 text values a row, 1000 rows would bind 80000 values, above the 65535 that a Postgres or
  // MySQL statement can carry, so the chunk has to shrink.
  for (int i = 0; i < 80; ++i) wide = std::move(wide).field("c" + std::to_string(i), FieldType::text()).value();
  for (DatabaseDialect d : {DatabaseDialect::Postgres, DatabaseDialect::MySql, DatabaseDialect::Sqlite}) {
    narrow.dialect = d;
    wide.dialect = d;
    EXPECT_EQ(bulk::bulk_create_chunk_size(narrow), 1000u);
    const std::size_t chunk = bulk::bulk_create_chunk_size(wide);
    EXPECT_LT(chunk, 1000u);
    // The product of rows and values per row is what must fit, and the limit depends on the
    // dialect.
    EXPECT_LE(chunk * express::bulk_insert_values_per_row(wide), express::max_bound_parameters(d));
  }
}

// ---- BulkUpdate ----

TEST_F(SqliteBulk, BulkUpdateCountsRowsAndWarnsOnlyWhenItemsMatchedNothing) {
  testing::add_bulk_model(h, plain_model());
  h.rows("INSERT INTO items (id, title) VALUES (1, 'a'), (2, 'a'), (3, 'a'), (4, 'b')");
  auto sink = common::log::CaptureSink::install();
  ValueMap three;
  // An item pairs a filter with the fields to set. This single one matches three rows, so the
  // count is of rows changed, not of items.
  three.insert("items", Value(core::Array{obj({{"filter", obj({{"title", Value("a")}})},
                                               {"fields", obj({{"title", Value("c")}})}})}));
  EXPECT_EQ(int_of(h.ok("BulkUpdateItem", std::move(three)), "updated_count"), 3);
  auto complete = sink->find("zantoria.bulk.complete");
  ASSERT_EQ(complete.size(), 1u);
  // The log takes items minus rows as failed: 1 - 3 = -2, which is not a shortfall and so gives no
  // warning.
  EXPECT_EQ(complete[0].to_string().find("failed=-2") != std::string::npos, true) << complete[0].to_string();
  EXPECT_TRUE(sink->find("zantoria.bulk.partial_failure").empty());

  ValueMap none;
  // Matching nothing is not an error for the node: the run succeeds with 0, but 1 - 0 leaves one
  // item unaccounted for and a warning is logged. There is no error text to show, so it reads
  // "unknown".
  none.insert("items", Value(core::Array{obj({{"filter", obj({{"title", Value("zzz")}})},
                                              {"fields", obj({{"title", Value("d")}})}})}));
  EXPECT_EQ(int_of(h.ok("BulkUpdateItem", std::move(none)), "updated_count"), 0);
  auto warns = sink->find("zantoria.bulk.partial_failure");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].to_string().find("first_error=unknown"), std::string::npos) << warns[0].to_string();
}

TEST_F(SqliteBulk, BulkUpdateMalformedItemRollsBackEarlierItems) {
  testing::add_bulk_model(h, plain_model());
  h.rows("INSERT INTO items (id, title) VALUES (1, 'a'), (2, 'b')");
  auto item = [](int id, const char* title) {
    return obj({{"filter", obj({{"id", Value(id)}})}, {"fields", obj({{"title", Value(title)}})}});
  };
  struct Case {
    Value third;
    const char* expected;
    const char* got;
  };
  const Case cases[] = {
      {obj({{"filter", obj({{"id", Value(1)}})}}), "object with 'fields' key", "object without 'fields'"},
      {obj({{"fields", obj({{"title", Value("z")}})}}), "object with 'filter' key", "object without 'filter'"},
      {Value(7), "array of objects with filter and fields", "non-object item"},
  };
  for (const Case& c : cases) {
    ValueMap in;
    // The malformed item comes after two valid ones, so a run that kept earlier updates would
    // leave x and y behind.
    in.insert("items", Value(core::Array{item(1, "x"), item(2, "y"), c.third}));
    auto e = testing::node_failure(h, "BulkUpdateItem", std::move(in));
    const auto* invalid = e.get<core::NodeError::InvalidInput>();
    ASSERT_NE(invalid, nullptr) << e.to_string();
    EXPECT_EQ(invalid->name, "items");
    EXPECT_EQ(invalid->expected, c.expected);
    EXPECT_EQ(invalid->got, c.got);
    // The rows must be back at a and b after each case, which also gives the next case the same
    // starting state.
    auto rows = h.rows("SELECT title FROM items ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(*rows[0].get("title"), Value("a"));
    EXPECT_EQ(*rows[1].get("title"), Value("b"));
  }
  // When `items` is not a list at all, the error is a missing input and not the invalid-input
  // error that a bad element gives.
  EXPECT_EQ(h.fails("BulkUpdateItem", {{"items", Value("x")}}), "missing input: items");
}

// ---- BulkDelete ----

TEST_F(SqliteBulk, BulkDeleteChoosesKeysOrFilter) {
  testing::add_bulk_model(h, plain_model());
  h.rows("INSERT INTO items (id, title) VALUES (1, 'a'), (2, 'a'), (3, 'b')");
  auto sink = common::log::CaptureSink::install();
  common::log::set_stderr_level(common::log::Level::Error);
  // A list of ids decides the delete even when it is empty: nothing is deleted and the filter,
  // which would match two rows, is ignored. No delete statement is logged either.
  EXPECT_EQ(int_of(h.ok("BulkDeleteItem", {{"ids", Value(core::Array())}, {"filter", obj({{"title", Value("a")}})}}),
                   "deleted_count"),
            0);
  EXPECT_TRUE(sink->find("executing bulk delete").empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 3);

  // ids of the wrong type count as absent, so here the filter applies and removes both rows titled
  // a. Without a filter, the same ids leave nothing to select by and the run fails.
  EXPECT_EQ(int_of(h.ok("BulkDeleteItem", {{"ids", Value("abc")}, {"filter", obj({{"title", Value("a")}})}}),
                   "deleted_count"),
            2);
  EXPECT_EQ(h.fails("BulkDeleteItem", {{"ids", Value("abc")}}), "missing input: ids or filter");
  // Key 99 does not exist. The count is of rows removed, 1 of 2 keys, and the shortfall raises no
  // warning for deletes.
  EXPECT_EQ(int_of(h.ok("BulkDeleteItem", {{"ids", Value(core::Array{Value(3), Value(99)})}}), "deleted_count"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), 0);
  EXPECT_TRUE(sink->find("zantoria.bulk.partial_failure").empty());
}

TEST_F(SqliteBulk, BulkSoftDeleteCountsOnlyRowsNotYetDeleted) {
  testing::add_bulk_model(h, note_model());
  seed_notes(3);
  // Row 2 is already marked, with a date that can be recognised later.
  h.rows("UPDATE notes SET deleted_at = '2020-01-01T00:00:00+00:00' WHERE id = 2");
  EXPECT_EQ(int_of(h.ok("BulkDeleteNote", {{"ids", Value(core::Array{Value(1), Value(2), Value(3)})}}),
                   "deleted_count"),
            2);
  // All three are marked now, although only two were counted.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes WHERE deleted_at IS NOT NULL"), 3);
  auto kept = h.rows("SELECT deleted_at FROM notes WHERE id = 2");
  // The earlier deletion time survives, because the statement touches only rows whose deleted_at
  // is still null.
  EXPECT_EQ(*kept[0].get("deleted_at"), Value("2020-01-01T00:00:00+00:00"));
}

// ---- Upsert and BulkUpsert ----

TEST_F(SqliteBulk, UpsertCreatesThenUpdatesAndRefusesAnotherTenantsKey) {
  testing::add_bulk_model(h, plain_model());
  // Without an id the upsert inserts, and the generated key is read from the returned record.
  // Passing that key back takes the update path, with created false.
  auto made = h.ok("UpsertItem", {{"title", Value("new")}});
  EXPECT_EQ(*made.get("created"), Value(true));
  const Value id = *made.get("record")->as_object()->get("id");
  auto again = h.ok("UpsertItem", {{"id", id}, {"title", Value("changed")}});
  EXPECT_EQ(*again.get("created"), Value(false));
  EXPECT_EQ(title_of(*again.get("record")), "changed");

  testing::add_bulk_model(h, testing::doc_model(false));
  // Inserted directly so that the row belongs to tenant A before any scoped run takes place.
  h.rows("INSERT INTO docs (id, tenant_id, title) VALUES (7, 'A', 'mine')");
  // Key 7 exists but belongs to A, so under B the write changes nothing and the read-back, limited
  // to B, finds no row. That turns into an error instead of a silent success, and the row keeps
  // its owner and title.
  EXPECT_EQ(h.fails("UpsertDoc", {{"__tenant_id__", Value("B")}, {"id", Value(7)}, {"title", Value("theirs")}})
                .rfind("upsert on model 'Doc': the tenant-scoped read-back matched no row for primary key 7. ", 0),
            0u);
  auto rows = h.rows("SELECT tenant_id, title FROM docs WHERE id = 7");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0].get("tenant_id"), Value("A"));
  EXPECT_EQ(*rows[0].get("title"), Value("mine"));
  // The owner's upsert of its own row lands.
  auto own = h.ok("UpsertDoc", {{"__tenant_id__", Value("A")}, {"id", Value(7)}, {"title", Value("again")}});
  EXPECT_EQ(*own.get("created"), Value(false));
  EXPECT_EQ(title_of(*own.get("record")), "again");
}

TEST_F(SqliteBulk, BulkUpsertCountsByTheExistenceCheckAndRollsBackOnABadElement) {
  testing::add_bulk_model(h, plain_model());
  h.rows("INSERT INTO items (id, title) VALUES (1, 'one'), (2, 'two')");
  ValueMap in;
  // The order is 3, 1, 2, with one new key and two existing ones. Id 2 is given the title it
  // already has and still counts as updated, since the count follows from whether the row existed
  // and not from whether it changed.
  in.insert("items", Value(core::Array{obj({{"id", Value(3)}, {"title", Value("three")}}),
                                       obj({{"id", Value(1)}, {"title", Value("uno")}}),
                                       obj({{"id", Value(2)}, {"title", Value("two")}})}));
  auto out = h.ok("BulkUpsertItem", std::move(in));
  EXPECT_EQ(int_of(out, "created_count"), 1);
  EXPECT_EQ(int_of(out, "updated_count"), 2);
  const auto& records = array_of(out, "records");
  ASSERT_EQ(records.size(), 3u);
  // Records follow the input order here, unlike BulkCreate, which returns them newest first.
  EXPECT_EQ(*records[0].as_object()->get("id"), Value(3));

  ValueMap bad;
  // The first element alone would be a valid update of row 1; the check below that its title is
  // still "uno" shows that it is undone with the rest.
  bad.insert("items", Value(core::Array{obj({{"id", Value(1)}, {"title", Value("lost")}}), Value(5)}));
  auto e = testing::node_failure(h, "BulkUpsertItem", std::move(bad));
  const auto* invalid = e.get<core::NodeError::InvalidInput>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->got, "non-object item");
  EXPECT_EQ(*h.rows("SELECT title FROM items WHERE id = 1")[0].get("title"), Value("uno"));

  auto empty = h.ok("BulkUpsertItem", {{"items", Value(core::Array())}});
  EXPECT_EQ(int_of(empty, "created_count"), 0);
  EXPECT_EQ(int_of(empty, "updated_count"), 0);
}

// Keyed records of one shape share a statement under the scope: each
// still writes its own values and the scope's tenant, and a change of
// shape (or a record without a key) takes its own statement.
TEST_F(SqliteBulk, BulkUpsertUnderATenantWritesEachRecordOfChangingShapes) {
  testing::add_bulk_model(h, testing::doc_model(true));
  ValueMap in;
  in.insert("__tenant_id__", Value("A"));
  // Records 1 and 2 share a shape, the third adds status, the fourth has no key, and the last two
  // return to keys 1 and 2 with and without status.
  in.insert("items", Value(core::Array{
                         obj({{"id", Value(1)}, {"title", Value("a")}}),
                         obj({{"id", Value(2)}, {"title", Value("b")}}),
                         obj({{"id", Value(3)}, {"title", Value("c")}, {"status", Value("open")}}),
                         obj({{"title", Value("generated")}}),
                         obj({{"id", Value(1)}, {"title", Value("a again")}}),
                         obj({{"id", Value(2)}, {"title", Value("b again")}, {"status", Value("done")}}),
                     }));
  auto out = h.ok("BulkUpsertDoc", std::move(in));
  // Four rows are new: 1, 2, 3 and the generated one. The last two records count as updates
  // because the existence check sees rows written earlier in the same call.
  EXPECT_EQ(int_of(out, "created_count"), 4);
  EXPECT_EQ(int_of(out, "updated_count"), 2);
  std::vector<std::string> stored;
  for (const ValueMap& row : h.rows("SELECT id, tenant_id, title, status FROM docs ORDER BY id")) {
    // to_text gives quoted strings and a bare null, so a missing status cannot be confused with
    // the text "null".
    stored.push_back(row.get("tenant_id")->to_text() + " " + row.get("title")->to_text() + " " +
                     row.get("status")->to_text());
  }
  // The second write to key 1 carried no status, so that column stays null, while the one to key 2
  // sets it to done.
  EXPECT_EQ(stored, (std::vector<std::string>{"\"A\" \"a again\" null", "\"A\" \"b again\" \"done\"",
                                              "\"A\" \"c\" \"open\"", "\"A\" \"generated\" null"}));
}

TEST_F(SqliteBulk, BulkUpsertUnderATenantRefusesAnotherTenantsKeyAndKeepsNothing) {
  testing::add_bulk_model(h, testing::doc_model(false));
  h.rows("INSERT INTO docs (id, tenant_id, title) VALUES (7, 'A', 'mine')");
  ValueMap in;
  in.insert("__tenant_id__", Value("B"));
  // Key 8 is free and could be written, but key 7 belongs to tenant A. The refusal also takes back
  // row 8, which is why the table still holds one row.
  in.insert("items", Value(core::Array{obj({{"id", Value(8)}, {"title", Value("b's")}}),
                                       obj({{"id", Value(7)}, {"title", Value("taken")}})}));
  const std::string text = h.fails("BulkUpsertDoc", std::move(in));
  EXPECT_EQ(text.rfind("bulk upsert on model 'Doc': the conflict guard refused the write for primary key 7.", 0), 0u)
      << text;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM docs"), 1);
  EXPECT_EQ(*h.rows("SELECT title FROM docs WHERE id = 7")[0].get("title"), Value("mine"));
}

// ---- statement builders ----

TEST(UpsertStatements, ConflictClausePerDialectAndGuard) {
  using D = DatabaseDialect;
  struct Case {
    D dialect;
    std::vector<std::string> columns;
    std::optional<std::string_view> guard;
    const char* clause;
  };
  // Postgres and SQLite can put the guard in a WHERE after DO UPDATE. MySQL has no such clause, so
  // each assignment tests it in an IF and otherwise keeps the old value. MySQL also reacts to a
  // conflict on any unique key, hence the comparison of id. With no columns to set, the clause
  // becomes DO NOTHING or an assignment of id to itself.
  const Case cases[] = {
      {D::Postgres, {"title"}, std::nullopt, "ON CONFLICT(\"id\") DO UPDATE SET \"title\" = excluded.\"title\""},
      {D::Sqlite,
       {"title", "status"},
       "tenant_id",
       "ON CONFLICT(\"id\") DO UPDATE SET \"title\" = excluded.\"title\", \"status\" = excluded.\"status\" WHERE "
       "\"docs\".\"tenant_id\" = excluded.\"tenant_id\""},
      {D::Postgres, {}, "tenant_id", "ON CONFLICT(\"id\") DO NOTHING"},
      {D::MySql, {"title"}, std::nullopt, "ON DUPLICATE KEY UPDATE `title` = IF(`id` = VALUES(`id`), VALUES(`title`), `title`)"},
      {D::MySql,
       {"title"},
       "tenant_id",
       "ON DUPLICATE KEY UPDATE `title` = IF(`id` = VALUES(`id`) AND `tenant_id` = VALUES(`tenant_id`), VALUES(`title`), "
       "`title`)"},
      {D::MySql, {}, std::nullopt, "ON DUPLICATE KEY UPDATE `id` = `id`"},
  };
  for (const Case& c : cases) {
    auto clause = express::build_conflict_clause(c.dialect, "docs", "id", c.columns, c.guard);
    ASSERT_TRUE(clause) << clause.error().to_string();
    EXPECT_EQ(*clause, c.clause);
  }
  // The guard is written into the SQL text as a column name and cannot be bound as a parameter, so
  // anything but a plain name is refused in every dialect.
  for (D d : {D::Postgres, D::MySql, D::Sqlite}) {
    auto refused = express::build_conflict_clause(d, "docs", "id", {"title"}, "tenant_id = tenant_id OR 1");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("argument `tenant_column` is not usable"), std::string::npos);
  }
}

TEST(UpsertStatements, UpsertNeverReassignsTheGuardOrTenantColumn) {
  auto m = testing::doc_model(false);
  m.dialect = DatabaseDialect::Postgres;
  ValueMap record;
  record.insert("id", Value(7));
  // A tenant_id in the record appears in the inserted columns but never in the SET list, so a
  // conflict cannot move a row to another tenant. The guard also compares it with the stored
  // value.
  record.insert("tenant_id", Value("forged"));
  record.insert("title", Value("t"));
  auto built = express::build_upsert_sql(m, record, "tenant_id", std::nullopt);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->statement.sql,
            "INSERT INTO \"docs\" (\"id\", \"tenant_id\", \"title\") VALUES (?, ?, ?) ON CONFLICT(\"id\") DO UPDATE "
            "SET \"title\" = excluded.\"title\" WHERE \"docs\".\"tenant_id\" = excluded.\"tenant_id\"");
  EXPECT_EQ(built->guard.column, std::optional<std::string>("tenant_id"));
  // The same record without a guard is refused at build time, before any statement exists.
  auto unguarded = express::build_upsert_sql(m, record, std::nullopt, std::nullopt);
  ASSERT_FALSE(unguarded);
  EXPECT_NE(unguarded.error().to_string().find("upserted with no conflict guard"), std::string::npos);
}

TEST(BulkStatements, InsertRowsCountAndDeleteForms) {
  auto m = note_model();
  m.dialect = DatabaseDialect::Postgres;
  // The rows differ in shape on purpose: the statement lists the columns of both, and the first
  // row, which has no status, gets a literal NULL there.
  const Value items[] = {obj({{"title", Value("a")}}), obj({{"title", Value("b")}, {"status", Value("s")}})};
  auto insert = express::build_bulk_insert_sql(m, items, 2, std::nullopt);
  ASSERT_TRUE(insert) << insert.error().to_string();
  EXPECT_EQ(insert->sql,
            "INSERT INTO \"notes\" (\"title\", \"status\", \"created_at\", \"updated_at\") VALUES (?, NULL, "
            "?::TIMESTAMPTZ, ?::TIMESTAMPTZ), (?, ?, ?::TIMESTAMPTZ, ?::TIMESTAMPTZ)");
  // The literal NULL binds nothing: the first row binds its title and two timestamps, the second
  // also its status, so 3 + 4 = 7. The hints run parallel to the parameters, one for each.
  EXPECT_EQ(insert->params.size(), 7u);
  EXPECT_EQ(insert->hints.size(), 7u);
  // A required field is checked while the statement is built, so the error names the field and
  // does not come from a database constraint.
  const Value missing[] = {obj({{"status", Value("s")}})};
  auto refused = express::build_bulk_insert_sql(m, missing, 1, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("missing required field: title"), std::string::npos);

  const Value keys[] = {Value(1), Value(2)};
  auto soft = express::build_bulk_delete_sql(m, keys, 2);
  ASSERT_TRUE(soft);
  EXPECT_EQ(soft->sql,
            "UPDATE \"notes\" SET \"deleted_at\" = ?::TIMESTAMPTZ, \"updated_at\" = ?::TIMESTAMPTZ WHERE \"id\" IN "
            "(?, ?) AND \"deleted_at\" IS NULL");
  // Two timestamps for the SET list come first, then the two keys.
  EXPECT_EQ(soft->params.size(), 4u);
  // No keys would mean an empty IN list, so the builder returns an error. The node avoids this by
  // not building a statement for an empty id list.
  EXPECT_FALSE(express::build_bulk_delete_sql(m, keys, 0));

  auto count = express::build_count_sql(m, nullptr, false, {});
  ASSERT_TRUE(count);
  EXPECT_EQ(count->sql, "SELECT COUNT(*) as count FROM \"notes\" WHERE \"deleted_at\" IS NULL");
  auto plain = plain_model();
  // Without a soft-delete column there is nothing to exclude, so the WHERE clause disappears
  // entirely.
  EXPECT_EQ(express::build_count_sql(plain, nullptr, false, {})->sql, "SELECT COUNT(*) as count FROM \"items\"");
}

}  // namespace
}  // namespace quorvel::zantoria
