/*
 * Reads Python call arguments as bytes or as lists of strings, and adds the parameter's name to
 * the errors. arg_bytes() borrows the memory of bytes and bytearray objects and copies any other
 * sequence item by item through arg_byte(), while arg_str_list() copies every text. Neither hands
 * over a result until the whole input has converted.
 */
#include "convert/sequence_args.hpp"

namespace quorvel::python {
namespace {

using frame::Ref;

// collections.abc.Sequence, looked up once for the life of the process.
PyObject* abc_sequence() {
  static PyObject* sequence = nullptr;
  if (sequence == nullptr) {
    Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
    if (!abc) return nullptr;
    PyObject* found = PyObject_GetAttrString(abc.get(), "Sequence");
    if (found == nullptr) return nullptr;
    // Tested again because the import and the lookup can run Python code and let another thread
    // fill the cache meanwhile.
    if (sequence == nullptr) {
      sequence = found;  // kept: the class outlives every call
    } else {
      Py_DECREF(found);
    }
  }
  return sequence;
}

bool is_sequence(PyObject* o) {
  // Lists and tuples need no import. PySequence_Check is only a cheap filter, as it also accepts
  // classes that merely define __getitem__; the isinstance test decides, and an error there counts
  // as no.
  if (PyList_Check(o) || PyTuple_Check(o)) return true;
  if (!PySequence_Check(o)) return false;
  PyObject* sequence = abc_sequence();
  if (sequence == nullptr) {
    PyErr_Clear();
    return false;
  }
  const int is = PyObject_IsInstance(o, sequence);
  if (is < 0) PyErr_Clear();
  return is == 1;
}

}  // namespace

bool arg_byte(PyObject* item, const char* param, std::uint8_t& out) {
  long long v = 0;
  if (PyLong_Check(item)) {
    v = PyLong_AsLongLong(item);
  } else {
    Ref index = Ref::steal(PyNumber_Index(item));
    if (!index) {
      frame::add_param_note(param);
      return false;
    }
    v = PyLong_AsLongLong(index.get());
  }
  if (v == -1 && PyErr_Occurred()) {
    frame::add_param_note(param);
    return false;
  }
  // Ints too wide for 64 bits have already failed above with Python's own OverflowError; this
  // catches the likes of 256, and a genuine -1, which passes the error test because no exception
  // is pending.
  if (v < 0 || v > 255) {
    frame::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    frame::add_param_note(param);
    return false;
  }
  out = static_cast<std::uint8_t>(v);
  return true;
}

// A str is itself a sequence, so it has to be refused before the general test.
bool check_sequence_arg(PyObject* o, const char* param) {
  if (PyUnicode_Check(o)) {
    frame::raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
    frame::add_param_note(param);
    return false;
  }
  if (!is_sequence(o)) {
    frame::raise_not_instance(o, "Sequence", param);
    return false;
  }
  return true;
}

BytesArg::~BytesArg() {
  if (has_view_) PyBuffer_Release(&view_);
}

// Clears only bytes copied from a sequence; borrowed memory belongs to the Python object and is
// left as it is.
void BytesArg::wipe() noexcept {
  if (copy_.empty()) return;
  // A plain memset of memory that is about to be freed may be dropped by
  // the compiler; the volatile writes may not.
  volatile std::uint8_t* p = copy_.data();
  for (std::size_t i = 0; i < copy_.size(); ++i) p[i] = 0;
}

bool arg_bytes(PyObject* o, const char* param, BytesArg& out) {
  if (PyBytes_Check(o) || PyByteArray_Check(o)) {
    if (PyObject_GetBuffer(o, &out.view_, PyBUF_SIMPLE) != 0) {
      frame::add_param_note(param);
      return false;
    }
    // Set only after the buffer was obtained, so the destructor releases just what was taken. The
    // open view keeps a bytearray from being resized while data_ points into it.
    out.has_view_ = true;
    out.data_ = static_cast<const std::uint8_t*>(out.view_.buf);
    out.size_ = static_cast<std::size_t>(out.view_.len);
    return true;
  }
  std::vector<std::uint8_t> bytes;
  if (PyList_Check(o) || PyTuple_Check(o)) bytes.reserve(static_cast<std::size_t>(Py_SIZE(o)));
  const bool ok = for_each_sequence_item(o, param, [&](PyObject* item) {
    std::uint8_t b = 0;
    if (!arg_byte(item, param, b)) return false;
    bytes.push_back(b);
    return true;
  });
  if (!ok) {
    // Bytes gathered before the failing item never reach `out`, whose wipe() would cover them, so
    // they are overwritten here.
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
    return false;
  }
  out.copy_ = std::move(bytes);
  out.data_ = out.copy_.data();
  out.size_ = out.copy_.size();
  return true;
}

bool arg_str_list(PyObject* o, const char* param, std::vector<std::string>& out) {
  // Collected apart, so `out` keeps its old contents if an item fails.
  std::vector<std::string> texts;
  if (PyList_Check(o) || PyTuple_Check(o)) texts.reserve(static_cast<std::size_t>(Py_SIZE(o)));
  const bool ok = for_each_sequence_item(o, param, [&](PyObject* item) {
    std::string_view text;
    if (!frame::arg_str(item, param, text)) return false;
    texts.emplace_back(text);
    return true;
  });
  if (!ok) return false;
  out = std::move(texts);
  return true;
}

}  // namespace quorvel::python
