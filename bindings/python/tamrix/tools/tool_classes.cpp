/*
 * Exposes tool parameters, tool definitions and a registry keyed by name to Python, and wraps a
 * Python callable so that the engine can await it. ToolParam values are copied into a ToolDef,
 * which also receives a handler from make_python_tool_handler, and registering copies the whole
 * definition into the registry's map. When a tool runs, its handler packs the arguments into a
 * ToolCallBody, which builds a dict, calls the callable and converts the answer. Errors while
 * building or looking up objects are Python exceptions, whereas errors in a running handler come
 * back as AgentError values.
 */
#include "tamrix/tools/tool_classes.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/python_call.hpp"
#include "common/quote.hpp"
#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentError;
using tamrix::ToolDef;
using tamrix::ToolParam;
using tamrix::ToolParamType;
using tamrix::agent::ToolRegistry;
using ToolOutcome = Result<core::Value, AgentError>;

// ---------------------------------------------------------------------------
// The handler

struct ToolCallBody {
  using Result = ToolOutcome;
  // Copies of the body share one Python reference. Copying the pointer moves only a C++ count and
  // so needs no interpreter lock, which copying an owned PyObject* would.
  std::shared_ptr<const frame::SharedRef> callable;
  // Kept as engine values until operator() runs, so a body can be built and moved without touching
  // Python.
  core::ValueMap arguments;

  // Uses the same prefix as an exception raised by the callable itself, so the message start alone
  // does not tell the two cases apart.
  static Result unavailable(std::string why) { return Err(AgentError::tool_error("Python callback raised: " + why)); }
  static Result cancelled() { return Err(AgentError::tool_error("tool call cancelled before the Python handler answered")); }

  // Needs the interpreter lock, since nearly every step makes or drops Python objects. Each
  // failing step turns the Python error into text and returns it behind a prefix that says how far
  // the call got.
  Result operator()() const {
    frame::Ref dict = frame::Ref::steal(PyDict_New());
    if (!dict) return Err(AgentError::tool_error("dict set_item: " + frame::take_error_text(true)));
    for (const auto& [name, value] : arguments) {
      frame::Ref item = frame::Ref::steal(value_to_py(value));
      if (!item) return Err(AgentError::tool_error("input conversion: " + frame::take_error_text(true)));
      frame::Ref key = frame::Ref::steal(frame::str(name));
      // PyDict_SetItem takes references of its own, unlike the list setter in registry_list, so
      // key and item stay owned by their Refs and are let go at the end of each turn.
      if (!key || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) {
        return Err(AgentError::tool_error("dict set_item: " + frame::take_error_text(true)));
      }
    }
    PyObject* argv[] = {dict.get()};
    // The dict goes in as one positional argument and is not spread into keywords: arguments a=1
    // and b=2 become f({"a": 1, "b": 2}), and a call without arguments becomes f({}). A handler
    // that is not callable fails here with a TypeError, which is reported as "Python callback
    // raised".
    frame::Ref out = frame::Ref::steal(PyObject_Vectorcall(callable->get(), argv, 1, nullptr));
    if (!out) return Err(AgentError::tool_error("Python callback raised: " + frame::take_error_text(false)));
    core::Value value;
    // The callable has already run to its end at this point, so an "output conversion" error does
    // not mean that the tool had no effect.
    if (!py_to_value(out.get(), value)) {
      return Err(AgentError::tool_error("output conversion: " + frame::take_error_text(true)));
    }
    return value;
  }
  // Gives up this body's share only; the callable stays alive while a handler still holds it. The
  // body must not be run afterwards, because operator() dereferences the pointer without a test.
  void release_python() noexcept { callable.reset(); }
};

// ---------------------------------------------------------------------------
// ToolParam

struct TypeName {
  std::string_view text;
  ToolParamType type;
};
// Aliases map to one enumerator, so the spelling a caller used is not kept. The 10 has to match
// the rows: a smaller number does not compile, and a larger one leaves blank rows that the lookup
// would still compare against.
constexpr std::array<TypeName, 10> kTypeNames = {{
    {"string", ToolParamType::String},
    {"integer", ToolParamType::Integer},
    {"int", ToolParamType::Integer},
    {"number", ToolParamType::Number},
    {"float", ToolParamType::Number},
    {"boolean", ToolParamType::Boolean},
    {"bool", ToolParamType::Boolean},
    {"object", ToolParamType::Object},
    {"array", ToolParamType::Array},
    {"list", ToolParamType::Array},
}};

constexpr frame::Param kParamParams[] = {
    {"name"}, {"param_type", false, "\"string\""}, {"description", false, "None"}, {"required", false, "False"}};
// param_new reads its arguments by position, so the order of kParamParams is also the meaning of
// a[0] to a[3].
constexpr frame::Signature kParamSig{"ToolParam.__new__()", kParamParams, 4};

PyObject* param_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kParamSig, args, nargs, kwnames)) return nullptr;
  ToolParam p;
  // Starting from "string" lets an omitted param_type go through the same lookup as a given one,
  // with no second path for the default.
  std::string_view type_text = "string";
  // A null entry means the argument was left out, and param_type and required then keep what they
  // have. description has no such test, so arg_optional_str is relied on to handle an omitted
  // entry as well as None.
  if (!frame::arg_text(a[0], a.name(0), p.name) || (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), type_text)) ||
      !frame::arg_optional_str(a[2], a.name(2), p.description) ||
      (a[3] != nullptr && !frame::arg_bool(a[3], a.name(3), p.required))) {
    return nullptr;
  }
  bool known = false;
  // Exact comparison, first match wins: "float" stops at the fifth row and gives Number, while
  // "Float" passes all ten rows and ends in the ValueError below. As the lookup follows the
  // conversions, an argument of the wrong type is reported before an unknown type name.
  for (const TypeName& row : kTypeNames) {
    if (row.text == type_text) {
      p.param_type = row.type;
      known = true;
      break;
    }
  }
  if (!known) {
    frame::raise(PyExc_ValueError, "unknown param type: " + common::quoted(type_text));
    return nullptr;
  }
  return PyToolParam::create_in(type, std::move(p));
}

PyObject* param_name(PyObject* self) {
  return frame::read_shared<PyToolParam>(self, [](const ToolParam& p) { return frame::str(p.name); });
}
// Answers from the stored enumerator and not from the caller's text, so ToolParam("x", "int") and
// ToolParam("x", "integer") read back alike.
PyObject* param_type(PyObject* self) {
  return frame::read_shared<PyToolParam>(
      self, [](const ToolParam& p) { return frame::str(tamrix::tool_param_type_name(p.param_type)); });
}
PyObject* param_description(PyObject* self) {
  return frame::read_shared<PyToolParam>(self, [](const ToolParam& p) { return frame::optional_str(p.description); });
}
PyObject* param_required(PyObject* self) {
  return frame::read_shared<PyToolParam>(self, [](const ToolParam& p) { return frame::boolean(p.required); });
}
PyObject* param_repr(PyObject* self) {
  return frame::read_shared<PyToolParam>(self, [](const ToolParam& p) {
    std::string out = "ToolParam(";
    common::append_quoted(out, p.name);
    out += ", ";
    common::append_quoted(out, tamrix::tool_param_type_name(p.param_type));
    out += std::string(", required=") + (p.required ? "true" : "false") + ")";
    return frame::str(out);
  });
}

PyGetSetDef kParamGetSets[] = {
    frame::getter<&param_name>("name", "The parameter name."),
    frame::getter<&param_type>("param_type", "The parameter type as a string."),
    frame::getter<&param_description>("description", "The parameter description."),
    frame::getter<&param_required>("required", "Whether the parameter is required."),
    frame::end_of_getsets(),
};

PyType_Slot kParamSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&param_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&param_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ToolDef

constexpr frame::Param kDefParams[] = {{"name"}, {"description"}, {"handler"}, {"params", false, "None"}};
constexpr frame::Signature kDefSig{"ToolDef.__new__()", kDefParams, 4};

PyObject* def_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kDefSig, args, nargs, kwnames)) return nullptr;
  ToolDef d;
  if (!frame::arg_text(a[0], a.name(0), d.name) || !frame::arg_text(a[1], a.name(1), d.description)) return nullptr;
  // Without params the list stays as ToolDef made it. When one is given, a single bad item fails
  // the whole constructor.
  if (frame::given(a[3]) && !arg_record_list<PyToolParam>(a[3], a.name(3), d.params)) return nullptr;
  // Made after the conversions that can fail, so a rejected definition never takes a reference to
  // the callable. Nothing checks here that a[2] can be called; that shows on the first run.
  d.handler = make_python_tool_handler(a[2]);
  return PyToolDef::create_in(type, std::move(d));
}

PyObject* def_name(PyObject* self) {
  return frame::read_shared<PyToolDef>(self, [](const ToolDef& d) { return frame::str(d.name); });
}
PyObject* def_description(PyObject* self) {
  return frame::read_shared<PyToolDef>(self, [](const ToolDef& d) { return frame::str(d.description); });
}
PyObject* def_param_count(PyObject* self) {
  return frame::read_shared<PyToolDef>(self, [](const ToolDef& d) { return PyLong_FromSize_t(d.params.size()); });
}

// Through the json module, as the schemas' contract says: its dicts.
PyObject* schema_dict(const core::ValueMap& schema) { return frame::json_loads_text(core::json::write(core::Value(schema))); }

constexpr frame::Signature kOpenAiSig{"ToolDef.to_openai_schema()", {}, 0};
constexpr frame::Signature kAnthropicSig{"ToolDef.to_anthropic_schema()", {}, 0};

// begin has to succeed before value() is read. The schema is built and converted while call is
// still in scope, so the definition stays available throughout.
PyObject* def_openai(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyToolDef> call;
  if (!call.begin(kOpenAiSig, self, args, nargs, kwnames)) return nullptr;
  return schema_dict(call.value().to_openai_schema());
}
PyObject* def_anthropic(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyToolDef> call;
  if (!call.begin(kAnthropicSig, self, args, nargs, kwnames)) return nullptr;
  return schema_dict(call.value().to_anthropic_schema());
}

PyObject* def_repr(PyObject* self) {
  return frame::read_shared<PyToolDef>(self, [](const ToolDef& d) {
    std::string out = "ToolDef(";
    common::append_quoted(out, d.name);
    out += ", params=" + std::to_string(d.params.size()) + ")";
    return frame::str(out);
  });
}

PyMethodDef kDefMethods[] = {
    frame::method<&def_openai>("to_openai_schema", kOpenAiSig, "Generate the OpenAI function-calling schema for this tool."),
    frame::method<&def_anthropic>("to_anthropic_schema", kAnthropicSig, "Generate the Anthropic tool schema for this tool."),
    frame::end_of_methods(),
};

// Neither the handler nor the parameter list has a getter; Python can read how many parameters
// there are, not the ToolParam objects.
PyGetSetDef kDefGetSets[] = {
    frame::getter<&def_name>("name", "The tool name."),
    frame::getter<&def_description>("description", "The tool description."),
    frame::getter<&def_param_count>("param_count", "The number of parameters."),
    frame::end_of_getsets(),
};

PyType_Slot kDefSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&def_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&def_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ToolRegistry

constexpr frame::Signature kRegistrySig{"ToolRegistry.__new__()", {}, 0};

PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kRegistrySig, args, nargs, kwnames)) return nullptr;
  return PyToolRegistry::create_in(type, ToolRegistry{});
}

constexpr frame::Param kToolParams[] = {{"tool"}};
constexpr frame::Signature kRegisterSig{"ToolRegistry.register()", kToolParams, 1};

// The one method here that changes an existing object, hence MutatingCall where the other registry
// methods use MethodCall.
PyObject* registry_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyToolRegistry, 1> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames)) return nullptr;
  // Has to outlive the copy below, because tool points into the Python object that this borrow
  // keeps readable.
  frame::SharedBorrow held;
  const ToolDef* tool = extract_tool_def_arg(call[0], call.name(0), held);
  if (tool == nullptr) return nullptr;
  ToolDef copy = *tool;
  // The key needs a string of its own: moving copy.name into it would leave the stored definition
  // without its name.
  std::string name = copy.name;
  // Registering "add" twice leaves one entry, the second definition, and count() still says 1.
  // Assigning needs no earlier lookup or erase.
  call.value().insert_or_assign(std::move(name), std::move(copy));
  return frame::none();
}

constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kGetSig{"ToolRegistry.get()", kNameParams, 1};

// A missing name is not an error and gives None. A hit gives a copy, so a ToolDef fetched earlier
// stays as it was when its name is registered again.
PyObject* registry_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyToolRegistry, 1> call;
  std::string_view name;
  if (!call.begin(kGetSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), name)) return nullptr;
  const auto it = call.value().find(name);
  if (it == call.value().end()) return frame::none();
  return PyToolDef::create(it->second);
}

constexpr frame::Signature kListSig{"ToolRegistry.list_tools()", {}, 0};

PyObject* registry_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyToolRegistry> call;
  if (!call.begin(kListSig, self, args, nargs, kwnames)) return nullptr;
  // PyList_New leaves the slots null, and each is then filled exactly once, so the length has to
  // equal the number of entries visited. If a name fails halfway, the Ref drops the list, and
  // CPython copes with the slots that are still null.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(call.value().size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& entry : call.value()) {
    PyObject* name = frame::str(entry.first);
    if (name == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to name, so it must not be released here as well.
    PyList_SET_ITEM(list.get(), i++, name);
  }
  return list.release();
}

constexpr frame::Signature kCountSig{"ToolRegistry.count()", {}, 0};

PyObject* registry_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyToolRegistry> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().size());
}

PyObject* registry_repr(PyObject* self) {
  return frame::read_shared<PyToolRegistry>(
      self, [](const ToolRegistry& r) { return frame::str("ToolRegistry(count=" + std::to_string(r.size()) + ")"); });
}

PyMethodDef kRegistryMethods[] = {
    frame::method<&registry_register>("register", kRegisterSig,
                                      "Register a tool definition. Replaces any existing tool with the same name."),
    frame::method<&registry_get>("get", kGetSig, "Look up a tool by name."),
    frame::method<&registry_list>("list_tools", kListSig, "List all registered tool names."),
    frame::method<&registry_count>("count", kCountSig, "Number of registered tools."),
    frame::end_of_methods(),
};

PyType_Slot kRegistrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&registry_repr>)},
    {0, nullptr},
};

}  // namespace

// Two shared pointers with separate tasks: the inner one lets running calls share the callable,
// the outer one lets copies of a ToolDef share the handler.
std::shared_ptr<const tamrix::ToolHandler> make_python_tool_handler(PyObject* callable) {
  auto shared = std::make_shared<const frame::SharedRef>(callable);
  return std::make_shared<const tamrix::ToolHandler>(
      [shared = std::move(shared)](core::ValueMap arguments) -> boost::asio::awaitable<ToolOutcome> {
        // The lambda is no coroutine itself; it returns the awaitable of python_call. The body
        // gets its own copy of the shared pointer and the moved arguments first, so awaiting it
        // does not depend on the lambda's captures. A co_await written here would read them
        // through the lambda object, which would then have to outlive the call.
        return python_call(ToolCallBody{shared, std::move(arguments)});
      });
}

// The result points into the Python object and is no copy, so a caller that needs the registry for
// longer copies it while the holder lives, as executor_new does.
const ToolRegistry* extract_tool_registry_arg(PyObject* o, const char* param, frame::SharedBorrow& holder) {
  auto* obj = PyToolRegistry::extract(o, param, holder);
  return obj == nullptr ? nullptr : &obj->value;
}

// Works like the registry version; registry_register copies the definition before its holder goes
// out of scope.
const tamrix::ToolDef* extract_tool_def_arg(PyObject* o, const char* param, frame::SharedBorrow& holder) {
  auto* obj = PyToolDef::extract(o, param, holder);
  return obj == nullptr ? nullptr : &obj->value;
}

// The type names in this text repeat kTypeNames by hand, so a new row there needs a matching
// change here.
frame::ClassSpec ToolParamClass::spec() {
  return {"builtins.ToolParam",
          frame::class_doc("ToolParam", kParamSig,
                           "A tool parameter definition.\n\nArgs:\n    name: The parameter name.\n    param_type: One of "
                           "\"string\", \"integer\" (or \"int\"), \"number\" (or \"float\"), \"boolean\" (or "
                           "\"bool\"), \"object\", \"array\" (or \"list\").\n    description: The parameter "
                           "description.\n    required: Whether the parameter is required."),
          nullptr, kParamGetSets, kParamSlots};
}

frame::ClassSpec ToolDefClass::spec() {
  return {"builtins.ToolDef",
          frame::class_doc("ToolDef", kDefSig,
                           "A tool definition that can be registered with an agent or tool registry.\n\nArgs:\n    "
                           "name: The tool name.\n    description: The tool description.\n    handler: A Python "
                           "callable that implements the tool. It receives a dict of arguments and returns a "
                           "value.\n    params: A list of ToolParam instances."),
          kDefMethods, kDefGetSets, kDefSlots};
}

// The nullptr stands in the place of the getter table: Python reaches the registry's contents
// through its methods alone.
frame::ClassSpec ToolRegistryClass::spec() {
  return {"builtins.ToolRegistry",
          frame::class_doc("ToolRegistry", kRegistrySig, "A registry of tool definitions keyed by name."),
          kRegistryMethods, nullptr, kRegistrySlots};
}

}  // namespace quorvel::python::tamrix_area
