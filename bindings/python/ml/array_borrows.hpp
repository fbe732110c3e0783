// The process-wide tracker of borrowed NumPy arrays, shared through a
// versioned capsule on numpy.core.multiarray, so every native extension that
// reads or writes arrays in place sees the others' borrows. The capsule is
// made by the first module that needs it and reused by the rest (a version
// below ours is refused).
//
// A borrow covers the byte extent an array reaches inside the memory it
// shares with its base chain (views of one buffer share a key). Read borrows
// of an extent are counted; a write borrow is exclusive: it is refused while
// any borrow overlaps its extent, and a read borrow is refused while a write
// borrow overlaps.
//
// Every call needs the interpreter lock, which serialises the tracker's
// table; the lock may be given up while a borrow is held.
#pragma once

#include <Python.h>

#include <utility>

namespace quorvel::python::ml {

// A borrow of one array for a scope. release() (or the destructor) needs
// the interpreter lock.
class ArrayBorrow {
 public:
  ArrayBorrow() noexcept = default;
  ArrayBorrow(const ArrayBorrow&) = delete;
  ArrayBorrow& operator=(const ArrayBorrow&) = delete;
  ArrayBorrow(ArrayBorrow&& other) noexcept
      : array_(std::exchange(other.array_, nullptr)), write_(other.write_) {}
  ArrayBorrow& operator=(ArrayBorrow&&) = delete;
  ~ArrayBorrow() { release(); }

  // A read borrow of `array` (an ndarray, kept alive by the caller for the
  // borrow's life). Conflict: RuntimeError "Already mutably borrowed" with
  // the note "while processing '<param>'"; a tracker that cannot be had
  // raises its own error. False with the error set.
  bool read(PyObject* array, const char* param);
  // A write borrow. Conflict: RuntimeError "Already borrowed"; a read-only
  // array: ValueError "array is not writeable"; each with the note.
  bool write(PyObject* array, const char* param);
  void release() noexcept;

 private:
  PyObject* array_ = nullptr;
  bool write_ = false;
};

}  // namespace quorvel::python::ml
