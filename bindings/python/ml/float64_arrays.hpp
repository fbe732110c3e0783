// The ML area's float64 arrays between NumPy and the engine.
//
// In: extract_array1_f64 / extract_array2_f64 take an argument that must be
// a numpy.ndarray (or a subclass) of exactly one / two dimensions whose
// dtype is the native float64 ('>f8' on this machine is refused). Anything
// else raises TypeError "'<type>' object is not an instance of 'ndarray'"
// with the note "while processing '<param>'"; nothing is converted. The
// array is read-borrowed for the holder's life (array_borrows.hpp: "Already
// mutably borrowed" under a write borrow). Its view reads the array in place
// when the data is 8-byte aligned and every byte stride a multiple of 8
// (non-contiguous, reversed and broadcast arrays included); otherwise the
// holder keeps one contiguous copy, so nothing is ever read misaligned.
// A holder is bound to one call: it must not move, and it ends (with the
// interpreter lock held) before the argument can go.
//
// Out, each a new array the caller owns, sharing nothing with engine state
// or the inputs:
//   owned_array(std::vector<double>&&)  1-D, the vector's memory itself
//   owned_array(Matrix&&)               (rows, cols) C-ordered, the matrix's
//                                       memory itself; both owned by a
//                                       capsule that is the array's base
//   vector_to_numpy(view)               1-D copy of a view (values read
//   matrix_to_numpy(view)               from state that stays), C-ordered
//                                       copy of a matrix view
//
// Any object to owned values, for what Python code hands back (a fitted
// model's predictions, a transformer's output): a float64 ndarray (or
// subclass) of the wanted dimensions is read-borrowed and copied in one
// pass, honouring its strides; anything else goes through
// numpy.asarray(obj).astype("float64") first. The values never alias Python
// memory. On failure the text says why, and no Python error is left set:
// the raised exception as "<type>: <text>", "expected 2-D array" / "expected
// 1-D array" for other dimensions, or the borrow tracker's refusal.
//   pyobject_to_float64_array(obj)      a Matrix of obj's (rows, cols)
//   pyobject_to_float64_vector(obj)     a vector of obj's values
//
// All need the interpreter lock; false / nullptr / an empty Ref means a
// Python error is set.
#pragma once

#include <Python.h>

#include <string>
#include <variant>
#include <vector>

#include "frame/frame.hpp"
#include "ml/array_borrows.hpp"
#include "ml/core/matrix.hpp"

namespace quorvel::python::ml {

class Array1 {
 public:
  Array1() = default;
  Array1(const Array1&) = delete;
  Array1& operator=(const Array1&) = delete;
  quorvel::ml::VectorView view() const noexcept { return view_; }

 private:
  friend bool extract_array1_f64(PyObject* o, const char* param, Array1& out);
  ArrayBorrow borrow_;
  std::vector<double> copy_;
  quorvel::ml::VectorView view_;
};

class Array2 {
 public:
  Array2() = default;
  Array2(const Array2&) = delete;
  Array2& operator=(const Array2&) = delete;
  quorvel::ml::MatrixView view() const noexcept { return view_; }

 private:
  friend bool extract_array2_f64(PyObject* o, const char* param, Array2& out);
  ArrayBorrow borrow_;
  std::vector<double> copy_;
  quorvel::ml::MatrixView view_;
};

bool extract_array1_f64(PyObject* o, const char* param, Array1& out);
bool extract_array2_f64(PyObject* o, const char* param, Array2& out);

PyObject* owned_array(std::vector<double>&& values);
PyObject* owned_array(quorvel::ml::Matrix&& values);

frame::Ref matrix_to_numpy(quorvel::ml::MatrixView x);
frame::Ref vector_to_numpy(quorvel::ml::VectorView y);

std::variant<quorvel::ml::Matrix, std::string> pyobject_to_float64_array(PyObject* obj);
std::variant<std::vector<double>, std::string> pyobject_to_float64_vector(PyObject* obj);

}  // namespace quorvel::python::ml
