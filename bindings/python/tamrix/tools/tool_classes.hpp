// Tools as Python classes, over tamrix/tool/tool_def.hpp and the agent
// framework's tool map (tamrix/agent/tool_executor.hpp):
//
//   ToolParam(name, param_type="string", description=None, required=False)
//       param_type one of string, integer/int, number/float, boolean/bool,
//       object, array/list (exact, case-sensitive), else ValueError
//       'unknown param type: "<text>"'
//   ToolDef(name, description, handler, params=None)
//       handler is kept as given and only called when the tool runs;
//       params a sequence (not a str) of ToolParam, copied;
//       to_openai_schema(), to_anthropic_schema(): new dicts, keys sorted
//   ToolRegistry()
//       register(tool) (exclusive borrow; a name replaces its namesake),
//       get(name) (a copy, or None), list_tools(), count()
//
// A handler runs through make_python_tool_handler: a job of the callback
// pool of the awaiting thread (the caller itself on its own loop), with the
// interpreter lock held for the whole call, so Python handlers never
// overlap. Its failures are ToolError texts ("Python callback raised:
// <str>", "input conversion: ...", "output conversion: ..."), never raised
// into the engine. Copies of a definition share its handler and so its
// callable, which lives as long as the last copy.
//
// Objects never change after construction except a registry through
// register; any thread may read them. Needs the interpreter lock; false or
// nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "tamrix/agent/tool_executor.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/tool/tool_def.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(ToolParam, tamrix::ToolParam);
QV_AREA_CLASS(ToolDef, tamrix::ToolDef);
QV_AREA_CLASS(ToolRegistry, tamrix::agent::ToolRegistry);

// The engine handler calling `callable` (any object; a non-callable fails
// when run). Needs the lock; the handler may be called and dropped anywhere.
std::shared_ptr<const tamrix::ToolHandler> make_python_tool_handler(PyObject* callable);

// A ToolRegistry argument, borrowed shared until `holder` goes: TypeError
// naming `param` for another object, the borrow error when it is held
// exclusively.
const tamrix::agent::ToolRegistry* extract_tool_registry_arg(PyObject* o, const char* param,
                                                             frame::SharedBorrow& holder);

// A ToolDef argument, borrowed shared until `holder` goes: TypeError naming
// `param` for another object, "Already mutably borrowed" when it is held
// exclusively.
const tamrix::ToolDef* extract_tool_def_arg(PyObject* o, const char* param, frame::SharedBorrow& holder);

}  // namespace quorvel::python::tamrix_area
