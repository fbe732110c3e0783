/*
 * Turns Python constructor arguments into engine tool-call structs and reads them back out, for
 * three classes whose tables are gathered into class specs at the end. Both constructors go the
 * same way: parse against a signature, convert each argument into a local struct, and move that
 * struct into a new object once every conversion has passed, so a failure leaves nothing
 * half-built. The getters go through frame::read_shared and build their Python answer on each
 * read. ToolCallRecord has getters but no constructor slot, and it wraps its stored parts in the
 * other two classes.
 */
#include "tamrix/tool_calls/tool_call_classes.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "core/value/json.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::llm::ToolCallRecord;
using tamrix::llm::ToolCallRequest;
using tamrix::llm::ToolResult;

// ---------------------------------------------------------------------------
// ToolCallRequest

constexpr frame::Param kRequestParams[] = {{"id"}, {"tool_name"}, {"arguments"}};
// The 3 goes with the length of kRequestParams and with frame::Args<3> in request_new, which reads
// its arguments by their position in that array: 0 id, 1 tool_name, 2 arguments.
constexpr frame::Signature kRequestSig{"ToolCallRequest.__new__()", kRequestParams, 3};

PyObject* request_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kRequestSig, args, nargs, kwnames)) return nullptr;
  ToolCallRequest r;
  if (!frame::arg_text(a[0], a.name(0), r.id) || !frame::arg_text(a[1], a.name(1), r.tool_name)) return nullptr;
  // json.dumps's own exceptions (a set, an arbitrary object) reach the
  // caller as they are.
  std::string text;
  // The text is only a carrier: it is parsed straight away into the engine's JSON value, and the
  // string itself is dropped on return.
  if (!frame::json_dumps_text(a[2], text)) return nullptr;
  auto parsed = core::json::read(text);
  // Parsing can fail although dumps passed: {"x": float("nan")} is written as {"x": NaN}, the
  // reader refuses it, and the caller gets a ValueError that starts with "invalid arguments JSON:
  // ".
  if (!parsed) {
    frame::raise(PyExc_ValueError, "invalid arguments JSON: " + parsed.error().to_string());
    return nullptr;
  }
  r.arguments = std::move(*parsed);
  return PyToolCallRequest::create_in(type, std::move(r));
}

PyObject* request_id(PyObject* self) {
  return frame::read_shared<PyToolCallRequest>(self, [](const ToolCallRequest& r) { return frame::str(r.id); });
}
PyObject* request_tool_name(PyObject* self) {
  return frame::read_shared<PyToolCallRequest>(self, [](const ToolCallRequest& r) { return frame::str(r.tool_name); });
}
// Every read pays for a full write and a full parse, and call.arguments["x"] = 1 changes a
// temporary that the next read does not show.
PyObject* request_arguments(PyObject* self) {
  return frame::read_shared<PyToolCallRequest>(
      self, [](const ToolCallRequest& r) { return frame::json_loads_text(core::json::write(r.arguments)); });
}
PyObject* request_repr(PyObject* self) {
  return frame::read_shared<PyToolCallRequest>(self, [](const ToolCallRequest& r) {
    return frame::str("ToolCallRequest(id='" + r.id + "', tool_name='" + r.tool_name + "')");
  });
}

// CPython walks this table up to its end marker, so end_of_getsets() has to stay last; a getter
// placed after it would not be seen.
PyGetSetDef kRequestGetSets[] = {
    frame::getter<&request_id>("id", "Unique ID for this tool call."),
    frame::getter<&request_tool_name>("tool_name", "Name of the tool to call."),
    frame::getter<&request_arguments>("arguments", "Arguments as a Python dict."),
    frame::end_of_getsets(),
};

PyType_Slot kRequestSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&request_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&request_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ToolCallResult

constexpr frame::Param kResultParams[] = {{"call_id"}, {"tool_name"}, {"content"}, {"is_error", false, "False"}};
constexpr frame::Signature kResultSig{"ToolCallResult.__new__()", kResultParams, 4};

PyObject* result_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kResultSig, args, nargs, kwnames)) return nullptr;
  ToolResult r;
  if (!frame::arg_text(a[0], a.name(0), r.call_id) || !frame::arg_text(a[1], a.name(1), r.tool_name)) return nullptr;
  // The content is converted directly, not through JSON text as a request's arguments are, so the
  // two fields follow different conversion rules.
  if (!py_to_value(a[2], r.content)) return nullptr;
  // An omitted is_error shows up as a null entry, and the field then keeps the value ToolResult
  // starts with; the "False" in kResultParams is text and sets nothing here.
  if (a[3] != nullptr && !frame::arg_flag(a[3], a.name(3), r.is_error)) return nullptr;
  return PyToolCallResult::create_in(type, std::move(r));
}

PyObject* result_call_id(PyObject* self) {
  return frame::read_shared<PyToolCallResult>(self, [](const ToolResult& r) { return frame::str(r.call_id); });
}
PyObject* result_tool_name(PyObject* self) {
  return frame::read_shared<PyToolCallResult>(self, [](const ToolResult& r) { return frame::str(r.tool_name); });
}
PyObject* result_content(PyObject* self) {
  return frame::read_shared<PyToolCallResult>(self, [](const ToolResult& r) { return value_to_py(r.content); });
}
PyObject* result_is_error(PyObject* self) {
  return frame::read_shared<PyToolCallResult>(self, [](const ToolResult& r) { return frame::boolean(r.is_error); });
}
// The flag is spelled in lower case, unlike Python's own True and False:
// ToolCallResult(call_id='c1', tool_name='add', is_error=false).
PyObject* result_repr(PyObject* self) {
  return frame::read_shared<PyToolCallResult>(self, [](const ToolResult& r) {
    return frame::str("ToolCallResult(call_id='" + r.call_id + "', tool_name='" + r.tool_name +
                      "', is_error=" + (r.is_error ? "true" : "false") + ")");
  });
}

PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_call_id>("call_id", "The ID of the tool call this result corresponds to."),
    frame::getter<&result_tool_name>("tool_name", "Name of the tool that was called."),
    frame::getter<&result_content>("content", "The content returned by the tool."),
    frame::getter<&result_is_error>("is_error", "Whether the tool returned an error."),
    frame::end_of_getsets(),
};

PyType_Slot kResultSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&result_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ToolCallRecord

PyObject* record_request(PyObject* self) {
  return frame::read_shared<PyToolCallRecord>(
      self, [](const ToolCallRecord& r) { return PyToolCallRequest::create(r.request); });
}
// The optional is dereferenced only after it has tested true; a record without a result reads as
// None here and as has_result=false in its repr.
PyObject* record_result(PyObject* self) {
  return frame::read_shared<PyToolCallRecord>(
      self, [](const ToolCallRecord& r) { return r.result ? PyToolCallResult::create(*r.result) : frame::none(); });
}
PyObject* record_repr(PyObject* self) {
  return frame::read_shared<PyToolCallRecord>(self, [](const ToolCallRecord& r) {
    return frame::str("ToolCallRecord(tool='" + r.request.tool_name + "', has_result=" + (r.result ? "true" : "false") +
                      ")");
  });
}

PyGetSetDef kRecordGetSets[] = {
    frame::getter<&record_request>("request", "The original tool call request."),
    frame::getter<&record_result>("result", "The result, if the tool has been executed."),
    frame::end_of_getsets(),
};

// Unlike the two slot tables above, this one has no Py_tp_new entry, so there is no argument
// parsing for records.
PyType_Slot kRecordSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
    {0, nullptr},
};

}  // namespace

// A typed entry to the shared list reader. ToolDef's params go through the same template with
// PyToolParam, so a change in the template's rules reaches both.
bool extract_tool_call_requests(PyObject* o, const char* param, std::vector<ToolCallRequest>& out) {
  return arg_record_list<PyToolCallRequest>(o, param, out);
}

// The nullptr stands where ToolDefClass passes its method table, as this class offers getters
// only.
frame::ClassSpec ToolCallRequestClass::spec() {
  return {"builtins.ToolCallRequest",
          frame::class_doc("ToolCallRequest", kRequestSig,
                           "A request to call a tool, as returned by the LLM.\n\nNormalized across all LLM providers "
                           "(OpenAI, Anthropic, Google)."),
          nullptr, kRequestGetSets, kRequestSlots};
}

frame::ClassSpec ToolCallResultClass::spec() {
  return {"builtins.ToolCallResult",
          frame::class_doc("ToolCallResult", kResultSig, "The result of executing a single tool call."), nullptr,
          kResultGetSets, kResultSlots};
}

// The doc is a plain string here, without frame::class_doc, because a record has no constructor
// signature to show.
frame::ClassSpec ToolCallRecordClass::spec() {
  return {"builtins.ToolCallRecord", "A record of a tool call with its optional result.", nullptr, kRecordGetSets,
          kRecordSlots};
}

}  // namespace quorvel::python::tamrix_area
