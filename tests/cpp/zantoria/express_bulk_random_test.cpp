// The SQLite bulk writes over random batches: models of random width,
// items of changing shapes with NULLs, absent fields, bytes with zero
// bytes, texts from empty to 1 MB, batches that end in a short statement.
// Values are bound where they lie, so every stored and answered value is
// compared with the item it came from (and the sanitizer builds run this
// over the same bound-in-place memory).
#include <gtest/gtest.h>

#include <random>

#include "express_test_util.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;
using core::ValueMap;
using Records = std::vector<ValueMap>;

enum class Kind { Text, Integer, Float };

struct RandomModel {
  ModelDefinition model;
  std::vector<std::pair<std::string, Kind>> fields;
};

RandomModel random_model(std::mt19937_64& rng, int round) {
  RandomModel out{ModelDefinition::create("R" + std::to_string(round), "r" + std::to_string(round)).value(), {}};
  out.model = std::move(out.model).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  const int width = std::uniform_int_distribution<int>(1, 40)(rng);
  for (int f = 0; f < width; ++f) {
    const auto kind = static_cast<Kind>(rng() % 3);
    const std::string name = "f" + std::to_string(f);
    const FieldType type = kind == Kind::Text ? FieldType::text()
                           : kind == Kind::Integer ? FieldType::integer()
                                                   : FieldType::float_();
    out.model = std::move(out.model)
                    .field(name, type, FieldOptions().nullable().classification(DataClassification::Public))
                    .value();
    out.fields.emplace_back(name, kind);
  }
  if (round % 2 == 1) out.model = std::move(out.model).auto_timestamps();
  return out;
}

std::string random_bytes(std::mt19937_64& rng, std::size_t n, bool utf8) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(utf8 ? 1 + rng() % 0x7f : rng() % 256);
  return s;
}

// A value of the field's kind, or NULL; texts are sometimes bytes, rarely
// 1 MB long.
Value random_value(std::mt19937_64& rng, Kind kind) {
  const unsigned pick = rng() % 100;
  if (pick < 15) return Value();
  switch (kind) {
    case Kind::Integer: {
      if (pick < 20) return Value(std::numeric_limits<std::int64_t>::min());
      if (pick < 25) return Value(std::numeric_limits<std::int64_t>::max());
      return Value(static_cast<std::int64_t>(rng()));
    }
    case Kind::Float: return Value(std::uniform_real_distribution<double>(-1e12, 1e12)(rng));
    case Kind::Text: {
      if (pick < 17 && rng() % 16 == 0) return Value(random_bytes(rng, 1 << 20, true));
      if (pick < 30) return Value::bytes(random_bytes(rng, rng() % 64, false));
      if (pick < 35) return Value("");
      return Value(random_bytes(rng, rng() % 200, true) + "\xC3\xA9\xF0\x9F\x99\x82");
    }
  }
  return Value();
}

// Most items have every field, some leave a few out: the batch changes
// shape now and then.
Records random_items(std::mt19937_64& rng, const RandomModel& rm, std::size_t n) {
  Records items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    ValueMap item;
    const bool gaps = rng() % 4 == 0;
    for (const auto& [name, kind] : rm.fields) {
      if (gaps && rng() % 3 == 0) continue;
      item.insert(name, random_value(rng, kind));
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The item's value of every field as stored: absent reads NULL.
void expect_row_holds(const RowMap& row, const ValueMap& item, const RandomModel& rm, std::size_t at) {
  for (const auto& [name, kind] : rm.fields) {
    const Value* want = item.get(name);
    const Value* got = row.get(name);
    ASSERT_NE(got, nullptr) << name << " of item " << at;
    EXPECT_TRUE(*got == (want ? *want : Value())) << name << " of item " << at << ": " << got->to_text().substr(0, 80);
  }
}

class SqliteBulkRandom : public testing::SqliteExpressTest {};

TEST_F(SqliteBulkRandom, CreateAndUpsertStoreAndAnswerEveryValueOfRandomBatches) {
  std::mt19937_64 rng(20261230);
  for (int round = 0; round < 8; ++round) {
    RandomModel rm = random_model(rng, round);
    const std::string name = rm.model.name;
    const std::string table = rm.model.table;
    add(rm.model);
    const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 700)(rng);
    const Records items = random_items(rng, rm, n);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(rm.fields.size()) + " fields, " +
                 std::to_string(n) + " items");

    auto made = run(ex_->bulk_create(name, items));
    ASSERT_TRUE(made) << made.error().to_string();
    ASSERT_EQ(made->size(), n);
    for (std::size_t i = 0; i < n; ++i) expect_row_holds((*made)[i], items[i], rm, i);
    auto stored = rows("SELECT * FROM " + table + " ORDER BY id");
    ASSERT_EQ(stored.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(*stored[i].get("id") == *(*made)[i].get("id")) << i;
      expect_row_holds(stored[i], items[i], rm, i);
    }

    // Every row again through upsert by key, with new values of new shapes.
    Records again = random_items(rng, rm, n);
    for (std::size_t i = 0; i < n; ++i) again[i].insert("id", *(*made)[i].get("id"));
    auto upserted = run(ex_->bulk_upsert(name, again));
    ASSERT_TRUE(upserted) << upserted.error().to_string();
    EXPECT_EQ(upserted->succeeded, static_cast<std::int64_t>(n));
    stored = rows("SELECT * FROM " + table + " ORDER BY id");
    ASSERT_EQ(stored.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      // A field the record leaves out keeps what the row held.
      ValueMap expected = items[i];
      for (const auto& [k, v] : again[i]) expected.insert(std::string(k.view()), v);
      expect_row_holds(stored[i], expected, rm, i);
    }
  }
}

}  // namespace
}  // namespace quorvel::zantoria
