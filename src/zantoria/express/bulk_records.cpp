/*
 * Builds a flat batch as parallel lists tied by index and turns it back into maps. An item stores
 * its shape's number and its first cell, so the values must follow their item() call in key order,
 * one per key. records() walks the items, pairs each key with its cell and resets the batch.
 */
#include "zantoria/express/bulk_records.hpp"

namespace quorvel::zantoria::express {

std::uint32_t BulkRecords::shape(std::vector<std::string> keys) {
  // Items of a few shapes taking turns share them; beyond, a shape each.
  constexpr std::size_t kLooked = 8;
  // Newest first: with ten shapes, 9 down to 2 are compared, so keys equal to shape 0 are added
  // again as 10. Equal keys may thus have different numbers.
  for (std::size_t s = shapes_.size(), seen = 0; s > 0 && seen < kLooked; --s, ++seen) {
    if (shapes_[s - 1] == keys) return static_cast<std::uint32_t>(s - 1);
  }
  shapes_.push_back(std::move(keys));
  return static_cast<std::uint32_t>(shapes_.size() - 1);
}

void BulkRecords::item(std::uint32_t shape) { items_.push_back(Item{shape, cells_.size()}); }

void BulkRecords::text(std::string_view text) {
  // An offset, not a pointer, since the append may move the buffer; it is taken before the append,
  // while the size is still the text's start.
  cells_.push_back(Cell{core::Value(), texts_.size(), text.size(), nullptr});
  texts_.append(text);
}

void BulkRecords::borrowed_text(std::string_view text) {
  // A view of nothing still marks a text.
  static constexpr char kEmpty[] = "";
  cells_.push_back(Cell{core::Value(), kNoText, text.size(), text.data() != nullptr ? text.data() : kEmpty});
}

void BulkRecords::value(core::Value value) { cells_.push_back(Cell{std::move(value), kNoText, 0, nullptr}); }

void BulkRecords::reserve(std::size_t items, std::size_t cells, std::size_t text_bytes) {
  items_.reserve(items);
  cells_.reserve(cells);
  texts_.reserve(text_bytes);
}

std::vector<core::ValueMap> BulkRecords::records() && {
  if (!flat()) return std::exchange(records_, {});
  std::vector<std::vector<core::SharedText>> keys(shapes_.size());
  for (std::size_t s = 0; s < shapes_.size(); ++s) {
    for (const std::string& k : shapes_[s]) keys[s].emplace_back(k);
  }
  std::vector<core::ValueMap> out;
  out.reserve(items_.size());
  for (const Item& item : items_) {
    const std::vector<core::SharedText>& names = keys[item.shape];
    std::vector<core::ValueMap::Entry> entries;
    entries.reserve(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
      // With two keys per item, the second item starts at cell 2 and its second key reads cell 3.
      const std::size_t c = item.first + k;
      entries.emplace_back(names[k], is_text(c) ? core::Value(text_at(c)) : std::move(cells_[c].value));
    }
    out.push_back(core::ValueMap::from_entries(std::move(entries)));
  }
  *this = BulkRecords();
  return out;
}

}  // namespace quorvel::zantoria::express
