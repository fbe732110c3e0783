// BulkRecords: the items of a bulk create as its caller hands them over,
// either as records (one ValueMap each) or flat: each item's keys one of a
// few shapes shared by the items that have them, its values in cells, and
// every text of every item in one buffer. A caller that reads its items
// from another representation (the Python binding's dicts) writes them
// flat, a value once and without an allocation per item or text, and on
// SQLite the bulk create and the bulk upsert bind each cell where it lies
// (sqlite_batch.hpp); every other road asks for records() and gets the
// maps it always had.
//
//   express::BulkRecords batch;
//   auto user = batch.shape({"name", "age"});
//   batch.item(user);
//   batch.text("ada");                   // the value of "name"
//   batch.value(core::Value(36));        // the value of "age"
//   ex.bulk_create("User", std::move(batch));
//
// A flat item gives one value per key of its shape, in the shape's order; a
// shape's keys are distinct (as a dict's are). Cells of texts are views
// into the buffer (or where a borrowed text lies), so views are taken only
// once the batch is written whole.
//
// Not thread-safe while written; once written, reads from any number of
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::zantoria::express {

class BulkRecords {
 public:
  BulkRecords() = default;
  // The records form.
  explicit BulkRecords(std::vector<core::ValueMap> records) : records_(std::move(records)) {}

  // Whether the items are written flat (false for the records form and for
  // a batch of no items).
  bool flat() const noexcept { return !items_.empty(); }
  std::size_t size() const noexcept { return flat() ? items_.size() : records_.size(); }

  // Writing the flat form. shape() adds a set of keys and gives its number
  // (a set equal to one of the last few added gives that one's); item()
  // starts an item of a shape; each value of its keys in order follows, a
  // text through text() (copied into the buffer), anything else through
  // value().
  std::uint32_t shape(std::vector<std::string> keys);
  void item(std::uint32_t shape);
  void text(std::string_view text);
  // A text that stays where it lies, not copied: `keep` (see keep()) or the
  // caller holds it for as long as the batch is read.
  void borrowed_text(std::string_view text);
  void value(core::Value value);
  // Held with the batch (and its copies of it), released when the last one
  // goes: what borrowed texts lie in.
  void keep(std::shared_ptr<const void> holder) { kept_ = std::move(holder); }
  // Room for about `items` items and `text_bytes` bytes of texts.
  void reserve(std::size_t items, std::size_t cells, std::size_t text_bytes);

  // Every item as a record, keys and values as written: the records form's
  // own, or the flat items made into maps (a key text shared by the items of
  // its shape). Leaves the batch empty.
  std::vector<core::ValueMap> records() &&;

  // Reading the flat form.
  struct Item {
    std::uint32_t shape = 0;
    std::size_t first = 0;  // its first cell
  };
  const std::vector<std::vector<std::string>>& shapes() const noexcept { return shapes_; }
  const std::vector<Item>& items() const noexcept { return items_; }
  // Whether cell `i` is a text, and its text or its value.
  bool is_text(std::size_t i) const noexcept { return cells_[i].at != kNoText || cells_[i].outside != nullptr; }
  std::string_view text_at(std::size_t i) const noexcept {
    const Cell& c = cells_[i];
    return std::string_view(c.outside != nullptr ? c.outside : texts_.data() + c.at, c.size);
  }
  const core::Value& value_at(std::size_t i) const noexcept { return cells_[i].value; }

 private:
  static constexpr std::size_t kNoText = static_cast<std::size_t>(-1);
  struct Cell {
    core::Value value;        // null for a text
    std::size_t at = kNoText;  // a text's first byte in texts_
    std::size_t size = 0;
    const char* outside = nullptr;  // a borrowed text's first byte
  };

  std::vector<core::ValueMap> records_;
  std::vector<std::vector<std::string>> shapes_;
  std::vector<Item> items_;
  std::vector<Cell> cells_;
  std::string texts_;
  std::shared_ptr<const void> kept_;
};

}  // namespace quorvel::zantoria::express
