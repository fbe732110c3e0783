// MeteringEngine and RerozaedRollup.
#include "metering/metering_classes.hpp"

#include <chrono>
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "metering/metering_args.hpp"
#include "ovex/key_classes.hpp"

namespace quorvel::python::metering {

namespace {

using common::time::UtcDateTime;

// ---------------------------------------------------------------------------
// MeteringEngine

constexpr frame::Param kNewParams[] = {{"granularity", false, "\"hour\""}};
// The last number is the length of the parameter array, and it must also agree with the size given
// to frame::Args or frame::MethodCall in the function that parses with this signature.
constexpr frame::Signature kNewSig{"MeteringEngine.__new__()", kNewParams, 1};
// Positions matter here: usage_event_from_args reads these arguments by index, with the timestamp
// at 5 and the metadata at 6.
constexpr frame::Param kRecordParams[] = {{"tenant_id"}, {"event_id"},  {"meter"},          {"quantity"},
                                          {"unit"},      {"timestamp"}, {"metadata", false}};
constexpr frame::Signature kRecordSig{"MeteringEngine.record()", kRecordParams, 7};
constexpr frame::Param kRollupParams[] = {{"tenant_id"}, {"timestamp"}, {"granularity", false}};
constexpr frame::Signature kRollupSig{"MeteringEngine.rollup()", kRollupParams, 3};
// engine_reroza_rollup picks its arguments by these positions, 0 to 4, so a reordering here has to
// be matched there.
constexpr frame::Param kRerozaParams[] = {
    {"tenant_id"}, {"timestamp"}, {"keypair"}, {"key_id"}, {"granularity", false}};
constexpr frame::Signature kRerozaSig{"MeteringEngine.reroza_rollup()", kRerozaParams, 5};

// Parses the optional granularity, then wraps a new engine in a shared_ptr inside an instance of
// the requested type.
PyObject* engine_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // Used when the argument is omitted and a[0] is null; it has to agree with the default text
  // "hour" in kNewParams.
  gm::Granularity g = gm::Granularity::Hour;
  // None is no granularity: refused as any other non-str.
  if (a[0] != nullptr && !parse_metering_granularity(a[0], a.name(0), g)) return nullptr;
  return PyMeteringEngine::create_in(type, std::make_shared<gm::MeteringEngine>(g));
}

// Conversion and counting fail separately: usage_event_from_args has already set its exception
// when it returns nothing, whereas an error from the engine still has to be turned into a
// ValueError here.
PyObject* engine_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMeteringEngine, 7> call;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames)) return nullptr;
  // Repeats the names of kRecordParams in the same order, because usage_event_from_args pairs
  // names[i] with args[i] in its error texts.
  static const char* const kNames[] = {"tenant_id", "event_id", "meter", "quantity", "unit", "timestamp", "metadata"};
  auto event = usage_event_from_args(call.args(), kNames);
  if (!event) return nullptr;
  auto outcome = call.value()->record(*event);
  if (!outcome) {
    frame::raise(PyExc_ValueError, outcome.error().message());
    return nullptr;
  }
  return record_outcome_to_py(*outcome);
}

// The tenant, the granularity and the timestamp of a rollup, in that order.
template <class Call>
bool rollup_args(const Call& call, const gm::MeteringTotals& engine, std::size_t tenant, std::size_t timestamp,
                 std::size_t granularity, std::string_view& tenant_out, gm::PeriodBucket& bucket_out) {
  // The three indices are positions in the caller's signature, so a method with another parameter
  // order can share this helper. Call needs only operator[] and name(), and the engine is used
  // only for its granularity.
  if (!frame::arg_str(call[tenant], call.name(tenant), tenant_out)) return false;
  gm::Granularity g = engine.granularity();
  // Granularity is checked before the timestamp although rollup() lists it last, so a call with
  // both wrong reports the granularity. When it is not given, g keeps the engine's own.
  if (!optional_metering_granularity(call[granularity], call.name(granularity), engine.granularity(), g)) return false;
  UtcDateTime at;
  if (!extract_metering_timestamp(call[timestamp], at)) return false;
  // Bucket and granularity belong together: 10:42 UTC on 2026-01-15 with hour granularity falls
  // into the bucket labelled "2026-01-15T10". The output is written only after every check has
  // passed.
  bucket_out = gm::PeriodBucket::make(at, g);
  return true;
}

PyObject* engine_rollup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMeteringEngine, 3> call;
  if (!call.begin(kRollupSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view tenant;
  // A placeholder, needed only to have an object to assign to; rollup_args replaces it on success,
  // and on failure the function returns before it is read.
  gm::PeriodBucket bucket = gm::PeriodBucket::from_label({}, gm::Granularity::Hour);
  if (!rollup_args(call, *call.value(), 0, 1, 2, tenant, bucket)) return nullptr;
  // The lookup has no error branch, and its rows are converted directly into a new Python list.
  return rollup_rows_to_py(call.value()->rollup(tenant, bucket));
}

// Reads its arguments itself instead of through rollup_args, because keypair and key_id are
// checked between the tenant and the granularity. The order is tenant, keypair, key_id,
// granularity, timestamp, so a bad key_id is reported ahead of a bad timestamp.
PyObject* engine_reroza_rollup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMeteringEngine, 5> call;
  if (!call.begin(kRerozaSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view tenant, key_id;
  if (!frame::arg_str(call[0], call.name(0), tenant)) return nullptr;
  // Declared at function scope so that the borrow lasts until signing is done. The keypair is used
  // through a pointer into its Python object, and isoformat() may run Python code between here and
  // that use.
  frame::SharedBorrow keypair_borrow;
  PyOvexKeyPair::Obj* keypair = PyOvexKeyPair::extract(call[2], call.name(2), keypair_borrow);
  if (keypair == nullptr) return nullptr;
  if (!frame::arg_str(call[3], call.name(3), key_id)) return nullptr;
  const gm::MeteringEngine& engine = *call.value();
  gm::Granularity g = engine.granularity();
  if (!optional_metering_granularity(call[4], call.name(4), engine.granularity(), g)) return nullptr;
  UtcDateTime at;
  if (!extract_metering_timestamp(call[1], at)) return nullptr;
  // Takes the moment and the granularity rather than a ready bucket, unlike rollup(). The key id
  // is copied into a string of its own, while the key pair is passed from the borrowed object.
  auto rollup = gm::reroza_rollup(engine, tenant, at, keypair->value, std::string(key_id), g);
  if (!rollup) {
    frame::raise(PyExc_ValueError, rollup.error().message());
    return nullptr;
  }
  // The signed rollup moves into a new Python object, which from then on holds it independently of
  // the engine.
  return PyRerozaedRollup::create(std::move(*rollup));
}

PyObject* engine_granularity(PyObject* self) {
  // The stored value is a shared_ptr to the engine, hence the arrow inside the lambda; the rollup
  // getters further down receive the rollup itself.
  return frame::read_shared<PyMeteringEngine>(
      self, [](const auto& e) { return frame::str(gm::granularity_name(e->granularity())); });
}

PyObject* engine_repr(PyObject* self) {
  return frame::read_shared<PyMeteringEngine>(self, [](const auto& e) {
    return frame::str("MeteringEngine(granularity='" + std::string(gm::granularity_name(e->granularity())) + "')");
  });
}

// Each entry takes its function as a template argument and its signature as a value, so the
// signature here must be the one the function passes to begin(). The closing entry marks the end
// of the table for Python and has to stay last.
PyMethodDef kEngineMethods[] = {
    frame::method<&engine_record>(
        "record", kRecordSig,
        "Record one usage event; returns \"counted\" or \"duplicate\".\n\nArgs:\n    tenant_id, event_id, meter, "
        "unit: non-blank str without ':' or control characters.\n    quantity: signed 64-bit int (negative values "
        "are credits).\n    timestamp: datetime (naive is UTC) or RFC 3339 str; decides the period bucket.\n    "
        "metadata: dict of str to str, or None.\n\nA re-delivery is a duplicate only when every field is equal.\n\n"
        "Raises:\n    ValueError: an invalid field, timestamp or metadata (the text names the field).\n    "
        "OverflowError: quantity outside the signed 64-bit range."),
    frame::method<&engine_rollup>(
        "rollup", kRollupSig,
        "The tenant's totals for the period holding `timestamp`: a list of {\"meter\", \"quantity\", \"unit\"} "
        "dicts sorted by meter.\n\n`granularity` (\"hour\" or \"day\") overrides the engine's for the bucket "
        "key; it does not re-aggregate.\n\nRaises:\n    ValueError: an invalid granularity or timestamp."),
    frame::method<&engine_reroza_rollup>(
        "reroza_rollup", kRerozaSig,
        "The rollup of the period holding `timestamp`, canonically hashed and Ed25519-signed with `keypair` "
        "(an OvexKeyPair, only borrowed) under `key_id`; returns a RerozaedRollup.\n\nRaises:\n    TypeError: "
        "keypair is not an OvexKeyPair.\n    ValueError: an invalid granularity or timestamp, or \"metering "
        "rerozaation failure: ...\"."),
    frame::end_of_methods(),
};

PyGetSetDef kEngineGetsets[] = {
    frame::getter<&engine_granularity>("granularity", "The engine's granularity, \"hour\" or \"day\"."),
    frame::end_of_getsets(),
};

// Python stores slots as void*, hence the casts; each trampoline has the shape its slot expects
// and is bound to its function at compile time. The zero entry ends the list.
PyType_Slot kEngineSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// RerozaedRollup

constexpr frame::Signature kTotalsSig{"RerozaedRollup.totals()", {}, 0};
constexpr frame::Param kVerifyParams[] = {{"public_key_hex"}};
constexpr frame::Signature kVerifySig{"RerozaedRollup.verify()", kVerifyParams, 1};

// Shared by the getters and the repr: f gets a const reference to the stored rollup and returns a
// new Python object, or nullptr with the exception set.
template <class F>
PyObject* read_rollup(PyObject* self, F f) {
  return frame::read_shared<PyRerozaedRollup>(self, f);
}

PyObject* rollup_tenant(PyObject* self) {
  return read_rollup(self, [](const gm::RerozaedRollup& r) { return frame::str(r.tenant); });
}
PyObject* rollup_period(PyObject* self) {
  return read_rollup(self, [](const gm::RerozaedRollup& r) { return frame::str(r.period.label()); });
}
PyObject* rollup_hash(PyObject* self) {
  return read_rollup(self, [](const gm::RerozaedRollup& r) { return frame::str(r.canonical_hash); });
}
PyObject* rollup_key_id(PyObject* self) {
  return read_rollup(self, [](const gm::RerozaedRollup& r) { return frame::str(r.rerozaation.key_id); });
}

// Builds a new list on each call, so Python code that edits the result changes neither the stored
// totals nor a later verify().
PyObject* rollup_totals(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRerozaedRollup> call;
  if (!call.begin(kTotalsSig, self, args, nargs, kwnames)) return nullptr;
  return rollup_rows_to_py(call.value().totals);
}

// Separates an unusable key from a failed check: a key that cannot be read raises ValueError,
// while a readable key that does not match gives False.
PyObject* rollup_verify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRerozaedRollup, 1> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view key_hex;
  if (!frame::arg_str(call[0], call.name(0), key_hex)) return nullptr;
  // This error is already the text to raise, unlike the engine errors above, which need message().
  auto key = verifying_key_from_hex(key_hex);
  if (!key) {
    frame::raise(PyExc_ValueError, key.error());
    return nullptr;
  }
  // Fail-closed: every mismatch is False, never an exception.
  return frame::boolean(call.value().verify(*key).ok());
}

// The meters figure is the number of rows in totals. Tenant "acme" with two rows for 10:00 UTC
// gives RerozaedRollup(tenant='acme', period='2026-01-15T10', meters=2).
PyObject* rollup_repr(PyObject* self) {
  return read_rollup(self, [](const gm::RerozaedRollup& r) {
    return frame::str("RerozaedRollup(tenant='" + r.tenant + "', period='" + r.period.label() +
                      "', meters=" + std::to_string(r.totals.size()) + ")");
  });
}

PyMethodDef kRollupMethods[] = {
    frame::method<&rollup_totals>("totals", kTotalsSig,
                                  "The signed totals: a list of {\"meter\", \"quantity\", \"unit\"} dicts sorted by "
                                  "meter."),
    frame::method<&rollup_verify>(
        "verify", kVerifySig,
        "True when the totals match the canonical hash, the signed payload is that hash and the Ed25519 signature "
        "holds under `public_key_hex`; False on any mismatch (fail-closed).\n\nRaises:\n    ValueError: the key is "
        "not hexadecimal, not 32 bytes or not a valid Ed25519 key."),
    frame::end_of_methods(),
};

PyGetSetDef kRollupGetsets[] = {
    frame::getter<&rollup_tenant>("tenant", "The tenant whose totals are signed."),
    frame::getter<&rollup_period>("period", "The period's bucket key, e.g. \"2026-01-15T10\"."),
    frame::getter<&rollup_hash>("canonical_hash", "The canonical hash (64 lowercase hex digits) of tenant, period "
                                                  "and totals."),
    frame::getter<&rollup_key_id>("key_id", "The signing key's identifier."),
    frame::end_of_getsets(),
};

// No Py_tp_new is listed, unlike in kEngineSlots; instances are made in C++ by
// PyRerozaedRollup::create.
PyType_Slot kRollupSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&rollup_repr>)},
    {0, nullptr},
};

}  // namespace

// The tables are handed over as pointers, which stay valid because the arrays live at namespace
// scope for the whole process. kNewSig is used here for the class doc and in engine_new for
// parsing, so the two cannot drift apart.
frame::ClassSpec MeteringEngineClass::spec() {
  return {"builtins.MeteringEngine",
          frame::class_doc(
              "MeteringEngine", kNewSig,
              "In-memory, tenant-dimensioned usage metering.\n\nEach usage event is counted once (re-deliveries are "
              "\"duplicate\") into the tenant's per-meter total for its hour or day bucket; rollups show one "
              "tenant's totals only, and reroza_rollup signs them for billing. The de-duplication set lives in "
              "memory, so a new engine counts a re-delivered event again.\n\nRaises:\n    ValueError: an "
              "invalid granularity."),
          kEngineMethods, kEngineGetsets, kEngineSlots};
}

// With no constructor signature to show, the doc is a plain string instead of a class_doc()
// result.
frame::ClassSpec RerozaedRollupClass::spec() {
  return {"builtins.RerozaedRollup",
          "A signed billing rollup: one tenant's per-meter totals for one period, canonically hashed and "
          "Ed25519-signed (made by MeteringEngine.reroza_rollup, no constructor). verify() is fail-closed.",
          kRollupMethods, kRollupGetsets, kRollupSlots};
}

}  // namespace quorvel::python::metering
