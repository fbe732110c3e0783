// Bulk create of items written flat (BulkRecords) against the same items as
// records: on SQLite the flat batch is bound from its own cells, and must
// store, answer and refuse exactly as the records do; with a tenant, a
// classification or write checks it is made records first.
#include <gtest/gtest.h>

#include "express_test_util.hpp"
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
  express::BulkRecords out;
  for (const ValueMap& r : records) {
    std::vector<std::string> keys;
    for (const auto& entry : r) keys.emplace_back(entry.first.view());
    out.item(out.shape(std::move(keys)));
    for (const auto& entry : r) {
      if (const core::SharedText* s = entry.second.as_string()) {
        out.text(s->view());
      } else {
        out.value(entry.second);
      }
    }
  }
  return out;
}

// points: Integer key, label (required), weight, a 2-vector, timestamps.
ModelDefinition point_model() {
  auto m = ModelDefinition::create("Point", "points").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("label", FieldType::text(), FieldOptions().required().classification(DC::Public)).value();
  m = std::move(m).field("weight", FieldType::float_(), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("emb", FieldType::vector(2), FieldOptions().nullable().classification(DC::Public)).value();
  m = std::move(m).field("n", FieldType::integer(), FieldOptions().nullable().classification(DC::Public)).value();
  return std::move(m).auto_timestamps();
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

Records points(std::size_t n) {
  Records out;
  for (std::size_t i = 0; i < n; ++i) {
    ValueMap r{{"label", Value("p" + std::to_string(i))}, {"weight", Value(static_cast<double>(i) / 8)}};
    if (i % 3 == 0) r.insert("n", Value(static_cast<std::int64_t>(i)));
    if (i % 5 == 0) r.insert("emb", Value("[1, 2]"));
    if (i % 7 == 0) r.insert("weight", Value());
    out.push_back(std::move(r));
  }
  return out;
}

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
    auto made = run(ex_->bulk_create(model, std::move(items), std::move(options)));
    std::string out = made ? "rows " + std::to_string(made->size()) + ":" : "error: " + made.error().to_string();
    if (made) {
      for (const ValueMap& row : *made) {
        ValueMap kept = row;
        kept.erase("created_at");
        kept.erase("updated_at");
        out += " " + Value(std::move(kept)).to_text();
      }
    }
    out += " | stored:";
    for (const auto& row : rows("SELECT * FROM " + table + " ORDER BY rowid")) {
      for (const auto& [k, v] : row) {
        if (k.view() != "created_at" && k.view() != "updated_at") out += " " + k.str() + "=" + v.to_text();
      }
    }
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
  Records late_key = points(140);
  late_key[139].insert("id", Value(std::int64_t{9}));
  Records no_label = points(200);
  no_label[150].erase("label");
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
    const std::string records = outcome(c.model, c.table, express::BulkRecords(c.items), c.options);
    const std::string flat = outcome(c.model, c.table, flat_of(c.items), c.options);
    EXPECT_EQ(flat, records) << c.what;
    EXPECT_EQ(records.starts_with("rows"), c.stores) << c.what << ": " << records;
    if (!c.stores) EXPECT_TRUE(records.ends_with("| stored:")) << c.what << ": " << records;
  }
}

TEST(BulkRecords, RecordsGiveBackEveryItemAsWrittenAndShapesAreShared) {
  express::BulkRecords batch;
  const std::uint32_t a = batch.shape({"name", "age"});
  const std::uint32_t b = batch.shape({"age"});
  EXPECT_EQ(batch.shape({"name", "age"}), a);  // a recent shape is found again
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
  EXPECT_EQ(batch.shapes().size(), 2u);
  EXPECT_TRUE(batch.is_text(0));
  EXPECT_EQ(batch.text_at(4), "");
  const Records records = std::move(batch).records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (ValueMap{{"age", Value(36)}, {"name", Value("ada")}}));
  EXPECT_EQ(records[1], (ValueMap{{"age", Value()}}));
  EXPECT_EQ(records[2], (ValueMap{{"age", Value(1.5)}, {"name", Value("")}}));
  EXPECT_EQ(batch.size(), 0u);

  // The records form gives its own maps back, and is not flat.
  express::BulkRecords held(Records{ValueMap{{"x", Value(1)}}});
  EXPECT_FALSE(held.flat());
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(std::move(held).records(), (Records{ValueMap{{"x", Value(1)}}}));
}

}  // namespace
}  // namespace quorvel::zantoria
