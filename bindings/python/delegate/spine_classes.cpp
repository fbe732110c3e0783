/*
 * Builds the Python classes that wrap a single spine or governance value, all from one template.
 * Reading goes from text, or from an object first put through json.dumps, to the spine reader and
 * into a new instance; writing goes through the spine writer and then to a str or through
 * json.loads. Because both directions pass through JSON text, the dict and string forms follow the
 * same shape rules. The list of macro rows at the end gives each value type its class spec, whose
 * names, docs and tables live in statics made once per type.
 */
#include "delegate/spine_classes.hpp"

#include <string>
#include <type_traits>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

namespace {

// Returns null after raising, so that both writers can report and leave in a single statement.
PyObject* serialize_failed(const ovex::OvexError& error) {
  frame::raise(PyExc_ValueError, "serialize failed: " + error.message());
  return nullptr;
}

}  // namespace

// Parses the written text back instead of walking the value, so to_dict cannot drift from to_json.
// The result is checked first, since dereferencing a failed one would read a value that is not
// there.
PyObject* written_to_dict(const Result<std::string, ovex::OvexError>& text) {
  if (!text) return serialize_failed(text.error());
  return json_loads_text(*text);
}

PyObject* written_to_str(const Result<std::string, ovex::OvexError>& text) {
  if (!text) return serialize_failed(text.error());
  return frame::str(*text);
}

namespace {

// The names are part of the Python interface: from_dict(obj=...) and from_json(s=...) depend on
// them.
constexpr frame::Param kObjParam[] = {{"obj"}};
constexpr frame::Param kSParam[] = {{"s"}};

// The signatures of one class's four methods, named after the class; made
// once and kept for the process, as the method tables are.
struct SpineSignatures {
  // The strings must be declared before the signatures. Members are initialised in declaration
  // order, and the signatures are built from pointers into these strings.
  std::string from_dict_name, from_json_name, to_dict_name, to_json_name;
  frame::Signature from_dict, from_json, to_dict, to_json;

  // For "DelegateRole" this gives "DelegateRole.from_dict()" and its three siblings. An instance
  // must stay where it was built: a copy's signatures would still point into the first object's
  // strings.
  explicit SpineSignatures(std::string_view cls)
      : from_dict_name(std::string(cls) + ".from_dict()"),
        from_json_name(std::string(cls) + ".from_json()"),
        to_dict_name(std::string(cls) + ".to_dict()"),
        to_json_name(std::string(cls) + ".to_json()"),
        from_dict{from_dict_name.c_str(), kObjParam, 1},
        from_json{from_json_name.c_str(), kSParam, 1},
        to_dict{to_dict_name.c_str(), {}, 0},
        to_json{to_json_name.c_str(), {}, 0} {}
};

template <class V>
struct Spine {
  using Def = SpineDef<V>;
  using Cls = frame::Class<Def>;

  // Made on first use, once for each value type, and deliberately not deleted, so the reference
  // stays good until the process ends, even while other statics are being destroyed.
  static const SpineSignatures& sigs() {
    static const SpineSignatures* s = new SpineSignatures(Def::kName);
    return *s;
  }

  // `form` changes only the error text: the same bad input is reported as "invalid DelegateRole
  // json: ..." or "invalid DelegateRole dict: ...".
  static PyObject* read_into(std::string_view text, const char* form) {
    return spine_instance_from_text<Def>(text, form);
  }

  static PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::Args<1> a;
    if (!a.parse(sigs().from_json, args, nargs, kwnames)) return nullptr;
    std::string_view text;
    // The text is read as it stands, so a JSON string needs its own quotes: from_json("abc") is
    // not valid JSON, while from_dict("abc") works on "\"abc\"" because json.dumps adds them.
    if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
    return read_into(text, "json");
  }

  static PyObject* from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::Args<1> a;
    if (!a.parse(sigs().from_dict, args, nargs, kwnames)) return nullptr;
    // An owned string, because the JSON text is produced here and must outlive the read. If
    // json.dumps fails, its own exception goes to the caller and no ValueError replaces it.
    std::string text;
    if (!json_dumps_text(a[0], text)) return nullptr;
    return read_into(text, "dict");
  }

  static PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // `call` has to outlive the write, since the value is reached through it. It is also what
    // checks that no arguments were passed, using the empty signature.
    frame::MethodCall<Cls> call;
    if (!call.begin(sigs().to_json, self, args, nargs, kwnames)) return nullptr;
    return written_to_str(delegate::write_spine_json(call.value()));
  }

  static PyObject* to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    frame::MethodCall<Cls> call;
    if (!call.begin(sigs().to_dict, self, args, nargs, kwnames)) return nullptr;
    return written_to_dict(delegate::write_spine_json(call.value()));
  }

  static PyObject* repr(PyObject* self) {
    return frame::read_shared<Cls>(self, [](const V& v) {
      // The text is built inside the callback, while the value is being read, so no reference to
      // it is left over afterwards. The outer name is the Python class name, and the inner text is
      // the value's own debug form.
      return frame::str(std::string(Def::kName) + "(" + delegate::spine_debug_text(v) + ")");
    });
  }
};

// The governance values, read for form only.
template <class V>
constexpr bool kGovernanceValue =
    std::is_same_v<V, governance::OrgDefinition> || std::is_same_v<V, governance::KnowledgeItem> ||
    std::is_same_v<V, governance::RoleClearance> || std::is_same_v<V, delegate::TrustPostureValue> ||
    std::is_same_v<V, governance::KnowledgeSharePolicy> || std::is_same_v<V, governance::VirnBridge> ||
    std::is_same_v<V, governance::RoleEnvelope> || std::is_same_v<V, governance::TaskEnvelope> ||
    std::is_same_v<V, ovex::records::DelegationScope> || std::is_same_v<V, ovex::envelope::ConstraintEnvelope>;

// Picks the from_json doc at compile time and returns a string literal, so the pointer can sit in
// a static method table. A new governance type must be added to kGovernanceValue, or it falls to
// the last text and loses the notes on form-only checks; class_doc depends on the same list.
template <class V>
const char* from_json_doc() {
  if constexpr (kGovernanceValue<V>) {
    return "Construct from the type's canonical JSON string (an object, or an array of its values in key order "
           "whose trailing defaulted values may be left off).\n\nThe value is checked for form only: an "
           "organisation whose role ids point nowhere reads (compiling it refuses it), an address segment's "
           "sequence 0 reads, and a time window whose start lies after its end reads. A bridge's bare \"rejected\" "
           "is refused: a rejection carries its reason. Every address is checked as soon as it is read (at most 100 "
           "segments, each Department or Team segment followed by a Role). Unknown keys are skipped, except at the "
           "top level of a constraint envelope and its dimensions. Two instances read from equal texts are distinct "
           "objects: == compares identity.\n\nRaises:\n    ValueError: \"invalid <Class> json: <why> at line L "
           "column C\" on a parse or shape mismatch.";
  } else if constexpr (std::is_same_v<V, delegate::DelegateConstraintEnvelope>) {
    return "Construct from the type's canonical JSON string: {\"parent\": <envelope>, \"child\": <envelope>}.\n\n"
           "The child is kept once it tightens the parent in every dimension. This is not the shape to_json "
           "writes ({\"inner\": ...}), so from_json cannot read its own to_json text (\"missing field "
           "`parent`\"). Two instances read from equal texts are distinct objects: == compares identity.\n\n"
           "Raises:\n    ValueError: \"invalid DelegateConstraintEnvelope json: <why> at line L column C\" on a "
           "parse or shape mismatch; the tightening check's own text, without a position, for a child that widens "
           "its parent.";
  } else {
    return "Construct from the type's canonical JSON string.\n\nOnly whitespace may follow the value. Payload "
           "integers beyond 64 bits are held as floats. Two instances read from equal texts are distinct objects: "
           "== compares identity.\n\nRaises:\n    ValueError: \"invalid <Class> json: <why> at line L column C\" "
           "on a parse or shape mismatch.";
  }
}

// `shown` is the wrapped type as its debug rendering names it.
template <class V>
std::string class_doc(const char* shown) {
  if constexpr (kGovernanceValue<V>) {
    return std::string("Python wrapper for the VIRN governance `") + shown +
           "` value type (S2b trust-check input).";
  } else {
    return std::string("Python wrapper for the Delegate runtime-spine `") + shown + "` value type.";
  }
}

template <class V>
frame::ClassSpec spine_spec(const char* shown) {
  using S = Spine<V>;
  // This reference is used while the static method table below is being initialised, so the
  // signatures have to exist first.
  const SpineSignatures& sig = S::sigs();
  // In a CPython type spec, the part before the last dot becomes __module__, so
  // "builtins.DelegateRole" is a class named DelegateRole whose module reads as builtins.
  static const std::string name = std::string("builtins.") + SpineDef<V>::kName;
  // Set by the first call for this V; a later call with a different `shown` would not change it.
  // Each type has one macro row, so one text.
  static const std::string doc = class_doc<V>(shown);
  static PyMethodDef methods[] = {
      frame::static_method<&S::from_dict>(
          "from_dict", sig.from_dict,
          "Construct from a Python object (a dict, or a JSON scalar) matching the type's canonical shape.\n\n"
          "The object goes through json.dumps, so a float NaN fails with \"expected value\", a datetime or UUID "
          "object raises json.dumps's TypeError, and positions count in the text json.dumps wrote.\n\nRaises:\n"
          "    ValueError: \"invalid <Class> dict: <why>\" on a shape mismatch."),
      frame::static_method<&S::from_json>("from_json", sig.from_json, from_json_doc<V>()),
      frame::method<&S::to_dict>("to_dict", sig.to_dict,
                                 "Serialize to a Python object (a dict or, for identifier and enumeration value "
                                 "types, a scalar) through the canonical form: json.loads(self.to_json())."),
      frame::method<&S::to_json>("to_json", sig.to_json,
                                 "Serialize to the canonical JSON string: the byte form the runtime itself emits, "
                                 "the carrier of byte parity (S3)."),
      frame::end_of_methods(),
  };
  // Only repr is filled in. With no comparison or hash slot the class inherits object's, which is
  // why equal values compare as different objects. The zero slot ends the list.
  static PyType_Slot slots[] = {
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&S::repr>)},
      {0, nullptr},
  };
  // The spec carries bare pointers, which is why the name, doc, methods and slots above are all
  // static: as locals they would dangle on return.
  return {name.c_str(), doc.c_str(), methods, nullptr, slots};
}

}  // namespace

// Defines the spec() that the header declares for each SpineDef. There is no template<> in front
// because this is a member of an explicit specialisation. A class added in the header needs a row
// here too, or registering it fails at link time.
#define QUORVEL_SPINE_SPEC(V, shown) \
  frame::ClassSpec SpineDef<V>::spec() { return spine_spec<V>(shown); }
// The second argument is the wrapped type's name for the class doc, not the Python name:
// SpineLifecycleState is shown as "LifecycleState", while Python knows the class as
// DelegateLifecycleState.
QUORVEL_SPINE_SPEC(delegate::DelegateId, "DelegateId")
QUORVEL_SPINE_SPEC(delegate::RoleId, "RoleId")
QUORVEL_SPINE_SPEC(delegate::Principal, "Principal")
QUORVEL_SPINE_SPEC(delegate::IntentSource, "IntentSource")
QUORVEL_SPINE_SPEC(delegate::PostureLevel, "PostureLevel")
QUORVEL_SPINE_SPEC(delegate::SpineLifecycleState, "LifecycleState")
QUORVEL_SPINE_SPEC(delegate::RoleLifecycleState, "RoleLifecycleState")
QUORVEL_SPINE_SPEC(delegate::CapabilitySet, "CapabilitySet")
QUORVEL_SPINE_SPEC(delegate::VoiceAttrs, "VoiceAttrs")
QUORVEL_SPINE_SPEC(delegate::RoleScope, "RoleScope")
QUORVEL_SPINE_SPEC(delegate::Role, "Role")
QUORVEL_SPINE_SPEC(delegate::RoleBinding, "RoleBinding")
QUORVEL_SPINE_SPEC(delegate::DelegateIdentity, "DelegateIdentity")
QUORVEL_SPINE_SPEC(delegate::DelegateIdentityMetadata, "DelegateIdentityMetadata")
QUORVEL_SPINE_SPEC(delegate::DelegateMessage, "DelegateMessage")
QUORVEL_SPINE_SPEC(delegate::InboundIntentEnvelope, "InboundIntentEnvelope")
QUORVEL_SPINE_SPEC(delegate::DelegateConstraintEnvelope, "DelegateConstraintEnvelope")
QUORVEL_SPINE_SPEC(delegate::DelegateGenesisRecord, "GenesisRecord")
QUORVEL_SPINE_SPEC(delegate::AuditChainRecord, "AuditChainRecord")
QUORVEL_SPINE_SPEC(governance::OrgDefinition, "OrgDefinition")
QUORVEL_SPINE_SPEC(governance::KnowledgeItem, "KnowledgeItem")
QUORVEL_SPINE_SPEC(governance::RoleClearance, "RoleClearance")
QUORVEL_SPINE_SPEC(delegate::TrustPostureValue, "TrustPostureLevel")
QUORVEL_SPINE_SPEC(governance::KnowledgeSharePolicy, "KnowledgeSharePolicy")
QUORVEL_SPINE_SPEC(governance::VirnBridge, "VirnBridge")
QUORVEL_SPINE_SPEC(governance::RoleEnvelope, "RoleEnvelope")
QUORVEL_SPINE_SPEC(governance::TaskEnvelope, "TaskEnvelope")
QUORVEL_SPINE_SPEC(ovex::records::DelegationScope, "DelegationScope")
QUORVEL_SPINE_SPEC(ovex::envelope::ConstraintEnvelope, "ConstraintEnvelope")
#undef QUORVEL_SPINE_SPEC

}  // namespace quorvel::python
