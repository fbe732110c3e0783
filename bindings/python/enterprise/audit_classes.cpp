// AuditActor, AuditResource, AuditOutcome, AuditEvent, AuditFilter and
// AuditLogger.
#include "enterprise/audit_classes.hpp"

#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "convert/convert.hpp"
#include "enterprise/enterprise_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::enterprise_bindings {
namespace {

using audit::AuditActorType;
using audit::AuditEventType;
using audit::AuditOutcomeKind;
using quorvel::enterprise::EnterpriseError;

// Every logger operation waits on its store's lock and nothing else.
constexpr bridge::Policy kLoggerCalls{bridge::on(ProcessRuntime::Enterprise), bridge::Interrupted::leave};

// ---------------------------------------------------------------------------
// Name readers

bool read_event_type(std::string_view text, AuditEventType& out) {
  // `out` is written only on success. On failure a Python ValueError has been raised, so a caller
  // that sees false must return its own error value at once and raise nothing else. event_new,
  // filter_with_event_type and log_with all rely on this.
  if (auto type = audit::parse_event_type(text)) {
    out = *type;
    return true;
  }
  frame::raise(PyExc_ValueError, "unknown event type: " + quoted(text));
  return false;
}

// Same contract as read_event_type: either `out` is set and the result is true, or a ValueError is
// pending and the result is false. log_with uses this reader; actor_new parses the name itself
// because its message also lists the accepted names.
bool read_actor_type(std::string_view text, AuditActorType& out) {
  if (auto type = audit::parse_actor_type(text)) {
    out = *type;
    return true;
  }
  frame::raise(PyExc_ValueError, "unknown actor type: " + quoted(text));
  return false;
}

// "dataaccess": the form event dicts carry the type in.
std::string event_type_dict_form(AuditEventType type) {
  // Lowercasing the display form keeps it free of underscores, so the result differs from
  // audit::event_type_name, which gives "data_access". event_dict writes this form and
  // filter_matches compares against it, so the two must keep sharing this function. The cast to
  // unsigned char is needed because std::tolower is undefined for negative char values.
  std::string out(audit::event_type_display(type));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Both helpers build a new Python str from engine text; the optional one maps an absent value to
// None, which is how the role, resource id, path and tenant id getters report "not set".
PyObject* shared_str(const core::SharedText& text) { return frame::str(text.view()); }
PyObject* optional_shared_str(const std::optional<core::SharedText>& text) {
  return text ? frame::str(text->view()) : frame::none();
}

// An optional str argument: omitted or None is absent.
bool optional_text(PyObject* o, const char* param, std::optional<std::string_view>& out) {
  // Returning true with `out` untouched means "absent", so callers must pass an optional that
  // starts empty. An accepted empty str still engages `out` and is therefore distinct from None.
  // False means that arg_str refused the object and the caller must return nullptr.
  if (!frame::given(o)) return true;
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out = text;
  return true;
}

// ---------------------------------------------------------------------------
// AuditActor

constexpr frame::Param kActorNewParams[] = {{"actor_type"}, {"actor_id"}, {"role", false}};
// The last number is the count of parameters and has to agree with both the array above and the
// frame::Args<3> that actor_new parses into. `false` marks role as optional, so its slot may hold
// no argument after a successful parse.
constexpr frame::Signature kActorNewSig{"AuditActor.__new__()", kActorNewParams, 3};
constexpr frame::Signature kActorSystemSig{"AuditActor.system()", {}, 0};

// Reads all arguments as text first and interprets the actor type afterwards, so an argument of
// the wrong Python type is reported before an unknown type name.
PyObject* actor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kActorNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view type_text, id;
  std::optional<std::string_view> role;
  // The || chain stops at the first refusal, so exactly one exception is pending when nullptr is
  // returned.
  if (!frame::arg_str(a[0], a.name(0), type_text) || !frame::arg_str(a[1], a.name(1), id) ||
      !optional_text(a[2], a.name(2), role)) {
    return nullptr;
  }
  // The name is parsed here rather than through read_actor_type so that the error can list the
  // four accepted names.
  auto actor_type = audit::parse_actor_type(type_text);
  if (!actor_type) {
    frame::raise(PyExc_ValueError,
                 "unknown actor type: " + quoted(type_text) + "; expected user/service_account/agent/system");
    return nullptr;
  }
  // `type` is the class Python was asked to instantiate, which may be a subclass, so it is handed
  // on to create_in. Static methods such as system() receive no class and use create instead.
  return PyAuditActor::create_in(type, audit::AuditActor::of(*actor_type, id, role));
}

// The first parameter is unused because this is registered as a static method. The parse against
// an empty signature is still needed: it is what turns stray arguments into an error.
PyObject* actor_system(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kActorSystemSig, args, nargs, kwnames)) return nullptr;
  return PyAuditActor::create(audit::AuditActor::system());
}

// The getters below go through read_shared, which runs the lambda on the wrapped value. Each
// lambda builds a new Python object from that value, so no reference into the wrapped actor
// reaches the caller.
PyObject* actor_type(PyObject* self) {
  return frame::read_shared<PyAuditActor>(
      self, [](const audit::AuditActor& a) { return frame::str(audit::actor_type_name(a.actor_type)); });
}
PyObject* actor_id(PyObject* self) {
  return frame::read_shared<PyAuditActor>(self, [](const audit::AuditActor& a) { return shared_str(a.actor_id); });
}
PyObject* actor_role(PyObject* self) {
  return frame::read_shared<PyAuditActor>(self,
                                          [](const audit::AuditActor& a) { return optional_shared_str(a.role); });
}
// The role is left out of the text. The type and id are placed between quotes as they are, without
// escaping, so the result is meant for reading and not for parsing back.
PyObject* actor_repr(PyObject* self) {
  return frame::read_shared<PyAuditActor>(self, [](const audit::AuditActor& a) {
    return frame::str("AuditActor(type='" + std::string(audit::actor_type_name(a.actor_type)) + "', id='" +
                      a.actor_id.str() + "')");
  });
}

// CPython walks method and getset tables until it meets a null entry, so the end marker must stay
// last; an entry placed after it would not be seen.
PyMethodDef kActorMethods[] = {
    frame::static_method<&actor_system>("system", kActorSystemSig,
                                        "The system actor: type system, id \"system\", no role."),
    frame::end_of_methods(),
};

PyGetSetDef kActorGetSets[] = {
    frame::getter<&actor_type>("actor_type", "The actor type: user, service_account, agent or system."),
    frame::getter<&actor_id>("actor_id", "The actor's id."),
    frame::getter<&actor_role>("role", "The actor's role, or None."),
    frame::end_of_getsets(),
};

// The slot table ends with a zero slot id for the same reason. The trampolines adapt the functions
// of this file to the signatures CPython calls, which is why the casts take the trampoline's
// address and not that of actor_new or actor_repr.
PyType_Slot kActorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&actor_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&actor_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AuditResource

constexpr frame::Param kResourceNewParams[] = {{"resource_type"}, {"resource_id", false}, {"path", false}};
// Only resource_type is required. The parameter order here fixes the indexes a[0], a[1] and a[2]
// used in resource_new, so the two must be changed together.
constexpr frame::Signature kResourceNewSig{"AuditResource.__new__()", kResourceNewParams, 3};

// The resource type is free text and, unlike an actor type, is not matched against a list of
// names. The id and path may each be omitted or None, independently of one another.
PyObject* resource_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kResourceNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view resource_type;
  std::optional<std::string_view> id, path;
  if (!frame::arg_str(a[0], a.name(0), resource_type) || !optional_text(a[1], a.name(1), id) ||
      !optional_text(a[2], a.name(2), path)) {
    return nullptr;
  }
  return PyAuditResource::create_in(type, audit::AuditResource::of(resource_type, id, path));
}

PyObject* resource_type(PyObject* self) {
  return frame::read_shared<PyAuditResource>(
      self, [](const audit::AuditResource& r) { return shared_str(r.resource_type); });
}
PyObject* resource_id(PyObject* self) {
  return frame::read_shared<PyAuditResource>(
      self, [](const audit::AuditResource& r) { return optional_shared_str(r.resource_id); });
}
PyObject* resource_path(PyObject* self) {
  return frame::read_shared<PyAuditResource>(self,
                                             [](const audit::AuditResource& r) { return optional_shared_str(r.path); });
}
// Shows the type alone, whether or not an id or a path is set, so two different resources can
// print the same text.
PyObject* resource_repr(PyObject* self) {
  return frame::read_shared<PyAuditResource>(self, [](const audit::AuditResource& r) {
    return frame::str("AuditResource(type='" + r.resource_type.str() + "')");
  });
}

PyGetSetDef kResourceGetSets[] = {
    frame::getter<&resource_type>("resource_type", "The resource type."),
    frame::getter<&resource_id>("resource_id", "The resource id, or None."),
    frame::getter<&resource_path>("path", "The resource path, or None."),
    frame::end_of_getsets(),
};

PyType_Slot kResourceSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&resource_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&resource_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AuditOutcome

constexpr frame::Signature kSuccessSig{"AuditOutcome.success()", {}, 0};
// These signatures are passed to templates by reference as template arguments. That works only for
// objects with static storage, so they have to stay at namespace scope and cannot move into the
// functions that use them.
constexpr frame::Signature kPartialSig{"AuditOutcome.partial_success()", {}, 0};
constexpr frame::Signature kUnknownSig{"AuditOutcome.unknown()", {}, 0};
constexpr frame::Param kReasonParams[] = {{"reason"}};
constexpr frame::Signature kFailureSig{"AuditOutcome.failure()", kReasonParams, 1};

// One body serves the three outcomes that carry no reason. `Sig` makes argument errors name the
// right method, and `Make` is the engine function that builds the value; both are fixed at compile
// time, so each instantiation is a plain function that can go into a method table.
template <const frame::Signature& Sig, audit::AuditOutcome (*Make)()>
PyObject* outcome_factory(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyAuditOutcome::create(Make());
}

// Kept apart from outcome_factory because it takes an argument. The reason is required, so a
// failure made from Python has one, and it later appears both in failure_reason and in the text
// form.
PyObject* outcome_failure(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFailureSig, args, nargs, kwnames)) return nullptr;
  std::string_view reason;
  if (!frame::arg_str(a[0], a.name(0), reason)) return nullptr;
  return PyAuditOutcome::create(audit::AuditOutcome::failure(reason));
}

// The kind is a template argument, not a capture, because a getter has to be a plain function
// taking only `self`. Since it compares the kind alone, a failure answers true to is_failure
// whatever its reason says.
template <AuditOutcomeKind K>
PyObject* outcome_is(PyObject* self) {
  return frame::read_shared<PyAuditOutcome>(self, [](const audit::AuditOutcome& o) { return frame::boolean(o.kind == K); });
}
// Partial success counts as determined: the test excludes Unknown only, so success, failure and
// partial success all give True.
PyObject* outcome_is_determined(PyObject* self) {
  return frame::read_shared<PyAuditOutcome>(
      self, [](const audit::AuditOutcome& o) { return frame::boolean(o.kind != AuditOutcomeKind::Unknown); });
}
// The kind is tested before the reason is read, so the three other kinds give None whatever their
// reason field holds.
PyObject* outcome_failure_reason(PyObject* self) {
  return frame::read_shared<PyAuditOutcome>(self, [](const audit::AuditOutcome& o) {
    return o.kind == AuditOutcomeKind::Failure ? shared_str(o.reason) : frame::none();
  });
}
PyObject* outcome_str(PyObject* self) {
  return frame::read_shared<PyAuditOutcome>(self, [](const audit::AuditOutcome& o) { return frame::str(o.render()); });
}
// Wraps the same text that str() gives. An outcome made with failure("denied") prints as
// AuditOutcome('failure: denied').
PyObject* outcome_repr(PyObject* self) {
  return frame::read_shared<PyAuditOutcome>(
      self, [](const audit::AuditOutcome& o) { return frame::str("AuditOutcome('" + o.render() + "')"); });
}

// == with a str compares the text form; with anything else (another
// outcome included) Python's fallback applies, so two outcomes are equal
// only when they are one object.
PyObject* outcome_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  // CPython calls this slot directly, without one of the trampolines, so the guard takes their
  // place and keeps C++ exceptions from crossing into the interpreter. On a caught exception the
  // result is nullptr, the value CPython reads as "an error is set".
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (op == Py_EQ) {
      // The str check comes before the borrow, so comparing with another kind of object leaves the
      // outcome untouched. NotImplemented is a result and not an error: Python then tries the
      // other operand and finally falls back to identity.
      if (!PyUnicode_Check(other)) Py_RETURN_NOTIMPLEMENTED;
      frame::SharedBorrow b;
      // The shared borrow must be held before `value` is read and stays held until render() has
      // produced its own string.
      if (!b.take(PyAuditOutcome::of(self)->borrow)) return nullptr;
      std::string_view text;
      if (!frame::arg_str(other, "other", text)) return nullptr;
      // The whole text form is compared, reason included. For failure("denied"), == "failure:
      // denied" is True while == "failure" is False.
      return frame::boolean(PyAuditOutcome::of(self)->value.render() == text);
    }
    if (op == Py_NE) {
      // != is computed by asking Python for == and negating the answer, so both operators share
      // one rule and the identity fallback also applies. For two distinct outcomes == gives False,
      // hence != gives True. The call goes through PyObject_RichCompare rather than straight back
      // here, because the slot itself may return NotImplemented, which must not be tested for
      // truth.
      frame::Ref eq = frame::Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
      if (!eq) return nullptr;
      const int truth = PyObject_IsTrue(eq.get());
      // PyObject_IsTrue gives -1 when the truth test itself raised. That must be passed on as an
      // error; negating it as if it were a truth value would hide the exception.
      if (truth < 0) return nullptr;
      return frame::boolean(truth == 0);
    }
    // <, <=, > and >= have no meaning for outcomes. When the other operand offers no ordering
    // either, Python turns this into a TypeError.
    Py_RETURN_NOTIMPLEMENTED;
  });
}

// `failure` is the one entry with its own function; the others are instantiations of
// outcome_factory. The signature is given both to the template and to the table entry, and the two
// must name the same object, or the parsing and the published signature would disagree.
PyMethodDef kOutcomeMethods[] = {
    frame::static_method<&outcome_factory<kSuccessSig, &audit::AuditOutcome::success>>(
        "success", kSuccessSig, "Create a success outcome."),
    frame::static_method<&outcome_failure>("failure", kFailureSig, "Create a failure outcome with a reason."),
    frame::static_method<&outcome_factory<kPartialSig, &audit::AuditOutcome::partial_success>>(
        "partial_success", kPartialSig, "Create a partial-success outcome."),
    frame::static_method<&outcome_factory<kUnknownSig, &audit::AuditOutcome::unknown>>(
        "unknown", kUnknownSig, "Create an outcome that was never established."),
    frame::end_of_methods(),
};

// `value` reuses outcome_str, so outcome.value and str(outcome) cannot drift apart.
PyGetSetDef kOutcomeGetSets[] = {
    frame::getter<&outcome_str>("value", "The text form: success, \"failure: <reason>\", partial_success, unknown."),
    frame::getter<&outcome_is<AuditOutcomeKind::Success>>("is_success", "True only for success."),
    frame::getter<&outcome_is<AuditOutcomeKind::Failure>>("is_failure", "True only for failure."),
    frame::getter<&outcome_is<AuditOutcomeKind::PartialSuccess>>("is_partial_success",
                                                                  "True only for partial success."),
    frame::getter<&outcome_is<AuditOutcomeKind::Unknown>>("is_unknown", "True only for unknown."),
    frame::getter<&outcome_is_determined>("is_determined", "False only for unknown."),
    frame::getter<&outcome_failure_reason>("failure_reason", "The reason of a failure, else None."),
    frame::end_of_getsets(),
};

// An outcome equals a str by its text, so a usable hash would have to agree with the hash of that
// str. The slot refuses instead: hash(outcome) raises TypeError, and outcomes cannot be dict keys
// or set members.
PyType_Slot kOutcomeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&outcome_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&outcome_str>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&outcome_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AuditEvent

constexpr frame::Param kEventNewParams[] = {{"event_type"}, {"actor"}, {"resource"}, {"action"}, {"outcome"}};
// All five arguments are required. The tenant id and IP address are not among them; they are added
// afterwards through with_tenant_id and with_ip_address, each of which returns a new event.
constexpr frame::Signature kEventNewSig{"AuditEvent.__new__()", kEventNewParams, 5};
constexpr frame::Param kTenantIdParams[] = {{"tenant_id"}};
// kTenantIdParams is shared with AuditFilter.with_tenant_id further down, so renaming the
// parameter here renames the keyword there as well.
constexpr frame::Signature kEventWithTenantSig{"AuditEvent.with_tenant_id()", kTenantIdParams, 1};
constexpr frame::Param kIpParams[] = {{"ip"}};
constexpr frame::Signature kEventWithIpSig{"AuditEvent.with_ip_address()", kIpParams, 1};
constexpr frame::Signature kToDictSig{"AuditEvent.to_dict()", {}, 0};

// Arguments are checked in order, except that the event type is only checked to be a str at first
// and is parsed last. A wrong object in any other position is therefore reported before an unknown
// event type.
PyObject* event_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kEventNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view type_text, action;
  // The three borrows are declared ahead of the pointers they protect and live to the end of the
  // function. extract returns a pointer to the wrapper itself, and `value` is read through it as
  // late as the create call.
  frame::SharedBorrow actor_held, resource_held, outcome_held;
  if (!frame::arg_str(a[0], a.name(0), type_text)) return nullptr;
  const auto* actor = PyAuditActor::extract(a[1], a.name(1), actor_held);
  if (actor == nullptr) return nullptr;
  const auto* resource = PyAuditResource::extract(a[2], a.name(2), resource_held);
  if (resource == nullptr || !frame::arg_str(a[3], a.name(3), action)) return nullptr;
  const auto* outcome = PyAuditOutcome::extract(a[4], a.name(4), outcome_held);
  AuditEventType event_type{};
  if (outcome == nullptr || !read_event_type(type_text, event_type)) return nullptr;
  return PyAuditEvent::create_in(
      type, audit::AuditEvent::create(event_type, actor->value, resource->value, action, outcome->value));
}

// Shared body of the with_ methods. The engine functions are rvalue-qualified (&&), meaning they
// consume the event they are called on, which is why `copy` is made first and then moved. Calling
// one on call.value() directly would need a non-const wrapped event and would change an object
// that Python code may still hold.
template <const frame::Signature& Sig, audit::AuditEvent (audit::AuditEvent::*With)(std::string_view) &&>
PyObject* event_with(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditEvent, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(call[0], call.name(0), text)) return nullptr;
  audit::AuditEvent copy = call.value();
  return PyAuditEvent::create((std::move(copy).*With)(text));
}

// Builds the detailed dict of one event. It differs from event_dict, which serves the logger's
// queries: here the event type has its underscore name, the actor type is included and the outcome
// appears as text, not as a `success` bool.
PyObject* event_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditEvent> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  const audit::AuditEvent& e = call.value();
  DictWriter d;
  d.set("event_id", frame::str(e.event_id.view()))
      .set("event_type", frame::str(audit::event_type_name(e.event_type)))
      .set("actor_id", shared_str(e.actor.actor_id))
      .set("actor_type", frame::str(audit::actor_type_name(e.actor.actor_type)))
      .set("resource_type", shared_str(e.resource.resource_type))
      .set("action", shared_str(e.action))
      .set("outcome", frame::str(e.outcome.render()))
      .set("timestamp", frame::str(e.timestamp.to_rfc3339_offset()));
  // The keys are left out when unset instead of being set to None, so callers test with `in` or
  // get(). The key order above does not change, and these two come last.
  if (e.tenant_id) d.set("tenant_id", shared_str(*e.tenant_id));
  if (e.ip_address) d.set("ip_address", shared_str(*e.ip_address));
  // done() ends the chain of set calls and yields the function's result; nothing may be added to
  // the dict after it.
  return d.done();
}

// Shortens the getters below, which differ only in the lambda applied to the borrowed event.
template <class F>
PyObject* read_event(PyObject* self, F f) {
  return frame::read_shared<PyAuditEvent>(self, f);
}
PyObject* event_id(PyObject* self) {
  return read_event(self, [](const audit::AuditEvent& e) { return frame::str(e.event_id.view()); });
}
PyObject* event_type(PyObject* self) {
  return read_event(self, [](const audit::AuditEvent& e) { return frame::str(audit::event_type_name(e.event_type)); });
}
// Each access builds a new AuditActor, so `event.actor is event.actor` is False. The resource and
// outcome getters work the same way.
PyObject* event_actor(PyObject* self) {
  return read_event(self, [](const audit::AuditEvent& e) { return PyAuditActor::create(e.actor); });
}
PyObject* event_resource(PyObject* self) {
  return read_event(self, [](const audit::AuditEvent& e) { return PyAuditResource::create(e.resource); });
}
PyObject* event_action(PyObject* self) {
  return read_event(self, [](const audit::AuditEvent& e) { return shared_str(e.action); });
}
// Because each access gives a new object and outcomes compare by identity among themselves,
// `event.outcome == event.outcome` is False. Compare with the text form or use the is_ properties
// instead.
PyObject* event_outcome(PyObject* self) {
  return read_event(self, [](const audit::AuditEvent& e) { return PyAuditOutcome::create(e.outcome); });
}
PyObject* event_timestamp(PyObject* self) {
  return read_event(self, [](const audit::AuditEvent& e) { return frame::str(e.timestamp.to_rfc3339_offset()); });
}
PyObject* event_tenant_id(PyObject* self) {
  return read_event(self, [](const audit::AuditEvent& e) { return optional_shared_str(e.tenant_id); });
}
// Of the actor only the id is shown, and the outcome is given in its text form, so a failure
// prints its reason too.
PyObject* event_repr(PyObject* self) {
  return read_event(self, [](const audit::AuditEvent& e) {
    return frame::str("AuditEvent(type='" + std::string(audit::event_type_name(e.event_type)) + "', actor='" +
                      e.actor.actor_id.str() + "', action='" + e.action.str() + "', outcome='" + e.outcome.render() +
                      "')");
  });
}

PyMethodDef kEventMethods[] = {
    frame::method<&event_with<kEventWithTenantSig, &audit::AuditEvent::with_tenant_id>>(
        "with_tenant_id", kEventWithTenantSig,
        "Set the tenant ID.\n\nReturns a copy (same event id and timestamp); this event is unchanged."),
    frame::method<&event_with<kEventWithIpSig, &audit::AuditEvent::with_ip_address>>(
        "with_ip_address", kEventWithIpSig,
        "Set the IP address.\n\nReturns a copy (same event id and timestamp); this event is unchanged."),
    frame::method<&event_to_dict>(
        "to_dict", kToDictSig,
        "A new dict: event_id, event_type, actor_id, actor_type, resource_type, action, outcome, timestamp, "
        "and tenant_id / ip_address only when set."),
    frame::end_of_methods(),
};

PyGetSetDef kEventGetSets[] = {
    frame::getter<&event_id>("event_id", "The event id (a version 4 UUID, 36 characters)."),
    frame::getter<&event_type>("event_type", "The event type, e.g. data_access."),
    frame::getter<&event_actor>("actor", "A new AuditActor holding a copy of the actor."),
    frame::getter<&event_resource>("resource", "A new AuditResource holding a copy of the resource."),
    frame::getter<&event_action>("action", "The action."),
    frame::getter<&event_outcome>("outcome", "A new AuditOutcome holding a copy of the outcome."),
    frame::getter<&event_timestamp>("timestamp", "When the event was made, RFC 3339 in UTC (+00:00)."),
    frame::getter<&event_tenant_id>("tenant_id", "The tenant id, or None."),
    frame::end_of_getsets(),
};

PyType_Slot kEventSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&event_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AuditFilter

constexpr frame::Signature kFilterNewSig{"AuditFilter.__new__()", {}, 0};
// Each step has a signature of its own so that argument errors name the method that was called.
// with_tenant_id reuses the parameter array declared with the events.
constexpr frame::Param kActorIdParams[] = {{"actor_id"}};
constexpr frame::Signature kWithActorSig{"AuditFilter.with_actor_id()", kActorIdParams, 1};
constexpr frame::Param kEventTypeParams[] = {{"event_type"}};
constexpr frame::Signature kWithEventTypeSig{"AuditFilter.with_event_type()", kEventTypeParams, 1};
constexpr frame::Param kOutcomeParams[] = {{"outcome"}};
constexpr frame::Signature kWithOutcomeSig{"AuditFilter.with_outcome()", kOutcomeParams, 1};
constexpr frame::Param kLimitParams[] = {{"limit"}};
constexpr frame::Signature kWithLimitSig{"AuditFilter.with_limit()", kLimitParams, 1};
constexpr frame::Param kOffsetParams[] = {{"offset"}};
constexpr frame::Signature kWithOffsetSig{"AuditFilter.with_offset()", kOffsetParams, 1};
constexpr frame::Signature kFilterWithTenantSig{"AuditFilter.with_tenant_id()", kTenantIdParams, 1};
constexpr frame::Param kEventDictParams[] = {{"event_dict"}};
constexpr frame::Signature kMatchesSig{"AuditFilter.matches()", kEventDictParams, 1};

// Takes no arguments: a new filter has no field set, and fields are added one step at a time
// through the with_ methods.
PyObject* filter_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kFilterNewSig, args, nargs, kwnames)) return nullptr;
  return PyAuditFilter::create_in(type, audit::AuditFilter{});
}

// One step: `set(copy, argument)` fills the field or raises.
template <const frame::Signature& Sig, class Set>
PyObject* filter_step(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Set set) {
  // Every with_ method runs through here. The wrapped filter is copied, `set` changes the copy,
  // and the copy becomes a new object; if `set` fails, the copy is dropped and `self` is as it
  // was. Calling the same step twice replaces the earlier value: with_limit(5).with_limit(9) has
  // the limit 9.
  frame::MethodCall<PyAuditFilter, 1> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  audit::AuditFilter copy = call.value();
  if (!set(copy, call[0], call.name(0))) return nullptr;
  return PyAuditFilter::create(std::move(copy));
}

// Stores an owned std::string, because the filter outlives the call while `text` is only a view of
// the argument. The field is assigned after arg_str has succeeded, so a refused argument leaves it
// unset or at its former value.
bool set_text(std::optional<std::string>& field, PyObject* o, const char* param) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  field = std::string(text);
  return true;
}

PyObject* filter_with_actor_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return filter_step<kWithActorSig>(self, args, nargs, kwnames, [](audit::AuditFilter& f, PyObject* o, const char* p) {
    return set_text(f.actor_id, o, p);
  });
}
PyObject* filter_with_tenant_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return filter_step<kFilterWithTenantSig>(self, args, nargs, kwnames,
                                           [](audit::AuditFilter& f, PyObject* o, const char* p) {
                                             return set_text(f.tenant_id, o, p);
                                           });
}
PyObject* filter_with_event_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return filter_step<kWithEventTypeSig>(self, args, nargs, kwnames,
                                        [](audit::AuditFilter& f, PyObject* o, const char* p) {
                                          // Takes the underscore names, such as data_access, and
                                          // stores the enumerator. The lowercase form without
                                          // underscores is produced only when filter_matches
                                          // compares with a dict.
                                          std::string_view text;
                                          AuditEventType type{};
                                          if (!frame::arg_str(o, p, text) || !read_event_type(text, type)) return false;
                                          f.event_type = type;
                                          return true;
                                        });
}

// Maps the names with_outcome accepts to outcome kinds. The match is exact and covers the whole
// text, so "Success" and "failure: denied" both give nullopt. "undetermined" is a second spelling
// of "unknown" and is not kept: both store the same kind.
std::optional<AuditOutcomeKind> outcome_selection(std::string_view text) {
  if (text == "success") return AuditOutcomeKind::Success;
  if (text == "failure") return AuditOutcomeKind::Failure;
  if (text == "partial_success") return AuditOutcomeKind::PartialSuccess;
  if (text == "unknown" || text == "undetermined") return AuditOutcomeKind::Unknown;
  return std::nullopt;
}

PyObject* filter_with_outcome(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return filter_step<kWithOutcomeSig>(self, args, nargs, kwnames,
                                      [](audit::AuditFilter& f, PyObject* o, const char* p) {
                                        std::string_view text;
                                        // A non-str argument fails inside arg_str, while a str
                                        // with no matching kind gets the ValueError below. Both
                                        // leave through false, which filter_step turns into
                                        // nullptr.
                                        if (!frame::arg_str(o, p, text)) return false;
                                        auto kind = outcome_selection(text);
                                        if (!kind) {
                                          frame::raise(PyExc_ValueError,
                                                       "outcome must be 'success', 'failure', 'partial_success', "
                                                       "or 'unknown', got " +
                                                           quoted(text));
                                          return false;
                                        }
                                        f.outcome = *kind;
                                        return true;
                                      });
}
PyObject* filter_with_limit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return filter_step<kWithLimitSig>(self, args, nargs, kwnames, [](audit::AuditFilter& f, PyObject* o, const char* p) {
    // Zero is stored like any other number and is distinct from an unset limit: after
    // with_limit(0) the field is engaged and repr shows limit=0.
    std::uint64_t n = 0;
    if (!frame::arg_u64(o, p, n)) return false;
    f.limit = n;
    return true;
  });
}
PyObject* filter_with_offset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return filter_step<kWithOffsetSig>(self, args, nargs, kwnames, [](audit::AuditFilter& f, PyObject* o, const char* p) {
    // Read the same way as the limit. An offset may be set without a limit, since the two fields
    // are independent of each other.
    std::uint64_t n = 0;
    if (!frame::arg_u64(o, p, n)) return false;
    f.offset = n;
    return true;
  });
}

// Tests a plain dict against the filter without going to a store. The fields are tried in the
// order actor, outcome, event type, and the first mismatch ends the call, so a badly typed value
// under a later key goes unnoticed once an earlier test has failed. Fields the filter leaves unset
// are skipped, and an empty filter accepts every dict.
PyObject* filter_matches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditFilter, 1> call;
  if (!call.begin(kMatchesSig, self, args, nargs, kwnames)) return nullptr;
  PyObject* dict = call[0];
  if (!frame::arg_dict(dict, call.name(0))) return nullptr;
  const audit::AuditFilter& f = call.value();
  // dict_item can come back empty for two reasons: the key is missing, or the lookup raised.
  // `failed` separates them and has to be tested first, otherwise a pending exception would be
  // returned together with a normal result.
  bool failed = false;
  if (f.actor_id) {
    frame::Ref v = dict_item(dict, "actor_id", failed);
    if (failed) return nullptr;
    // A missing actor_id counts as a mismatch, unlike a missing event_type, which passes.
    if (!v) return frame::boolean(false);
    std::string_view text;
    if (!frame::arg_str(v.get(), "actor_id", text)) return nullptr;
    if (text != *f.actor_id) return frame::boolean(false);
  }
  if (f.outcome) {
    frame::Ref v = dict_item(dict, "success", failed);
    if (failed) return nullptr;
    if (!v) {
      // A dict without "success" states no outcome, so it suits a filter for Unknown and no other
      // kind.
      if (*f.outcome != AuditOutcomeKind::Unknown) return frame::boolean(false);
    } else {
      bool success = false;
      if (!frame::arg_bool(v.get(), "success", success)) return nullptr;
      // A bool can express only success or failure, so its presence rules out the partial and
      // unknown filters at once. With a failure filter, {"success": False} goes on to the event
      // type test and {"success": True} gives False.
      switch (*f.outcome) {
        case AuditOutcomeKind::PartialSuccess:
        case AuditOutcomeKind::Unknown:
          return frame::boolean(false);
        case AuditOutcomeKind::Success:
          if (!success) return frame::boolean(false);
          break;
        case AuditOutcomeKind::Failure:
          if (success) return frame::boolean(false);
          break;
      }
    }
  }
  if (f.event_type) {
    frame::Ref v = dict_item(dict, "event_type", failed);
    if (failed) return nullptr;
    // This is the last test, so a missing key can end the call with True: the actor and outcome
    // tests have already passed by now.
    if (!v) return frame::boolean(true);
    std::string_view text;
    if (!frame::arg_str(v.get(), "event_type", text)) return nullptr;
    // The dict's text is compared with the lowercased display form. For a filter on data_access,
    // "dataaccess" matches, while "data_access" or "DataAccess" does not.
    return frame::boolean(text == event_type_dict_form(*f.event_type));
  }
  return frame::boolean(true);
}

std::string_view event_type_enumerator(AuditEventType type) { return audit::event_type_display(type); }

// The names used in a filter's repr. They differ from the words that with_outcome accepts, so this
// text cannot be passed back to it.
std::string_view outcome_selection_name(AuditOutcomeKind kind) {
  switch (kind) {
    case AuditOutcomeKind::Success:
      return "SuccessOnly";
    case AuditOutcomeKind::Failure:
      return "FailureOnly";
    case AuditOutcomeKind::PartialSuccess:
      return "PartialSuccessOnly";
    case AuditOutcomeKind::Unknown:
      return "UnknownOnly";
  }
  // Reached only if `kind` holds a value outside the enumerators. The switch has no default on
  // purpose of coverage: compilers that check enum switches can then point out an enumerator that
  // was added without a case.
  return "UnknownOnly";
}

PyObject* filter_repr(PyObject* self) {
  return frame::read_shared<PyAuditFilter>(self, [](const audit::AuditFilter& f) {
    // Collecting the parts first lets the code tell "nothing to show" from "something to show" and
    // place the commas afterwards.
    std::vector<std::string> parts;
    if (f.actor_id) parts.push_back("actor_id=" + quoted(*f.actor_id));
    if (f.event_type) parts.push_back("event_type=" + std::string(event_type_enumerator(*f.event_type)));
    if (f.outcome) parts.push_back("outcome=" + std::string(outcome_selection_name(*f.outcome)));
    if (f.limit) parts.push_back("limit=" + std::to_string(*f.limit));
    if (f.offset) parts.push_back("offset=" + std::to_string(*f.offset));
    if (parts.empty()) return frame::str("AuditFilter(all)");
    std::string out = "AuditFilter(";
    // The separator goes before each part except the first. With an actor id and a limit of 10,
    // the parts are joined by one ", " and the text ends in limit=10).
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : ", ") + parts[i];
    return frame::str(out + ")");
  });
}

// Every with_ entry returns a new filter, so calls can be chained and a common base filter can be
// extended in several directions without one use affecting another.
PyMethodDef kFilterMethods[] = {
    frame::method<&filter_with_actor_id>("with_actor_id", kWithActorSig, "Filter by actor ID."),
    frame::method<&filter_with_event_type>(
        "with_event_type", kWithEventTypeSig,
        "Filter by event type.\n\nOne of authentication, authorization, data_access, data_modification, "
        "system_event, security_event, admin_action."),
    frame::method<&filter_with_outcome>(
        "with_outcome", kWithOutcomeSig,
        "Filter by outcome.\n\nOne of success, failure (any reason), partial_success, unknown (also spelt "
        "undetermined)."),
    frame::method<&filter_with_limit>("with_limit", kWithLimitSig, "Set a limit on returned events."),
    frame::method<&filter_with_offset>("with_offset", kWithOffsetSig, "Set an offset for pagination."),
    frame::method<&filter_with_tenant_id>("with_tenant_id", kFilterWithTenantSig, "Filter by tenant ID."),
    frame::method<&filter_matches>(
        "matches", kMatchesSig,
        "Check if an event dict matches this filter.\n\nA simplified match check that tests actor_id and outcome "
        "(and the event type, in the dict form \"dataaccess\" that event dicts carry) against the filter; the "
        "tenant, limit and offset play no part. A dict without \"event_type\" passes the event-type test. Use "
        "AuditLogger.query_events for full matching."),
    frame::end_of_methods(),
};

PyType_Slot kFilterSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&filter_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&filter_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AuditLogger

constexpr frame::Param kLoggerNewParams[] = {{"store", false, "\"memory\""}};
// The third member of the parameter entry is the default's text, with the quotes a Python str
// would show. The default itself is set in logger_new, and the two must be kept the same.
constexpr frame::Signature kLoggerNewSig{"AuditLogger.__new__()", kLoggerNewParams, 1};
constexpr frame::Param kLogEventParams[] = {{"event_type"},    {"actor_type"}, {"actor_id"}, {"resource_type"},
                                            {"action"},        {"success"},    {"metadata"}};
// log_event takes the first six entries of the array and log_with_metadata all seven. `metadata`
// must therefore stay last, and the order of the others is what log_with indexes by.
constexpr frame::Signature kLogEventSig{"AuditLogger.log_event()", std::span(kLogEventParams, 6), 6};
constexpr frame::Signature kLogWithMetadataSig{"AuditLogger.log_with_metadata()", kLogEventParams, 7};
constexpr frame::Param kFilterParams[] = {{"filter"}};
// Querying and counting share one parameter array, as both take a single filter object.
constexpr frame::Signature kQuerySig{"AuditLogger.query_events()", kFilterParams, 1};
constexpr frame::Signature kCountEventsSig{"AuditLogger.count_events()", kFilterParams, 1};
constexpr frame::Signature kGetEventsSig{"AuditLogger.get_events()", {}, 0};
constexpr frame::Signature kEventCountSig{"AuditLogger.event_count()", {}, 0};
constexpr frame::Signature kClearSig{"AuditLogger.clear()", {}, 0};

// Picks the store, builds the logger on it and keeps both in one handle. The store's name is
// matched exactly and decides whether handle.memory is set, which is what logger_clear later goes
// by.
PyObject* logger_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kLoggerNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view name = "memory";
  // Tests for an omitted argument only. An explicit None is not treated as omitted here, unlike in
  // optional_text; it goes to arg_str like any other object.
  if (a[0] != nullptr && !frame::arg_str(a[0], a.name(0), name)) return nullptr;
  AuditLoggerHandle handle;
  std::shared_ptr<audit::AuditStorage> storage;
  if (name == "memory") {
    // The in-memory store gets two owners: the logger, through `storage`, and the handle itself,
    // which keeps the concrete type so that logger_clear can call clear() on it. Both must point
    // to the same object, or clear() would empty a store that the logger does not write to.
    handle.memory = std::make_shared<audit::InMemoryAuditStorage>();
    storage = handle.memory;
  } else if (name == "tracing") {
    // handle.memory stays null on this path.
    storage = std::make_shared<audit::TracingAuditStorage>();
  } else {
    frame::raise(PyExc_ValueError, "store must be 'memory' or 'tracing', got " + quoted(name));
    return nullptr;
  }
  // `storage` is moved into the logger, so it must not be used afterwards. handle.memory is a
  // separate shared_ptr and is unaffected by the move.
  handle.logger = std::make_shared<audit::AuditLogger>(std::move(storage));
  handle.store_name = std::string(name);
  return PyAuditLogger::create_in(type, std::move(handle));
}

// The metadata dict's entries; the key and value of each are held while it
// is converted, as a value's conversion may run Python that changes the dict.
bool read_metadata(PyObject* dict, core::ValueMap& out) {
  // PyDict_Items returns a new list, so the loop walks a snapshot. Its length stays valid even
  // when converting a value changes the dict, which would upset an iteration over the dict itself.
  frame::Ref items = frame::Ref::steal(PyDict_Items(dict));
  if (!items) return false;
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    frame::Ref pair = frame::Ref::steal(Py_NewRef(PyList_GET_ITEM(items.get(), i)));
    // The key is a borrowed reference that lives as long as `pair` does.
    PyObject* key = PyTuple_GET_ITEM(pair.get(), 0);
    if (!PyUnicode_Check(key)) {
      frame::raise(PyExc_TypeError, "metadata keys must be strings");
      return false;
    }
    Py_ssize_t size = 0;
    // The text belongs to the key's own UTF-8 cache, so it is valid only while the key lives,
    // which `pair` ensures until the insert below. The size is passed along because a str may
    // contain null characters. The call fails, with an exception set, for text that has no UTF-8
    // form, such as lone surrogates.
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) return false;
    core::Value value;
    // Failing midway leaves the earlier entries in `out`. That does no harm in log_with, which
    // drops the whole event when this function returns false.
    if (!py_to_value(PyTuple_GET_ITEM(pair.get(), 1), value)) return false;
    out.insert(std::string_view(text, static_cast<std::size_t>(size)), std::move(value));
  }
  return true;
}

// Common body of log_event and log_with_metadata: check the arguments, build the event, hand it to
// the logger. Both callers use a seven-slot call object so that they can share this function. Slot
// 6 is read only if `with_metadata` is set, because log_event's signature has no such parameter.
PyObject* log_with(frame::MethodCall<PyAuditLogger, 7>& call, bool with_metadata) {
  // The first five arguments are all str, in signature order: event type, actor type, actor id,
  // resource type and action.
  std::string_view texts[5];
  for (std::size_t i = 0; i < 5; ++i) {
    if (!frame::arg_str(call[i], call.name(i), texts[i])) return nullptr;
  }
  bool success = false;
  if (!frame::arg_bool(call[5], call.name(5), success)) return nullptr;
  // The dict type is checked here, before the names are parsed, while its contents are converted
  // further down. A non-dict is thus reported before an unknown event type, and a bad key or value
  // after it.
  if (with_metadata && !frame::arg_dict(call[6], call.name(6))) return nullptr;
  AuditEventType event_type{};
  AuditActorType actor_type{};
  // The event type is parsed first, so when both names are unknown the error is about the event
  // type.
  if (!read_event_type(texts[0], event_type) || !read_actor_type(texts[1], actor_type)) return nullptr;
  // The actor gets no role and the resource neither id nor path, since the signatures offer no way
  // to pass them. The outcome is success or failure only: a false `success` becomes a failure with
  // a fixed reason.
  audit::AuditEvent event = audit::AuditEvent::create(
      event_type, audit::AuditActor::of(actor_type, texts[2]), audit::AuditResource::of(texts[3]), texts[4],
      success ? audit::AuditOutcome::success() : audit::AuditOutcome::failure("access denied"));
  // Runs before the event goes to the logger, so an entry that cannot be converted raises and
  // nothing is stored.
  if (with_metadata && !read_metadata(call[6], event.metadata)) return nullptr;
  // outcome_to_py takes the result and two handlers, one for success and one for an engine error.
  // The lambda captures `event` by reference and moves from it, so it may run only once and the
  // event must not be read afterwards.
  return outcome_to_py(
      bridge::call_holding(kLoggerCalls, call.value().logger,
                           [&event](audit::AuditLogger& l) { return l.log(std::move(event)); }),
      [] { return frame::none(); },
      [](const EnterpriseError& e) { frame::raise(PyExc_RuntimeError, "audit log failed: " + e.to_string()); });
}

PyObject* logger_log_event(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditLogger, 7> call;
  if (!call.begin(kLogEventSig, self, args, nargs, kwnames)) return nullptr;
  // `false` is what keeps log_with away from slot 6, which the six-parameter signature does not
  // cover.
  return log_with(call, false);
}

PyObject* logger_log_with_metadata(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditLogger, 7> call;
  if (!call.begin(kLogWithMetadataSig, self, args, nargs, kwnames)) return nullptr;
  return log_with(call, true);
}

// Turns one stored event into the dict that query_events and get_events return. The keys and forms
// are the ones filter_matches reads: actor_id, a bool under "success" and the event type without
// underscores.
PyObject* event_dict(const audit::AuditEvent& e) {
  DictWriter d;
  d.set("event_id", frame::str(e.event_id.view()))
      .set("event_type", frame::str(event_type_dict_form(e.event_type)))
      .set("actor_id", shared_str(e.actor.actor_id))
      .set("resource_type", shared_str(e.resource.resource_type))
      .set("action", shared_str(e.action))
      .set("success", frame::boolean(e.outcome.kind == AuditOutcomeKind::Success))
      .set("timestamp", frame::str(e.timestamp.to_rfc3339_offset()));
  // An empty map leaves the key out, so an event logged with {} looks the same as one logged
  // without metadata.
  if (!e.metadata.empty()) d.set("metadata", value_map_to_py_dict(e.metadata));
  return d.done();
}

// Shared by query_events and get_events. The filter is taken by value because l.query consumes it;
// callers pass a copy, and a Python-owned filter is not changed by the query.
PyObject* query_with(const AuditLoggerHandle& handle, audit::AuditFilter filter) {
  return outcome_to_py(
      bridge::call_holding(kLoggerCalls, handle.logger,
                           [&filter](audit::AuditLogger& l) { return l.query(std::move(filter)); }),
      [](std::vector<audit::AuditEvent> events) { return frame::list_of(events, &event_dict); },
      [](const EnterpriseError& e) { frame::raise(PyExc_RuntimeError, "audit query failed: " + e.to_string()); });
}

// The result has two layers. An empty optional means that the bridge call gave no result and the
// caller has to return nullptr; a Result inside holds either the count or the engine's error. The
// conversion to Python is left to the callers because they treat the engine's error differently.
std::optional<Result<std::uint64_t, EnterpriseError>> count_with(const AuditLoggerHandle& handle,
                                                                  audit::AuditFilter filter) {
  return bridge::call_holding(kLoggerCalls, handle.logger,
                              [&filter](audit::AuditLogger& l) { return l.count(std::move(filter)); });
}

PyObject* logger_query_events(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditLogger, 1> call;
  if (!call.begin(kQuerySig, self, args, nargs, kwnames)) return nullptr;
  // `held` keeps the filter borrowed while its value is copied into query_with's parameter. It
  // must be declared before extract is called and outlive every use of the returned pointer.
  frame::SharedBorrow held;
  const auto* filter = PyAuditFilter::extract(call[0], call.name(0), held);
  if (filter == nullptr) return nullptr;
  return query_with(call.value(), filter->value);
}

PyObject* logger_count_events(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditLogger, 1> call;
  if (!call.begin(kCountEventsSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const auto* filter = PyAuditFilter::extract(call[0], call.name(0), held);
  if (filter == nullptr) return nullptr;
  // Here an engine error becomes a RuntimeError, whereas logger_event_count below gives 0 for it.
  return outcome_to_py(
      count_with(call.value(), filter->value), [](std::uint64_t n) { return PyLong_FromUnsignedLongLong(n); },
      [](const EnterpriseError& e) { frame::raise(PyExc_RuntimeError, "audit count failed: " + e.to_string()); });
}

PyObject* logger_get_events(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditLogger> call;
  if (!call.begin(kGetEventsSig, self, args, nargs, kwnames)) return nullptr;
  // A filter with no field set selects everything, so this is query_events without a condition.
  return query_with(call.value(), audit::AuditFilter{});
}

PyObject* logger_event_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditLogger> call;
  if (!call.begin(kEventCountSig, self, args, nargs, kwnames)) return nullptr;
  // Counts with an empty filter, that is, all stored events.
  auto n = count_with(call.value(), audit::AuditFilter{});
  if (!n) return nullptr;
  // The first * opens the optional, which was checked above, and the second opens the Result,
  // which is done only when it holds a count. An engine error therefore gives 0 and raises
  // nothing.
  return PyLong_FromUnsignedLongLong(*n ? **n : 0);
}

PyObject* logger_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditLogger> call;
  if (!call.begin(kClearSig, self, args, nargs, kwnames)) return nullptr;
  // The handle has a memory store only when the logger was made with "memory". For "tracing" the
  // call does nothing and still returns None.
  if (!call.value().memory) return frame::none();
  // Goes to the store directly and not through the logger, under the same call policy as the other
  // operations. An empty result means that the call did not complete, and nullptr passes that on.
  auto done = bridge::call_holding(kLoggerCalls, call.value().memory,
                                   [](audit::InMemoryAuditStorage& s) { return s.clear(); });
  if (!done) return nullptr;
  return frame::none();
}

// Shows the name given at construction, or "memory" by default. The text comes from the handle, so
// the store is not consulted.
PyObject* logger_repr(PyObject* self) {
  return frame::read_shared<PyAuditLogger>(
      self, [](const AuditLoggerHandle& h) { return frame::str("AuditLogger(store=" + quoted(h.store_name) + ")"); });
}

// These docstrings are what help() shows, so they describe behaviour that is implemented above:
// the reason for a false `success`, the order of the errors and the 0 from event_count. A change
// there needs a change here.
PyMethodDef kLoggerMethods[] = {
    frame::method<&logger_log_event>(
        "log_event", kLogEventSig,
        "Log an audit event.\n\nevent_type: authentication, authorization, data_access, data_modification, "
        "system_event, security_event or admin_action. actor_type: user, service_account, agent or system. A "
        "False `success` logs a failure with the reason \"access denied\". Returns once the event is stored; the "
        "interpreter lock is given up for the wait.\n\nRaises:\n    ValueError: an unknown event type (reported "
        "first) or actor type."),
    frame::method<&logger_log_with_metadata>(
        "log_with_metadata", kLogWithMetadataSig,
        "Log an audit event with additional metadata.\n\nThe metadata is stored as given (no redaction) and comes "
        "back in ascending key order; an empty dict stores none.\n\nRaises:\n    TypeError: a key that is not a "
        "str, or a value with no engine-value form; nothing is stored."),
    frame::method<&logger_query_events>(
        "query_events", kQuerySig,
        "Query audit events matching a filter.\n\nOldest first; the offset is applied to the matches, then the "
        "limit."),
    frame::method<&logger_count_events>("count_events", kCountEventsSig,
                                        "Count audit events matching a filter.\n\nThe limit and offset are ignored."),
    frame::method<&logger_get_events>("get_events", kGetEventsSig, "Retrieve all logged audit events."),
    frame::method<&logger_event_count>("event_count", kEventCountSig,
                                       "Number of stored events.\n\nA back-end error gives 0."),
    frame::method<&logger_clear>(
        "clear", kClearSig,
        "Clear all stored audit events.\n\nOnly effective with the \"memory\" store; does nothing for \"tracing\"."),
    frame::end_of_methods(),
};

PyType_Slot kLoggerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&logger_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&logger_repr>)},
    {0, nullptr},
};

}  // namespace

// Each spec() gathers one class for registration: its qualified name, docstring, methods,
// properties and slots, in that order. class_doc is given the constructor's signature along with
// the description, so the documented parameters come from the same object that actor_new parses
// with.
frame::ClassSpec AuditActorClass::spec() {
  return {"builtins.AuditActor",
          frame::class_doc("AuditActor", kActorNewSig,
                           "Who performed an audited action.\n\nactor_type is one of user, service_account, agent "
                           "and system (exact, case-sensitive)."),
          kActorMethods, kActorGetSets, kActorSlots};
}

// The nullptr stands in the place of the method table, because a resource has properties only.
frame::ClassSpec AuditResourceClass::spec() {
  return {"builtins.AuditResource",
          frame::class_doc("AuditResource", kResourceNewSig, "The resource an audited action was performed on."),
          nullptr, kResourceGetSets, kResourceSlots};
}

// The docstring is a plain string and does not go through class_doc, as this class has no
// constructor signature to show; its objects come from the four static methods.
frame::ClassSpec AuditOutcomeClass::spec() {
  return {"builtins.AuditOutcome",
          "The outcome of an audited action.\n\nMade by success(), failure(reason), partial_success() and "
          "unknown(). Compares equal to its text form (\"failure: denied\"), never to another outcome; not "
          "hashable.",
          kOutcomeMethods, kOutcomeGetSets, kOutcomeSlots};
}

frame::ClassSpec AuditEventClass::spec() {
  return {"builtins.AuditEvent",
          frame::class_doc("AuditEvent", kEventNewSig,
                           "A structured audit event capturing who did what, to what, and when.\n\nA fresh "
                           "version 4 UUID and the current UTC time are drawn when it is made."),
          kEventMethods, kEventGetSets, kEventSlots};
}

// Here the nullptr is in the place of the properties: a filter's fields cannot be read back one by
// one from Python, only seen in its repr.
frame::ClassSpec AuditFilterClass::spec() {
  return {"builtins.AuditFilter",
          frame::class_doc("AuditFilter", kFilterNewSig,
                           "Filter for querying audit events.\n\nBuilder pattern -- all fields optional. Supports "
                           "chaining; every step returns a new filter."),
          kFilterMethods, nullptr, kFilterSlots};
}

// No property table either. What Python can learn about the logger comes from its methods and from
// the store name in its repr.
frame::ClassSpec AuditLoggerClass::spec() {
  return {"builtins.AuditLogger",
          frame::class_doc("AuditLogger", kLoggerNewSig,
                           "Audit event logger with configurable storage backend.\n\n\"memory\" keeps events in "
                           "memory until clear(); \"tracing\" writes each to the log and keeps none. Every call "
                           "gives up the interpreter lock while it waits for the store."),
          kLoggerMethods, nullptr, kLoggerSlots};
}

}  // namespace quorvel::python::enterprise_bindings
