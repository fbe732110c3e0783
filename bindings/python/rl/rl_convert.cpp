/*
 * Converts observations, actions, spaces, info maps and errors between C++ and Python for the
 * learning classes. Incoming objects are tried as an unsigned index first and as a sequence of
 * floats second, and failed attempts clear their own Python error so that one final ValueError
 * describes the input. Outgoing containers are built inside an owning Ref and released only when
 * complete, so an early return frees the partial result. The argument and generator helpers write
 * their output only on success.
 */
#include "rl/rl_convert.hpp"

#include <algorithm>

#include "core/value/json_writer.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::rl {
namespace {

PyObject* float_list(const std::vector<double>& data) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(data.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < data.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(data[i]);
    if (f == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), f);
  }
  return list.release();
}

// Consumes the reference to value in every case, since PyDict_SetItemString takes its own. Null is
// accepted and means the value's constructor already failed, which lets callers nest that
// constructor in the call.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  if (value == nullptr) return false;
  const int rc = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return rc == 0;
}

// A probe that never leaves an exception set: negative numbers, values above 64 bits and a failing
// __index__ all just give false. Python's True passes as 1, because bool is an int subclass.
bool unsigned_index(PyObject* o, std::uint64_t& out) {
  if (!PyLong_Check(o) && !PyIndex_Check(o)) return false;
  frame::Ref index = frame::Ref::steal(PyNumber_Index(o));
  if (!index) {
    PyErr_Clear();
    return false;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The error check is needed because 2^64 - 1 is a valid index with the same bits as the failure
  // value.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  out = v;
  return true;
}

}  // namespace

bool arg_optional_u64(PyObject* o, const char* name, std::optional<std::uint64_t>& out) {
  // Leaves out untouched rather than resetting it, so callers pass in an empty optional.
  if (o == nullptr || o == Py_None) return true;
  std::uint64_t v = 0;
  if (!frame::arg_u64(o, name, v)) return false;
  out = v;
  return true;
}

// Only the entropy path can fail, and out then keeps its former generator.
bool make_rng(std::optional<std::uint64_t> seed, int rounds, quorvel::rl::RlRng& out) {
  if (seed) {
    out = quorvel::rl::RlRng::from_seed_u64(*seed, rounds);
    return true;
  }
  auto made = quorvel::rl::RlRng::from_entropy(rounds);
  if (!made) {
    frame::raise(PyExc_RuntimeError, made.error());
    return false;
  }
  out = *made;
  return true;
}

std::string not_instance_text(PyObject* given, const char* expected) {
  // None is named by its value here; the general form below would print its type name instead.
  if (given == Py_None) return std::string("'None' is not an instance of '") + expected + "'";
  return "'" + frame::type_qualname(given) + "' object is not an instance of '" + expected + "'";
}

bool space_value_from_py(PyObject* o, SpaceValue& out) {
  std::uint64_t index = 0;
  if (unsigned_index(o, index)) {
    out = SpaceValue::discrete(index);
    return true;
  }
  // Strings are sequences too, and an empty one would otherwise convert to an empty Box. Bytes are
  // let through, so b"\x01\x02" becomes [1.0, 2.0].
  if (PySequence_Check(o) && !PyUnicode_Check(o)) {
    const Py_ssize_t n = PySequence_Size(o);
    if (n >= 0) {
      std::vector<double> data;
      // A sequence may claim any length; the list grows as items convert.
      data.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(n, 4096)));
      bool ok = true;
      // The length is read once; a sequence that shrinks meanwhile fails in PySequence_GetItem and
      // is rejected like a bad item.
      for (Py_ssize_t i = 0; i < n && ok; ++i) {
        frame::Ref item = frame::Ref::steal(PySequence_GetItem(o, i));
        if (!item) {
          ok = false;
          break;
        }
        const double d = PyFloat_AsDouble(item.get());
        // -1.0 is also a legitimate element, so only a pending exception marks failure.
        if (d == -1.0 && PyErr_Occurred()) ok = false;
        else data.push_back(d);
      }
      if (ok) {
        out = SpaceValue::box(std::move(data));
        return true;
      }
    }
    // Drops the specific error from the length, item or float step. For [1, "x"] the TypeError on
    // "x" is replaced by the ValueError below, which names the list type.
    PyErr_Clear();
  }
  frame::raise(PyExc_ValueError, "expected int (discrete) or list[float] (box), got " + frame::type_name(o));
  return false;
}

// A Box goes out as its flat data only; its shape is not part of the result.
PyObject* space_value_to_py(const SpaceValue& value) {
  if (const auto* d = value.as_discrete()) return PyLong_FromUnsignedLongLong(d->index);
  if (const auto* box = std::get_if<quorvel::rl::BoxArray>(&value.v)) return float_list(box->data);
  frame::raise(PyExc_RuntimeError,
               "Phase 0 does not expose composite SpaceValue variants to Python yet: " + quorvel::rl::debug_text(value));
  return nullptr;
}

PyObject* space_to_dict(const Space& space) {
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  if (const auto* d = space.as_discrete()) {
    // The || chain stops at the first failure, so no further value is built while an exception is
    // pending.
    if (!set_item(dict.get(), "kind", frame::str("discrete")) ||
        !set_item(dict.get(), "n", PyLong_FromUnsignedLongLong(d->n))) {
      return nullptr;
    }
  } else if (const auto* box = std::get_if<Space::Box>(&space.v)) {
    frame::Ref shape = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(box->low.shape.size())));
    if (!shape) return nullptr;
    for (std::size_t i = 0; i < box->low.shape.size(); ++i) {
      PyObject* n = PyLong_FromUnsignedLongLong(box->low.shape[i]);
      if (n == nullptr) return nullptr;
      PyList_SET_ITEM(shape.get(), static_cast<Py_ssize_t>(i), n);
    }
    // shape.release() runs only if the earlier entries succeeded; otherwise the Ref still owns the
    // list and frees it.
    if (!set_item(dict.get(), "kind", frame::str("box")) || !set_item(dict.get(), "low", float_list(box->low.data)) ||
        !set_item(dict.get(), "high", float_list(box->high.data)) || !set_item(dict.get(), "shape", shape.release())) {
      return nullptr;
    }
  } else if (!set_item(dict.get(), "kind", frame::str(quorvel::rl::debug_text(space)))) {
    return nullptr;
  }
  return dict.release();
}

PyObject* info_to_dict(const InfoMap& info) {
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : info) {
    frame::Ref k = frame::Ref::steal(frame::str(key));
    // Values arrive as JSON text, not as Python objects, so a string value keeps its quotation
    // marks.
    frame::Ref v = frame::Ref::steal(frame::str(quorvel::core::json::write(value)));
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return nullptr;
  }
  return dict.release();
}

// The null result lets a method raise and leave in one statement, as ReplayBuffer's constructor
// and sample do.
PyObject* rl_error_to_py(const RlError& error) {
  if (error.kind == RlError::Kind::environment || error.kind == RlError::Kind::space) {
    frame::raise(PyExc_ValueError, error.message);
  } else {
    frame::raise(PyExc_RuntimeError, error.display());
  }
  return nullptr;
}

}  // namespace quorvel::python::rl
