// OrchCallerEventWire and OrchTaodResultWire: the streamed events of an
// agent loop and its result, in the forms they travel in (SSE, WebSocket).
#include <cstdio>
#include <string>
#include <vector>

#include "common/overloaded.hpp"
#include "convert/sequence_args.hpp"
#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/planning_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
using tamrix::executor::CallerEventWire;
using tamrix::executor::TaodResultWire;
using Event = PyOrchCallerEventWire;
using Wire = PyOrchTaodResultWire;
using E = CallerEventWire;

// Shared by the from_json signatures of both classes.
constexpr frame::Param kJsonParams[] = {{"json"}};

// ---------------------------------------------------------------------------
// OrchTaodResultWire

constexpr frame::Param kWireParams[] = {{"final_response"}, {"iterations"}, {"tool_calls"}, {"elapsed_ms"}};
// The count must match both kWireParams and the Args<4> in wire_new, whose indices 0 to 3 follow
// the order of the table.
constexpr frame::Signature kWireSig{"OrchTaodResultWire.__new__()", kWireParams, 4};

// Arguments convert from left to right and the chain stops at the first bad one, so a call with
// several mistakes reports the leftmost. w is a local until everything has converted, so no
// half-filled object reaches Python.
PyObject* wire_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  TaodResultWire w;
  if (!a.parse(kWireSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), w.final_response) ||
      !frame::arg_u32(a[1], a.name(1), w.iterations) || !arg_str_list(a[2], a.name(2), w.tool_calls) ||
      !frame::arg_u64(a[3], a.name(3), w.elapsed_ms)) {
    return nullptr;
  }
  // The type that Python called goes on to create_in. wire_from_json has no such type and uses
  // create instead.
  return Wire::create_in(type, std::move(w));
}
PyObject* wire_response(PyObject* self) {
  return read_shared<Wire>(self, [](const TaodResultWire& w) { return str(w.final_response); });
}
// The constructor reads iterations as 32 bits, which fits an unsigned long on every platform.
PyObject* wire_iterations(PyObject* self) {
  return read_shared<Wire>(self, [](const TaodResultWire& w) { return PyLong_FromUnsignedLong(w.iterations); });
}
// The list is built from the stored names at each access, so appending to it in Python does not
// change the result object.
PyObject* wire_tools(PyObject* self) {
  return read_shared<Wire>(self, [](const TaodResultWire& w) { return str_list(w.tool_calls); });
}
// Milliseconds are 64 bits wide, and unsigned long has only 32 on Windows, hence the long long
// conversion.
PyObject* wire_elapsed(PyObject* self) {
  return read_shared<Wire>(self, [](const TaodResultWire& w) { return PyLong_FromUnsignedLongLong(w.elapsed_ms); });
}
// Leaves out the response text and gives the tools as a count. With 3 iterations, two tool names
// and 1500 ms it prints OrchTaodResultWire(iterations=3, tools=2, elapsed_ms=1500).
PyObject* wire_repr(PyObject* self) {
  return read_shared<Wire>(self, [](const TaodResultWire& w) {
    return str("OrchTaodResultWire(iterations=" + std::to_string(w.iterations) +
               ", tools=" + std::to_string(w.tool_calls.size()) + ", elapsed_ms=" + std::to_string(w.elapsed_ms) +
               ")");
  });
}

constexpr frame::Signature kWireFromJsonSig{"OrchTaodResultWire.from_json()", kJsonParams, 1};
constexpr frame::Signature kWireToJsonSig{"OrchTaodResultWire.to_json()", {}, 0};

// A static method, so the first parameter is unused. text is a view into the caller's str, which
// the arguments keep alive for the length of the call.
PyObject* wire_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kWireFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto r = tamrix::executor::deserialize_taod_result_wire(text);
  // The deserializer reports failure through its result and not by throwing. It becomes a
  // ValueError here, and *r may be read only after this test.
  if (!r) {
    frame::raise(PyExc_ValueError, "JSON error: " + r.error().to_string());
    return nullptr;
  }
  return Wire::create(std::move(*r));
}
// begin binds self and checks the arguments against the empty signature. call.value() may be used
// only once it has succeeded.
PyObject* wire_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Wire> call;
  if (!call.begin(kWireToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return str(tamrix::executor::taod_result_wire_json(call.value()));
}

// Each entry carries the same signature object that its function parses with, so the two must be
// changed together. The end entry stops CPython's walk over the table.
PyMethodDef kWireMethods[] = {
    frame::method<&wire_to_json>("to_json", kWireToJsonSig, "Serialize to JSON string."),
    frame::static_method<&wire_from_json>("from_json", kWireFromJsonSig, "Deserialize from JSON string."),
    frame::end_of_methods(),
};
PyGetSetDef kWireGetSets[] = {
    frame::getter<&wire_response>("final_response", nullptr),
    frame::getter<&wire_iterations>("iterations", nullptr),
    frame::getter<&wire_tools>("tool_calls", nullptr),
    frame::getter<&wire_elapsed>("elapsed_ms", nullptr),
    frame::end_of_getsets(),
};
// The trampolines adapt these functions to the C signatures that the type slots expect. The zero
// entry ends the list.
PyType_Slot kWireSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&wire_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&wire_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchCallerEventWire

PyObject* make(E::Event event) { return Event::create(E{std::move(event)}); }

// Parameter tables for the factories below. Six of the eight event variants have one;
// tool_call_delta and budget_exhausted do not.
constexpr frame::Param kTextParams[] = {{"text"}};
constexpr frame::Param kStartParams[] = {{"name"}, {"id"}, {"arguments_json"}};
constexpr frame::Param kDoneCallParams[] = {{"name"}, {"id"}, {"result_json"}, {"is_error"}};
constexpr frame::Param kIterationParams[] = {{"iteration"}};
constexpr frame::Param kResultParams[] = {{"result"}};
// The false makes code optional, while message must be given.
constexpr frame::Param kErrorParams[] = {{"message"}, {"code", false}};
// Each number is the length of its parameter table and also the size of the Args in the factory
// that uses it. A new parameter means changing all three.
constexpr frame::Signature kTextSig{"OrchCallerEventWire.text_delta()", kTextParams, 1};
constexpr frame::Signature kStartSig{"OrchCallerEventWire.tool_call_start()", kStartParams, 3};
constexpr frame::Signature kDoneCallSig{"OrchCallerEventWire.tool_call_done()", kDoneCallParams, 4};
constexpr frame::Signature kIterationSig{"OrchCallerEventWire.iteration_start()", kIterationParams, 1};
constexpr frame::Signature kDoneSig{"OrchCallerEventWire.done()", kResultParams, 1};
constexpr frame::Signature kErrorSig{"OrchCallerEventWire.error()", kErrorParams, 2};

// The pattern of all the factories: convert into a local variant struct, return null at the first
// failure, and move the struct into a new event only at the end.
PyObject* event_text_delta(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  E::TextDelta v;
  if (!a.parse(kTextSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), v.text)) return nullptr;
  return make(std::move(v));
}
// arguments_json arrives as JSON text but is stored as a parsed value, so text that does not parse
// fails here and not later, when the event is serialized.
PyObject* event_tool_call_start(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  E::ToolCallStart v;
  std::string_view arguments;
  // The JSON is parsed last, after the plain arguments have converted, so a wrong type for name or
  // id is reported ahead of malformed JSON.
  if (!a.parse(kStartSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), v.name) ||
      !frame::arg_text(a[1], a.name(1), v.id) || !frame::arg_str(a[2], a.name(2), arguments) ||
      !json_value_arg(arguments, v.arguments)) {
    return nullptr;
  }
  return make(std::move(v));
}
// Like event_tool_call_start, with result_json parsed into a value. is_error converts before that
// parse, so a bad flag is reported even when the JSON is malformed as well.
PyObject* event_tool_call_done(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  E::ToolCallDone v;
  std::string_view result;
  if (!a.parse(kDoneCallSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), v.name) ||
      !frame::arg_text(a[1], a.name(1), v.id) || !frame::arg_str(a[2], a.name(2), result) ||
      !frame::arg_bool(a[3], a.name(3), v.is_error) || !json_value_arg(result, v.result)) {
    return nullptr;
  }
  return make(std::move(v));
}
PyObject* event_iteration_start(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  E::IterationStart v;
  if (!a.parse(kIterationSig, args, nargs, kwnames) || !frame::arg_u32(a[0], a.name(0), v.iteration)) return nullptr;
  return make(v);
}
// The event takes its own copy of the result, moved in from w, and does not refer back to the
// Python object passed in. TaodResultWire is itself the variant alternative for done, with no
// struct around it.
PyObject* event_done(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  TaodResultWire w;
  if (!a.parse(kDoneSig, args, nargs, kwnames) || !frame::copy_instance<Wire>(a[0], a.name(0), w)) return nullptr;
  return make(std::move(w));
}
// code may be left out. v.code then stays empty, which the repr shows as code=none.
PyObject* event_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  E::Error v;
  if (!a.parse(kErrorSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), v.message) ||
      !frame::arg_optional_str(a[1], a.name(1), v.code)) {
    return nullptr;
  }
  return make(std::move(v));
}

// The to_json and is_terminal signatures have no parameters, but calls still go through begin,
// which needs a signature to check against.
constexpr frame::Signature kEventFromJsonSig{"OrchCallerEventWire.from_json()", kJsonParams, 1};
constexpr frame::Signature kEventToJsonSig{"OrchCallerEventWire.to_json()", {}, 0};
constexpr frame::Signature kTerminalSig{"OrchCallerEventWire.is_terminal()", {}, 0};

// Same steps and same "JSON error: " prefix as wire_from_json, so callers can handle both classes
// alike. The text itself decides which variant the event holds.
PyObject* event_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kEventFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto r = CallerEventWire::from_json(text);
  if (!r) {
    frame::raise(PyExc_ValueError, "JSON error: " + r.error().to_string());
    return nullptr;
  }
  return Event::create(std::move(*r));
}
PyObject* event_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Event> call;
  if (!call.begin(kEventToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return str(call.value().to_json());
}
// Depends on the order of the variant's alternatives: with eight of them, indices 5, 6 and 7 are
// terminal. A new alternative placed before those three moves them up, and the 5 in the test must
// then rise with it; one appended at the end would count as terminal.
PyObject* event_is_terminal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Event> call;
  if (!call.begin(kTerminalSig, self, args, nargs, kwnames)) return nullptr;
  // done, budget_exhausted and error close the variant list.
  return frame::boolean(call.value().event.index() >= 5);
}

// Backs the getters that belong to a single variant: get runs on the alternative V if the event
// holds it, otherwise the attribute is None. V is named by the caller and F is deduced. get is
// captured by reference, which works because it is called before read_shared returns.
template <class V, class F>
PyObject* field_of(PyObject* self, F get) {
  return read_shared<Event>(self, [&](const CallerEventWire& e) -> PyObject* {
    // get_if gives a null pointer on a mismatch, where std::get would throw through the C API.
    if (const V* v = std::get_if<V>(&e.event)) return get(*v);
    return frame::none();
  });
}

// Answers for every variant, so Python code can look at this first to learn which of the other
// attributes are set.
PyObject* event_type(PyObject* self) {
  return read_shared<Event>(self, [](const CallerEventWire& e) { return str(e.type()); });
}
PyObject* event_text(PyObject* self) {
  return field_of<E::TextDelta>(self, [](const E::TextDelta& v) { return str(v.text); });
}
// Two variants carry the name, so field_of, which tests for one, does not fit. A tool_call_delta
// has a name as well, visible in its repr, but reads as None here.
PyObject* event_tool_name(PyObject* self) {
  return read_shared<Event>(self, [](const CallerEventWire& e) -> PyObject* {
    if (const auto* s = std::get_if<E::ToolCallStart>(&e.event)) return str(s->name);
    if (const auto* d = std::get_if<E::ToolCallDone>(&e.event)) return str(d->name);
    return frame::none();
  });
}
// Same two variants as event_tool_name, so both attributes are set or None together.
PyObject* event_tool_call_id(PyObject* self) {
  return read_shared<Event>(self, [](const CallerEventWire& e) -> PyObject* {
    if (const auto* s = std::get_if<E::ToolCallStart>(&e.event)) return str(s->id);
    if (const auto* d = std::get_if<E::ToolCallDone>(&e.event)) return str(d->id);
    return frame::none();
  });
}
// Iteration 0 comes back as the int 0, which is falsy in Python like None. Callers should compare
// with None to tell the two apart.
PyObject* event_iteration(PyObject* self) {
  return field_of<E::IterationStart>(self,
                                     [](const E::IterationStart& v) { return PyLong_FromUnsignedLong(v.iteration); });
}
// Wraps a copy of the stored result in an object of its own at each access, so two reads give
// equal contents but should not be compared by identity.
PyObject* event_result(PyObject* self) {
  return field_of<TaodResultWire>(self, [](const TaodResultWire& w) { return Wire::create(w); });
}
PyObject* event_error_message(PyObject* self) {
  return field_of<E::Error>(self, [](const E::Error& v) { return str(v.message); });
}
// None has two meanings here: the event is not an error, or it is an error without a code.
// event_type tells them apart.
PyObject* event_error_code(PyObject* self) {
  return field_of<E::Error>(self, [](const E::Error& v) { return frame::optional_str(v.code); });
}

// Formats an amount for the repr, so 2.5 becomes "2.50". A very large double can need over 300
// characters; snprintf then cuts the text to 63 and still ends it with a null, so the buffer is
// not overrun.
std::string two_places(double d) {
  char digits[64];
  std::snprintf(digits, sizeof digits, "%.2f", d);
  return digits;
}

// std::visit needs a handler for every alternative, so adding one to the variant stops this from
// compiling until it has a lambda here. All the lambdas must return the same type, std::string.
// Streamed text and argument fragments appear as lengths only.
PyObject* event_repr(PyObject* self) {
  return read_shared<Event>(self, [](const CallerEventWire& e) {
    // size() on a std::string counts bytes, so for "abc" this prints "text_delta, 3 chars", while
    // a non-ASCII letter in UTF-8 adds more than one.
    const std::string body = std::visit(
        common::Overloaded{
            [](const E::TextDelta& v) { return "text_delta, " + std::to_string(v.text.size()) + " chars"; },
            [](const E::ToolCallStart& v) { return "tool_call_start, " + v.name + ", " + v.id; },
            [](const E::ToolCallDelta& v) {
              return "tool_call_delta, index=" + std::to_string(v.index) + ", " + v.name + ", " +
                     std::to_string(v.arguments_delta.size()) + " chars";
            },
            [](const E::ToolCallDone& v) {
              // The parentheses are needed: + binds tighter than ?:, so without them the whole sum
              // would become the condition.
              return "tool_call_done, " + v.name + ", " + v.id + ", error=" + (v.is_error ? "true" : "false");
            },
            [](const E::IterationStart& v) { return "iteration_start, " + std::to_string(v.iteration); },
            [](const TaodResultWire& w) {
              // For 3 iterations and 1500 ms this gives "done, 3 iterations, 1500ms".
              return "done, " + std::to_string(w.iterations) + " iterations, " + std::to_string(w.elapsed_ms) + "ms";
            },
            [](const E::BudgetExhausted& v) {
              // With 0.5 consumed of a budget of 2 this reads "budget_exhausted, $0.50 of $2.00".
              return "budget_exhausted, $" + two_places(v.consumed_usd) + " of $" + two_places(v.budget_usd);
            },
            [](const E::Error& v) { return "error, code=" + v.code.value_or("none") + ", msg=" + v.message; },
        },
        e.event);
    return str("OrchCallerEventWire(" + body + ")");
  });
}

// The factories are static because they create the event, while is_terminal and to_json need an
// existing one as self.
PyMethodDef kEventMethods[] = {
    frame::static_method<&event_text_delta>("text_delta", kTextSig, "Create a text delta event."),
    frame::static_method<&event_tool_call_start>("tool_call_start", kStartSig, "Create a tool call start event."),
    frame::static_method<&event_tool_call_done>("tool_call_done", kDoneCallSig, "Create a tool call done event."),
    frame::static_method<&event_iteration_start>("iteration_start", kIterationSig, "Create an iteration start event."),
    frame::static_method<&event_done>("done", kDoneSig, "Create a done event."),
    frame::static_method<&event_error>("error", kErrorSig, "Create an error event."),
    frame::method<&event_is_terminal>("is_terminal", kTerminalSig,
                                      "Whether this is a terminal event (done, budget_exhausted, or error)."),
    frame::method<&event_to_json>("to_json", kEventToJsonSig, "Serialize to JSON string."),
    frame::static_method<&event_from_json>("from_json", kEventFromJsonSig, "Deserialize from JSON string."),
    frame::end_of_methods(),
};
// Every event has all of these attributes, whatever its variant. Reading one that does not apply
// gives None and not an AttributeError, so adding a variant means deciding what each getter
// returns for it.
PyGetSetDef kEventGetSets[] = {
    frame::getter<&event_type>("event_type", "The event type discriminant."),
    frame::getter<&event_text>("text", "Text content (only for text_delta events, else None)."),
    frame::getter<&event_tool_name>("tool_name", "Tool name (for tool_call_start and tool_call_done, else None)."),
    frame::getter<&event_tool_call_id>("tool_call_id",
                                       "Tool call ID (for tool_call_start and tool_call_done, else None)."),
    frame::getter<&event_iteration>("iteration", "Iteration number (only for iteration_start events, else None)."),
    frame::getter<&event_result>("result", "TAOD result (only for done events, else None)."),
    frame::getter<&event_error_message>("error_message", "Error message (only for error events, else None)."),
    frame::getter<&event_error_code>("error_code", "Error code (only for error events, else None)."),
    frame::end_of_getsets(),
};
// There is no Py_tp_new as in kWireSlots, because one constructor signature could not describe all
// the variants; events are made by the static methods.
PyType_Slot kEventSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {0, nullptr},
};

}  // namespace

// The spec refers to the method, getter and slot tables by pointer, so they must stay at namespace
// scope and not become locals. class_doc combines the constructor's signature with the text.
frame::ClassSpec OrchTaodResultWireClass::spec() {
  return {"builtins.OrchTaodResultWire",
          frame::class_doc("OrchTaodResultWire", kWireSig,
                           "Serializable result from a TAOD loop run.\n\nContains the final response text, iteration "
                           "count, tool call names, and\nelapsed wall-clock time in milliseconds."),
          kWireMethods, kWireGetSets, kWireSlots};
}
// The doc is a plain string without class_doc, as there is no constructor signature to put in it.
frame::ClassSpec OrchCallerEventWireClass::spec() {
  return {"builtins.OrchCallerEventWire",
          "Serializable streaming event for wire transport (SSE, WebSocket, gRPC).\n\nEvent types: \"text_delta\", "
          "\"tool_call_start\", \"tool_call_done\", \"iteration_start\", \"done\", \"error\".",
          kEventMethods, kEventGetSets, kEventSlots};
}

}  // namespace quorvel::python::orchestration
