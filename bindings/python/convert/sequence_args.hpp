// The sequence-shaped arguments of binding methods, one converter each:
//
//   arg_bytes        bytes-like: bytes, bytearray, or a sequence of ints 0-255
//   arg_str_list     a sequence of str
//   arg_record_list  a sequence of instances of one binding class, each
//                    record copied under a shared borrow
//
// They share one shape check. A str is refused with TypeError "Can't
// extract `str` to `Vec`" (a text is not a list of characters); an object
// that is not a sequence with TypeError "'<type>' object is not an instance
// of 'Sequence'". A sequence is a list or a tuple, or an object that passes
// the interpreter's sequence check and is a collections.abc.Sequence, so
// that a class with a bare __getitem__ is not iterated as one. Items are
// read in order: an item of the wrong type raises the item conversion's
// TypeError (arg_str's, the class's extract), a byte that is not an integer
// the index protocol's TypeError, and an integer outside 0-255
// OverflowError "out of range integral type conversion attempted" (the
// interpreter's own OverflowError beyond 64 bits). Every failure carries
// the note "while processing '<param>'", and leaves `out` unchanged.
//
// Needs the interpreter lock; false means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/frame.hpp"

namespace quorvel::python {

// Raises the shape refusal (with the note) unless `o` is a sequence other
// than a str.
bool check_sequence_arg(PyObject* o, const char* param);

// `item(borrowed)` for each item of a checked sequence, in order, until it
// returns false (having set an exception and its note).
template <class F>
bool for_each_sequence_item(PyObject* o, const char* param, F&& item) {
  if (!check_sequence_arg(o, param)) return false;
  frame::Ref iter = frame::Ref::steal(PyObject_GetIter(o));
  if (!iter) {
    frame::add_param_note(param);
    return false;
  }
  while (frame::Ref next = frame::Ref::steal(PyIter_Next(iter.get()))) {
    if (!item(next.get())) return false;
  }
  if (PyErr_Occurred()) {
    frame::add_param_note(param);
    return false;
  }
  return true;
}

// The bytes of a bytes-like argument. bytes and bytearray are read in place
// through their buffer, which stays exported (a bytearray cannot be resized)
// until the argument goes; any other sequence is copied into the argument's
// own storage. Lives within one call, with the interpreter lock held.
class BytesArg {
 public:
  BytesArg() noexcept = default;
  BytesArg(const BytesArg&) = delete;
  BytesArg& operator=(const BytesArg&) = delete;
  ~BytesArg();

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }
  std::size_t size() const noexcept { return size_; }

  // Zeroes the copy made of a sequence, for secrets; bytes read in place
  // belong to the caller's object and are left as they are.
  void wipe() noexcept;

 private:
  friend bool arg_bytes(PyObject* o, const char* param, BytesArg& out);
  Py_buffer view_{};
  bool has_view_ = false;
  std::vector<std::uint8_t> copy_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// `out` must be fresh (not filled by an earlier call).
bool arg_bytes(PyObject* o, const char* param, BytesArg& out);

bool arg_str_list(PyObject* o, const char* param, std::vector<std::string>& out);

// One int 0-255 (a byte of arg_bytes, an hour of an envelope window),
// read through the index protocol, with the errors and note above.
bool arg_byte(PyObject* o, const char* param, std::uint8_t& out);

// Py is a frame::Class; each item must be one of its instances.
template <class Py>
bool arg_record_list(PyObject* o, const char* param, std::vector<typename Py::Value>& out) {
  std::vector<typename Py::Value> records;
  if (PyList_Check(o) || PyTuple_Check(o)) records.reserve(static_cast<std::size_t>(Py_SIZE(o)));
  const bool ok = for_each_sequence_item(o, param, [&](PyObject* item) {
    frame::SharedBorrow borrow;
    typename Py::Obj* obj = Py::extract(item, param, borrow);
    if (obj == nullptr) return false;
    records.push_back(obj->value);
    return true;
  });
  if (!ok) return false;
  out = std::move(records);
  return true;
}

}  // namespace quorvel::python
