// The framework's side of the SQL layer's row sink (common/sql/row_sink.hpp):
// rows fed to a sink become engine records here, one value becomes one
// engine value, and a record the framework already holds (masked, or from
// the query cache) is fed to any sink as the driver's rows are.
//
//   RecordRows rows;  emit rows into it;  std::vector<ValueMap> out = rows.take();
//
// The keys a sink is given are in ascending byte order, one per key, so a
// record fed to a sink and the map built from the same row agree on order.
// Not thread-safe; a sink belongs to one operation.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sql/row_sink.hpp"
#include "core/value/value.hpp"

namespace quorvel::zantoria {

// A JSON value when `text` is one, else the text as a string.
core::Value json_or_text(std::string_view text);

// The rows fed to it as engine records, keys shared across rows.
class RecordRows final : public common::sql::RowSink {
 public:
  void keys(std::span<const std::string_view> names) override;
  void null() override { add(core::Value()); }
  void integer(std::int64_t v) override { add(core::Value(v)); }
  void real(double v) override { add(core::Value(v)); }
  void boolean(bool v) override { add(core::Value(v)); }
  void text(std::string_view v) override { add(core::Value(v)); }
  void bytes(std::string_view v) override { add(core::Value::bytes(v)); }
  void json(std::string_view text) override { add(json_or_text(text)); }
  void end_row() override;

  void reserve(std::size_t rows) { rows_.reserve(rows); }
  std::vector<core::ValueMap> take() { return std::move(rows_); }

 private:
  // A value past the row's keys has no key to go under.
  void add(core::Value v) {
    if (entries_.size() < keys_.size()) entries_.emplace_back(keys_[entries_.size()], std::move(v));
  }
  std::vector<core::SharedText> keys_;
  std::vector<core::ValueMap::Entry> entries_;
  std::vector<core::ValueMap> rows_;
};

// The one value fed to it (a row of one column without end_row).
class ValueCapture final : public common::sql::RowSink {
 public:
  void keys(std::span<const std::string_view>) override {}
  void null() override { value = core::Value(); }
  void integer(std::int64_t v) override { value = core::Value(v); }
  void real(double v) override { value = core::Value(v); }
  void boolean(bool v) override { value = core::Value(v); }
  void text(std::string_view v) override { value = core::Value(v); }
  void bytes(std::string_view v) override { value = core::Value::bytes(v); }
  void json(std::string_view text) override { value = json_or_text(text); }
  void end_row() override {}

  core::Value value;
};

// `value` fed to `sink` as one value: an array or object as its JSON text
// (the records fed here hold none but what a json column gave).
void feed_value(const core::Value& value, common::sql::RowSink& sink);

// Feeds records to a sink, telling it the keys only when they change.
class RecordFeed {
 public:
  explicit RecordFeed(common::sql::RowSink& sink) : sink_(sink) {}
  void feed(const core::ValueMap& record);

 private:
  common::sql::RowSink& sink_;
  std::vector<std::string> keys_;  // of the last record fed
  std::vector<std::string_view> views_;
  bool started_ = false;
};

}  // namespace quorvel::zantoria
