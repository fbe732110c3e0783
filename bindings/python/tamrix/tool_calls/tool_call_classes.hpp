// The tool-call records as Python classes: ToolCallRequest (a call the LLM
// asked for, its arguments a JSON value), ToolCallResult (what a tool gave
// back, an engine value) and ToolCallRecord (a request with its optional
// result; only the module makes one). Each object owns its record; getters
// hand out new objects built from copies, and nothing changes a record
// after construction.
//
// Arguments cross as JSON text both ways through the standard json module
// (dumps on the way in, loads on every read), so a tuple comes back a
// list, non-str dict keys come back as their JSON text, and a NaN or an
// infinity, which dumps writes but JSON has not, is refused. Arguments
// nest at most 127 levels deep. An integer beyond the signed 64-bit range
// is held, and read back, as a float.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <vector>

#include "frame/frame.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::python::tamrix_area {

struct ToolCallRequestClass {
  using Value = tamrix::llm::ToolCallRequest;
  static constexpr const char* kName = "ToolCallRequest";
  static frame::ClassSpec spec();
};
using PyToolCallRequest = frame::Class<ToolCallRequestClass>;

struct ToolCallResultClass {
  using Value = tamrix::llm::ToolResult;
  static constexpr const char* kName = "ToolCallResult";
  static frame::ClassSpec spec();
};
using PyToolCallResult = frame::Class<ToolCallResultClass>;

struct ToolCallRecordClass {
  using Value = tamrix::llm::ToolCallRecord;
  static constexpr const char* kName = "ToolCallRecord";
  static frame::ClassSpec spec();
};
using PyToolCallRecord = frame::Class<ToolCallRecordClass>;

// The one reader of an argument documented as "A list of ToolCallRequest
// instances.": a sequence other than a str (a list, a tuple, ...), every
// item a ToolCallRequest, each record copied in order. A str, a
// non-sequence or another item raises TypeError with the note naming
// `param`; `out` is left unchanged on any failure.
bool extract_tool_call_requests(PyObject* o, const char* param, std::vector<tamrix::llm::ToolCallRequest>& out);

}  // namespace quorvel::python::tamrix_area
