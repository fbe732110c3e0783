#include "ml/float64_arrays.hpp"

#include <bit>
#include <cstring>
#include <string_view>

namespace quorvel::python::ml {

namespace {

// A new C-ordered float64 array of the shape, to be filled through its buffer.
frame::Ref new_array(PyObject* shape) {
  frame::Ref numpy = frame::Ref::steal(PyImport_ImportModule("numpy"));
  if (!numpy || !shape) return {};
  return frame::Ref::steal(PyObject_CallMethod(numpy.get(), "empty", "Os", shape, "float64"));
}

// Calls fill(double*) on the array's contiguous writable buffer.
template <class Fill>
frame::Ref filled(frame::Ref array, Fill fill) {
  if (!array) return {};
  Py_buffer view;
  if (PyObject_GetBuffer(array.get(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) return {};
  fill(static_cast<double*>(view.buf));
  PyBuffer_Release(&view);
  return array;
}

bool is_native_float64(const Py_buffer& view) {
  if (view.itemsize != 8 || view.format == nullptr) return false;
  const std::string_view format(view.format);
  return format == "d" || format == "=d" || format == "@d" ||
         (format == "<d" && std::endian::native == std::endian::little);
}

}  // namespace

frame::Ref matrix_to_numpy(quorvel::ml::MatrixView x) {
  frame::Ref shape = frame::Ref::steal(Py_BuildValue("(nn)", static_cast<Py_ssize_t>(x.rows()),
                                                     static_cast<Py_ssize_t>(x.cols())));
  return filled(new_array(shape.get()), [&](double* out) {
    for (std::size_t i = 0; i < x.rows(); ++i) {
      for (std::size_t j = 0; j < x.cols(); ++j) *out++ = x(i, j);
    }
  });
}

frame::Ref vector_to_numpy(quorvel::ml::VectorView y) {
  frame::Ref shape = frame::Ref::steal(Py_BuildValue("(n)", static_cast<Py_ssize_t>(y.size())));
  return filled(new_array(shape.get()), [&](double* out) {
    for (std::size_t i = 0; i < y.size(); ++i) out[i] = y[i];
  });
}

std::variant<std::vector<double>, std::string> float64_values(PyObject* obj) {
  const std::string got = "got " + frame::type_qualname(obj);
  frame::Ref numpy = frame::Ref::steal(PyImport_ImportModule("numpy"));
  frame::Ref ndarray = numpy ? frame::Ref::steal(PyObject_GetAttrString(numpy.get(), "ndarray")) : frame::Ref();
  const int is_array = ndarray ? PyObject_IsInstance(obj, ndarray.get()) : -1;
  if (is_array != 1) {
    PyErr_Clear();
    return got;
  }
  Py_buffer view;
  if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return got;
  }
  std::variant<std::vector<double>, std::string> out;
  if (view.ndim != 1) {
    out = "got a " + std::to_string(view.ndim) + "-dimensional array";
  } else if (!is_native_float64(view)) {
    out = "got an array of format '" + std::string(view.format ? view.format : "B") + "'";
  } else {
    std::vector<double> values(static_cast<std::size_t>(view.shape[0]));
    const char* at = static_cast<const char*>(view.buf);
    for (double& v : values) {
      std::memcpy(&v, at, sizeof v);
      at += view.strides[0];
    }
    out = std::move(values);
  }
  PyBuffer_Release(&view);
  return out;
}

}  // namespace quorvel::python::ml
