/*
 * Folds a list of envelopes into one result and exposes that result to Python. The fold keeps the
 * combined envelope and the source count together in one optional basis, so they are present or
 * absent as a pair. The getters and the repr go through one shared read helper, while the two
 * predicates go through a method call object that must begin successfully before the value is
 * used. Callers should look at the basis first, because the emptiness predicate speaks of
 * dimension fields and not of a missing envelope.
 */
#include "trust_directory/intersection_result_class.hpp"

#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "trust_directory/constraint_envelope_class.hpp"
#include "trust_directory/envelope_values.hpp"
#include "trust_directory/trust_directory_frame.hpp"
#include "zavov_odade/envelope.hpp"

namespace quorvel::python {

// Taking the vector by value lets the function consume its own list: it moves the first envelope
// out and erases its slot. An empty input returns the default result, with no basis, no empty
// dimensions and no warnings.
IntersectionResultValue intersect_envelopes(std::vector<tamrix::ConstraintEnvelope> envelopes) {
  IntersectionResultValue out;
  if (envelopes.empty()) return out;
  // The count is taken before the erase below, so it includes the first envelope: for three inputs
  // it is 3, while two remain in the vector passed to the fold.
  const std::size_t count = envelopes.size();
  // The first envelope must be moved out before its slot is erased, because front() refers to that
  // slot.
  const tamrix::ConstraintEnvelope basis = std::move(envelopes.front());
  envelopes.erase(envelopes.begin());
  auto folded = zavov_odade::TrustDirectoryEnvelope::intersect(basis, envelopes);
  out.basis = IntersectionResultValue::Basis{std::move(folded.envelope), count};
  out.empty_dimensions = std::move(folded.empty_dimensions);
  out.warnings = std::move(folded.warnings);
  return out;
}

namespace {

using PyIntersectionResult = frame::Class<IntersectionResultClass>;
using Value = IntersectionResultValue;

// Gives the getters and the repr one way to reach the held value: `f` receives it by const
// reference and returns the Python object that becomes the result.
template <class F>
PyObject* read(PyObject* self, F f) {
  return frame::read_shared<PyIntersectionResult>(self, f);
}

PyObject* envelope(PyObject* self) {
  return read(self, [](const Value& v) {
    return v.basis ? wrap_value<ConstraintEnvelopeClass>(v.basis->envelope) : frame::none();
  });
}
// The count is read from inside the basis, so a result without one gives None and not 0.
PyObject* source_count(PyObject* self) {
  return read(self, [](const Value& v) {
    return v.basis ? PyLong_FromUnsignedLongLong(v.basis->source_count) : frame::none();
  });
}
PyObject* empty_dimensions(PyObject* self) {
  return read(self, [](const Value& v) { return text_list(v.empty_dimensions); });
}
PyObject* warnings(PyObject* self) {
  return read(self, [](const Value& v) { return text_list(v.warnings); });
}

constexpr frame::Signature kHasBasisSig{"IntersectionResult.has_basis()", {}, 0};
constexpr frame::Signature kIsEmptySig{"IntersectionResult.is_empty()", {}, 0};

PyObject* has_basis(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyIntersectionResult> call;
  if (!call.begin(kHasBasisSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().basis.has_value());
}
// The negation is deliberate in meaning: the result counts as empty when the list of emptied
// dimension fields has entries. A result made from no envelopes has an empty list, so this gives
// False there while has_basis() is False too.
PyObject* is_empty(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyIntersectionResult> call;
  if (!call.begin(kIsEmptySig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(!call.value().empty_dimensions.empty());
}

// For three envelopes with one emptied field and no warnings the text is
// IntersectionResult(basis=3 envelope(s), empty_dimensions=1, warnings=0); without a basis the
// first part reads basis=no_basis.
PyObject* result_repr(PyObject* self) {
  return read(self, [](const Value& v) {
    const std::string basis =
        v.basis ? std::to_string(v.basis->source_count) + " envelope(s)" : std::string("no_basis");
    return frame::str("IntersectionResult(basis=" + basis + ", empty_dimensions=" +
                      std::to_string(v.empty_dimensions.size()) + ", warnings=" + std::to_string(v.warnings.size()) +
                      ")");
  });
}

// Members in the order Python lists them: envelope, source_count,
// has_basis, empty_dimensions, warnings, is_empty.
PyGetSetDef kGetSets[] = {
    frame::getter<&envelope>("envelope", "The combined envelope (a new object each read), or None without a basis."),
    frame::getter<&source_count>("source_count", "The number of envelopes folded, or None without a basis."),
    frame::getter<&empty_dimensions>("empty_dimensions",
                                     "Dimension fields that ended empty, as \"dimension.field\" names."),
    frame::getter<&warnings>("warnings", "Warnings raised while intersecting."),
    frame::end_of_getsets(),
};

// The type's method descriptors keep pointers into this table, as CPython does for method and
// getset definitions, so both tables need static storage.
PyMethodDef kMethods[] = {
    frame::method<&has_basis>("has_basis", kHasBasisSig, "True when at least one envelope was folded."),
    frame::method<&is_empty>("is_empty", kIsEmptySig, "True when some dimension field ended empty."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec IntersectionResultClass::spec() {
  return {"builtins.IntersectionResult",
          "The result of intersecting several envelopes: the tightest combined envelope, the dimension fields "
          "that became fully restricted, and the warnings.\n\n"
          "A missing envelope (has_basis() is False) means the fold had no basis: handle it, do not read it as "
          "permissive.",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
