// VirnEnvelopeWarning, VirnDegenerateWarning and VirnMonotonicTighteningError:
// advisory findings about envelopes as plain values (base object, never
// raised), and degenerate_warnings_to_list for the engine's checks.
//
// Each holds two texts, set once; reprs put them raw between the quotes,
// and the classes compare and hash by identity.
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {
namespace {

using frame::read_shared;
using frame::str;

// The parts the three classes share, by class: Def names the class, kFirst
// its first field ("variant" or "dimension"), kNewName its constructor.
template <class Def, const char* kFirst, const char* kNewName>
struct Finding {
  using Py = frame::Class<Def>;
  // The order matters: make reads a[0] as the kind and a[1] as the message. kFirst also names the
  // attribute and the repr field, so the three cannot drift apart.
  static constexpr frame::Param kParams[] = {{kFirst}, {"message"}};
  static constexpr frame::Signature kNewSig{kNewName, kParams, 2};

  // Stops at the first argument that fails and returns nullptr. The texts are copied into strings
  // because the views refer to the caller's argument objects, which may be gone after the call.
  // The kind is not compared with any list of known names.
  static PyObject* make(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::Args<2> a;
    std::string_view kind, message;
    if (!a.parse(kNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), kind) ||
        !frame::arg_str(a[1], a.name(1), message)) {
      return nullptr;
    }
    return Py::create_in(type, FindingValue{std::string(kind), std::string(message)});
  }
  // Python sees this under the name in kFirst, "variant" or "dimension", not as "kind".
  static PyObject* kind(PyObject* self) {
    return read_shared<Py>(self, [](const FindingValue& f) { return str(f.kind); });
  }
  static PyObject* message(PyObject* self) {
    return read_shared<Py>(self, [](const FindingValue& f) { return str(f.message); });
  }
  // For a dimension Financial and a message "too low" the result is
  // VirnDegenerateWarning(dimension='Financial', message='too low').
  static PyObject* repr(PyObject* self) {
    return read_shared<Py>(self, [](const FindingValue& f) {
      return str(std::string(Def::kName) + "(" + kFirst + "='" + f.kind + "', message='" + f.message + "')");
    });
  }
  static PyObject* kind_and_message(PyObject* self) {
    return read_shared<Py>(self, [](const FindingValue& f) { return str(f.kind + ": " + f.message); });
  }

  // Static and not const because the CPython type machinery takes a plain PyGetSetDef pointer and
  // the descriptors keep referring to these entries. The closing entry ends the table, so new
  // getters go before it.
  static inline PyGetSetDef getsets[] = {
      frame::getter<&kind>(kFirst, nullptr),
      frame::getter<&message>("message", nullptr),
      frame::end_of_getsets(),
  };
  // `str_fn`: the message alone, or "<dimension>: <message>".
  template <frame::UnaryFn StrFn>
  static PyType_Slot* slots() {
    // One array per class and StrFn, kept alive after the return because the caller receives only
    // a pointer. Leaving out the comparison and hash slots is what keeps identity semantics;
    // adding Py_tp_richcompare alone would make the class unhashable.
    static PyType_Slot s[] = {
        {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&make>)},
        {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&repr>)},
        {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<StrFn>)},
        {0, nullptr},
    };
    return s;
  }
  static frame::ClassSpec spec(const char* doc, PyType_Slot* slots) {
    // Static because the returned spec carries only the c_str() pointer, which would dangle with a
    // local string. Each Finding instantiation has its own copy. The signed doc is likewise built
    // on the first call, so a different `doc` passed later would have no effect.
    static const std::string full_name = std::string("builtins.") + Def::kName;
    static const char* const signed_doc = frame::class_doc(Def::kName, kNewSig, doc);
    return {full_name.c_str(), signed_doc, nullptr, getsets, slots};
  }
};

// Named arrays because a string literal cannot be a template argument. Two classes share kVariant
// and still get separate statics, since Def differs.
constexpr char kVariant[] = "variant";
constexpr char kDimension[] = "dimension";
constexpr char kWarningNew[] = "VirnEnvelopeWarning.__new__()";
constexpr char kDegenerateNew[] = "VirnDegenerateWarning.__new__()";
constexpr char kTighteningNew[] = "VirnMonotonicTighteningError.__new__()";
using EnvelopeWarning = Finding<VirnEnvelopeWarningClass, kVariant, kWarningNew>;
using DegenerateWarning = Finding<VirnDegenerateWarningClass, kDimension, kDegenerateNew>;
using TighteningError = Finding<VirnMonotonicTighteningErrorClass, kVariant, kTighteningNew>;

}  // namespace

// Takes the pairs by value so that both strings can be moved out of each one. The first text
// becomes the dimension, the second the message; swapping them would still compile.
PyObject* degenerate_warnings_to_list(std::vector<std::pair<std::string, std::string>> pairs) {
  return frame::list_of(pairs, [](std::pair<std::string, std::string>& p) {
    return PyVirnDegenerateWarning::create(FindingValue{std::move(p.first), std::move(p.second)});
  });
}

// With `message` as the str function, str() drops the variant, which stays readable through the
// attribute and the repr.
frame::ClassSpec VirnEnvelopeWarningClass::spec() {
  return EnvelopeWarning::spec(
      "An advisory warning from envelope-health validation.\n\nNot an error: a degenerate envelope may be "
      "exactly what the operator wants (a deny-all role, for instance); the warnings help find configuration "
      "mistakes. VirnGovernanceEngine.validate_envelope_health returns a list of them.\n\nExample:\n    w = "
      "VirnEnvelopeWarning(\"ZeroFinancialLimit\", \"max_transaction_cents = 0\")\n    assert str(w) == "
      "\"max_transaction_cents = 0\"",
      EnvelopeWarning::slots<&EnvelopeWarning::message>());
}

// The one class of the three whose str() joins both texts: "Financial" and "too low" read as
// "Financial: too low".
frame::ClassSpec VirnDegenerateWarningClass::spec() {
  return DegenerateWarning::spec(
      "A finding that an envelope is so restrictive that the agent cannot do useful work in one dimension.\n\n"
      "Returned by the engine's degenerate, pass-through and dereliction checks; never raised.\n\nExample:\n    "
      "w = VirnDegenerateWarning(\"Financial\", \"budget $0.05, cannot afford a single LLM call\")\n    "
      "assert str(w) == \"Financial: budget $0.05, cannot afford a single LLM call\"",
      DegenerateWarning::slots<&DegenerateWarning::kind_and_message>());
}

// The widening names in this text are documentation only: the constructor accepts any string as
// the variant. As with VirnEnvelopeWarning, str() gives the message alone.
frame::ClassSpec VirnMonotonicTighteningErrorClass::spec() {
  return TighteningError::spec(
      "The description of a child envelope that widens its parent, by kind of widening (FinancialWidening, "
      "OperationalWidening, TemporalWidening, DataAccessWidening, CommunicationWidening).\n\nA value, not an "
      "exception: it cannot be raised.",
      TighteningError::slots<&TighteningError::message>());
}

}  // namespace quorvel::python::virn
