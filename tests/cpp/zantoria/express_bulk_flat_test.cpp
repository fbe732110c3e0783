// Bulk create of items written flat (BulkRecords) against the same items as
// records: on SQLite the flat batch is bound from its own cells, and on
// PostgreSQL it is written into the COPY rows from them; either must store,
// answer and refuse exactly as the records do. With a tenant, a
// classification or write checks it is made records first.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "express_test_util.hpp"
#include "zantoria/express/bulk_copy.hpp"
#include "zantoria/express/bulk_records.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using DC = DataClassification;
using Records = std::vector<ValueMap>;

// The records written flat, each text as a text cell, keys in map order.
express::BulkRecords flat_of(const Records& records) {
  // Both loops over a record walk the same map in the same order, so the n-th cell written belongs
  // to the n-th key of the shape. Writing cells in another order than the keys would put values
  // under the wrong fields without an error here.
  express::BulkRecords out;
  for (const ValueMap& r : records) {
    std::vector<std::string> keys;
    for (const auto& entry : r) keys.emplace_back(entry.first.view());
    // The item has to be opened with its shape before its cells are written. Asking for the shape
    // again for each record is what lets a batch change its keys from one item to the next.
    out.item(out.shape(std::move(keys)));
    for (const auto& entry : r) {
      // Only values that as_string gives a text for become text cells; NULLs, numbers and whatever
      // else it answers null for go in as whole Values. The view carries its own length, so a text
      // with a zero byte inside is not cut short.
      if (const core::SharedText* s = entry.second.as_string()) {
        out.text(s->view());
      } else {
        out.value(entry.second);
      }
    }
  }
  return out;
}

// points: Integer key, label (required), weight, a 2-vector, timestamps
// (unless `stamped` is false).
ModelDefinition point_model(bool stamped = true) {
  auto m = ModelDefinition::create("Point", "points").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("label", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  m = std::move(m).field("weight", FieldType::float_(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("emb", FieldType::vector(2), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("n", FieldType::integer(), FieldOptions().nullable().classification(DC::Public)).value();
  // The timestamps can be left out because two builds of one batch happen at different times, and
  // the COPY comparison below compares the row text in full.
  return stamped ? std::move(m).auto_timestamps() : m;
}

// owned: multi-tenant points, row-classified.
ModelDefinition owned_model() {
  auto m = ModelDefinition::create("Owned", "owned").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("tenant_id", FieldType::text(), FieldOptions().classification(DC::Public)).value();
  m = std::move(m).field("label", FieldType::text(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("classification_level", FieldType::integer(),
                         FieldOptions().nullable().classification(DC::Public)).value();
  return std::move(m).multi_tenant().row_classified();
}

// Gives rows in four key sets: label and weight alone (item 1), with n (item 3), with emb (item 5)
// and with both (item 15). Item 7 keeps its weight key but holds NULL there, so an absent field
// and a null one both occur. Weights are eighths, which a double holds exactly: item 3 has 0.375.
Records points(std::size_t n) {
  Records out;
  for (std::size_t i = 0; i < n; ++i) {
    ValueMap r{{"label", Value("p" + std::to_string(i))}, {"weight", Value(static_cast<double>(i) / 8)}};
    if (i % 3 == 0) r.insert("n", Value(static_cast<std::int64_t>(i)));
    if (i % 5 == 0) r.insert("emb", Value("[1, 2]"));
    // Relies on insert replacing the weight set two steps above.
    if (i % 7 == 0) r.insert("weight", Value());
    out.push_back(std::move(r));
  }
  return out;
}

// Takes the batch by value, so the caller's records stay as they were and calls can be nested, the
// innermost change first. The index counts from zero and must lie inside the batch.
Records changed(Records r, std::size_t at, std::string key, Value v) {
  r[at].insert(core::SharedText(key), std::move(v));
  return r;
}

class FlatBulkCreate : public testing::SqliteExpressTest {
 protected:
  void SetUp() override {
    SqliteExpressTest::SetUp();
    ASSERT_TRUE(ex_);
    add(point_model());
    add(owned_model());
  }
  // What bulk_create answers ("rows" and the rows' texts, or the error's)
  // and what `table` then holds; the table is emptied after.
  std::string outcome(const std::string& model, const std::string& table, express::BulkRecords items,
                      express::WriteOptions options) {
    // A refused batch gives the error's text in place of the rows, so comparing two outcomes also
    // compares the wording of the refusals.
    auto made = run(ex_->bulk_create(model, std::move(items), std::move(options)));
    std::string out = made ? "rows " + std::to_string(made->size()) + ":" : "error: " + made.error().to_string();
    if (made) {
      for (const ValueMap& row : *made) {
        // The timestamps are dropped from a copy of the row, since the two runs being compared
        // write at different times.
        ValueMap kept = row;
        kept.erase("created_at");
        kept.erase("updated_at");
        out += " " + Value(std::move(kept)).to_text();
      }
    }
    out += " | stored:";
    // The table is read even after an error, so rows left behind by a refused batch would show up
    // in the outcome.
    for (const auto& row : rows("SELECT * FROM " + table + " ORDER BY rowid")) {
      for (const auto& [k, v] : row) {
        if (k.view() != "created_at" && k.view() != "updated_at") out += " " + k.str() + "=" + v.to_text();
      }
    }
    // The id stays in the compared text, so the second run must start from an empty table; rows
    // left by the first would appear in its stored part and supplied keys would clash.
    rows("DELETE FROM " + table);
    return out;
  }
};

TEST_F(FlatBulkCreate, StoresAnswersAndRefusesAsTheRecordsDo) {
  struct Case {
    const char* what;
    const char* model;
    const char* table;
    Records items;
    express::WriteOptions options;
    bool stores;
  };
  Records keyed = points(140);
  for (std::size_t i = 0; i < keyed.size(); ++i) keyed[i].insert("id", Value(static_cast<std::int64_t>(500 + i)));
  // Only the last of the 140 items brings a key; the others leave it to the database.
  Records late_key = points(140);
  late_key[139].insert("id", Value(std::int64_t{9}));
  Records no_label = points(200);
  no_label[150].erase("label");
  // Most of the bad items stand behind many good ones, such as index 128 of 130 or 150 of 200, so
  // the refusal has to hold for the whole batch and not just for its first rows. Texts with a zero
  // byte are given with an explicit length, because a plain literal would end at that byte.
  const Case cases[] = {
      {"one item", "Point", "points", points(1), {}, true},
      {"several statements read back", "Point", "points", points(300), {}, true},
      {"keys supplied", "Point", "points", keyed, {}, true},
      {"keys given as null", "Point", "points", changed(points(2), 0, "id", Value()), {}, true},
      {"bytes, empty and NUL texts", "Point", "points",
       changed(changed(changed(points(130), 129, "label", Value(std::string_view("a\0b", 3))), 3, "label", Value("")),
               7, "label", Value::bytes(std::string_view("\0\xff", 2))),
       {},
       true},
      {"a vector text the check refuses", "Point", "points", changed(points(130), 128, "emb", Value("1, 2")), {},
       false},
      {"an unknown field", "Point", "points", changed(points(130), 100, "nope", Value(1)), {}, false},
      {"a field not writable", "Point", "points", changed(points(3), 1, "created_at", Value("x")), {}, false},
      {"a required field absent", "Point", "points", no_label, {}, false},
      {"a later item supplies the key", "Point", "points", late_key, {}, false},
      {"a tenant and a classification merged", "Owned", "owned",
       Records{ValueMap{{"label", Value("a")}, {"tenant_id", Value("forged")}}, ValueMap{{"label", Value("b")}}},
       {.tenant_id = "t1", .classification = DC::PII},
       true},
  };
  for (const Case& c : cases) {
    // The records form runs first and is the reference for the flat one.
    const std::string records = outcome(c.model, c.table, express::BulkRecords(c.items), c.options);
    const std::string flat = outcome(c.model, c.table, flat_of(c.items), c.options);
    EXPECT_EQ(flat, records) << c.what;
    // Equality alone would also pass if both forms failed alike, so the expected result is pinned
    // separately.
    EXPECT_EQ(records.starts_with("rows"), c.stores) << c.what << ": " << records;
    if (!c.stores) {
      // Nothing may follow the "stored:" mark, which means the refused batch left the table empty.
      EXPECT_TRUE(records.ends_with("| stored:")) << c.what << ": " << records;
    }
  }
}

// What build_bulk_copy gives for a batch: its error, "none" (the multi-row
// INSERT's road), or its statements and rows.
template <class Batch>
std::string copy_of(const ModelDefinition& model, const Batch& batch) {
  auto built = [&] {
    // The two batch forms go to different overloads: records are wrapped as Values and passed as a
    // pointer and a count, a flat batch is passed as it is. The branch is chosen at compile time
    // for each batch type.
    if constexpr (std::is_same_v<Batch, Records>) {
      core::Array items;
      for (const ValueMap& r : batch) items.push_back(Value(r));
      return express::build_bulk_copy(model, items.data(), items.size());
    } else {
      return express::build_bulk_copy(model, batch);
    }
  }();
  // The answer has two levels: the outer one holds an error or a result, and the result itself may
  // be empty when the batch is not suited to COPY.
  if (!built) return "error: " + built.error().to_string();
  if (!*built) return "none";
  const express::BulkCopy& c = **built;
  // The rows come last, straight after the statement that clears the staging table; the timestamp
  // check below finds them by that order.
  return c.create_staging + "\n" + c.copy + "\n" + c.insert + "\n" + c.clear_staging + "\n" +
         std::string(c.rows.data());
}

TEST(FlatBulkCopy, WritesTheRowsTheRecordsWrite) {
  ModelDefinition model = point_model(false);
  // The dialect is set by hand and only the built text is compared, so this test needs no
  // PostgreSQL server.
  model.dialect = DatabaseDialect::Postgres;
  Records keyed = points(40);
  for (std::size_t i = 0; i < keyed.size(); ++i) keyed[i].insert("id", Value(static_cast<std::int64_t>(500 + i)));
  Records no_label = points(50);
  no_label[45].erase("label");
  struct Case {
    const char* what;
    Records items;
    const char* starts;  // how the answer starts
  };
  // The expected starts tell three answers apart: statements, "none" and an error. An integer 3
  // among double weights, for example, gives "none", while a malformed vector is an error.
  const Case cases[] = {
      {"values of every kind, fields left out", points(60), "CREATE TEMP TABLE"},
      {"keys supplied", keyed, "CREATE TEMP TABLE"},
      {"the format's own characters", changed(points(9), 4, "label", Value("\\N\t\r\n\\")), "CREATE TEMP TABLE"},
      {"a NUL in a text", changed(points(9), 8, "label", Value(std::string_view("a\0b", 3))), "none"},
      {"bytes for a text field", changed(points(9), 2, "label", Value::bytes(std::string_view("\0\xff", 2))), "error"},
      {"an integer beside floats", changed(points(9), 1, "weight", Value(std::int64_t{3})), "none"},
      {"a vector text the check refuses", changed(points(9), 5, "emb", Value("1, 2")), "error"},
      {"an unknown field", changed(points(9), 6, "nope", Value(1)), "error"},
      {"a required field absent", no_label, "error"},
      // The table's NOT NULL refuses it, as it refuses the INSERT's NULL.
      {"a required field null", changed(points(9), 3, "label", Value()), "CREATE TEMP TABLE"},
  };
  for (const Case& c : cases) {
    const std::string records = copy_of(model, c.items);
    EXPECT_EQ(copy_of(model, flat_of(c.items)), records) << c.what;
    EXPECT_TRUE(records.starts_with(c.starts)) << c.what << ": " << records;
  }
  // Rows of a timestamp column each get the time of their writing: the
  // flat rows carry one in the timestamps' places, as the records' do.
  ModelDefinition stamped = point_model();
  stamped.dialect = DatabaseDialect::Postgres;
  const std::string copy = copy_of(stamped, flat_of(points(3)));
  ASSERT_TRUE(copy.starts_with("CREATE TEMP TABLE")) << copy;
  // The last TRUNCATE is the clearing statement, and the newline after it ends that statement, so
  // everything from the next character on is row text.
  const std::string rows = copy.substr(copy.find('\n', copy.rfind("TRUNCATE")) + 1);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3) << rows;
  // Labels such as "p0" and the other values hold no capital T, so each one counted is the
  // separator between date and time.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), 'T'), 3 * 2) << rows;  // two times a row
}

TEST(BulkRecords, RecordsGiveBackEveryItemAsWrittenAndShapesAreShared) {
  express::BulkRecords batch;
  const std::uint32_t a = batch.shape({"name", "age"});
  const std::uint32_t b = batch.shape({"age"});
  EXPECT_EQ(batch.shape({"name", "age"}), a);  // a recent shape is found again
  // Cells are given in the order the shape names its keys, so for this item the name comes first
  // and then the age.
  batch.item(a);
  batch.text("ada");
  batch.value(Value(36));
  batch.item(b);
  batch.value(Value());
  batch.item(a);
  batch.text("");
  batch.value(Value(1.5));
  EXPECT_TRUE(batch.flat());
  EXPECT_EQ(batch.size(), 3u);
  // Three items use two shapes, as the first and third share one and the repeated request above
  // added none.
  EXPECT_EQ(batch.shapes().size(), 2u);
  EXPECT_TRUE(batch.is_text(0));
  EXPECT_EQ(batch.text_at(4), "");
  const Records records = std::move(batch).records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (ValueMap{{"age", Value(36)}, {"name", Value("ada")}}));
  EXPECT_EQ(records[1], (ValueMap{{"age", Value()}}));
  EXPECT_EQ(records[2], (ValueMap{{"age", Value(1.5)}, {"name", Value("")}}));
  // Taking the records out empties the batch, which is why it is read again here after the move.
  EXPECT_EQ(batch.size(), 0u);

  // The records form gives its own maps back, and is not flat.
  express::BulkRecords held(Records{ValueMap{{"x", Value(1)}}});
  EXPECT_FALSE(held.flat());
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(std::move(held).records(), (Records{ValueMap{{"x", Value(1)}}}));
}

}  // namespace
}  // namespace quorvel::zantoria
