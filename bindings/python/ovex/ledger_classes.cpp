// OvexInMemoryLedger and its verdict LedgerIntegrity.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bridge/call.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/ovex_errors.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {
namespace {

using ovex::OvexError;
using ovex::ledger::InMemoryLedger;
using ovex::ledger::LedgerIntegrity;

// Both methods walk the whole ledger under its read lock: on the shared
// OVEX runtime with the interpreter lock released, holding the ledger, so
// Ctrl-C may leave a walk to finish by itself.
constexpr bridge::Policy kLedgerCalls{bridge::on(ProcessRuntime::Ovex), bridge::Interrupted::leave};

// ---------------------------------------------------------------------------
// LedgerIntegrity

template <class F>
PyObject* integrity_read(PyObject* self, F f) {
  // The one way the repr and the getters reach the verdict. The callback sees the value only
  // during the shared read, so it must return a finished Python object and not keep the reference.
  return frame::read_shared<PyLedgerIntegrity>(self, f);
}
PyObject* integrity_status(PyObject* self) {
  return integrity_read(self, [](const LedgerIntegrity& v) { return frame::str(v.status_name()); });
}
PyObject* integrity_is_verified(PyObject* self) {
  return integrity_read(self, [](const LedgerIntegrity& v) { return frame::boolean(v.verified()); });
}
// Defined as the negation of verified(), so exactly one of the two flags is true for a given
// verdict. A further status would show up here as not determined.
PyObject* integrity_is_not_determined(PyObject* self) {
  return integrity_read(self, [](const LedgerIntegrity& v) { return frame::boolean(!v.verified()); });
}
// The count is given only for a verified result. Otherwise the answer is None and not 0, so that
// "nothing was walked" cannot be mistaken for a number. A verified walk over three entries gives
// 3.
PyObject* integrity_entries_checked(PyObject* self) {
  return integrity_read(self, [](const LedgerIntegrity& v) {
    return v.verified() ? PyLong_FromUnsignedLongLong(v.entries_checked) : frame::none();
  });
}
// The count is left out under the same condition that makes entries_checked None. A verified walk
// over three entries reads "LedgerIntegrity(status=verified, entries_checked=3)".
PyObject* integrity_repr(PyObject* self) {
  return integrity_read(self, [](const LedgerIntegrity& v) {
    std::string out = "LedgerIntegrity(status=" + std::string(v.status_name());
    if (v.verified()) out += ", entries_checked=" + std::to_string(v.entries_checked);
    out += ')';
    return frame::str(out);
  });
}

// A truth test returns an int, with -1 for an exception, so it cannot go through integrity_read
// and takes the shared borrow itself. The guard turns a C++ exception into that -1, since none may
// leave a noexcept function. Without this slot Python would treat the object as true, and an empty
// ledger would pass an if-test.
int integrity_bool(PyObject* self) noexcept {
  return frame::guarded<int>(-1, [&]() -> int {
    frame::SharedBorrow b;
    if (!b.take(PyLedgerIntegrity::of(self)->borrow)) return -1;
    return PyLedgerIntegrity::of(self)->value.verified() ? 1 : 0;
  });
}

PyGetSetDef kIntegrityGetSets[] = {
    frame::getter<&integrity_status>("status", "One of ``\"verified\"`` or ``\"not_determined\"``."),
    frame::getter<&integrity_is_verified>(
        "is_verified", "True only when the walk ran end to end over at least one entry and every link held."),
    frame::getter<&integrity_is_not_determined>("is_not_determined",
                                                "True when nothing was walked, so nothing was verified."),
    frame::getter<&integrity_entries_checked>(
        "entries_checked", "Number of entries the verdict was earned over, or ``None`` when nothing was walked."),
    frame::end_of_getsets(),
};

// The bool slot is entered without a trampoline because integrity_bool has its own guard; the repr
// gets its from unary_trampoline.
PyType_Slot kIntegritySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&integrity_repr>)},
    {Py_nb_bool, reinterpret_cast<void*>(&integrity_bool)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexInMemoryLedger

constexpr frame::Signature kNewSig{"OvexInMemoryLedger.__new__()", {}, 0};
constexpr frame::Signature kVerifySig{"OvexInMemoryLedger.verify_integrity()", {}, 0};
constexpr frame::Signature kExportSig{"OvexInMemoryLedger.export()", {}, 0};

// The object is created in the type Python passes in, not in a fixed one. Its value is a shared
// pointer, which lets a running walk keep the ledger alive even if the Python object goes away
// first.
PyObject* ledger_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  return PyOvexInMemoryLedger::create_in(type, std::make_shared<InMemoryLedger>());
}

// The bridge runs awaitables; the ledger's own operations are plain calls
// under its lock.
boost::asio::awaitable<Result<LedgerIntegrity, OvexError>> walk(InMemoryLedger& ledger) {
  // The co_return makes this a coroutine, but it has no point of suspension: the walk runs in one
  // go. The coroutine holds only a reference, so whoever starts it must keep the ledger alive
  // until it ends, which is why it is started through call_holding.
  co_return ledger.verify_integrity();
}
boost::asio::awaitable<Result<std::string, OvexError>> export_text(InMemoryLedger& ledger) {
  co_return ledger.export_json();
}

// Drops the returned pointer, which outcome_to_py's error callback has no use for. The exception
// that was set is what counts.
void raise_ovex(const OvexError& error) { ovex_error_to_pyerr(error); }

// The walk's result takes one of two ways back: a verdict is wrapped as a LedgerIntegrity, and an
// OvexError is raised. An empty ledger takes the first way, a broken chain the second, so a
// returned verdict never means that tampering was found.
PyObject* ledger_verify_integrity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexInMemoryLedger> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  // The callbacks that touch Python objects are kept apart from the walk. The walk runs without
  // the interpreter lock and so must not use the Python API.
  return outcome_to_py(bridge::call_holding(kLedgerCalls, call.value(), [](InMemoryLedger& l) { return walk(l); }),
                       [](LedgerIntegrity verdict) { return PyLedgerIntegrity::create(verdict); }, &raise_ovex);
}

// Same route as verify_integrity, with the text as its result. The export is built as one complete
// string before anything is handed to Python.
PyObject* ledger_export(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexInMemoryLedger> call;
  if (!call.begin(kExportSig, self, args, nargs, kwnames)) return nullptr;
  return outcome_to_py(
      bridge::call_holding(kLedgerCalls, call.value(), [](InMemoryLedger& l) { return export_text(l); }),
      [](const std::string& text) {
        // The result is bytes, not str, so callers must decode it if they want text. The copy uses
        // the string's own length; an empty ledger's "[]" gives two bytes.
        return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
      },
      &raise_ovex);
}

// The same for an empty and a full ledger: the entries are not shown.
PyObject* ledger_repr(PyObject*) { return frame::str("OvexInMemoryLedger()"); }

PyMethodDef kLedgerMethods[] = {
    frame::method<&ledger_verify_integrity>(
        "verify_integrity", kVerifySig,
        "Verifies the integrity of the hash chain.\n\nFail-closed: a tampered ledger (an entry's content, "
        "sequence or links altered) raises OvexAuthorityError, not a plain ValueError, and the message names no "
        "entry. Returns a `LedgerIntegrity`: verified with the number of entries walked, or not determined for "
        "an empty ledger, since a walk that examined nothing is not a pass. Runs with the interpreter lock "
        "released."),
    frame::method<&ledger_export>(
        "export", kExportSig,
        "Exports the ledger as JSON bytes.\n\nOne array of the entries, oldest first, without whitespace; b\"[]\" "
        "for an empty ledger. Failures surface as typed trust protocol exceptions (OvexValidationError for a "
        "serialisation failure), not as a plain ValueError. Runs with the interpreter lock released."),
    frame::end_of_methods(),
};

// Unlike the verdict class, this one has a Py_tp_new entry, so Python code can create a ledger,
// and it starts empty.
PyType_Slot kLedgerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&ledger_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&ledger_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OvexInMemoryLedgerClass::spec() {
  return {"builtins.OvexInMemoryLedger",
          frame::class_doc("OvexInMemoryLedger", kNewSig,
                           "In-memory append-only, hash-linked knowledge ledger.\n\nIt keeps at most 10,000 "
                           "entries, evicting the oldest beyond that. Python has no writer for it: entries come "
                           "from the trust protocol's own operations."),
          kLedgerMethods, nullptr, kLedgerSlots};
}

// The null stands in the methods' place: a verdict has attributes and a truth value only. With no
// Py_tp_new among its slots, it is obtained from verify_integrity.
frame::ClassSpec LedgerIntegrityClass::spec() {
  return {"builtins.LedgerIntegrity",
          "The verdict of a ledger hash-chain integrity walk.\n\n`verify_integrity` returns a verdict rather than "
          "nothing because a walk over an empty ledger recomputed nothing and must not read as a pass. Its truth "
          "value is fail-closed: an if-test on the verdict is false for \"not_determined\".",
          nullptr, kIntegrityGetSets, kIntegritySlots};
}

// The && stops at the first failure, so the second class is not added while an exception from the
// first is pending.
bool add_ledger_classes(PyObject* module) {
  return frame::add_class<OvexInMemoryLedgerClass>(module) && frame::add_class<LedgerIntegrityClass>(module);
}

}  // namespace quorvel::python
