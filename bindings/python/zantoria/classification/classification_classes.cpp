// DataClassification, MaskingStrategy, ComplianceTag and
// DataClassificationPolicy.
#include "zantoria/classification/classification_classes.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "common/hash.hpp"
#include "zantoria/area_support.hpp"
#include "zantoria/express/result_masking.hpp"
#include "zantoria/variant_class.hpp"

namespace quorvel::python::zantoria_area {

// Builds what Python needs to create four value classes, and the spec() functions at the end hand
// it over. Three classes wrap an enum and follow one pattern: a table of static constructors with
// one variant each, repr and str texts that come from a name function, and hash and comparison
// slots over the variant. The fourth holds a threshold level and a flag, and is made by calling
// the class. Arguments are checked one after another, and the first failure returns nullptr with
// the exception already set. The method, getter and slot tables have static storage, because the
// specs only point to them.
Py_hash_t variant_hash(std::uint8_t index) noexcept { return frame::index_hash(index); }

namespace {

using Level = zantoria::DataClassification;
using Strategy = zantoria::MaskingStrategy;
using Tag = zantoria::ComplianceTag;

// Python requires equal objects to hash alike. This holds because the hash comes from the
// variant's number alone, which is also what tells two values of one class apart. The number is
// narrowed to 8 bits, so variants numbered 256 apart would share a hash, which Python permits at
// the cost of a collision.
template <class Py>
Py_hash_t hash_slot(PyObject* self) noexcept {
  return variant_hash(static_cast<std::uint8_t>(Py::of(self)->value));
}

// ---------------------------------------------------------------------------
// DataClassification

constexpr char kClassificationPrefix[] = "DataClassification.";
// The str slots of the three enum classes pass this where their repr slots pass a class prefix. It
// is a named array because a string literal cannot be a template argument.
constexpr char kNoPrefix[] = "";

// Each signature is used twice in the method table, as a template argument of the constructor and
// as an argument of static_method, so it has to be a compile-time constant with a name. The final
// number is the parameter count and must match the list before it, here an empty one.
constexpr frame::Signature kPublicSig{"DataClassification.public()", {}, 0};
constexpr frame::Signature kInternalSig{"DataClassification.internal()", {}, 0};
constexpr frame::Signature kSensitiveSig{"DataClassification.sensitive()", {}, 0};
constexpr frame::Signature kPiiSig{"DataClassification.pii()", {}, 0};
// Named apart from kGdprSig, which belongs to the ComplianceTag constructor of the same Python
// name further down in this namespace.
constexpr frame::Signature kGdprLevelSig{"DataClassification.gdpr()", {}, 0};
constexpr frame::Signature kHighlySig{"DataClassification.highly_confidential()", {}, 0};

// The enumerator's own number is the result, with no table in between. Renumbering the framework's
// enum would therefore change what Python callers see, and break the documented 0 for Public and 5
// for HighlyConfidential.
PyObject* sensitivity_level(PyObject* self) {
  return frame::read_shared<PyDataClassification>(
      self, [](Level v) { return PyLong_FromLong(static_cast<long>(v)); });
}

// Each entry names its variant once and its signature twice, beside the Python name. A mismatched
// pair would still compile, so keep the parts in step when adding a level. The end marker must
// stay last, since CPython reads the table until it meets it.
PyMethodDef kClassificationMethods[] = {
    frame::static_method<&variant_constructor<PyDataClassification, Level::Public, kPublicSig>>(
        "public", kPublicSig, "Public -- data that can be freely shared externally."),
    frame::static_method<&variant_constructor<PyDataClassification, Level::Internal, kInternalSig>>(
        "internal", kInternalSig, "Internal -- restricted to internal use within the organization."),
    frame::static_method<&variant_constructor<PyDataClassification, Level::Sensitive, kSensitiveSig>>(
        "sensitive", kSensitiveSig, "Sensitive -- requires access controls but not personally identifiable."),
    frame::static_method<&variant_constructor<PyDataClassification, Level::PII, kPiiSig>>(
        "pii", kPiiSig, "PII -- Personally Identifiable Information."),
    frame::static_method<&variant_constructor<PyDataClassification, Level::GDPR, kGdprLevelSig>>(
        "gdpr", kGdprLevelSig, "GDPR -- data subject to GDPR-specific handling requirements."),
    frame::static_method<&variant_constructor<PyDataClassification, Level::HighlyConfidential, kHighlySig>>(
        "highly_confidential", kHighlySig, "Highly Confidential -- top-secret data requiring strictest controls."),
    frame::end_of_methods(),
};

PyGetSetDef kClassificationGetSets[] = {
    frame::getter<&sensitivity_level>("sensitivity_level",
                                      "Numeric sensitivity level (0 = Public, 5 = HighlyConfidential)."),
    frame::end_of_getsets(),
};

// repr and str use the same name function and differ only in the prefix. The hash and comparison
// slots belong together: CPython makes a type unhashable when it sets tp_richcompare without
// tp_hash, and its values could then no longer be dict keys or set members.
PyType_Slot kClassificationSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(
                     &frame::unary_trampoline<&variant_text<PyDataClassification, &zantoria::classification_name,
                                                            kClassificationPrefix>>)},
    {Py_tp_str, reinterpret_cast<void*>(
                    &frame::unary_trampoline<
                        &variant_text<PyDataClassification, &zantoria::classification_name, kNoPrefix>>)},
    {Py_tp_hash, reinterpret_cast<void*>(&hash_slot<PyDataClassification>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyDataClassification>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// MaskingStrategy

constexpr char kStrategyPrefix[] = "MaskingStrategy.";

// The static constructor's name, which the repr shows.
std::string_view strategy_constructor_name(Strategy s) noexcept {
  // Indexed by the enumerator's number, so the order here must follow the enum's: a strategy
  // numbered 3 reads "last_four". A new strategy needs its entry here as well as in the method
  // table, and the array size raised.
  static constexpr std::array<std::string_view, 5> kNames = {"none_", "hash", "redact", "last_four", "encrypt"};
  const auto i = static_cast<std::size_t>(s);
  // A number beyond the table gives an empty name instead of a read past its end. The cast to an
  // unsigned type makes a negative number very large, so this one test covers both sides.
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

constexpr frame::Signature kNoneSig{"MaskingStrategy.none_()", {}, 0};
constexpr frame::Signature kHashSig{"MaskingStrategy.hash()", {}, 0};
constexpr frame::Signature kRedactSig{"MaskingStrategy.redact()", {}, 0};
constexpr frame::Signature kLastFourSig{"MaskingStrategy.last_four()", {}, 0};
constexpr frame::Signature kEncryptSig{"MaskingStrategy.encrypt()", {}, 0};

// The false marks salt as optional. An explicit None counts as not given, so apply(value) and
// apply(value, None) take the same path.
constexpr frame::Param kApplyParams[] = {{"value"}, {"salt", false}};
constexpr frame::Signature kApplySig{"MaskingStrategy.apply()", kApplyParams, 2};

// Works in three steps: bind self and the arguments, view both texts, then let the framework
// append the masked form to a reused buffer from which the returned str is made.
PyObject* strategy_apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMaskingStrategy, 2> call;
  if (!call.begin(kApplySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view value;
  if (!frame::arg_str(call[0], call.name(0), value)) return nullptr;
  // The optional keeps "no salt" apart from a salt of length zero. The first asks for the plain
  // digest and the second still for the keyed one, so a bare string_view would lose the
  // difference.
  std::optional<std::string_view> salt;
  if (frame::given(call[1])) {
    std::string_view s;
    if (!frame::arg_str(call[1], call.name(1), s)) return nullptr;
    // Only a view is stored, not a copy. It is used before this call returns, while the caller's
    // arguments still hold the str behind it.
    salt = s;
  }
  // One buffer per thread: a masking loop allocates only the str it returns.
  thread_local std::string masked;
  // The masking call below appends, so text left from the previous call on this thread would
  // otherwise come first in the result. Clearing keeps the capacity, which is what makes the reuse
  // pay.
  masked.clear();
  zantoria::express::append_masked_text_salted(call.value(), value, salt, masked);
  // The str must be made before the buffer may be given up below. A null result is not tested
  // here: it passes through to the return after the same clean-up, with its exception set. As an
  // example, a 5000-character result has its buffer freed, while a 64-digit hash leaves a small
  // one in place.
  PyObject* out = frame::str(masked);
  // A very long value would otherwise keep its buffer for the thread's life.
  if (masked.capacity() > 4096) std::string().swap(masked);
  return out;
}

PyMethodDef kStrategyMethods[] = {
    frame::static_method<&variant_constructor<PyMaskingStrategy, Strategy::None, kNoneSig>>(
        "none_", kNoneSig, "No masking -- value returned as-is."),
    frame::static_method<&variant_constructor<PyMaskingStrategy, Strategy::Hash, kHashSig>>(
        "hash", kHashSig, "Replace the value with its SHA-256 hex digest."),
    frame::static_method<&variant_constructor<PyMaskingStrategy, Strategy::Redact, kRedactSig>>(
        "redact", kRedactSig, "Replace the value with \"[REDACTED]\"."),
    frame::static_method<&variant_constructor<PyMaskingStrategy, Strategy::LastFour, kLastFourSig>>(
        "last_four", kLastFourSig,
        "Keep the last 4 characters and mask the rest with ``*``.\n\nA value of four characters or fewer is returned "
        "unchanged."),
    frame::static_method<&variant_constructor<PyMaskingStrategy, Strategy::Encrypt, kEncryptSig>>(
        "encrypt", kEncryptSig,
        "Replace the value with \"[ENCRYPTED]\".\n\nThis is a label, not a cipher: no key is used and the output does "
        "not depend on the value, so nothing can be decrypted from it."),
    frame::method<&strategy_apply>(
        "apply", kApplySig,
        "Apply this strategy to an arbitrary string, returning the masked form.\n\n- ``none_``: the value "
        "unchanged.\n- ``hash``: the SHA-256 of the value's UTF-8 bytes as 64 lowercase hex digits; with a ``salt`` "
        "(any str, the empty one included) the HMAC-SHA256 of the value keyed with the salt instead.\n- ``redact``: "
        "\"[REDACTED]\".\n- ``last_four``: one ``*`` per character but the last four, which stay; a value of four "
        "characters or fewer comes back unchanged.\n- ``encrypt``: \"[ENCRYPTED]\", a label rather than a cipher: no "
        "key, and the output does not depend on the value.\n\nThe salt gives cross-context unlinkability, not secrecy: "
        "this is pseudonymisation, not encryption. It is a no-op for every strategy but ``hash``."),
    frame::end_of_methods(),
};

// Unlike in the other two enum classes, repr and str draw on different name functions: repr shows
// the Python constructor's name, str the framework's own name for the strategy. The two texts can
// therefore differ in more than the prefix.
PyType_Slot kStrategySlots[] = {
    {Py_tp_repr,
     reinterpret_cast<void*>(
         &frame::unary_trampoline<&variant_text<PyMaskingStrategy, &strategy_constructor_name, kStrategyPrefix>>)},
    {Py_tp_str, reinterpret_cast<void*>(
                    &frame::unary_trampoline<
                        &variant_text<PyMaskingStrategy, &zantoria::masking_strategy_name, kNoPrefix>>)},
    {Py_tp_hash, reinterpret_cast<void*>(&hash_slot<PyMaskingStrategy>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyMaskingStrategy>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ComplianceTag

constexpr char kTagPrefix[] = "ComplianceTag.";

constexpr frame::Signature kGdprSig{"ComplianceTag.gdpr()", {}, 0};
constexpr frame::Signature kCcpaSig{"ComplianceTag.ccpa()", {}, 0};
constexpr frame::Signature kHipaaSig{"ComplianceTag.hipaa()", {}, 0};
constexpr frame::Signature kSoc2Sig{"ComplianceTag.soc2()", {}, 0};

PyMethodDef kTagMethods[] = {
    frame::static_method<&variant_constructor<PyComplianceTag, Tag::Gdpr, kGdprSig>>(
        "gdpr", kGdprSig, "EU General Data Protection Regulation."),
    frame::static_method<&variant_constructor<PyComplianceTag, Tag::Ccpa, kCcpaSig>>(
        "ccpa", kCcpaSig, "California Consumer Privacy Act."),
    frame::static_method<&variant_constructor<PyComplianceTag, Tag::Hipaa, kHipaaSig>>(
        "hipaa", kHipaaSig, "Health Insurance Portability and Accountability Act."),
    frame::static_method<&variant_constructor<PyComplianceTag, Tag::Soc2, kSoc2Sig>>("soc2", kSoc2Sig,
                                                                                     "Service Organization Control 2."),
    frame::end_of_methods(),
};

// The hash uses the index and not the class, so a tag and a level with the same index hash alike.
// A dict or set that mixes them depends on the comparison to tell them apart.
PyType_Slot kTagSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(
                     &frame::unary_trampoline<&variant_text<PyComplianceTag, &zantoria::compliance_tag_name,
                                                            kTagPrefix>>)},
    {Py_tp_str, reinterpret_cast<void*>(
                    &frame::unary_trampoline<
                        &variant_text<PyComplianceTag, &zantoria::compliance_tag_name, kNoPrefix>>)},
    {Py_tp_hash, reinterpret_cast<void*>(&hash_slot<PyComplianceTag>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyComplianceTag>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// DataClassificationPolicy

constexpr frame::Param kPolicyParams[] = {{"mask_threshold"}, {"audit_access", false, "False"}};
// Serves both to parse the arguments in policy_new and to document the class in spec(), so a
// changed parameter reaches both.
constexpr frame::Signature kPolicyNewSig{"DataClassificationPolicy.__new__()", kPolicyParams, 2};

PyObject* policy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kPolicyNewSig, args, nargs, kwnames)) return nullptr;
  zantoria::ClassificationPolicy policy;
  // No null test is needed for the first argument, because it is required and parse has already
  // refused a call without it.
  if (!arg_value<PyDataClassification>(a[0], a.name(0), policy.mask_threshold)) return nullptr;
  // When audit_access is left out, the policy keeps the default of its own struct, which has to
  // agree with the "False" written in kPolicyParams. The test is for null and not frame::given, so
  // an explicit None goes on to arg_flag instead of counting as left out.
  if (a[1] != nullptr && !frame::arg_flag(a[1], a.name(1), policy.audit_access)) return nullptr;
  // Creates the object in the type that __new__ was called on, which is why the type is passed
  // along here and not in the getter below.
  return PyDataClassificationPolicy::create_in(type, policy);
}

// The stored enum is wrapped as a Python DataClassification on the way out. Callers should compare
// the result with ==, which goes by variant, and not with "is".
PyObject* policy_mask_threshold(PyObject* self) {
  return frame::read_shared<PyDataClassificationPolicy>(
      self, [](const zantoria::ClassificationPolicy& p) { return PyDataClassification::create(p.mask_threshold); });
}

PyObject* policy_audit_access(PyObject* self) {
  return frame::read_shared<PyDataClassificationPolicy>(
      self, [](const zantoria::ClassificationPolicy& p) { return frame::boolean(p.audit_access); });
}

// The level appears by its bare name, so a policy with the threshold Public reads
// DataClassificationPolicy(mask_threshold=Public, audit_access=False). This is text for people and
// logs, not an expression that rebuilds the policy.
PyObject* policy_repr(PyObject* self) {
  return frame::read_shared<PyDataClassificationPolicy>(self, [](const zantoria::ClassificationPolicy& p) {
    std::string text = "DataClassificationPolicy(mask_threshold=";
    text += zantoria::classification_name(p.mask_threshold);
    text += ", audit_access=";
    text += p.audit_access ? "True" : "False";
    text += ")";
    return frame::str(text);
  });
}

constexpr frame::Param kRequiresMaskingParams[] = {{"classification"}};
constexpr frame::Signature kRequiresMaskingSig{"DataClassificationPolicy.sensitivity_requires_masking()",
                                               kRequiresMaskingParams, 1};

// The answer depends on the policy and the given level alone; the calling thread's clearance plays
// no part. The threshold itself counts as masked: with a Sensitive threshold, Sensitive gives True
// and Public gives False.
PyObject* policy_requires_masking(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDataClassificationPolicy, 1> call;
  if (!call.begin(kRequiresMaskingSig, self, args, nargs, kwnames)) return nullptr;
  Level level{};
  if (!arg_value<PyDataClassification>(call[0], call.name(0), level)) return nullptr;
  return frame::boolean(call.value().requires_masking(level));
}

PyMethodDef kPolicyMethods[] = {
    frame::method<&policy_requires_masking>(
        "sensitivity_requires_masking", kRequiresMaskingSig,
        "Returns True if the given classification meets or exceeds the mask threshold."),
    frame::end_of_methods(),
};

PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_mask_threshold>("mask_threshold", "The mask threshold classification level."),
    frame::getter<&policy_audit_access>("audit_access", "Whether access should be audited."),
    frame::end_of_getsets(),
};

// With neither tp_hash nor tp_richcompare, the class inherits identity semantics from object, so
// two policies with equal fields are unequal. Adding a comparison here without a hash would make
// policies unhashable.
PyType_Slot kPolicySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&policy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {0, nullptr},
};

}  // namespace

// CPython splits a dotted type name at its last dot, so the part before it becomes the class's
// __module__.
frame::ClassSpec DataClassificationClass::spec() {
  return {"builtins.DataClassification",
          "Sensitivity level for a database field.\n\nLevels are ordered from the least sensitive (\"Public\") to "
          "the most sensitive (\"HighlyConfidential\"); ``sensitivity_level`` gives 0 to 5 along that order and "
          "is the only ordering: ``<`` and its kin are not supported. Make one with a static constructor:\n\n"
          "    >>> DataClassification.highly_confidential().sensitivity_level\n    5",
          kClassificationMethods, kClassificationGetSets, kClassificationSlots};
}

// The nullptr stands in the place of the getter table, as a strategy has no attributes of its own,
// only methods.
frame::ClassSpec MaskingStrategyClass::spec() {
  return {"builtins.MaskingStrategy",
          "Strategy for obscuring a field value when read by unprivileged consumers.\n\n- ``none_()``: no "
          "masking, the value is returned unchanged.\n- ``hash()``: SHA-256 hexadecimal digest.\n- "
          "``redact()``: the text \"[REDACTED]\".\n- ``last_four()``: keep the last 4 characters, mask the rest "
          "with ``*`` (as in \"****1234\"); four characters or fewer come back unchanged.\n- ``encrypt()``: the "
          "text \"[ENCRYPTED]\" -- a label, not a cipher: no key, and the output does not depend on the value.",
          kStrategyMethods, nullptr, kStrategySlots};
}

frame::ClassSpec ComplianceTagClass::spec() {
  return {"builtins.ComplianceTag",
          "Regulatory compliance framework tag for a field.\n\nOne of ``gdpr()``, ``ccpa()``, ``hipaa()`` and "
          "``soc2()``.",
          kTagMethods, nullptr, kTagSlots};
}

// The only one of the four whose doc text goes through class_doc with a signature, because it is
// the only one here with a tp_new slot and so with constructor parameters to show.
frame::ClassSpec DataClassificationPolicyClass::spec() {
  return {"builtins.DataClassificationPolicy",
          frame::class_doc(
              "DataClassificationPolicy", kPolicyNewSig,
              "Policy deciding masking and export rules from a field's classification level.\n\nA classification at or "
              "above ``mask_threshold`` must be masked; ``audit_access`` records whether access to classified data is "
              "to be audited.\n\n    >>> p = DataClassificationPolicy(DataClassification.sensitive(), True)\n    >>> "
              "p.sensitivity_requires_masking(DataClassification.public())\n    False\n    >>> "
              "p.sensitivity_requires_masking(DataClassification.pii())\n    True"),
          kPolicyMethods, kPolicyGetSets, kPolicySlots};
}

}  // namespace quorvel::python::zantoria_area
