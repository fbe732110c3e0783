// VirnRoleEnvelope, VirnTaskEnvelope, VirnEffectiveEnvelopeSnapshot,
// VirnEnvelopeSnapshot, VirnDimensionVerdict and VirnFiniteF64, with the
// envelope records' JSON readers, writers and intersections and the module
// function virn_intersect_envelopes.
//
// Every object owns its record and never changes after it is made, so any
// number of threads may read one. Times read as RFC 3339 ending "+00:00";
// inside JSON they end "Z" (envelope_json.hpp). The envelope readers are the
// organisation model's codecs: keys in any order, the array form accepted,
// only whitespace after the value, errors with their line and column.
#include <charconv>
#include <cmath>
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "ovex/audit_anchor_class.hpp"
#include "ovex/canonical.hpp"
#include "virn/envelope_json.hpp"
#include "virn/value_args.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {
namespace {

using frame::read_shared;
using frame::str;
using ovex::OvexError;

// An intersection refusal in the words of the rule that refused it: a
// disjoint allow-list says so itself, without the violation's prefix.
PyObject* raise_intersection_error(const OvexError& error) {
  // get() yields null for any other kind of error, so the branch both tests the kind and gives
  // access to its detail.
  if (const auto* v = error.get<OvexError::DelegationConstraintViolation>()) {
    frame::raise(PyExc_ValueError, v->detail);
  } else {
    frame::raise(PyExc_ValueError, error.message());
  }
  return nullptr;
}

// Shared last step of both record intersect methods and of virn_intersect_envelopes, so a refusal
// reads the same from all three. The envelopes are only read; the result is a new envelope that
// lives just long enough to be written out.
PyObject* intersection_text(const gov::ConstraintEnvelope& a, const gov::ConstraintEnvelope& b) {
  auto r = a.intersect(b);
  if (!r) return raise_intersection_error(r.error());
  // Writing can still fail after a successful intersection; envelope_text then sets the ValueError
  // itself, so its nullptr is passed on as it is.
  return envelope_text(*r);
}

// from_json of a record class: the codec's message alone.
template <class Py>
PyObject* record_from_json(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  // The signature comes from the caller because one template serves both record classes; its name
  // and parameter end up in that class's own argument errors.
  frame::Args<1> a;
  std::string_view text;
  // The order matters: a[0] may be read only once parse has succeeded. Both calls leave a Python
  // exception set when they fail, which is why nothing is raised here.
  if (!a.parse(sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  // Py::Value picks the codec: RoleEnvelope for VirnRoleEnvelope, TaskEnvelope for
  // VirnTaskEnvelope. A further record class needs its own gov::from_json to use this template.
  auto record = gov::from_json<typename Py::Value>(text);
  if (!record) {
    frame::raise(PyExc_ValueError, record.error().to_string());
    return nullptr;
  }
  // The parsed record is moved into the new object, which then owns it; nothing in it refers back
  // to the argument text.
  return Py::create(std::move(*record));
}

// intersect of a record class: `other` of the same class, possibly self.
template <class Py>
PyObject* record_intersect(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  // The 1 is the number of arguments after self. begin checks self and the arguments together, and
  // call.value() is valid only after it has succeeded.
  frame::MethodCall<Py, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  // Declared at function scope, not inside a narrower block, because `other` points into the
  // caller's object and is read until the result text has been built.
  frame::SharedBorrow other_borrow;
  // An object of another class is refused here with an exception already set, so a role envelope
  // can't be intersected with a task envelope this way.
  auto* other = Py::extract(call[0], call.name(0), other_borrow);
  if (other == nullptr) return nullptr;
  // The result is the text of a bare constraint envelope, not another record, so it can't be fed
  // to this method again. To narrow further, pass it to virn_intersect_envelopes.
  return intersection_text(call.value().envelope, other->value.envelope);
}

// These names are visible to Python as keywords, so renaming one breaks callers who write
// from_json(s=...). The role and task classes share both arrays.
constexpr frame::Param kSParams[] = {{"s"}};
constexpr frame::Param kOtherParams[] = {{"other"}};
// The last number in a signature matches its parameter count throughout, and the Args<N> or
// MethodCall<Py, N> that parses with it uses the same N. Change the two together when adding a
// parameter.
constexpr frame::Signature kRoleFromJsonSig{"VirnRoleEnvelope.from_json()", kSParams, 1};
constexpr frame::Signature kRoleToJsonSig{"VirnRoleEnvelope.to_json()", {}, 0};
constexpr frame::Signature kRoleIntersectSig{"VirnRoleEnvelope.intersect()", kOtherParams, 1};
constexpr frame::Signature kTaskFromJsonSig{"VirnTaskEnvelope.from_json()", kSParams, 1};
constexpr frame::Signature kTaskToJsonSig{"VirnTaskEnvelope.to_json()", {}, 0};
constexpr frame::Signature kTaskIntersectSig{"VirnTaskEnvelope.intersect()", kOtherParams, 1};

// ---------------------------------------------------------------------------
// VirnRoleEnvelope

using Role = gov::RoleEnvelope;

// Fixes the class for read_shared so that a getter is only a lambda from the const record to a new
// Python object. The other classes below have the same helper.
template <class F>
PyObject* read_role(PyObject* self, F f) {
  return read_shared<PyVirnRoleEnvelope>(self, f);
}
// Gives the address as one text such as D1-R1, whereas to_json writes it as an object holding its
// segments. The two forms are not interchangeable when comparing strings.
PyObject* role_address(PyObject* self) {
  return read_role(self, [](const Role& r) { return str(r.role_address.render()); });
}
// The unsigned conversion keeps a version of 2^63 or more positive; Python integers have no upper
// bound, so nothing is cut off.
PyObject* role_version(PyObject* self) {
  return read_role(self, [](const Role& r) { return PyLong_FromUnsignedLongLong(r.version); });
}
PyObject* role_set_by(PyObject* self) {
  return read_role(self, [](const Role& r) { return str(r.set_by.render()); });
}
// Goes through instant(), so the text ends in +00:00 while the same moment in to_json ends in Z.
// Compare parsed times rather than the two strings.
PyObject* role_created_at(PyObject* self) {
  return read_role(self, [](const Role& r) { return instant(r.created_at); });
}
PyObject* role_modified_at(PyObject* self) {
  return read_role(self, [](const Role& r) { return instant(r.modified_at); });
}
PyObject* role_allow_bridge(PyObject* self) {
  return read_role(self, [](const Role& r) { return frame::boolean(r.allow_bridge); });
}
// The JSON is written again on each read, so a caller who needs it repeatedly should keep the
// string. A property read can therefore also raise ValueError, when the writer fails.
PyObject* role_envelope_json(PyObject* self) {
  return read_role(self, [](const Role& r) { return envelope_text(r.envelope); });
}
PyObject* role_repr(PyObject* self) {
  return read_role(self, [](const Role& r) {
    return str("VirnRoleEnvelope(address='" + r.role_address.render() + "', version=" + std::to_string(r.version) +
               ", allow_bridge=" + bool_word(r.allow_bridge) + ")");
  });
}

// The unnamed first parameter is the slot where a method would get self; a static method has no
// object there, so it is ignored.
PyObject* role_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_from_json<PyVirnRoleEnvelope>(kRoleFromJsonSig, args, nargs, kwnames);
}
// A method rather than a property, so it goes through MethodCall, which also refuses stray
// arguments by the empty signature. The text holds the whole record, unlike envelope_json, and can
// be given back to from_json.
PyObject* role_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnRoleEnvelope> call;
  if (!call.begin(kRoleToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return role_envelope_text(call.value());
}
PyObject* role_intersect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_intersect<PyVirnRoleEnvelope>(kRoleIntersectSig, self, args, nargs, kwnames);
}

// Python walks the table up to the end row, so new rows go above it. The type's method objects
// keep pointing at these entries, so the table needs static storage and can't be built on the
// stack.
PyMethodDef kRoleMethods[] = {
    frame::static_method<&role_from_json>(
        "from_json", kRoleFromJsonSig,
        "Parse a role envelope from a JSON document with the record's fields (role_address, envelope, set_by, "
        "version, created_at, modified_at and the optional allow_bridge, false when absent), or an array of "
        "them in that order.\n\nRaises:\n    ValueError: the text is malformed or misses a required field."),
    frame::method<&role_to_json>(
        "to_json", kRoleToJsonSig,
        "Serialise the role envelope to single-line JSON, members in record order; addresses as their "
        "segments, times ending in \"Z\"."),
    frame::method<&role_intersect>(
        "intersect", kRoleIntersectSig,
        "The monotonic intersection of this envelope's constraint envelope with the other's, as single-line "
        "JSON: no wider than either on any dimension, unsigned. Only the envelopes take part (addresses, "
        "versions and dates are neither consulted nor returned); for a role-by-task intersection use "
        "virn_intersect_envelopes on each side's envelope_json.\n\nRaises:\n    TypeError: `other` is not a "
        "VirnRoleEnvelope.\n    ValueError: a dimension holds non-finite values, two restrictive allow-lists "
        "are disjoint, or the intersection fails otherwise."),
    frame::end_of_methods(),
};
// Only getters are listed, so assigning to one of these attributes fails in Python, which keeps
// the record unchanged after creation. A nullptr text simply means the attribute has no docstring.
PyGetSetDef kRoleGetSets[] = {
    frame::getter<&role_address>("role_address", nullptr),
    frame::getter<&role_version>("version", nullptr),
    frame::getter<&role_set_by>("set_by", nullptr),
    frame::getter<&role_created_at>("created_at", "ISO-8601 timestamp of first creation."),
    frame::getter<&role_modified_at>("modified_at", "ISO-8601 timestamp of the most recent modification."),
    frame::getter<&role_allow_bridge>(
        "allow_bridge",
        "Whether cross-department bridge access through this role is permitted; False by default, for "
        "fail-closed cross-boundary enforcement."),
    frame::getter<&role_envelope_json>(
        "envelope_json",
        "The embedded constraint envelope serialised as single-line JSON: the five-dimension document the role "
        "envelope wraps. Pair it with virn_intersect_envelopes."),
    frame::end_of_getsets(),
};
// With only __repr__ given, str() falls back to the same text. There is no constructor slot: the
// code here makes role envelopes through from_json and from_record. The zero row ends the list.
PyType_Slot kRoleSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&role_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnTaskEnvelope

using Task = gov::TaskEnvelope;

template <class F>
PyObject* read_task(PyObject* self, F f) {
  return read_shared<PyVirnTaskEnvelope>(self, f);
}
// task_id is plain text taken from the record as it stands, unlike the addresses, which are
// rendered from their parts.
PyObject* task_id(PyObject* self) {
  return read_task(self, [](const Task& t) { return str(t.task_id); });
}
PyObject* task_role_address(PyObject* self) {
  return read_task(self, [](const Task& t) { return str(t.role_address.render()); });
}
// Reports the stored time only; reading it compares nothing with the clock, so an expired task
// envelope still reads, serialises and intersects like any other.
PyObject* task_expires_at(PyObject* self) {
  return read_task(self, [](const Task& t) { return instant(t.expires_at); });
}
PyObject* task_created_by(PyObject* self) {
  return read_task(self, [](const Task& t) { return str(t.created_by.render()); });
}
PyObject* task_envelope_json(PyObject* self) {
  return read_task(self, [](const Task& t) { return envelope_text(t.envelope); });
}
// Shows the expiry in the +00:00 form, not the Z form of to_json, and leaves the envelope out, so
// two task envelopes with different limits can print alike.
PyObject* task_repr(PyObject* self) {
  return read_task(self, [](const Task& t) {
    return str("VirnTaskEnvelope(task_id='" + t.task_id + "', address='" + t.role_address.render() +
               "', expires_at='" + t.expires_at.to_rfc3339_offset() + "')");
  });
}

PyObject* task_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_from_json<PyVirnTaskEnvelope>(kTaskFromJsonSig, args, nargs, kwnames);
}
PyObject* task_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnTaskEnvelope> call;
  if (!call.begin(kTaskToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return task_envelope_text(call.value());
}
// Expiry plays no part: only the two constraint envelopes reach the intersection, even when the
// tasks end at different times or belong to different roles.
PyObject* task_intersect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_intersect<PyVirnTaskEnvelope>(kTaskIntersectSig, self, args, nargs, kwnames);
}

PyMethodDef kTaskMethods[] = {
    frame::static_method<&task_from_json>(
        "from_json", kTaskFromJsonSig,
        "Parse a task envelope from a JSON document with the record's fields (task_id, role_address, envelope, "
        "expires_at, created_by; all required), or an array of them in that order.\n\nRaises:\n    ValueError: "
        "the text is malformed or misses a required field."),
    frame::method<&task_to_json>("to_json", kTaskToJsonSig,
                                 "Serialise the task envelope to single-line JSON, members in record order."),
    frame::method<&task_intersect>(
        "intersect", kTaskIntersectSig,
        "The monotonic intersection of this task envelope's constraint envelope with the other's, as "
        "single-line JSON (see VirnRoleEnvelope.intersect).\n\nRaises:\n    TypeError: `other` is not a "
        "VirnTaskEnvelope.\n    ValueError: the intersection is refused or fails."),
    frame::end_of_methods(),
};
PyGetSetDef kTaskGetSets[] = {
    frame::getter<&task_id>("task_id", nullptr),
    frame::getter<&task_role_address>("role_address", nullptr),
    frame::getter<&task_expires_at>("expires_at", "ISO-8601 mandatory expiry timestamp."),
    frame::getter<&task_created_by>("created_by", "D/T/R address of the principal that authored the task envelope."),
    frame::getter<&task_envelope_json>("envelope_json", "Same shape as VirnRoleEnvelope.envelope_json."),
    frame::end_of_getsets(),
};
PyType_Slot kTaskSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&task_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnEffectiveEnvelopeSnapshot

using Effective = gov::EffectiveEnvelopeSnapshot;

// This class writes JSON but has no from_json, so a snapshot's text can't be turned back into an
// object here.
constexpr frame::Signature kEffectiveToJsonSig{"VirnEffectiveEnvelopeSnapshot.to_json()", {}, 0};

template <class F>
PyObject* read_effective(PyObject* self, F f) {
  return read_shared<PyVirnEffectiveEnvelopeSnapshot>(self, f);
}
// Builds a new list of new strings on each read, in the stored order. A caller may change that
// list without touching the snapshot, but should keep it rather than read the property inside a
// loop.
PyObject* effective_chain(PyObject* self) {
  return read_effective(self, [](const Effective& e) {
    return frame::list_of(e.chain, [](const gov::Address& a) { return str(a.render()); });
  });
}
// Two hexadecimal digits per byte, so the 32 bytes of a SHA-256 hash become 64 characters.
PyObject* effective_hash(PyObject* self) {
  return read_effective(self, [](const Effective& e) { return str(ovex::canonical::encode_hex(e.version_hash)); });
}
PyObject* effective_repr(PyObject* self) {
  return read_effective(self, [](const Effective& e) {
    // Only the first 8 of the 64 digits are shown, that is the first 4 bytes, and the chain
    // appears as its length: three ancestors print as chain_len=3. Compare version_hash, not this
    // text, to tell snapshots apart.
    return str("VirnEffectiveEnvelopeSnapshot(chain_len=" + std::to_string(e.chain.size()) + ", hash='" +
               ovex::canonical::encode_hex(e.version_hash).substr(0, 8) + "')");
  });
}
PyObject* effective_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnEffectiveEnvelopeSnapshot> call;
  if (!call.begin(kEffectiveToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return effective_snapshot_text(call.value());
}

PyMethodDef kEffectiveMethods[] = {
    frame::method<&effective_to_json>(
        "to_json", kEffectiveToJsonSig,
        "Serialise the snapshot to single-line JSON: \"envelope\", \"chain\" (address texts, root first), "
        "\"version_hash\" (64 hexadecimal digits) and \"computed_at\", in that order."),
    frame::end_of_methods(),
};
PyGetSetDef kEffectiveGetSets[] = {
    frame::getter<&effective_chain>("chain", "Ancestor addresses from root to target."),
    frame::getter<&effective_hash>("version_hash", "SHA-256 version hash, hex encoded."),
    frame::end_of_getsets(),
};
PyType_Slot kEffectiveSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&effective_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnEnvelopeSnapshot

using Snapshot = gov::EnvelopeSnapshot;

// Both are methods, so Python code must call them: s.anchor_count without parentheses gives a
// bound method, not a number.
constexpr frame::Signature kAnchorCountSig{"VirnEnvelopeSnapshot.anchor_count()", {}, 0};
constexpr frame::Signature kAnchorsSig{"VirnEnvelopeSnapshot.anchors()", {}, 0};

template <class F>
PyObject* read_snapshot(PyObject* self, F f) {
  return read_shared<PyVirnEnvelopeSnapshot>(self, f);
}
PyObject* snapshot_envelope_id(PyObject* self) {
  return read_snapshot(self, [](const Snapshot& s) { return str(s.envelope_id); });
}
PyObject* snapshot_taken_at(PyObject* self) {
  return read_snapshot(self, [](const Snapshot& s) { return instant(s.snapshot_taken_at); });
}
PyObject* snapshot_repr(PyObject* self) {
  return read_snapshot(self, [](const Snapshot& s) {
    std::string text = "VirnEnvelopeSnapshot(envelope_id=";
    // append_debug_quoted adds to text in place and supplies the quotes itself, which is why the
    // literal before it has none. The id is free text, so it is escaped rather than pasted between
    // quotes.
    frame::append_debug_quoted(text, s.envelope_id);
    return str(text + ", anchor_count=" + std::to_string(s.anchors.size()) + ")");
  });
}
// Reads the size alone. len(s.anchors()) gives the same number but first makes a Python object for
// each anchor.
PyObject* snapshot_anchor_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnEnvelopeSnapshot> call;
  if (!call.begin(kAnchorCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().anchors.size());
}

PyObject* snapshot_anchors(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnEnvelopeSnapshot> call;
  if (!call.begin(kAnchorsSig, self, args, nargs, kwnames)) return nullptr;
  // Each element is wrapped in a new PyAuditAnchor, so time and memory grow with the number of
  // anchors. Keep the returned list when going through it more than once.
  return frame::list_of_new<PyAuditAnchor>(call.value().anchors);
}

PyMethodDef kSnapshotMethods[] = {
    frame::method<&snapshot_anchors>(
        "anchors", kAnchorsSig,
        "The snapshot's anchors as new AuditAnchor copies in append order; each call copies afresh, and "
        "changing them changes nothing here."),
    frame::method<&snapshot_anchor_count>("anchor_count", kAnchorCountSig,
                                          "The number of anchors the snapshot holds."),
    frame::end_of_methods(),
};
PyGetSetDef kSnapshotGetSets[] = {
    frame::getter<&snapshot_envelope_id>("envelope_id", "The envelope identifier that scoped the snapshot."),
    frame::getter<&snapshot_taken_at>(
        "snapshot_taken_at",
        "RFC 3339 timestamp (UTC) at which the snapshot was taken under the engine's read lock."),
    frame::end_of_getsets(),
};
PyType_Slot kSnapshotSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&snapshot_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnDimensionVerdict

constexpr frame::Param kVerdictNewParams[] = {{"dimension"}, {"zone"}, {"detail"}};
// Used twice: verdict_new parses by it and spec() builds the class docstring from it, so the
// documented parameters can't drift from the accepted ones.
constexpr frame::Signature kVerdictNewSig{"VirnDimensionVerdict.__new__()", kVerdictNewParams, 3};

// Runs as __new__, with `type` being the class that was called; it is handed to create_in so the
// object is made as that class.
PyObject* verdict_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string_view dimension, zone, detail;
  // Checked from left to right, stopping at the first failure: VirnDimensionVerdict(1, 2, "x")
  // complains about dimension and never reaches zone. All three must be str.
  if (!a.parse(kVerdictNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), dimension) ||
      !frame::arg_str(a[1], a.name(1), zone) || !frame::arg_str(a[2], a.name(2), detail)) {
    return nullptr;
  }
  // The views are copied into strings because the verdict outlives the call, while the text they
  // look at belongs to the arguments.
  return PyVirnDimensionVerdict::create_in(
      type, DimensionVerdict{std::string(dimension), std::string(zone), std::string(detail)});
}
template <class F>
PyObject* read_verdict(PyObject* self, F f) {
  return read_shared<PyVirnDimensionVerdict>(self, f);
}
PyObject* verdict_dimension(PyObject* self) {
  return read_verdict(self, [](const DimensionVerdict& v) { return str(v.dimension); });
}
PyObject* verdict_zone(PyObject* self) {
  return read_verdict(self, [](const DimensionVerdict& v) { return str(v.zone); });
}
PyObject* verdict_detail(PyObject* self) {
  return read_verdict(self, [](const DimensionVerdict& v) { return str(v.detail); });
}
// For dimension Financial, zone held and detail "over limit" this gives
// VirnDimensionVerdict(dimension='Financial', zone='held', detail='over limit').
PyObject* verdict_repr(PyObject* self) {
  return read_verdict(self, [](const DimensionVerdict& v) {
    return str("VirnDimensionVerdict(dimension='" + v.dimension + "', zone='" + v.zone + "', detail='" + v.detail +
               "')");
  });
}
// The short form for messages: the same verdict prints as Financial: held (over limit). Since
// Py_tp_str is filled in, str() and print() use this and not the repr.
PyObject* verdict_str(PyObject* self) {
  return read_verdict(self, [](const DimensionVerdict& v) {
    return str(v.dimension + ": " + v.zone + " (" + v.detail + ")");
  });
}

PyGetSetDef kVerdictGetSets[] = {
    frame::getter<&verdict_dimension>("dimension", "Which dimension was evaluated, e.g. \"Financial\"."),
    frame::getter<&verdict_zone>("zone",
                                 "The governance zone, one of \"auto_approved\", \"flagged\", \"held\", \"blocked\"."),
    frame::getter<&verdict_detail>("detail", "Human-readable detail of the evaluation."),
    frame::end_of_getsets(),
};
PyType_Slot kVerdictSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&verdict_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&verdict_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&verdict_str>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnFiniteF64

constexpr frame::Param kFloatNewParams[] = {{"value"}};
// As with the verdict, one signature serves both the parser and the docstring built in spec().
constexpr frame::Signature kFloatNewSig{"VirnFiniteF64.__new__()", kFloatNewParams, 1};

// The shortest digits that read back to the same float, positional, never
// an exponent, no fraction for an integral value: 42, 0.1, 1e-7 as
// 0.0000001, -0.0 as -0.
std::string float_text(double d) {
  // Non-finite values are spelled here by hand and come only from the error message in float_new,
  // since a finished object never holds one. isnan goes first because a NaN has no useful sign to
  // show.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Large enough for any finite double written without an exponent: -5e-324 needs 327 characters
  // (sign, 0, point and 324 decimals), and the largest values have 309 digits before the point.
  // That is why the error code of to_chars is not looked at.
  char buf[400];
  // to_chars adds no terminating zero, so the string is built from the start of the buffer up to
  // the returned end pointer. Passing fixed without a precision is what gives the shortest digits;
  // adding a precision would round.
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed).ptr);
}

PyObject* float_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  double value = 0;
  // Conversion failures leave through here with their exception set. NaN and the infinities
  // convert without trouble, being ordinary doubles, so they need the check that follows.
  if (!a.parse(kFloatNewSig, args, nargs, kwnames) || !frame::arg_f64(a[0], a.name(0), value)) return nullptr;
  // The class's one promise rests on this test, because create_in is given the value as it is. Any
  // new way of making the object must repeat it.
  if (!std::isfinite(value)) {
    // float("-inf") ends the message with "non-finite value: -inf".
    frame::raise(PyExc_ValueError, "NaN or Infinity in numeric field: non-finite value: " + float_text(value));
    return nullptr;
  }
  return PyVirnFiniteF64::create_in(type, value);
}
// Serves both the value property and, through Py_nb_float, float(x). It must go on returning a
// real Python float, which float() insists on.
PyObject* float_value(PyObject* self) {
  return read_shared<PyVirnFiniteF64>(self, [](double d) { return PyFloat_FromDouble(d); });
}
// Differs from Python's own float text: 42.0 prints as 42 here, and 1e16 as 10000000000000000.
PyObject* float_str(PyObject* self) {
  return read_shared<PyVirnFiniteF64>(self, [](double d) { return str(float_text(d)); });
}
PyObject* float_repr(PyObject* self) {
  return read_shared<PyVirnFiniteF64>(self, [](double d) { return str("VirnFiniteF64(" + float_text(d) + ")"); });
}

PyGetSetDef kFloatGetSets[] = {
    frame::getter<&float_value>("value", "The inner float value."),
    frame::end_of_getsets(),
};
// float() is the only number operation provided. Arithmetic such as x + 1 is not, so callers
// convert first or use x.value.
PyType_Slot kFloatSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&float_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&float_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&float_str>)},
    {Py_nb_float, reinterpret_cast<void*>(&frame::unary_trampoline<&float_value>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// virn_intersect_envelopes

constexpr frame::Param kIntersectParams[] = {{"a_json"}, {"b_json"}};
constexpr frame::Signature kIntersectSig{"virn_intersect_envelopes()", kIntersectParams, 2};

PyObject* intersect_envelopes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view a_json, b_json;
  // Both arguments are checked to be str before either is parsed as JSON, so a b_json of the wrong
  // type is reported even when a_json is malformed.
  if (!a.parse(kIntersectSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), a_json) ||
      !frame::arg_str(a[1], a.name(1), b_json)) {
    return nullptr;
  }
  // a is read first, so when both are malformed a's error is the one shown.
  auto first = ovex::envelope::read_constraint_envelope(a_json);
  // The prefix names the argument, which the reader's line and column alone could not do.
  // envelope_reader_text drops the error kind's prefix so that the two don't pile up.
  if (!first) {
    frame::raise(PyExc_ValueError, "invalid a_json: " + envelope_reader_text(first.error()));
    return nullptr;
  }
  auto second = ovex::envelope::read_constraint_envelope(b_json);
  if (!second) {
    frame::raise(PyExc_ValueError, "invalid b_json: " + envelope_reader_text(second.error()));
    return nullptr;
  }
  // Past this point both documents were readable, so a failure concerns their contents and carries
  // neither the a_json nor the b_json prefix.
  return intersection_text(*first, *second);
}

// Has static storage because the Python function object keeps a pointer to its definition for as
// long as it lives.
PyMethodDef kIntersectFunction = frame::function<&intersect_envelopes>(
    "virn_intersect_envelopes", kIntersectSig,
    "The monotonic intersection of two constraint-envelope JSON documents, as single-line JSON.\n\nNumeric "
    "limits take the minimum, allow-lists the set intersection, deny-lists the set union, boolean flags the "
    "logical or (true if either requires), and the signature is cleared (the result is unsigned). An "
    "allow-list intersection that comes out empty from two restrictive lists (allowed_operations, "
    "allowed_data_sources) is refused rather than returned, because an empty allow-list reads as \"no "
    "restriction\" downstream; an empty list on one side still means unrestricted and passes the other side "
    "through unchanged.\n\nRaises:\n    ValueError: a malformed document (\"invalid a_json: ...\" or \"invalid "
    "b_json: ...\", a's checked first), non-finite numbers or another failed intersection, or two disjoint "
    "restrictive allow-lists (the message names both lists).");

}  // namespace

// The way in for code that already holds a record, with no JSON in between. The record is taken by
// value and moved, so the object never shares it with the caller's copy.
PyObject* VirnRoleEnvelopeClass::from_record(gov::RoleEnvelope record) {
  return PyVirnRoleEnvelope::create(std::move(record));
}

// Outside the unnamed namespace so that module setup can reach it; the function itself and its
// definition stay private to this source.
bool add_intersect_envelopes(PyObject* module) { return frame::add_function(module, &kIntersectFunction); }

// Python takes the part before the last dot as the class's __module__, so the prefix is visible to
// callers and to pickling. The spec only points at the tables, which therefore must be static.
frame::ClassSpec VirnRoleEnvelopeClass::spec() {
  return {"builtins.VirnRoleEnvelope",
          "A role envelope: the standing constraint envelope a supervisor attaches to a role.\n\nMade by "
          "VirnGovernanceEngine.get_role_envelope and VirnRoleEnvelope.from_json; a copy that never follows the "
          "engine.",
          kRoleMethods, kRoleGetSets, kRoleSlots};
}

frame::ClassSpec VirnTaskEnvelopeClass::spec() {
  return {"builtins.VirnTaskEnvelope",
          "A task envelope: a temporary, per-task narrowing of a role's envelope with a mandatory expiry.",
          kTaskMethods, kTaskGetSets, kTaskSlots};
}

frame::ClassSpec VirnEffectiveEnvelopeSnapshotClass::spec() {
  return {"builtins.VirnEffectiveEnvelopeSnapshot",
          "The effective envelope the engine computed for a role along its chain of ancestors (and a task, when "
          "one was named); it does not follow later envelope changes.",
          kEffectiveMethods, kEffectiveGetSets, kEffectiveSlots};
}

frame::ClassSpec VirnEnvelopeSnapshotClass::spec() {
  return {"builtins.VirnEnvelopeSnapshot",
          "A frozen, point-in-time copy of the audit anchors recorded for one envelope, for forensics; it does "
          "not see anchors recorded after it was taken.",
          kSnapshotMethods, kSnapshotGetSets, kSnapshotSlots};
}

frame::ClassSpec VirnDimensionVerdictClass::spec() {
  // A function-local static, so class_doc runs once, on the first call, and later calls reuse the
  // same pointer.
  static const char* const doc = frame::class_doc(
      "VirnDimensionVerdict", kVerdictNewSig,
      "The outcome of evaluating one constraint dimension: its dimension, zone and detail, stored as given "
      "(nothing checks them against the dimension or zone names).");
  // The null stands in the place of the method table: a verdict has only properties and slots.
  return {"builtins.VirnDimensionVerdict", doc, nullptr, kVerdictGetSets, kVerdictSlots};
}

frame::ClassSpec VirnFiniteF64Class::spec() {
  static const char* const doc = frame::class_doc(
      "VirnFiniteF64", kFloatNewSig,
      "A 64-bit float that is never NaN or infinite.\n\nAnything Python's float() accepts is taken (int, bool, "
      "objects with __float__); float() of the object gives the value back.\n\nRaises:\n    ValueError: the "
      "value is NaN or infinite.\n    TypeError: the value cannot be converted to a float.");
  // No method table here either; construction, float() and both text forms all come in through
  // kFloatSlots.
  return {"builtins.VirnFiniteF64", doc, nullptr, kFloatGetSets, kFloatSlots};
}

}  // namespace quorvel::python::virn
