// VirnTieredAuditDispatcher: verdict-shaped audit events pushed into an
// in-memory tiered audit router without a governed agent, the flagged ones
// kept in a bounded session buffer, and the hash chain of one envelope's
// events walked (virn/audit/audit_dispatcher.hpp).
//
// Every dispatched event carries sequence 0 and the genesis prev_hash, so
// an envelope with two dispatched events fails verify_envelope_chain with a
// sequence gap: the facade builds no chain of its own.
#include <memory>
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "virn/audit/tiered_audit.hpp"
#include "virn/agent_classes.hpp"
#include "virn/value_args.hpp"

namespace quorvel::python::virn {

// Tells frame::Class what the Python object holds. The value is a unique_ptr, which is why the
// methods go through call.value()-> and the repr through d->. dispatcher_in_memory fills it with
// make_unique, so none of them tests it for null.
struct VirnTieredAuditDispatcherClass {
  using Value = std::unique_ptr<quorvel::virn::TieredAuditDispatcher>;
  static constexpr const char* kName = "VirnTieredAuditDispatcher";
  static frame::ClassSpec spec();
};
using PyVirnTieredAuditDispatcher = frame::Class<VirnTieredAuditDispatcherClass>;

namespace {

namespace qv = quorvel::virn;
using frame::read_shared;
using frame::str;

constexpr frame::Signature kInMemorySig{"VirnTieredAuditDispatcher.in_memory()", {}, 0};
// The positions are the indexes used in dispatcher_dispatch: the first seven are required and land
// in texts[0] to texts[6], then come envelope_id at 7 and tenant_id at 8. Moving an entry means
// changing those indexes too, and since all of them are read as text, a mismatch would not show up
// as a type error.
constexpr frame::Param kDispatchParams[] = {{"event_id"}, {"timestamp"}, {"role_address"}, {"posture"},
                                            {"action"},   {"zone"},      {"reason"},       {"envelope_id", false, "..."},
                                            {"tenant_id", false}};
constexpr frame::Signature kDispatchSig{"VirnTieredAuditDispatcher.dispatch_verdict_zone()", kDispatchParams, 9};
constexpr frame::Param kEnvelopeIdParams[] = {{"envelope_id"}};
constexpr frame::Signature kVerifySig{"VirnTieredAuditDispatcher.verify_envelope_chain()", kEnvelopeIdParams, 1};
constexpr frame::Signature kFlushSig{"VirnTieredAuditDispatcher.flush_session()", {}, 0};
constexpr frame::Signature kBufferSizeSig{"VirnTieredAuditDispatcher.session_buffer_size()", {}, 0};
constexpr frame::Signature kEvictedSig{"VirnTieredAuditDispatcher.evicted_count()", {}, 0};

// A static method, so the first parameter carries no dispatcher and is left unnamed. The arguments
// are still parsed against an empty signature, so that a call with surplus ones can be refused.
PyObject* dispatcher_in_memory(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kInMemorySig, args, nargs, kwnames)) return nullptr;
  return PyVirnTieredAuditDispatcher::create(
      std::make_unique<qv::TieredAuditDispatcher>(qv::TieredAuditRouter::in_memory()));
}

PyObject* dispatcher_dispatch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnTieredAuditDispatcher, 9> call;
  std::string_view texts[7];
  std::string_view envelope_id;
  std::optional<std::string_view> tenant_id;
  if (!call.begin(kDispatchSig, self, args, nargs, kwnames)) return nullptr;
  // Converts the required strings in signature order and stops at the first that fails, before any
  // event exists.
  for (std::size_t i = 0; i < 7; ++i) {
    if (!frame::arg_str(call[i], call.name(i), texts[i])) return nullptr;
  }
  // The two optional arguments behave differently when left out: envelope_id stays an empty view
  // and is still assigned to the event below, whereas a missing tenant_id leaves the event's own
  // field untouched.
  if (call[7] != nullptr && !frame::arg_str(call[7], call.name(7), envelope_id)) return nullptr;
  if (frame::given(call[8])) {
    // A separate view is filled first, because arg_str writes to a plain string_view; the optional
    // gets a value only once the conversion has succeeded.
    std::string_view t;
    if (!frame::arg_str(call[8], call.name(8), t)) return nullptr;
    tenant_id = t;
  }
  gov::TrustPostureLevel posture{};
  gov::GradientZone zone{};
  // Both initial values above are placeholders that never reach the dispatcher, since an unknown
  // name returns here. Posture is read first, so it is the one reported when both are wrong.
  if (!read_posture(texts[3], posture) || !read_gradient_zone(texts[5], zone)) return nullptr;

  gov::GovernanceVerdict verdict;
  verdict.role_address = std::string(texts[2]);
  verdict.action = std::string(texts[4]);
  verdict.reason = std::string(texts[6]);
  verdict.zone = zone;
  // The event has to be made from the verdict before its own fields are set, because the
  // assignment replaces the whole object. Identifier, timestamp, envelope and tenant are not set
  // on the verdict, so they are filled in afterwards.
  qv::TieredAuditEvent event = qv::TieredAuditEvent::from_verdict(verdict, posture);
  event.event_id = std::string(texts[0]);
  // Kept as the text given; nothing here parses it or compares it with the clock.
  event.timestamp = std::string(texts[1]);
  event.envelope_id = std::string(envelope_id);
  if (tenant_id) event.tenant_id = std::string(*tenant_id);
  // The zone is passed a second time besides the one inside the verdict. Both come from the same
  // variable, so they agree; a change to one must be made to the other.
  auto tier = call.value()->dispatch(event, zone);
  // The result holds either a tier or an error, so it has to be tested before the dereference
  // below.
  if (!tier) {
    frame::raise(PyExc_ValueError, "dispatch failed: " + tier.error().message());
    return nullptr;
  }
  return str(qv::persistence_tier_text(*tier));
}

PyObject* dispatcher_verify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnTieredAuditDispatcher, 1> call;
  std::string_view envelope_id;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), envelope_id)) {
    return nullptr;
  }
  auto walked = call.value()->verify_envelope_chain(envelope_id);
  // Three outcomes are unpacked in two steps. This test catches a failed walk; below, *walked asks
  // whether there was anything to walk and **walked is the count. Testing only the outer layer
  // would dereference an empty optional for an envelope without anchors.
  if (!walked) {
    frame::raise(PyExc_ValueError, "chain verification failed: " + walked.error().message());
    return nullptr;
  }
  return *walked ? PyLong_FromSize_t(**walked) : frame::none();
}

PyObject* dispatcher_flush(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnTieredAuditDispatcher> call;
  if (!call.begin(kFlushSig, self, args, nargs, kwnames)) return nullptr;
  // Only the number comes back, not the drained events, so a caller cannot recover them from this
  // result.
  return PyLong_FromSize_t(call.value()->flush_session());
}

PyObject* dispatcher_buffer_size(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnTieredAuditDispatcher> call;
  if (!call.begin(kBufferSizeSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value()->session_buffer_size());
}

// A running total, while the buffer size is a momentary figure. By the numbers in the docs below,
// the 10001st flagged event without a flush evicts 1000 and is then added, leaving 9001 buffered
// and 1000 counted here.
PyObject* dispatcher_evicted(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnTieredAuditDispatcher> call;
  if (!call.begin(kEvictedSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromUnsignedLongLong(call.value()->evicted_count());
}

PyObject* dispatcher_repr(PyObject* self) {
  return read_shared<PyVirnTieredAuditDispatcher>(self, [](const auto& d) {
    return str("VirnTieredAuditDispatcher(buffer_size=" + std::to_string(d->session_buffer_size()) +
               ", evicted=" + std::to_string(d->evicted_count()) + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::static_method<&dispatcher_in_memory>(
        "in_memory", kInMemorySig, "A dispatcher whose router holds an in-memory store for each of the four zones."),
    frame::method<&dispatcher_dispatch>(
        "dispatch_verdict_zone", kDispatchSig,
        "Dispatch one verdict-shaped audit event; every argument may be given by keyword.\n\nThe zone decides "
        "the flow and the returned label: auto_approved \"tier1_ephemeral\", flagged \"tier2_session_buffered\" "
        "(also kept in the session buffer), held and blocked \"tier3_synchronous_durable\". The posture decides "
        "the zone store. Every event carries sequence 0 and the genesis prev_hash.\n\nRaises:\n    ValueError: "
        "unknown posture or zone, or the dispatch fails."),
    frame::method<&dispatcher_verify>(
        "verify_envelope_chain", kVerifySig,
        "Walk the hash chain of one envelope's events and return their number.\n\nNone means there are no "
        "anchors at all: nothing was verified, which is not a pass.\n\nRaises:\n    ValueError: the chain is "
        "broken or a store cannot be read."),
    frame::method<&dispatcher_flush>("flush_session", kFlushSig,
                                     "Empty the session buffer and return the number of events drained."),
    frame::method<&dispatcher_buffer_size>(
        "session_buffer_size", kBufferSizeSig,
        "The number of flagged events in the session buffer.\n\nAt most 10000 in steady state: a push that finds "
        "10000 there evicts the 1000 oldest at once, logged as a warning."),
    frame::method<&dispatcher_evicted>("evicted_count", kEvictedSig,
                                       "The number of events ever evicted from the session buffer."),
    frame::end_of_methods(),
};

// No Py_tp_new entry: the static in_memory method above is what makes a dispatcher with its
// pointer filled.
PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&dispatcher_repr>)},
    {0, nullptr},
};

}  // namespace

// The null passed after the method table means there are no properties, so the buffer size and the
// evicted count need parentheses when read from Python.
frame::ClassSpec VirnTieredAuditDispatcherClass::spec() {
  return {"builtins.VirnTieredAuditDispatcher",
          "The tiered audit dispatcher: the gradient zone decides how an anchor flows (ephemeral, buffered, "
          "synchronous), the posture decides where it persists (zone 1 to zone 4).\n\n    auto_approved -> "
          "tier1_ephemeral\n    flagged       -> tier2_session_buffered\n    held, blocked -> "
          "tier3_synchronous_durable\n\nExample:\n    d = VirnTieredAuditDispatcher.in_memory()\n    "
          "d.dispatch_verdict_zone(event_id=\"e1\", timestamp=\"2026-01-01T00:00:00Z\", role_address=\"D1-R1\", "
          "posture=\"supervised\", action=\"read\", zone=\"flagged\", reason=\"r\")\n    d.session_buffer_size()  "
          "# 1\n    d.flush_session()        # 1",
          kMethods, nullptr, kSlots};
}

// The class struct is defined in this source file, so other code registers the type through this
// function instead of naming it. The result of add_class is passed on for the caller to check.
bool add_tiered_audit_dispatcher(PyObject* module) { return frame::add_class<VirnTieredAuditDispatcherClass>(module); }

}  // namespace quorvel::python::virn
