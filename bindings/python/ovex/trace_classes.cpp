// OvexConfidentialityLevel, OvexEvidenceReference, OvexReasoningTrace,
// OvexReasoningVerificationLevel and OvexVerifyOptions.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/float_text.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/delegation/signing.hpp"
#include "ovex/evidence_classes.hpp"
#include "ovex/key_classes.hpp"
#include "ovex/ovex_errors.hpp"

namespace quorvel::python {
namespace {

using ovex::records::ConfidentialityLevel;
using ovex::records::EvidenceReference;
using ovex::records::ReasoningTrace;

// Sets a ValueError under the fixed prefix and returns nullptr, so a caller can raise and leave in
// one return statement. trace_new uses it for the range check it makes itself. Messages from
// validate() already carry the prefix and must not pass through here, or it would appear twice.
PyObject* invalid_trace(std::string_view detail) {
  frame::raise(PyExc_ValueError, "invalid reasoning trace: " + std::string(detail));
  return nullptr;
}

// ---------------------------------------------------------------------------
// OvexConfidentialityLevel

template <ConfidentialityLevel L>
PyObject* level_make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The entries follow the enum's codes, because L is the index: TopSecret is 4 and picks
  // "OvexConfidentialityLevel.top_secret()". A new or moved level needs the same change here.
  static constexpr const char* kNames[] = {"OvexConfidentialityLevel.public()", "OvexConfidentialityLevel.restricted()",
                                           "OvexConfidentialityLevel.confidential()",
                                           "OvexConfidentialityLevel.secret()",
                                           "OvexConfidentialityLevel.top_secret()"};
  // Built for the level at hand so that parse gets the full name of the method called; the kNoArgs
  // entry in the method table has no name in it.
  const frame::Signature sig{kNames[static_cast<std::size_t>(L)], {}, 0};
  frame::Args<> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  return PyOvexConfidentialityLevel::create(L);
}

// str() gives the bare text. parse_confidentiality compares against the same text_form, so
// str(level) is accepted as the confidentiality argument of OvexReasoningTrace.
PyObject* level_str(PyObject* self) {
  return frame::read_shared<PyOvexConfidentialityLevel>(
      self, [](ConfidentialityLevel l) { return frame::str(ovex::records::text_form(l)); });
}
// The class name, a dot and the text form, without call parentheses: Secret gives
// "OvexConfidentialityLevel.secret".
PyObject* level_repr(PyObject* self) {
  return frame::read_shared<PyOvexConfidentialityLevel>(self, [](ConfidentialityLevel l) {
    return frame::str("OvexConfidentialityLevel." + std::string(ovex::records::text_form(l)));
  });
}

// Stands in the method tables for static methods without parameters. The parsing at call time uses
// the signature inside each function instead.
constexpr frame::Signature kNoArgs{"()", {}, 0};

// The table needs static storage, because Python's method objects keep pointing into it, and the
// closing entry, because that is where Python stops reading.
PyMethodDef kLevelMethods[] = {
    frame::static_method<&level_make<ConfidentialityLevel::Public>>("public", kNoArgs, "Public (0)."),
    frame::static_method<&level_make<ConfidentialityLevel::Restricted>>("restricted", kNoArgs, "Restricted (1)."),
    frame::static_method<&level_make<ConfidentialityLevel::Confidential>>("confidential", kNoArgs, "Confidential (2)."),
    frame::static_method<&level_make<ConfidentialityLevel::Secret>>("secret", kNoArgs, "Secret (3)."),
    frame::static_method<&level_make<ConfidentialityLevel::TopSecret>>("top_secret", kNoArgs, "Top secret (4)."),
    frame::end_of_methods(),
};

// Levels can be compared but not hashed: with PyObject_HashNotImplemented in the slot, hash(level)
// raises TypeError, so a level cannot be a dict key or a set member. There is no Py_tp_new entry;
// values come from the static methods above.
PyType_Slot kLevelSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&level_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&level_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyOvexConfidentialityLevel>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// The constructor's texts, exact and case-sensitive.
bool parse_confidentiality(std::string_view text, ConfidentialityLevel& out) {
  // Tries the codes from 0 up to and including TopSecret, which needs them to be contiguous with
  // TopSecret last. The text "secret" fails at 0, 1 and 2 and matches at 3. A level added after
  // TopSecret would not be found until this bound moved.
  for (std::size_t i = 0; i <= static_cast<std::size_t>(ConfidentialityLevel::TopSecret); ++i) {
    const auto level = static_cast<ConfidentialityLevel>(i);
    if (text == ovex::records::text_form(level)) {
      out = level;
      return true;
    }
  }
  // Without a match `out` keeps its former value and no Python exception is set here; trace_new
  // raises one that quotes the rejected text.
  return false;
}

// ---------------------------------------------------------------------------
// OvexReasoningVerificationLevel

constexpr std::array<const char*, 3> kVerificationNames = {"quick", "standard", "full"};

// One instantiation per level gives the method table a distinct function for each name, so the
// level is fixed at compile time and need not be passed at the call.
template <ReasoningVerificationLevel L>
PyObject* verification_make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Indexed by the level's code, like kVerificationNames. Both arrays have to change together with
  // the enum.
  static constexpr const char* kNames[] = {"OvexReasoningVerificationLevel.quick()",
                                           "OvexReasoningVerificationLevel.standard()",
                                           "OvexReasoningVerificationLevel.full()"};
  const frame::Signature sig{kNames[static_cast<std::size_t>(L)], {}, 0};
  frame::Args<> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  return PyOvexReasoningVerificationLevel::create(L);
}
// The code indexes kVerificationNames, so Standard gives
// "OvexReasoningVerificationLevel.standard".
PyObject* verification_repr(PyObject* self) {
  return frame::read_shared<PyOvexReasoningVerificationLevel>(self, [](ReasoningVerificationLevel l) {
    return frame::str(std::string("OvexReasoningVerificationLevel.") + kVerificationNames[static_cast<std::size_t>(l)]);
  });
}

// These methods only make the value. The checks named in the doc texts are not done here.
PyMethodDef kVerificationMethods[] = {
    frame::static_method<&verification_make<ReasoningVerificationLevel::Quick>>("quick", kNoArgs,
                                                                                "No reasoning checks."),
    frame::static_method<&verification_make<ReasoningVerificationLevel::Standard>>("standard", kNoArgs,
                                                                                   "Presence check only."),
    frame::static_method<&verification_make<ReasoningVerificationLevel::Full>>("full", kNoArgs,
                                                                               "Full hash and signature verification."),
    frame::end_of_methods(),
};

// Equality without a hash, as in kLevelSlots. No Py_tp_str is listed, so str() falls back to the
// repr, whereas a confidentiality level prints its bare text.
PyType_Slot kVerificationSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&verification_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyOvexReasoningVerificationLevel>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexVerifyOptions

constexpr frame::Param kOptionParams[] = {{"dry_run", false, "False"}, {"verbose", false, "False"}};
// The count 2 must agree with kOptionParams and with Args<2> in options_new. options_new does not
// read the "False" texts: an omitted argument gets the initial value VerifyOptions gives the
// field, so the two have to be kept equal.
constexpr frame::Signature kOptionsNewSig{"OvexVerifyOptions.__new__()", kOptionParams, 2};
constexpr frame::Signature kDryRunSig{"OvexVerifyOptions.dry_run()", {}, 0};

PyObject* options_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kOptionsNewSig, args, nargs, kwnames)) return nullptr;
  VerifyOptions o;
  // A null slot means the argument was omitted, and the field keeps its initial value. An explicit
  // None is not null and goes to arg_bool like other objects. The chain stops at the first failed
  // conversion, whose exception is the one the caller sees.
  if ((a[0] != nullptr && !frame::arg_bool(a[0], a.name(0), o.dry_run)) ||
      (a[1] != nullptr && !frame::arg_bool(a[1], a.name(1), o.verbose))) {
    return nullptr;
  }
  // create_in builds on the type Python handed to the constructor. options_dry_run, a static
  // method, gets no such type and uses create.
  return PyOvexVerifyOptions::create_in(type, o);
}
PyObject* options_dry_run(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kDryRunSig, args, nargs, kwnames)) return nullptr;
  // The values are positional, dry run first and verbose second, so this line depends on the order
  // of the fields in VerifyOptions.
  return PyOvexVerifyOptions::create(VerifyOptions{true, false});
}
PyObject* options_is_dry_run(PyObject* self) {
  return frame::read_shared<PyOvexVerifyOptions>(self,
                                                 [](const VerifyOptions& o) { return frame::boolean(o.dry_run); });
}
PyObject* options_is_verbose(PyObject* self) {
  return frame::read_shared<PyOvexVerifyOptions>(self,
                                                 [](const VerifyOptions& o) { return frame::boolean(o.verbose); });
}
// The flags are spelled in lower case, unlike Python's True and False: the result of dry_run()
// prints as "OvexVerifyOptions(dry_run=true, verbose=false)".
PyObject* options_repr(PyObject* self) {
  return frame::read_shared<PyOvexVerifyOptions>(self, [](const VerifyOptions& o) {
    return frame::str(std::string("OvexVerifyOptions(dry_run=") + (o.dry_run ? "true" : "false") +
                      ", verbose=" + (o.verbose ? "true" : "false") + ")");
  });
}

PyMethodDef kOptionsMethods[] = {
    frame::static_method<&options_dry_run>("dry_run", kDryRunSig,
                                           "Creates options for a dry-run evaluation: dry run true, verbose false."),
    frame::end_of_methods(),
};
// The flags are read under names with "is_". The plain name dry_run already belongs to the static
// method, and one type cannot hold both under the same name.
PyGetSetDef kOptionsGetSets[] = {
    frame::getter<&options_is_dry_run>("is_dry_run", "True for a dry-run evaluation."),
    frame::getter<&options_is_verbose>("is_verbose", "True for a verbose evaluation."),
    frame::end_of_getsets(),
};
PyType_Slot kOptionsSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&options_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&options_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexEvidenceReference

constexpr frame::Param kReferenceParams[] = {{"evidence_type"}, {"reference"}, {"summary", false}};
constexpr frame::Signature kReferenceNewSig{"OvexEvidenceReference.__new__()", kReferenceParams, 3};

// An optional text argument: absent or None gives nullopt.
bool arg_optional_text(PyObject* o, const char* param, std::optional<std::string>& out) {
  // Returning true here means that no exception is set, not that a text was found; `out` is left
  // as it was, which is nullopt for the fresh optionals passed in by the constructors.
  if (!frame::given(o)) return true;
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  // Copies the characters, so the result does not depend on the Python object. An empty text
  // becomes a present, empty string and stays distinct from None.
  out.emplace(text);
  return true;
}

PyObject* reference_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kReferenceNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view evidence_type, reference;
  EvidenceReference r;
  // Conversion runs in parameter order and stops at the first failure, so with several bad
  // arguments the first one is reported. The contents are not examined here; empty texts pass.
  if (!frame::arg_str(a[0], a.name(0), evidence_type) || !frame::arg_str(a[1], a.name(1), reference) ||
      !arg_optional_text(a[2], a.name(2), r.summary)) {
    return nullptr;
  }
  // The views only point at text held elsewhere; assigning them copies the characters into the
  // record's own strings.
  r.evidence_type = evidence_type;
  r.reference = reference;
  return PyOvexEvidenceReference::create_in(type, std::move(r));
}

// The member pointer is a template argument, so one body yields a separate getter function for
// evidence_type and for reference.
template <std::string EvidenceReference::*Field>
PyObject* reference_text(PyObject* self) {
  return frame::read_shared<PyOvexEvidenceReference>(self,
                                                     [](const EvidenceReference& r) { return frame::str(r.*Field); });
}
PyObject* reference_summary(PyObject* self) {
  return frame::read_shared<PyOvexEvidenceReference>(
      self, [](const EvidenceReference& r) { return frame::optional_str(r.summary); });
}
// The texts go in unescaped and the summary is left out, so the result is for display, not for
// reading back.
PyObject* reference_repr(PyObject* self) {
  return frame::read_shared<PyOvexEvidenceReference>(self, [](const EvidenceReference& r) {
    return frame::str("OvexEvidenceReference(type='" + r.evidence_type + "', ref='" + r.reference + "')");
  });
}

PyGetSetDef kReferenceGetSets[] = {
    frame::getter<&reference_text<&EvidenceReference::evidence_type>>("evidence_type", "The kind of evidence."),
    frame::getter<&reference_text<&EvidenceReference::reference>>("reference", "Where the evidence is found."),
    frame::getter<&reference_summary>("summary", "A short summary, or None."),
    frame::end_of_getsets(),
};
PyType_Slot kReferenceSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&reference_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&reference_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexReasoningTrace

constexpr frame::Param kTraceParams[] = {{"decision"},
                                         {"rationale"},
                                         {"confidence", false, "0.5"},
                                         {"confidentiality", false},
                                         {"alternatives", false},
                                         {"methodology", false}};
// trace_new does not read the "0.5" in the parameter table; it starts its own variable at 0.5. A
// new default has to be set in both places.
constexpr frame::Signature kTraceNewSig{"OvexReasoningTrace.__new__()", kTraceParams, 6};
constexpr frame::Signature kContentHashSig{"OvexReasoningTrace.content_hash()", {}, 0};
constexpr frame::Signature kIsRedactedSig{"OvexReasoningTrace.is_redacted()", {}, 0};
constexpr frame::Param kKeypairParams[] = {{"keypair"}};
constexpr frame::Signature kSignSig{"OvexReasoningTrace.sign()", kKeypairParams, 1};

// The checks run in a fixed order: conversion of the six arguments, the confidentiality text, the
// confidence range, then validate() on the filled trace. A call with an unknown confidentiality
// and a confidence of 2.0 therefore reports the confidentiality. The Python object is created
// after the last check, so a failure leaves no half-built trace behind.
PyObject* trace_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kTraceNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view decision, rationale;
  double confidence = 0.5;
  std::optional<std::string> confidentiality;
  ReasoningTrace t;
  if (!frame::arg_str(a[0], a.name(0), decision) || !frame::arg_str(a[1], a.name(1), rationale) ||
      // None is not a number: only an omitted confidence takes the default.
      (a[2] != nullptr && !frame::arg_f64(a[2], a.name(2), confidence)) ||
      !arg_optional_text(a[3], a.name(3), confidentiality) ||
      (frame::given(a[4]) && !arg_str_list(a[4], a.name(4), t.alternatives_considered)) ||
      !arg_optional_text(a[5], a.name(5), t.methodology)) {
    return nullptr;
  }
  // Set before the parse, which writes only on a match. An omitted confidentiality and an explicit
  // None both skip the parse and so keep Restricted.
  t.confidentiality = ConfidentialityLevel::Restricted;
  if (confidentiality && !parse_confidentiality(*confidentiality, t.confidentiality)) {
    frame::raise(PyExc_ValueError, "unknown confidentiality: '" + *confidentiality + "'");
    return nullptr;
  }
  // Checked before the conversion, which is only defined within the range
  // (NaN fails both comparisons).
  if (!(confidence >= 0.0 && confidence <= 1.0)) {
    return invalid_trace("confidence " + common::shortest_float(confidence) + " out of range; must be in [0.0, 1.0]");
  }
  // std::round takes halves away from zero.
  t.confidence_bps = static_cast<std::uint16_t>(std::round(confidence * 10000.0));
  // These fields and the timestamp have to be filled before validate(), which judges the trace as
  // a whole.
  t.decision = decision;
  t.rationale = rationale;
  // The timestamp is part of the hashed JSON, so two traces built from equal arguments at
  // different moments have different content hashes and signatures.
  t.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  // The display text is "invalid reasoning trace: <detail>".
  if (auto valid = t.validate(); !valid) {
    frame::raise(PyExc_ValueError, valid.error().message());
    return nullptr;
  }
  return PyOvexReasoningTrace::create_in(type, std::move(t));
}

template <std::string ReasoningTrace::*Field>
PyObject* trace_text(PyObject* self) {
  return frame::read_shared<PyOvexReasoningTrace>(self, [](const ReasoningTrace& t) { return frame::str(t.*Field); });
}
// Worked out from the stored basis points, so the caller gets the rounded value and not the one
// passed in: 0.87654 becomes 8765.4, is stored as 8765 and reads back as 0.8765.
PyObject* trace_confidence(PyObject* self) {
  return frame::read_shared<PyOvexReasoningTrace>(
      self, [](const ReasoningTrace& t) { return PyFloat_FromDouble(t.confidence_bps / 10000.0); });
}
PyObject* trace_confidence_bps(PyObject* self) {
  return frame::read_shared<PyOvexReasoningTrace>(
      self, [](const ReasoningTrace& t) { return PyLong_FromUnsignedLong(t.confidence_bps); });
}
// Builds a fresh list at each read, so changing the returned list does not change the trace or its
// hash.
PyObject* trace_alternatives(PyObject* self) {
  return frame::read_shared<PyOvexReasoningTrace>(self, [](const ReasoningTrace& t) {
    return frame::list_of(t.alternatives_considered, [](const std::string& s) { return frame::str(s); });
  });
}
PyObject* trace_methodology(PyObject* self) {
  return frame::read_shared<PyOvexReasoningTrace>(
      self, [](const ReasoningTrace& t) { return frame::optional_str(t.methodology); });
}

PyObject* trace_content_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexReasoningTrace> call;
  if (!call.begin(kContentHashSig, self, args, nargs, kwnames)) return nullptr;
  // Worked out anew at each call; nothing is cached here. Repeated calls on one trace agree
  // because its timestamp was fixed at construction.
  auto digest = call.value().hash();
  if (!digest) {
    frame::raise(PyExc_ValueError, digest.error().message());
    return nullptr;
  }
  // The length is passed explicitly because a raw digest may contain zero bytes, at which a C
  // string would end.
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(digest->data()),
                                   static_cast<Py_ssize_t>(digest->size()));
}
// The signature binds the reasoning-trace tag and the content hash, the
// pre-image the trust chains and delegations verify.
PyObject* trace_sign(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexReasoningTrace, 1> call;
  if (!call.begin(kSignSig, self, args, nargs, kwnames)) return nullptr;
  // Declared in this scope so that the borrow lasts until the signing below is done; `keypair`
  // points into the Python object it covers.
  frame::SharedBorrow key_borrow;
  auto* keypair = PyOvexKeyPair::extract(call[0], call.name(0), key_borrow);
  if (keypair == nullptr) return nullptr;
  // The key is extracted first, so an argument that is not a key pair is reported before any
  // hashing is done.
  auto digest = call.value().hash();
  if (!digest) {
    frame::raise(PyExc_ValueError, digest.error().message());
    return nullptr;
  }
  // The string serves as a byte buffer: the tag first, then the raw digest, not its hex form, with
  // nothing put between them. A changed order or encoding gives a different message, and verifiers
  // would reject the signature.
  std::string message(ovex::delegation::kReasoningTag);
  message.append(reinterpret_cast<const char*>(digest->data()), digest->size());
  auto signature = keypair->value.sign(message);
  // Signing errors go through the shared OVEX mapping, while a failed hash above is raised as a
  // ValueError directly.
  if (!signature) return ovex_error_to_pyerr(signature.error());
  return PyOvexSignature::create(*signature);
}

PyObject* trace_is_redacted(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexReasoningTrace> call;
  if (!call.begin(kIsRedactedSig, self, args, nargs, kwnames)) return nullptr;
  // An exact comparison: "[redacted]" or a trailing space gives False. The decision text alone
  // counts, so a trace constructed with exactly this decision also reports True.
  return frame::boolean(call.value().decision == "[REDACTED]");
}

PyObject* trace_repr(PyObject* self) {
  return frame::read_shared<PyOvexReasoningTrace>(self, [](const ReasoningTrace& t) {
    // The stored confidence is at most 10000, so the longest text is "1.00" and fits easily. Two
    // decimals are for display: 8765 prints as 0.88.
    char confidence[32];
    std::snprintf(confidence, sizeof confidence, "%.2f", t.confidence_bps / 10000.0);
    return frame::str("OvexReasoningTrace(decision='" + t.decision + "', confidence=" + confidence + ")");
  });
}

PyMethodDef kTraceMethods[] = {
    frame::method<&trace_content_hash>(
        "content_hash", kContentHashSig,
        "Computes the SHA-256 content hash (deterministic): 32 raw bytes over the canonical JSON of the trace, "
        "its timestamp included.\n\nRaises:\n    ValueError: the hash cannot be computed."),
    frame::method<&trace_sign>(
        "sign", kSignSig,
        "Signs the reasoning trace with the given key pair: an OvexSignature over the reasoning-trace domain "
        "tag followed by the 32-byte content hash.\n\nRaises:\n    ValueError: the hash cannot be computed."),
    frame::method<&trace_is_redacted>("is_redacted", kIsRedactedSig,
                                      "Returns True if this trace has been redacted (its decision is exactly "
                                      "\"[REDACTED]\")."),
    frame::end_of_methods(),
};
PyGetSetDef kTraceGetSets[] = {
    frame::getter<&trace_text<&ReasoningTrace::decision>>("decision", "The decision taken."),
    frame::getter<&trace_text<&ReasoningTrace::rationale>>("rationale", "Why it was taken."),
    frame::getter<&trace_confidence>("confidence", "The confidence as a float 0.0-1.0."),
    frame::getter<&trace_confidence_bps>("confidence_bps", "The confidence as basis points, 0-10000."),
    frame::getter<&trace_alternatives>("alternatives_considered", "The alternatives weighed, as a new list."),
    frame::getter<&trace_methodology>("methodology", "The method followed, or None."),
    frame::end_of_getsets(),
};
PyType_Slot kTraceSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&trace_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&trace_repr>)},
    {0, nullptr},
};

}  // namespace

// The fields are name, doc text, methods, getters and slots; nullptr here means no getters. Python
// takes the part of the name before the last dot as the class's __module__, so the class presents
// itself as a builtin.
frame::ClassSpec OvexConfidentialityLevelClass::spec() {
  return {"builtins.OvexConfidentialityLevel",
          "Confidentiality level for reasoning traces: public(0), restricted(1), confidential(2), secret(3), "
          "top_secret(4).\n\nLevels compare equal by level; there is no ordering and no hash.",
          kLevelMethods, nullptr, kLevelSlots};
}

frame::ClassSpec OvexReasoningVerificationLevelClass::spec() {
  return {"builtins.OvexReasoningVerificationLevel", "Reasoning trace verification depth.", kVerificationMethods,
          nullptr, kVerificationSlots};
}

// class_doc receives the same signature that options_new parses with, so the parameters shown to
// the user and those accepted come from one table.
frame::ClassSpec OvexVerifyOptionsClass::spec() {
  return {
      "builtins.OvexVerifyOptions",
      frame::class_doc("OvexVerifyOptions", kOptionsNewSig, "Verification options for dry-run and verbose evaluation."),
      kOptionsMethods, kOptionsGetSets, kOptionsSlots};
}

// The nullptr stands in the methods place: this class has getters but no methods.
frame::ClassSpec OvexEvidenceReferenceClass::spec() {
  return {"builtins.OvexEvidenceReference",
          frame::class_doc("OvexEvidenceReference", kReferenceNewSig,
                           "A reference to verifiable evidence supporting a reasoning trace."),
          nullptr, kReferenceGetSets, kReferenceSlots};
}

// trace_new does not itself check the 50 alternatives or the 10240 bytes stated here; it leaves
// that to validate(). If those limits change, this text has to follow.
frame::ClassSpec OvexReasoningTraceClass::spec() {
  return {"builtins.OvexReasoningTrace",
          frame::class_doc(
              "OvexReasoningTrace", kTraceNewSig,
              "A structured reasoning trace capturing why a trust decision was made.\n\nThe confidence (a number "
              "in [0.0, 1.0]) is kept as basis points, rounded half away from zero; confidentiality is one of "
              "\"public\", \"restricted\" (the default), \"confidential\", \"secret\", \"top_secret\"; at most 50 "
              "alternatives; the JSON form at most 10240 bytes. The timestamp is the moment of construction.\n\n"
              "Raises:\n    ValueError: \"unknown confidentiality: '<text>'\" or \"invalid reasoning trace: "
              "<detail>\"."),
          kTraceMethods, kTraceGetSets, kTraceSlots};
}

// The chain stops at the first class that cannot be added and returns false; classes added before
// it are not taken out again here. OvexResourceLimits is registered in this function although its
// spec is in tracker_classes.cpp, and add_tracker_classes leaves it out. A module offering
// OvexTracker.check_resource_limits therefore needs both calls.
bool add_trace_classes(PyObject* module) {
  return frame::add_class<OvexResourceLimitsClass>(module) && frame::add_class<OvexConfidentialityLevelClass>(module) &&
         frame::add_class<OvexEvidenceReferenceClass>(module) && frame::add_class<OvexReasoningTraceClass>(module);
}

// Stops at the first failure, like add_trace_classes.
bool add_verification_classes(PyObject* module) {
  return frame::add_class<OvexReasoningVerificationLevelClass>(module) &&
         frame::add_class<OvexVerifyOptionsClass>(module);
}

}  // namespace quorvel::python
