/*
 * Defines three Python record types for the agent loop: a run configuration, a run result and a
 * caller event, and converts native loop events into the event record. Constructors and static
 * factories check each Python argument into a native struct before any object is created, and
 * getters read that struct back. The dict forms of results and events go through their JSON text
 * in both directions, so the dict and string forms share one encoder. A result can be wrapped in
 * an event, which then counts as the terminal "done" event.
 */
#include "tamrix/streaming/wire_classes.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

namespace ex = tamrix::executor;
using Wire = ex::CallerEventWire;

// ---------------------------------------------------------------------------
// Shared by the two records

// A record's JSON text read back as a value: integers past the signed
// 64-bit range come back as floats, which is what the dict form shows.
PyObject* json_text_to_dict(const std::string& text) {
  // The text comes from the record's own encoder, so a failure here is reported as a serialization
  // error and not as bad input from the caller.
  auto value = core::json::read(text);
  if (!value) {
    frame::raise(PyExc_ValueError, "serialization failed: " + value.error().to_string());
    return nullptr;
  }
  return json_object_to_dict(*value);
}

// The dict `d` as the JSON text a record decoder reads; a key that is not
// a str raises the conversion's own TypeError.
bool dict_arg_json(PyObject* d, std::string& text) {
  // Going through text lets from_dict use the same decoder as any other JSON input. The output is
  // written only after both checks pass, and a false return means a Python exception is set.
  if (!frame::arg_dict(d, "d")) return false;
  core::ValueMap map;
  if (!dict_to_json_object(d, map)) return false;
  text = core::json::write(core::Value(std::move(map)));
  return true;
}

// Shared by both from_dict methods. It only sets the exception; the caller still has to return
// nullptr.
void raise_decoding(const core::json::Error& e) {
  // The text alone: a dict has no line and column worth showing.
  frame::raise(PyExc_ValueError, "deserialization failed: " + e.reason);
}

constexpr frame::Param kDictParams[] = {{"d"}};
// These two signatures carry no class name because the result and event types both use them.
constexpr frame::Signature kToDictSig{"to_dict()", {}, 0};
constexpr frame::Signature kToJsonSig{"to_json()", {}, 0};

// ---------------------------------------------------------------------------
// TaodConfig

constexpr frame::Param kConfigParams[] = {
    {"model"},
    {"max_iterations", false, "10"},
    {"timeout_secs", false, "120"},
    {"system_prompt", false},
    {"temperature", false},
    {"max_tokens", false},
    {"api_key", false},
    {"base_url", false},
};
// The "10" and "120" among the parameters are only text here: config_new leaves a field alone when
// its argument is omitted, so the value in effect is the one the state struct starts with. Change
// both places together.
constexpr frame::Signature kConfigSig{"TaodConfig.__new__()", kConfigParams, 8};

// Treats an omitted argument and an explicit None alike. max_iterations and timeout_secs do not
// use it: they test for omission only, so a None given for them goes on to the integer conversion.
bool is_given(PyObject* o) { return o != nullptr && o != Py_None; }

// The slot numbers follow the order of kConfigParams, so a parameter inserted in the middle shifts
// each index after it. The first conversion that fails ends the call with its exception set, and
// no object is created.
PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<8> a;
  if (!a.parse(kConfigSig, args, nargs, kwnames)) return nullptr;
  TaodConfigState s;
  // An alias into the state, so filling c fills s, and the single move at the end carries
  // everything.
  ex::TaodConfig& c = s.config;
  if (!frame::arg_text(a[0], a.name(0), c.model)) return nullptr;
  if (a[1] != nullptr && !frame::arg_u32(a[1], a.name(1), c.max_iterations)) return nullptr;
  if (a[2] != nullptr && !frame::arg_u64(a[2], a.name(2), s.timeout_secs)) return nullptr;
  if (!frame::arg_optional_str(a[3], a.name(3), c.system_prompt)) return nullptr;
  // The converter fills a plain double, so the value passes through a local. When the argument is
  // omitted or None, the field keeps its starting value; max_tokens below works the same way.
  if (is_given(a[4])) {
    double t = 0;
    if (!frame::arg_f64(a[4], a.name(4), t)) return nullptr;
    c.temperature = t;
  }
  if (is_given(a[5])) {
    std::uint32_t n = 0;
    if (!frame::arg_u32(a[5], a.name(5), n)) return nullptr;
    c.max_tokens = n;
  }
  if (!frame::arg_optional_str(a[6], a.name(6), c.api_key) || !frame::arg_optional_str(a[7], a.name(7), c.base_url)) {
    return nullptr;
  }
  // Seconds past what nanoseconds can count would wrap into a short or
  // negative budget: such a timeout means "never" and is kept as the most
  // the loop can wait.
  constexpr auto kMaxSecs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count());
  // With 64-bit nanoseconds the limit is 9223372036 seconds. So 120 becomes 120000000000 ns,
  // 9223372036 still converts exactly, and 9223372037 is replaced by the maximum. Only c.timeout
  // is clamped; s.timeout_secs keeps the number the caller gave.
  c.timeout = s.timeout_secs > kMaxSecs ? std::chrono::nanoseconds::max()
                                        : std::chrono::nanoseconds(std::chrono::seconds(s.timeout_secs));
  return PyTaodConfig::create_in(type, std::move(s));
}

PyObject* config_model(PyObject* self) {
  return frame::read_shared<PyTaodConfig>(self, [](const TaodConfigState& s) { return frame::str(s.config.model); });
}
// A 32-bit count fits unsigned long on every platform. The 64-bit fields use the unsigned long
// long call instead, because unsigned long is only 32 bits wide on Windows.
PyObject* config_max_iterations(PyObject* self) {
  return frame::read_shared<PyTaodConfig>(
      self, [](const TaodConfigState& s) { return PyLong_FromUnsignedLong(s.config.max_iterations); });
}
// Reads the caller's seconds and not the nanosecond budget, so a timeout too large for the loop
// still reads back unchanged.
PyObject* config_timeout_secs(PyObject* self) {
  return frame::read_shared<PyTaodConfig>(
      self, [](const TaodConfigState& s) { return PyLong_FromUnsignedLongLong(s.timeout_secs); });
}
PyObject* config_system_prompt(PyObject* self) {
  return frame::read_shared<PyTaodConfig>(
      self, [](const TaodConfigState& s) { return frame::optional_str(s.config.system_prompt); });
}
// Shows three fields only. The system prompt, temperature, token limit, API key and base URL are
// left out, so printing or logging a config does not reveal the key.
PyObject* config_repr(PyObject* self) {
  return frame::read_shared<PyTaodConfig>(self, [](const TaodConfigState& s) {
    return frame::str("TaodConfig(model=" + frame::debug_quoted(s.config.model) +
                      ", max_iterations=" + std::to_string(s.config.max_iterations) +
                      ", timeout_secs=" + std::to_string(s.timeout_secs) + ")");
  });
}

// There are no getters for temperature, max_tokens, api_key or base_url: Python can set them at
// construction but cannot read them back here.
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_model>("model", "The LLM model name."),
    frame::getter<&config_max_iterations>("max_iterations", "Maximum TAOD loop iterations."),
    frame::getter<&config_timeout_secs>("timeout_secs", "Maximum wall-clock time in seconds."),
    frame::getter<&config_system_prompt>("system_prompt", "The system prompt, if set."),
    frame::end_of_getsets(),
};

PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TaodResultWire

constexpr frame::Param kResultParams[] = {
    {"final_response"}, {"iterations"}, {"tool_calls"}, {"elapsed_ms"},
    {"prompt_tokens", false, "0"}, {"completion_tokens", false, "0"},
};
// The first four parameters are required. As with TaodConfig, the "0" defaults are text, and an
// omitted token count keeps the value the struct starts with.
constexpr frame::Signature kResultSig{"TaodResultWire.__new__()", kResultParams, 6};

PyObject* result_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kResultSig, args, nargs, kwnames)) return nullptr;
  ex::TaodResultWire w;
  // The chain stops at the first argument that fails, so the exception raised belongs to the
  // leftmost bad one among these four.
  if (!frame::arg_text(a[0], a.name(0), w.final_response) || !frame::arg_u32(a[1], a.name(1), w.iterations) ||
      !arg_str_list(a[2], a.name(2), w.tool_calls) || !frame::arg_u64(a[3], a.name(3), w.elapsed_ms)) {
    return nullptr;
  }
  if (a[4] != nullptr && !frame::arg_u64(a[4], a.name(4), w.prompt_tokens)) return nullptr;
  if (a[5] != nullptr && !frame::arg_u64(a[5], a.name(5), w.completion_tokens)) return nullptr;
  return PyTaodResultWire::create_in(type, std::move(w));
}

// Saves the getters below from naming the class each time. The state of this type is the wire
// struct itself, so the callbacks receive the record directly.
template <class F>
PyObject* read_result(PyObject* self, F f) {
  return frame::read_shared<PyTaodResultWire>(self, f);
}
PyObject* result_final_response(PyObject* self) {
  return read_result(self, [](const ex::TaodResultWire& w) { return frame::str(w.final_response); });
}
PyObject* result_iterations(PyObject* self) {
  return read_result(self, [](const ex::TaodResultWire& w) { return PyLong_FromUnsignedLong(w.iterations); });
}
// Builds a new Python list from the record's vector on each read, so appending to the returned
// list does not change the record.
PyObject* result_tool_calls(PyObject* self) {
  return read_result(self, [](const ex::TaodResultWire& w) {
    return frame::list_of(w.tool_calls, [](const std::string& n) { return frame::str(n); });
  });
}
PyObject* result_elapsed_ms(PyObject* self) {
  return read_result(self, [](const ex::TaodResultWire& w) { return PyLong_FromUnsignedLongLong(w.elapsed_ms); });
}
PyObject* result_prompt_tokens(PyObject* self) {
  return read_result(self, [](const ex::TaodResultWire& w) { return PyLong_FromUnsignedLongLong(w.prompt_tokens); });
}
PyObject* result_completion_tokens(PyObject* self) {
  return read_result(self,
                     [](const ex::TaodResultWire& w) { return PyLong_FromUnsignedLongLong(w.completion_tokens); });
}
// Gives the number of tool calls and not their names: a record made with ["search", "calc"] prints
// tool_calls=2. The response is printed in full, quoted.
PyObject* result_repr(PyObject* self) {
  return read_result(self, [](const ex::TaodResultWire& w) {
    return frame::str("TaodResultWire(response=" + frame::debug_quoted(w.final_response) +
                      ", iterations=" + std::to_string(w.iterations) +
                      ", tool_calls=" + std::to_string(w.tool_calls.size()) +
                      ", elapsed_ms=" + std::to_string(w.elapsed_ms) +
                      ", prompt_tokens=" + std::to_string(w.prompt_tokens) +
                      ", completion_tokens=" + std::to_string(w.completion_tokens) + ")");
  });
}

// Encodes to the same text as to_json and parses it back, so the two forms cannot drift apart in
// their keys. The cost is one write and one read for each call.
PyObject* result_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTaodResultWire> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  return json_text_to_dict(ex::taod_result_wire_json(call.value()));
}
PyObject* result_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTaodResultWire> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(ex::taod_result_wire_json(call.value()));
}

constexpr frame::Signature kResultFromDictSig{"TaodResultWire.from_dict()", kDictParams, 1};

// Being static, it is given no class to build, so it uses create and not the create_in of the
// constructor: the result is a plain TaodResultWire even when called through a subclass.
PyObject* result_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string text;
  if (!a.parse(kResultFromDictSig, args, nargs, kwnames) || !dict_arg_json(a[0], text)) return nullptr;
  // Missing or mistyped fields are left to the decoder to judge; up to here only the argument's
  // being a dict that converts to JSON has been checked.
  auto wire = ex::deserialize_taod_result_wire(text);
  if (!wire) {
    raise_decoding(wire.error());
    return nullptr;
  }
  return PyTaodResultWire::create(std::move(*wire));
}

PyMethodDef kResultMethods[] = {
    frame::method<&result_to_dict>("to_dict", kToDictSig, "Serialize to a Python dict."),
    frame::method<&result_to_json>("to_json", kToJsonSig, "Serialize to a JSON string."),
    frame::static_method<&result_from_dict>("from_dict", kResultFromDictSig, "Deserialize from a Python dict."),
    frame::end_of_methods(),
};

PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_final_response>("final_response", "The final text response from the LLM."),
    frame::getter<&result_iterations>("iterations", "Number of TAOD iterations executed."),
    frame::getter<&result_tool_calls>("tool_calls", "Names of all tools called during the run."),
    frame::getter<&result_elapsed_ms>("elapsed_ms", "Wall-clock time in milliseconds."),
    frame::getter<&result_prompt_tokens>("prompt_tokens", "Prompt (input) tokens used across all LLM calls."),
    frame::getter<&result_completion_tokens>("completion_tokens",
                                             "Completion (output) tokens used across all LLM calls."),
    frame::end_of_getsets(),
};

PyType_Slot kResultSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&result_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// CallerEventWire

// A JSON-text argument parsed into its value; `what` opens the ValueError.
bool json_text_arg(PyObject* o, const char* param, const char* what, core::Value& out) {
  // The view borrows the text of the Python string, which the caller's argument keeps alive for
  // the call. The argument must itself be JSON: '"ok"' is a valid string value, while a bare ok
  // raises ValueError beginning with the text in what. The output is assigned only on success.
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  auto parsed = core::json::read(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, std::string(what) + parsed.error().to_string());
    return false;
  }
  out = std::move(*parsed);
  return true;
}

constexpr frame::Param kTextParams[] = {{"text"}};
constexpr frame::Signature kTextSig{"CallerEventWire.text_delta()", kTextParams, 1};
// Shows the pattern the factories below follow: parse, convert into a local variant alternative,
// then wrap it. The type of that local selects the event kind, so no tag is set by hand.
PyObject* event_text_delta(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  Wire::TextDelta e;
  if (!a.parse(kTextSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), e.text)) return nullptr;
  return PyCallerEventWire::create(Wire{std::move(e)});
}

constexpr frame::Param kStartParams[] = {{"name"}, {"id"}, {"arguments"}};
constexpr frame::Signature kStartSig{"CallerEventWire.tool_call_start()", kStartParams, 3};
// The arguments come as JSON text and not as a dict, and are stored parsed. They are converted
// last, so a bad name or id is reported before bad JSON.
PyObject* event_tool_call_start(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  Wire::ToolCallStart e;
  if (!a.parse(kStartSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), e.name) ||
      !frame::arg_text(a[1], a.name(1), e.id) ||
      !json_text_arg(a[2], a.name(2), "invalid JSON arguments: ", e.arguments)) {
    return nullptr;
  }
  return PyCallerEventWire::create(Wire{std::move(e)});
}

constexpr frame::Param kDoneToolParams[] = {{"name"}, {"id"}, {"result"}, {"is_error"}};
constexpr frame::Signature kDoneToolSig{"CallerEventWire.tool_call_done()", kDoneToolParams, 4};
// All four parameters are required, is_error included, so a caller has to say whether the tool
// failed. The result is JSON text, as the arguments of tool_call_start are.
PyObject* event_tool_call_done(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  Wire::ToolCallDone e;
  if (!a.parse(kDoneToolSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), e.name) ||
      !frame::arg_text(a[1], a.name(1), e.id) ||
      !json_text_arg(a[2], a.name(2), "invalid JSON result: ", e.result) ||
      !frame::arg_flag(a[3], a.name(3), e.is_error)) {
    return nullptr;
  }
  return PyCallerEventWire::create(Wire{std::move(e)});
}

constexpr frame::Param kIterationParams[] = {{"iteration"}};
constexpr frame::Signature kIterationSig{"CallerEventWire.iteration_start()", kIterationParams, 1};
PyObject* event_iteration_start(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  Wire::IterationStart e;
  if (!a.parse(kIterationSig, args, nargs, kwnames) || !frame::arg_u32(a[0], a.name(0), e.iteration)) return nullptr;
  // Nothing to move here: the event holds only a number, so it is copied.
  return PyCallerEventWire::create(Wire{e});
}

constexpr frame::Param kDoneParams[] = {{"result"}};
constexpr frame::Signature kDoneSig{"CallerEventWire.done()", kDoneParams, 1};
// There is no separate alternative for a finished run: the event variant holds the TaodResultWire
// itself.
PyObject* event_done(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kDoneSig, args, nargs, kwnames)) return nullptr;
  // Keeps the result object borrowed until its value has been copied into the event. After that
  // the two are independent, and the event does not need the Python result to stay alive.
  frame::SharedBorrow held;
  auto* result = PyTaodResultWire::extract(a[0], a.name(0), held);
  if (result == nullptr) return nullptr;
  return PyCallerEventWire::create(Wire{result->value});
}

constexpr frame::Param kErrorParams[] = {{"message"}, {"code", false}};
constexpr frame::Signature kErrorSig{"CallerEventWire.error()", kErrorParams, 2};
// The code may be omitted or None, and any string is accepted: it is not compared with
// kErrorCodes.
PyObject* event_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  Wire::Error e;
  if (!a.parse(kErrorSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), e.message) ||
      !frame::arg_optional_str(a[1], a.name(1), e.code)) {
    return nullptr;
  }
  return PyCallerEventWire::create(Wire{std::move(e)});
}

// Uses the event's own encoder; the parse back into a dict and its ValueError are shared with
// TaodResultWire.to_dict.
PyObject* event_to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCallerEventWire> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  return json_text_to_dict(call.value().to_json());
}
PyObject* event_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCallerEventWire> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().to_json());
}

constexpr frame::Signature kEventFromDictSig{"CallerEventWire.from_dict()", kDictParams, 1};
// The decoder picks the event kind from the text, so this one factory can return different kinds,
// unlike the named ones above.
PyObject* event_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string text;
  if (!a.parse(kEventFromDictSig, args, nargs, kwnames) || !dict_arg_json(a[0], text)) return nullptr;
  auto event = Wire::from_json(std::string_view(text));
  if (!event) {
    raise_decoding(event.error());
    return nullptr;
  }
  return PyCallerEventWire::create(std::move(*event));
}

PyObject* event_type(PyObject* self) {
  return frame::read_shared<PyCallerEventWire>(self, [](const Wire& w) { return frame::str(w.type()); });
}
PyObject* event_is_text_delta(PyObject* self) {
  return frame::read_shared<PyCallerEventWire>(
      self, [](const Wire& w) { return frame::boolean(std::holds_alternative<Wire::TextDelta>(w.event)); });
}
PyObject* event_is_terminal(PyObject* self) {
  return frame::read_shared<PyCallerEventWire>(self, [](const Wire& w) {
    // The TaodResultWire test is the "done" case. The list is written out by hand: a new event
    // kind that ends a run has to be added here, or is_terminal reports False for it.
    return frame::boolean(std::holds_alternative<ex::TaodResultWire>(w.event) ||
                          std::holds_alternative<Wire::BudgetExhausted>(w.event) ||
                          std::holds_alternative<Wire::Error>(w.event));
  });
}
// None means the event is of another kind. A text delta with empty text gives "" instead, so
// callers should compare with None and not rely on truthiness.
PyObject* event_text(PyObject* self) {
  return frame::read_shared<PyCallerEventWire>(self, [](const Wire& w) {
    const auto* delta = std::get_if<Wire::TextDelta>(&w.event);
    return delta != nullptr ? frame::str(delta->text) : frame::none();
  });
}
// Prints the kind alone, unquoted, as in CallerEventWire(type=text_delta); the payload is left
// out.
PyObject* event_repr(PyObject* self) {
  return frame::read_shared<PyCallerEventWire>(
      self, [](const Wire& w) { return frame::str("CallerEventWire(type=" + std::string(w.type()) + ")"); });
}

// There are no factories for tool call deltas or exhausted budgets; wire_from_loop_event builds
// those from native events.
PyMethodDef kEventMethods[] = {
    frame::static_method<&event_text_delta>("text_delta", kTextSig, "Create a TextDelta event."),
    frame::static_method<&event_tool_call_start>("tool_call_start", kStartSig, "Create a ToolCallStart event."),
    frame::static_method<&event_tool_call_done>("tool_call_done", kDoneToolSig, "Create a ToolCallDone event."),
    frame::static_method<&event_iteration_start>("iteration_start", kIterationSig, "Create an IterationStart event."),
    frame::static_method<&event_done>("done", kDoneSig, "Create a Done event from a TaodResultWire."),
    frame::static_method<&event_error>("error", kErrorSig, "Create an Error event."),
    frame::method<&event_to_dict>("to_dict", kToDictSig, "Serialize to a Python dict."),
    frame::method<&event_to_json>("to_json", kToJsonSig, "Serialize to a JSON string."),
    frame::static_method<&event_from_dict>("from_dict", kEventFromDictSig, "Deserialize from a Python dict."),
    frame::end_of_methods(),
};

PyGetSetDef kEventGetSets[] = {
    frame::getter<&event_type>("event_type",
                               "The event type as a string: ``text_delta``, ``tool_call_start``,\n"
                               "``tool_call_done``, ``iteration_start``, ``done``, ``budget_exhausted``, ``error``."),
    frame::getter<&event_is_text_delta>("is_text_delta", "Whether this is a text_delta event."),
    frame::getter<&event_is_terminal>("is_terminal",
                                      "Whether this is a terminal event (done, budget_exhausted, or error)."),
    frame::getter<&event_text>("text", "The text content for TextDelta events, or None."),
    frame::end_of_getsets(),
};

// No constructor slot, unlike the other two types: events are made by the static factories, by
// from_dict or by wire_from_loop_event.
PyType_Slot kEventSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {0, nullptr},
};

// The wire code of each error kind, in the framework's order; the last two
// (a hook refusal, a bare message) carry none.
constexpr std::string_view kErrorCodes[] = {
    "llm_api_error", "unknown_provider", "missing_api_key", "config",        "tool_not_found",
    "tool_error",    "max_iterations",   "serialization",   "memory_error",  "signature_mismatch",
    "stream_error",  "network_error",    "rate_limited",    "timeout",       "circuit_breaker_tripped",
};

// A tool's result as JSON: bytes as base64, non-finite floats as null;
// anything the writer cannot render gives null.
core::Value json_form(const core::Value& value) {
  // Writing and reading back leaves a value made only of what JSON can hold, so the event's
  // payload already looks as its encoded form will. For example, a list of 1 and NaN becomes [1,
  // null]. A failed read yields an empty value and not an error, so the event is still delivered.
  auto parsed = core::json::read(core::json::write(value));
  return parsed ? std::move(*parsed) : core::Value();
}

}  // namespace

// Takes the event by value and visits it as an rvalue, so strings and arguments are moved into the
// wire form and not copied. A caller that still needs its event has to pass a copy.
ex::CallerEventWire wire_from_loop_event(ex::CallerEvent event) {
  using E = ex::CallerEvent;
  return std::visit(
      [](auto&& e) -> Wire {
        using T = std::decay_t<decltype(e)>;
        // The branches compare the decayed type, because the visitor parameter is a reference and
        // would match none of them as it stands. The final else takes whatever is left as the
        // error event, so a new alternative needs its own branch before it.
        if constexpr (std::is_same_v<T, E::TextDelta>) {
          return Wire{Wire::TextDelta{std::move(e.text)}};
        } else if constexpr (std::is_same_v<T, E::ToolCallStart>) {
          return Wire{Wire::ToolCallStart{std::move(e.name), std::move(e.id), std::move(e.arguments)}};
        } else if constexpr (std::is_same_v<T, E::ToolCallDelta>) {
          return Wire{Wire::ToolCallDelta{e.index, std::move(e.name), std::move(e.id), std::move(e.arguments_delta)}};
        } else if constexpr (std::is_same_v<T, E::ToolCallDone>) {
          // Only the tool result goes through json_form; the arguments of a tool call are moved
          // across as they are.
          return Wire{Wire::ToolCallDone{std::move(e.name), std::move(e.id), json_form(e.result), e.is_error}};
        } else if constexpr (std::is_same_v<T, E::IterationStart>) {
          return Wire{Wire::IterationStart{e.iteration}};
        } else if constexpr (std::is_same_v<T, E::Done>) {
          // The native result is turned into its wire record, the same type that
          // CallerEventWire.done() wraps.
          return Wire{ex::TaodResultWire::from_result(e.result)};
        } else if constexpr (std::is_same_v<T, E::BudgetExhausted>) {
          return Wire{Wire::BudgetExhausted{e.budget_usd, e.consumed_usd}};
        } else {
          Wire::Error out{e.error.to_string(), std::nullopt};
          // The kind's number is the index into kErrorCodes, which has 15 entries, 0 to 14: kind 6
          // gives "max_iterations", kind 13 gives "timeout", and kind 15 or above leaves the code
          // unset. The table must therefore keep the order of the enum, since a kind inserted in
          // the middle would shift the codes after it.
          const auto kind = static_cast<std::size_t>(e.error.kind());
          if (kind < std::size(kErrorCodes)) out.code = std::string(kErrorCodes[kind]);
          return Wire{std::move(out)};
        }
      },
      std::move(event.event));
}

// The null method table means a config has getters and a repr but no to_dict, to_json or
// from_dict.
frame::ClassSpec TaodConfigClass::spec() {
  return {"builtins.TaodConfig",
          frame::class_doc("TaodConfig", kConfigSig,
                           "Configuration for the TAOD (Think, Act, Observe, Decide) loop runner.\n\nControls "
                           "iteration limits, timeout, system prompt, and LLM parameters.\n\nExample:\n    config = "
                           "TaodConfig(\"mock\", max_iterations=5, timeout_secs=120,\n                        "
                           "system_prompt=\"You are a careful assistant.\")"),
          nullptr, kConfigGetSets, kConfigSlots};
}

// The constructor's signature also feeds the docstring, so a change to kResultParams has to be
// matched in result_new and in the example here.
frame::ClassSpec TaodResultWireClass::spec() {
  return {"builtins.TaodResultWire",
          frame::class_doc("TaodResultWire", kResultSig,
                           "Serializable mirror of TaodResult for wire transport (SSE, WebSocket, gRPC).\n\nConverts "
                           "Duration to ``elapsed_ms`` for JSON-friendly representation.\n\nExample:\n    wire = "
                           "TaodResultWire(\"Done.\", 2, [\"search\", \"calc\"], 1500)\n    d = wire.to_dict()\n    "
                           "assert d[\"elapsed_ms\"] == 1500\n    again = TaodResultWire.from_dict(d)"),
          kResultMethods, kResultGetSets, kResultSlots};
}

// The docstring is passed as it is, without class_doc, because this type has no constructor
// signature to put in front of it.
frame::ClassSpec CallerEventWireClass::spec() {
  return {"builtins.CallerEventWire",
          "Serializable mirror of CallerEvent for wire transport (SSE, WebSocket, gRPC).\n\nEach variant is a tagged "
          "JSON object with a ``type`` discriminator: ``text_delta``, ``tool_call_start``, ``tool_call_done``, "
          "``iteration_start``, ``done`` or ``error``.\n\nExample:\n    event = CallerEventWire.text_delta(\"hi\")\n"
          "    assert event.event_type == \"text_delta\"\n    d = event.to_dict()\n    again = "
          "CallerEventWire.from_dict(d)",
          kEventMethods, kEventGetSets, kEventSlots};
}

}  // namespace quorvel::python::tamrix_area
