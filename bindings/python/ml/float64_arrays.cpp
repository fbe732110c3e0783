#include "ml/float64_arrays.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "ml/numpy_api.hpp"

namespace quorvel::python::ml {

namespace {

using quorvel::ml::Matrix;
using quorvel::ml::MatrixView;
using quorvel::ml::VectorView;

constexpr std::ptrdiff_t kItem = sizeof(double);

// An ndarray (or subclass) of `ndim` native float64 values.
bool is_float64_array(PyObject* o, int ndim) {
  if (!PyArray_Check(o)) return false;
  auto* a = reinterpret_cast<PyArrayObject*>(o);
  const PyArray_Descr* d = PyArray_DESCR(a);
  return PyArray_NDIM(a) == ndim && d->type_num == NPY_DOUBLE && PyArray_ISNBO(d->byteorder);
}

// The ndarray of `ndim` native float64 values that `o` must be, or nullptr
// with the TypeError set.
PyArrayObject* float64_array(PyObject* o, int ndim, const char* param) {
  if (!numpy_ready()) return nullptr;
  if (is_float64_array(o, ndim)) return reinterpret_cast<PyArrayObject*>(o);
  frame::raise_not_instance(o, "ndarray", param);
  return nullptr;
}

// Whether the array's elements can be read in place as doubles: an aligned
// start and, along every axis longer than one, a stride of whole elements.
bool readable_in_place(PyArrayObject* a) {
  if (reinterpret_cast<std::uintptr_t>(PyArray_DATA(a)) % alignof(double) != 0) return false;
  for (int i = 0; i < PyArray_NDIM(a); ++i) {
    if (PyArray_DIM(a, i) > 1 && PyArray_STRIDE(a, i) % kItem != 0) return false;
  }
  return true;
}

// The element stride of axis i (0 along an axis of one element, whose
// stride numpy leaves arbitrary).
std::ptrdiff_t element_stride(PyArrayObject* a, int i) {
  return PyArray_DIM(a, i) > 1 ? PyArray_STRIDE(a, i) / kItem : 0;
}

// The buffer of values a view over `a` reaches, and the origin's offset in
// it: from the lowest element to the highest.
struct Reach {
  std::span<const double> buffer;
  std::size_t offset;
};
Reach reach_of(PyArrayObject* a) {
  std::ptrdiff_t low = 0, high = 0;
  for (int i = 0; i < PyArray_NDIM(a); ++i) {
    const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(PyArray_DIM(a, i) - 1) * element_stride(a, i);
    (r < 0 ? low : high) += r;
  }
  const double* origin = static_cast<const double*>(PyArray_DATA(a));
  return {{origin + low, static_cast<std::size_t>(high - low + 1)}, static_cast<std::size_t>(-low)};
}

double read_at(const char* at) {
  double v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// A view the checks above already made sound; a refusal would be a fault of ours.
template <class View>
bool take_view(Result<View, quorvel::ml::MlError> made, View& out) {
  if (!made) {
    frame::raise(PyExc_RuntimeError, made.error().to_string());
    return false;
  }
  out = *made;
  return true;
}

template <class Owner>
void drop_owner(PyObject* capsule) {
  delete static_cast<Owner*>(PyCapsule_GetPointer(capsule, "quorvel.ml.array_memory"));
}

// A new array over `owner`'s memory, the owner moved into a capsule that
// becomes the array's base.
template <class Owner>
PyObject* over_owner(Owner&& owner, int nd, npy_intp* dims) {
  if (!numpy_ready()) return nullptr;
  auto held = std::make_unique<Owner>(std::move(owner));
  double* data = nullptr;
  if constexpr (std::is_same_v<Owner, Matrix>) {
    data = held->values().data();
  } else {
    data = held->data();
  }
  if (data == nullptr) return PyArray_SimpleNew(nd, dims, NPY_DOUBLE);  // no elements: nothing to own
  frame::Ref array = frame::Ref::steal(PyArray_SimpleNewFromData(nd, dims, NPY_DOUBLE, data));
  if (!array) return nullptr;
  PyObject* capsule = PyCapsule_New(held.get(), "quorvel.ml.array_memory", &drop_owner<Owner>);
  if (capsule == nullptr) return nullptr;
  held.release();
  // Steals the capsule on every path.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule) != 0) return nullptr;
  return array.release();
}

// A new C-ordered float64 array of the shape, to be filled.
frame::Ref new_array(int nd, npy_intp* dims) {
  if (!numpy_ready()) return {};
  return frame::Ref::steal(PyArray_SimpleNew(nd, dims, NPY_DOUBLE));
}

double* values_of(const frame::Ref& array) {
  return static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.get())));
}

// Copies a 1-D or 2-D float64 array's elements in logical row-major order,
// through its byte strides (any layout, misaligned included).
void copy_elements(PyArrayObject* a, double* to) {
  const bool two = PyArray_NDIM(a) == 2;
  const npy_intp rows = PyArray_DIM(a, 0), cols = two ? PyArray_DIM(a, 1) : 1;
  const npy_intp row_stride = PyArray_STRIDE(a, 0), col_stride = two ? PyArray_STRIDE(a, 1) : 0;
  const char* base = static_cast<const char*>(PyArray_DATA(a));
  for (npy_intp i = 0; i < rows; ++i) {
    const char* at = base + i * row_stride;
    for (npy_intp j = 0; j < cols; ++j, at += col_stride) *to++ = read_at(at);
  }
}

// The float64 array of `ndim` dimensions that obj is, or that
// numpy.asarray(obj).astype("float64") gives; else why not.
std::variant<frame::Ref, std::string> float64_array_of(PyObject* obj, int ndim) {
  if (!numpy_ready()) return frame::take_error_text(true);
  if (is_float64_array(obj, ndim)) return frame::Ref::borrow(obj);
  frame::Ref numpy = frame::Ref::steal(PyImport_ImportModule("numpy"));
  frame::Ref array = frame::Ref::steal(numpy ? PyObject_CallMethod(numpy.get(), "asarray", "O", obj) : nullptr);
  frame::Ref converted =
      frame::Ref::steal(array ? PyObject_CallMethod(array.get(), "astype", "s", "float64") : nullptr);
  if (!converted) return frame::take_error_text(true);
  if (!is_float64_array(converted.get(), ndim)) return std::string(ndim == 2 ? "expected 2-D array" : "expected 1-D array");
  return converted;
}

// The values of a float64 array, copied under a read borrow.
template <class Out>
std::variant<Out, std::string> copy_under_borrow(PyObject* o, Out out) {
  ArrayBorrow borrow;
  if (!borrow.read(o, "array")) return frame::take_error_text(true);
  double* to = nullptr;
  if constexpr (std::is_same_v<Out, Matrix>) {
    to = out.values().data();
  } else {
    to = out.data();
  }
  if (to != nullptr) copy_elements(reinterpret_cast<PyArrayObject*>(o), to);
  return out;
}

}  // namespace

bool extract_array1_f64(PyObject* o, const char* param, Array1& out) {
  PyArrayObject* a = float64_array(o, 1, param);
  if (a == nullptr || !out.borrow_.read(o, param)) return false;
  const npy_intp n = PyArray_DIM(a, 0);
  if (n == 0) {
    out.view_ = VectorView();
    return true;
  }
  if (readable_in_place(a)) {
    const Reach r = reach_of(a);
    return take_view(VectorView::over(r.buffer, r.offset, static_cast<std::size_t>(n), element_stride(a, 0)),
                     out.view_);
  }
  out.copy_.resize(static_cast<std::size_t>(n));
  copy_elements(a, out.copy_.data());
  out.view_ = VectorView(out.copy_);
  return true;
}

bool extract_array2_f64(PyObject* o, const char* param, Array2& out) {
  PyArrayObject* a = float64_array(o, 2, param);
  if (a == nullptr || !out.borrow_.read(o, param)) return false;
  const auto rows = static_cast<std::size_t>(PyArray_DIM(a, 0));
  const auto cols = static_cast<std::size_t>(PyArray_DIM(a, 1));
  if (rows == 0 || cols == 0) {
    // An empty view keeps its shape: the engine's checks name it.
    return take_view(MatrixView::over({}, 0, rows, cols, static_cast<std::ptrdiff_t>(cols), 1), out.view_);
  }
  if (readable_in_place(a)) {
    const Reach r = reach_of(a);
    return take_view(MatrixView::over(r.buffer, r.offset, rows, cols, element_stride(a, 0), element_stride(a, 1)),
                     out.view_);
  }
  out.copy_.resize(rows * cols);
  copy_elements(a, out.copy_.data());
  return take_view(MatrixView::row_major(out.copy_, rows, cols), out.view_);
}

PyObject* owned_array(std::vector<double>&& values) {
  npy_intp dims[] = {static_cast<npy_intp>(values.size())};
  return over_owner(std::move(values), 1, dims);
}

PyObject* owned_array(Matrix&& values) {
  npy_intp dims[] = {static_cast<npy_intp>(values.rows()), static_cast<npy_intp>(values.cols())};
  return over_owner(std::move(values), 2, dims);
}

frame::Ref matrix_to_numpy(MatrixView x) {
  npy_intp dims[] = {static_cast<npy_intp>(x.rows()), static_cast<npy_intp>(x.cols())};
  frame::Ref array = new_array(2, dims);
  if (!array) return {};
  double* out = values_of(array);
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) *out++ = x(i, j);
  }
  return array;
}

frame::Ref vector_to_numpy(VectorView y) {
  npy_intp dims[] = {static_cast<npy_intp>(y.size())};
  frame::Ref array = new_array(1, dims);
  if (!array) return {};
  double* out = values_of(array);
  for (std::size_t i = 0; i < y.size(); ++i) out[i] = y[i];
  return array;
}

std::variant<Matrix, std::string> pyobject_to_float64_array(PyObject* obj) {
  auto array = float64_array_of(obj, 2);
  if (auto* why = std::get_if<std::string>(&array)) return std::move(*why);
  PyObject* a = std::get<frame::Ref>(array).get();
  auto* arr = reinterpret_cast<PyArrayObject*>(a);
  return copy_under_borrow(a, Matrix(static_cast<std::size_t>(PyArray_DIM(arr, 0)),
                                     static_cast<std::size_t>(PyArray_DIM(arr, 1))));
}

std::variant<std::vector<double>, std::string> pyobject_to_float64_vector(PyObject* obj) {
  auto array = float64_array_of(obj, 1);
  if (auto* why = std::get_if<std::string>(&array)) return std::move(*why);
  PyObject* a = std::get<frame::Ref>(array).get();
  return copy_under_borrow(a, std::vector<double>(static_cast<std::size_t>(PyArray_DIM(reinterpret_cast<PyArrayObject*>(a), 0))));
}

}  // namespace quorvel::python::ml
