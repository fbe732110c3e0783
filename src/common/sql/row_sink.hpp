// A destination for result rows, fed value by value straight from a
// statement's current row, so rows reach the form their caller wants (the
// binding's Python dicts, an engine map) without a map in between.
//
//   sink.keys(names);                         // before the first row
//   for (each row) { sink.integer(7); sink.text("a"); sink.end_row(); }
//
// A row gives one value per key, in the order of the last keys() call;
// keys() comes before the first row and again whenever the keys of later
// rows differ (a sink may compare and keep what it built for the earlier
// ones). Views are valid only during the call: a sink copies what it keeps.
// json() is a value the database gave as JSON text (PostgreSQL json and
// jsonb): the sink reads it as a JSON value, or keeps the text when it is
// none. expect_rows() says, before the first row, how many rows a feeder
// knows are coming, so a sink that keeps them can size its storage once;
// a hint only, which a sink may ignore and the rows may not match.
//
// A sink is fed by one thread at a time; who feeds it and when it is read
// is its owner's to order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::common::sql {

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void keys(std::span<const std::string_view> names) = 0;
  virtual void null() = 0;
  virtual void integer(std::int64_t value) = 0;
  virtual void real(double value) = 0;
  virtual void boolean(bool value) = 0;
  virtual void text(std::string_view value) = 0;
  virtual void bytes(std::string_view value) = 0;
  virtual void json(std::string_view text) = 0;
  virtual void end_row() = 0;
  virtual void expect_rows(std::size_t /*rows*/) {}
  // A value of the row that is, as stored, the value the sink's owner
  // handed over as cell `cell` of its batch (a bulk write's items, in
  // their order): true when the sink takes it so, false when it takes
  // only values fed, which the feeder then feeds.
  virtual bool given(std::size_t /*cell*/) { return false; }
};

}  // namespace quorvel::common::sql
