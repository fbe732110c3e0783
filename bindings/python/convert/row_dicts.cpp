/*
 * Buffers result rows as flat cells while no Python object is needed, then builds the dicts in one
 * pass. Feeding appends to cells_, with text, bytes and json copied into bytes_; end_row() closes
 * a row by recording where its cells began and which key set was in force, so keys() has to come
 * before the end_row() of the rows it names. to_list() then turns each cell into an object, or
 * reuses one that already exists, from HeldObjects or from the list it is given.
 */
#include "convert/row_dicts.hpp"

#include "convert/convert.hpp"
#include "core/value/json_parser.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

using frame::Ref;

HeldObjects::~HeldObjects() {
  // The last owner may be a thread without the interpreter lock, where Py_DECREF is not allowed,
  // so the references are queued instead. Objects handed out by take() now belong to their
  // receiver and are skipped.
  const bool locked = PyGILState_Check() != 0;
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    if (taken_[i]) continue;
    if (locked) {
      Py_DECREF(objects_[i]);
    } else {
      frame::release_later(objects_[i]);
    }
  }
}

// Stores only the index into held_, so no reference count changes and no lock is needed. On false
// no cell is added, and the row stays one short unless the value is fed another way.
bool DictRows::given(std::size_t cell) {
  if (!held_ || cell >= held_->size()) return false;
  Cell c{Kind::Given, {}};
  c.v.span.at = cell;
  c.v.span.size = 0;
  cells_.push_back(c);
  took_given_ = true;
  return true;
}

// Names equal to the latest set add nothing, so they may be fed before every row. Only the latest
// set is compared: sets alternating A, B, A are stored three times.
void DictRows::keys(std::span<const std::string_view> names) {
  if (!keysets_.empty()) {
    const std::vector<std::string>& last = keysets_.back();
    bool same = last.size() == names.size();
    for (std::size_t i = 0; same && i < names.size(); ++i) same = last[i] == names[i];
    if (same) return;
  }
  keysets_.emplace_back(names.begin(), names.end());
  // Done for the first key set only. With 1000 rows expected, none ended yet and 5 names, this
  // makes room for 5000 more cells.
  if (keysets_.size() == 1 && expected_rows_ > rows_.size()) {
    cells_.reserve(cells_.size() + (expected_rows_ - rows_.size()) * names.size());
  }
}

// A large answer otherwise grows its buffers by doubling, each step a copy
// into freshly faulted pages: sized once here, the cells when the keys say
// how many a row has, the texts after the first row shows their length.
void DictRows::expect_rows(std::size_t rows) {
  expected_rows_ = rows;
  rows_.reserve(rows);
}

void DictRows::integer(std::int64_t v) {
  Cell c{Kind::Integer, {}};
  c.v.i = v;
  cells_.push_back(c);
}

void DictRows::real(double v) {
  Cell c{Kind::Float, {}};
  c.v.f = v;
  cells_.push_back(c);
}

void DictRows::boolean(bool v) {
  Cell c{Kind::Bool, {}};
  c.v.b = v;
  cells_.push_back(c);
}

void DictRows::add_bytes(Kind kind, std::string_view bytes) {
  Cell c{kind, {}};
  c.v.span.at = bytes_.size();
  c.v.span.size = bytes.size();
  bytes_.append(bytes);
  cells_.push_back(c);
}

void DictRows::end_row() {
  // Without any keys the index is 0 although keysets_ is empty, so to_list() checks for that
  // before it looks the set up.
  rows_.push_back(RowAt{row_first_, static_cast<std::uint32_t>(keysets_.empty() ? 0 : keysets_.size() - 1)});
  row_first_ = cells_.size();
  // At most kBytesGuess: one long text in the first row says little of
  // the others.
  constexpr std::size_t kBytesGuess = std::size_t{64} << 20;
  // Dividing the limit avoids a product that could overflow. For 1000 expected rows the limit is
  // 67108864 / 1000 = 67108 bytes; a first row of 200 bytes passes and reserves 200 * 1000 + 50 =
  // 200050.
  if (rows_.size() == 1 && expected_rows_ > 1 && bytes_.size() < kBytesGuess / expected_rows_) {
    bytes_.reserve(bytes_.size() * expected_rows_ + bytes_.size() / 4);
  }
}

std::string_view DictRows::bytes_of(const Cell& c) const noexcept {
  return std::string_view(bytes_).substr(c.v.span.at, c.v.span.size);
}

PyObject* DictRows::cell_to_py(const Cell& c) const {
  switch (c.kind) {
    case Kind::Null:
      Py_RETURN_NONE;
    case Kind::Integer:
      return PyLong_FromLongLong(c.v.i);
    case Kind::Float:
      return PyFloat_FromDouble(c.v.f);
    case Kind::Bool:
      return PyBool_FromLong(c.v.b);
    case Kind::Text:
      return frame::str(bytes_of(c));
    case Kind::Bytes: {
      const std::string_view b = bytes_of(c);
      return PyBytes_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size()));
    }
    case Kind::Given:
      return held_->take(c.v.span.at);
    case Kind::Json: {
      const std::string_view text = bytes_of(c);
      auto parsed = core::json::read(text);
      if (parsed) return value_to_py(*parsed);
      return frame::str(text);
    }
  }
  Py_RETURN_NONE;
}

namespace {

// The given item's values by the row's keys: the keys of an item whose key
// objects are the last one's, in the same order, stand where they stood.
class GivenValues {
 public:
  explicit GivenValues(PyObject* list) : list_(list) {}

  // The values of item `r` for `keys` (nullptr where none), borrowed.
  const std::vector<PyObject*>& of(std::size_t r, const std::vector<Ref>& keys, std::uint32_t keyset) {
    found_.assign(keys.size(), nullptr);
    // A missing or short list, a list subclass or an item that is no exact dict gives nullptr for
    // every key, so the row's values are simply built anew.
    if (list_ == nullptr || !PyList_CheckExact(list_) || r >= static_cast<std::size_t>(PyList_GET_SIZE(list_))) {
      return found_;
    }
    PyObject* item = PyList_GET_ITEM(list_, static_cast<Py_ssize_t>(r));
    if (!PyDict_CheckExact(item)) return found_;
    entry_keys_.clear();
    values_.clear();
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(item, &pos, &k, &v)) {
      entry_keys_.push_back(k);
      values_.push_back(v);
    }
    // Key objects are compared by address, so the nested search runs again only when they or the
    // key set change. slot_ maps each item entry to its place among the row's keys, -1 for none:
    // item keys a, b against row keys b, id give -1, 0.
    if (entry_keys_ != last_keys_ || keyset != keyset_) {
      slot_.assign(entry_keys_.size(), -1);
      for (std::size_t e = 0; e < entry_keys_.size(); ++e) {
        if (!PyUnicode_CheckExact(entry_keys_[e])) continue;
        for (std::size_t i = 0; i < keys.size(); ++i) {
          // Both exact str: compared without Python code.
          if (PyUnicode_Compare(entry_keys_[e], keys[i].get()) == 0) slot_[e] = static_cast<std::ptrdiff_t>(i);
        }
      }
      PyErr_Clear();
      last_keys_ = entry_keys_;
      keyset_ = keyset;
    }
    for (std::size_t e = 0; e < values_.size(); ++e) {
      if (slot_[e] >= 0) found_[static_cast<std::size_t>(slot_[e])] = values_[e];
    }
    return found_;
  }

 private:
  PyObject* list_;
  std::vector<PyObject*> entry_keys_, values_, last_keys_, found_;
  std::vector<std::ptrdiff_t> slot_;
  std::uint32_t keyset_ = static_cast<std::uint32_t>(-1);
};

}  // namespace

// nullptr means only that there is no match: no exception stays set, and to_list() goes on to
// build the value itself. The exact type test matters for bool, an int subclass: True compares
// equal to a stored 1 but must not take its place.
PyObject* DictRows::same_as_given(const Cell& c, PyObject* given) const {
  if (given == nullptr) return nullptr;
  if (c.kind == Kind::Text && PyUnicode_CheckExact(given)) {
    Py_ssize_t size = 0;
    const char* s = PyUnicode_AsUTF8AndSize(given, &size);
    if (s == nullptr) {
      PyErr_Clear();
      return nullptr;
    }
    if (std::string_view(s, static_cast<std::size_t>(size)) != bytes_of(c)) return nullptr;
  } else if (c.kind == Kind::Integer && PyLong_CheckExact(given)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(given, &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return nullptr;
    }
    if (v != c.v.i) return nullptr;
  } else {
    return nullptr;
  }
  Py_INCREF(given);
  return given;
}

PyObject* DictRows::to_list(PyObject* given_list) const {
  GivenValues given(given_list);
  std::vector<Ref> keys;  // of the keyset being built
  // No 32-bit keyset index equals this start value, so the first row always makes its key objects.
  std::size_t keys_of = static_cast<std::size_t>(-1);
  // The slots start out null and are filled row by row; if a later step fails, the list can still
  // be released with some of them null.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows_.size())));
  if (!list) return nullptr;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const RowAt& row = rows_[r];
    if (row.keyset != keys_of) {
      keys.clear();
      static const std::vector<std::string> kNone;  // rows ended before any keys
      for (const std::string& k : keysets_.empty() ? kNone : keysets_[row.keyset]) {
        Ref key = Ref::steal(frame::str(k));
        if (!key) return nullptr;
        keys.push_back(std::move(key));
      }
      keys_of = row.keyset;
    }
    // Sizes the table for all keys up front, so that filling the dict need not grow it.
    Ref dict = Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(keys.size())));
    if (!dict) return nullptr;
    // A row's cells end where the next row's begin. With first cells 6 and 8 and three keys, the
    // row has two cells: the third key is left out of the dict rather than read from the next row.
    // Cells beyond the number of keys are ignored.
    const std::size_t end = r + 1 < rows_.size() ? rows_[r + 1].first : cells_.size();
    const std::vector<PyObject*>* same =
        given_list != nullptr && !took_given_ ? &given.of(r, keys, row.keyset) : nullptr;
    for (std::size_t i = 0; i < keys.size() && row.first + i < end; ++i) {
      const Cell& cell = cells_[row.first + i];
      PyObject* kept = same != nullptr ? same_as_given(cell, (*same)[i]) : nullptr;
      Ref value = Ref::steal(kept != nullptr ? kept : cell_to_py(cell));
      // PyDict_SetItem takes references of its own, so `value` still releases the one it holds,
      // whether the object was kept or new.
      if (!value || PyDict_SetItem(dict.get(), keys[i].get(), value.get()) < 0) return nullptr;
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(r), dict.release());  // steals
  }
  return list.release();
}

}  // namespace quorvel::python
