/*
 * Carries conformance vectors between Python and the core library, with JSON text as the one form
 * in both directions. from_dict dumps its object to text and then joins from_json in read_vector,
 * while to_dict and to_json both start from conformance_vector_to_json. The module functions work
 * on a freshly built built-in set or on the vectors the caller passes. Failed core results go
 * through raise_conformance, and a nullptr or false return means the Python exception is already
 * set, so callers pass it on without raising again.
 */
#include "delegate/conformance_classes.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "delegate/delegate_errors.hpp"
#include "delegate/spine_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/records/record_debug.hpp"

namespace quorvel::python {
namespace {

using Vector = delegate::DelegateConformanceVector;
using Py = DelegateConformanceVectorClass;
using frame::ExceptionId;

// The result is nullptr on every path, so a function returning PyObject* can return this call
// directly; the bool helpers ignore the result and return false.
PyObject* raise_conformance(std::string_view message) {
  return raise_delegate(ExceptionId::DelegateConformanceError, message);
}

// The writer does not fail on these records; were it to, the failure is
// still the conformance error callers catch, not a bare ValueError.
bool written_or_raise(const Result<std::string, ovex::OvexError>& text) {
  // Only a true result allows the caller to dereference text. After false the exception is set and
  // the caller has just to return nullptr.
  if (text) return true;
  raise_conformance("serialize failed: " + text.error().message());
  return false;
}

// form is the only trace of which entry point was used: "dict" or "json" in the message. For
// from_dict, a position in the reader's error counts within the dumped text, not within the object
// the caller passed.
PyObject* read_vector(std::string_view text, const char* form) {
  auto read = delegate::read_conformance_vector(text);
  if (!read) {
    return raise_conformance(std::string("invalid DelegateConformanceVector ") + form + ": " +
                             read.error().to_string());
  }
  return Py::create(std::move(*read));
}

constexpr frame::Param kObjParam[] = {{"obj"}};
constexpr frame::Param kSParam[] = {{"s"}};
constexpr frame::Param kVectorsParam[] = {{"vectors"}};
// Each signature is used twice, by its function's parse and by its method table entry or function
// definition, so a parameter changed here changes for both.
constexpr frame::Signature kFromDictSig{"DelegateConformanceVector.from_dict()", kObjParam, 1};
constexpr frame::Signature kFromJsonSig{"DelegateConformanceVector.from_json()", kSParam, 1};
constexpr frame::Signature kToDictSig{"DelegateConformanceVector.to_dict()", {}, 0};
constexpr frame::Signature kToJsonSig{"DelegateConformanceVector.to_json()", {}, 0};
constexpr frame::Signature kSpecVectorsSig{"delegate_spec_vectors()", {}, 0};
constexpr frame::Signature kVectorsJsonSig{"delegate_conformance_vectors_json()", {}, 0};
constexpr frame::Signature kValidateSig{"delegate_validate_vector_set()", kVectorsParam, 1};

// A failure in json_dumps_text leaves with its own exception, not as DelegateConformanceError;
// only text that was produced and then refused by the reader gets the conformance class.
PyObject* from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromDictSig, args, nargs, kwnames)) return nullptr;
  std::string text;
  if (!json_dumps_text(a[0], text)) return nullptr;
  return read_vector(text, "dict");
}

PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames)) return nullptr;
  // A view, not a copy: it is read to the end within this call, while the caller still holds the
  // argument.
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  return read_vector(text, "json");
}

// Parsing the written text back, rather than filling a dict field by field, keeps the keys and
// values the same as those to_json gives.
PyObject* to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  auto text = delegate::conformance_vector_to_json(call.value());
  return written_or_raise(text) ? json_loads_text(*text) : nullptr;
}

PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  auto text = delegate::conformance_vector_to_json(call.value());
  return written_or_raise(text) ? frame::str(*text) : nullptr;
}

// The member pointer is a template argument, so each attribute gets a plain function of its own to
// put in the getter table. It suits members that frame::str takes as they are; the anchor and the
// outcome must first be turned into text and so have their own getters below.
template <auto Field>
PyObject* text_field(PyObject* self) {
  return frame::read_shared<Py>(self, [](const Vector& v) { return frame::str(v.*Field); });
}
PyObject* spec_anchor(PyObject* self) {
  return frame::read_shared<Py>(self, [](const Vector& v) { return frame::str(v.spec_anchor.text()); });
}
PyObject* expected(PyObject* self) {
  return frame::read_shared<Py>(self, [](const Vector& v) { return frame::str(delegate::word(v.expected)); });
}

// The class name is written out here, as it is in the signatures and in spec(), so a change to
// kName alone would not reach this text.
PyObject* repr(PyObject* self) {
  return frame::read_shared<Py>(self, [](const Vector& v) {
    return frame::str("DelegateConformanceVector(" + ovex::records::debug_text(v) + ")");
  });
}

// Python's method objects keep pointing into this table, so it needs static storage, and the
// closing entry must stay last because the scan stops there. The two readers are static since they
// make an instance and have none to start from.
PyMethodDef kMethods[] = {
    frame::static_method<&from_dict>(
        "from_dict", kFromDictSig,
        "Construct from a Python object of the vector's canonical shape (a dict of the five keys, or a list of "
        "the five values in key order).\n\nThe object goes through json.dumps and is read as from_json reads "
        "it.\n\nRaises:\n    DelegateConformanceError: (a ValueError) \"invalid DelegateConformanceVector dict: "
        "<why>\" on a shape mismatch, a malformed section anchor or an empty required field: reading goes "
        "through the validating schema."),
    frame::static_method<&from_json>(
        "from_json", kFromJsonSig,
        "Construct from the vector's canonical JSON string.\n\nKeys may come in any order and unknown keys are "
        "skipped; a repeated key is refused. The anchor is parsed as it is read, and id, given and behaviour "
        "must each hold a character other than white space.\n\nRaises:\n    DelegateConformanceError: (a "
        "ValueError) \"invalid DelegateConformanceVector json: <why> at line L column C\" on a shape mismatch, "
        "a malformed section anchor or an empty required field: reading goes through the validating schema."),
    frame::method<&to_dict>("to_dict", kToDictSig,
                            "json.loads(self.to_json()): a dict of the keys id, spec_anchor, given, behaviour and "
                            "expected, every value a str (the anchor as its section number)."),
    frame::method<&to_json>("to_json", kToJsonSig,
                            "Serialize to the canonical JSON string: the byte form the published vector set "
                            "pins, with no white space and the keys in the order id, spec_anchor, given, "
                            "behaviour, expected."),
    frame::end_of_methods(),
};

// Entries have a getter and no setter, which is what keeps a vector unchanged after it is made;
// the closing entry ends the scan here too.
PyGetSetDef kGetSets[] = {
    frame::getter<&text_field<&Vector::id>>("id", "The vector's unique id (e.g. DV-5-001)."),
    frame::getter<&spec_anchor>("spec_anchor",
                                "The mandatory anchor to a Delegate protocol section: the bare dotted-decimal "
                                "section number, without the \u00a7 glyph (e.g. 12)."),
    frame::getter<&text_field<&Vector::given>>("given", "The scenario the vector sets up, in plain words."),
    frame::getter<&text_field<&Vector::behaviour>>(
        "behaviour", "The section-numbered behaviour the runtime MUST exhibit, in plain words."),
    frame::getter<&expected>(
        "expected",
        "The expected closed-taxonomy outcome as its written name: \"Accept\", \"Reject\" or "
        "\"EscalateToHuman\".\n\nThe outcome is a fieldless enumeration written as a bare JSON string, so the "
        "name is always one of the three; it is never coerced to an empty string."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&repr>)},
    {0, nullptr},
};

// The built-in set, or the conformance error raised.
bool builtin_or_raise(std::vector<Vector>& out) {
  // out is replaced only on success; on failure it keeps what it held and the exception is set.
  auto set = delegate::builtin_vectors();
  if (!set) {
    raise_conformance(set.error().message());
    return false;
  }
  out = std::move(*set);
  return true;
}

// The set is built anew for each call and moved into new Python objects, so a caller changing the
// returned list does not affect later calls.
PyObject* spec_vectors(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kSpecVectorsSig, args, nargs, kwnames)) return nullptr;
  std::vector<Vector> set;
  if (!builtin_or_raise(set)) return nullptr;
  return frame::list_of_new<Py>(std::move(set));
}

// Writes from the C++ vectors without making Python objects. The text must stay equal to the
// to_json texts joined by commas inside brackets, so a change to the writer has to reach both
// forms.
PyObject* conformance_vectors_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kVectorsJsonSig, args, nargs, kwnames)) return nullptr;
  std::vector<Vector> set;
  if (!builtin_or_raise(set)) return nullptr;
  auto text = delegate::conformance_vectors_to_json(set);
  return written_or_raise(text) ? frame::str(*text) : nullptr;
}

// Two stages fail differently: an argument that is not a sequence of vectors stops in the
// converter with its TypeError, and only then is the content checked. As instances are validated
// when made, the check that matters here is the one across the set: [v, v] is refused for its
// repeated id.
PyObject* validate_vector_set(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kValidateSig, args, nargs, kwnames)) return nullptr;
  std::vector<Vector> vectors;
  if (!arg_record_list<Py>(a[0], a.name(0), vectors)) return nullptr;
  if (auto valid = delegate::validate_vector_set(vectors); !valid) return raise_conformance(valid.error().message());
  return frame::none();
}

// Static and not const because the Python function object keeps a pointer to its definition for as
// long as it lives.
PyMethodDef kSpecVectorsDef = frame::function<&spec_vectors>(
    "delegate_spec_vectors", kSpecVectorsSig,
    "The published behavioural conformance suite of the Delegate protocol, as a new list of new "
    "DelegateConformanceVector objects: the set this engine and an independent engine both run. It holds at "
    "least three vectors (DV-5-001, DV-5-002, DV-10-001, DV-12-001).\n\nRaises:\n    DelegateConformanceError: "
    "if a built-in vector fails schema validation.");

PyMethodDef kValidateDef = frame::function<&validate_vector_set>(
    "delegate_validate_vector_set", kValidateSig,
    "Validate a full set of vectors: every vector valid and all ids unique (compared exactly, so case "
    "matters). Returns None on success.\n\nRaises:\n    DelegateConformanceError: on the first empty field or "
    "repeated id, in the set's order.\n    TypeError: when vectors is not a sequence of "
    "DelegateConformanceVector (a str included).");

PyMethodDef kVectorsJsonDef = frame::function<&conformance_vectors_json>(
    "delegate_conformance_vectors_json",
    kVectorsJsonSig,
    "The canonical JSON of the full published set: exactly \"[\" + \",\".join(v.to_json() for v in "
    "delegate_spec_vectors()) + \"]\", the byte-parity anchor a stored copy of the vectors is generated from "
    "and compared against.\n\nRaises:\n    DelegateConformanceError: if a built-in vector fails schema "
    "validation.");

}  // namespace

// Python takes the part before the last dot as the module, so __module__ reads "builtins". The
// slots name no constructor, leaving the static readers and delegate_spec_vectors as the sources
// of instances.
frame::ClassSpec ConformanceVectorDef::spec() {
  return {"builtins.DelegateConformanceVector",
          "Python wrapper for the conformance component's vector record: a section-anchored, behavioural-only "
          "assertion of the Delegate protocol with a closed-taxonomy outcome.\n\nInstances come from "
          "delegate_spec_vectors, from_dict and from_json; a vector never changes once made.",
          kMethods, kGetSets, kSlots};
}

// The definitions are local to this source, so module setup reaches them through these three
// calls, and each hands back the result of add_function for setup to check.
bool add_delegate_spec_vectors(PyObject* module) { return frame::add_function(module, &kSpecVectorsDef); }
bool add_delegate_validate_vector_set(PyObject* module) { return frame::add_function(module, &kValidateDef); }
bool add_delegate_conformance_vectors_json(PyObject* module) {
  return frame::add_function(module, &kVectorsJsonDef);
}

}  // namespace quorvel::python
