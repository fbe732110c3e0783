#include "zantoria/statement/record_sink.hpp"

#include "core/value/json_parser.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::zantoria {

core::Value json_or_text(std::string_view text) {
  auto parsed = core::json::read(text);
  if (parsed) return std::move(*parsed);
  return core::Value(text);
}

void RecordRows::keys(std::span<const std::string_view> names) {
  keys_.clear();
  keys_.reserve(names.size());
  for (std::string_view n : names) keys_.emplace_back(n);
  entries_.clear();
  entries_.reserve(keys_.size());
}

void RecordRows::end_row() {
  // The keys come sorted and distinct: the entries need no sorting.
  rows_.push_back(core::ValueMap::from_entries(std::move(entries_)));
  entries_.clear();
  entries_.reserve(keys_.size());
}

void feed_value(const core::Value& value, common::sql::RowSink& sink) {
  switch (value.kind()) {
    case core::ValueKind::Null: return sink.null();
    case core::ValueKind::Bool: return sink.boolean(*value.as_bool());
    case core::ValueKind::Integer: return sink.integer(*value.as_integer());
    case core::ValueKind::Float: return sink.real(*value.as_float());
    case core::ValueKind::String: return sink.text(value.as_string()->view());
    case core::ValueKind::Bytes: return sink.bytes(value.as_bytes()->view());
    case core::ValueKind::Array:
    case core::ValueKind::Object: return sink.json(core::json::write(value));
  }
}

void RecordFeed::feed(const core::ValueMap& record) {
  bool same = started_ && keys_.size() == record.size();
  if (same) {
    std::size_t i = 0;
    for (const auto& entry : record) {
      if (keys_[i++] != entry.first.view()) {
        same = false;
        break;
      }
    }
  }
  if (!same) {
    keys_.clear();
    views_.clear();
    for (const auto& entry : record) keys_.emplace_back(entry.first.view());
    for (const std::string& k : keys_) views_.push_back(k);
    sink_.keys(views_);
    started_ = true;
  }
  for (const auto& entry : record) feed_value(entry.second, sink_);
  sink_.end_row();
}

}  // namespace quorvel::zantoria
