// Result rows straight to Python dicts: the binding's row sink
// (common/sql/row_sink.hpp). The SQL layer feeds it from the driver's row
// with the interpreter lock released, keeping each value as it came (texts
// and bytes copied into one buffer); with the lock taken, to_list() builds
// one dict per row, its keys made once per set of keys rather than once per
// row. The dicts are those value_to_py gives for the same records: keys in
// the order fed, None, bool, int, float, str, bytes, and a json value as
// parsed (its text as a str when it is no JSON).
//
//   auto rows = std::make_shared<DictRows>();
//   ... run the operation with `rows` as its sink, lock released ...
//   PyObject* list = rows->to_list();   // lock held
//
// Fed by one thread at a time; to_list needs the interpreter lock. Holds
// no Python object but through HeldObjects, so it may be dropped anywhere.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/sql/row_sink.hpp"

namespace quorvel::python {

// The value objects of a bulk call's items, cell by cell in the order the
// call wrote them flat, each held by a reference: what a row told as given
// answers with, and what the flat batch's borrowed texts lie in. Filled
// with the lock held; may be dropped on any thread (without the lock its
// references go to the pending releases).
class HeldObjects {
 public:
  HeldObjects() = default;
  HeldObjects(const HeldObjects&) = delete;
  HeldObjects& operator=(const HeldObjects&) = delete;
  ~HeldObjects();
  void reserve(std::size_t n) {
    objects_.reserve(n);
    taken_.reserve(n);
  }
  // Adds a reference to `borrowed`; needs the lock.
  void add(PyObject* borrowed) {
    Py_INCREF(borrowed);
    objects_.push_back(borrowed);
    taken_.push_back(false);
  }
  std::size_t size() const noexcept { return objects_.size(); }
  // Object `i` as a new reference: the held one handed over the first time
  // (a told answer takes each at most once, and its object is then not
  // touched again to be let go), another one after. Needs the lock.
  PyObject* take(std::size_t i) const noexcept {
    PyObject* o = objects_[i];
    if (!taken_[i]) {
      taken_[i] = true;
      return o;
    }
    Py_INCREF(o);
    return o;
  }

 private:
  mutable std::vector<PyObject*> objects_;
  mutable std::vector<bool> taken_;
};

class DictRows final : public common::sql::RowSink {
 public:
  // The objects given() cells name; without them given() takes nothing.
  void hold(std::shared_ptr<const HeldObjects> objects) { held_ = std::move(objects); }
  bool given(std::size_t cell) override;
  void keys(std::span<const std::string_view> names) override;
  void null() override { cells_.push_back(Cell{Kind::Null, {}}); }
  void integer(std::int64_t v) override;
  void real(double v) override;
  void boolean(bool v) override;
  void text(std::string_view v) override { add_bytes(Kind::Text, v); }
  void bytes(std::string_view v) override { add_bytes(Kind::Bytes, v); }
  void json(std::string_view text) override { add_bytes(Kind::Json, text); }
  void end_row() override;
  void expect_rows(std::size_t rows) override;

  std::size_t size() const noexcept { return rows_.size(); }
  // A new list of one dict per row, or nullptr with an error set. With
  // `given`, the list of dicts the rows were made from (row for row, as a
  // bulk create's items): a row's str or int equal to its item's value of
  // the same key, and of the same exact type, is that very object rather
  // than a new one. Reads `given` without running Python code.
  PyObject* to_list(PyObject* given = nullptr) const;

 private:
  enum class Kind : std::uint8_t { Null, Integer, Float, Bool, Text, Bytes, Json, Given };
  struct Cell {
    Kind kind;
    union {
      std::int64_t i;
      double f;
      bool b;
      struct {
        std::size_t at;  // in bytes_
        std::size_t size;
      } span;
    } v;
  };
  struct RowAt {
    std::size_t first;    // its first cell
    std::uint32_t keyset;  // index into keysets_
  };
  void add_bytes(Kind kind, std::string_view bytes);
  std::string_view bytes_of(const Cell& c) const noexcept;
  PyObject* cell_to_py(const Cell& c) const;
  // A new reference to `given` when it is the cell's value, else nullptr.
  PyObject* same_as_given(const Cell& c, PyObject* given) const;

  std::vector<std::vector<std::string>> keysets_;
  std::vector<Cell> cells_;
  std::vector<RowAt> rows_;
  std::size_t row_first_ = 0;
  std::string bytes_;  // the texts and bytes, one after the other
  std::size_t expected_rows_ = 0;  // the feeder's hint; 0 when none
  std::shared_ptr<const HeldObjects> held_;
  bool took_given_ = false;  // some row told as given: none then needs `given` of to_list
};

}  // namespace quorvel::python
