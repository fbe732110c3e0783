// Running the tool calls an LLM asked for, as Python classes:
//
//   ToolOutputConfig(max_output_bytes=10000, wrap_delimiters=True)
//       process(tool_name, tool_call_id, raw_output): tamrix/tool/tool_output.hpp
//   PathSandbox(project_root)
//       RuntimeError "sandbox creation failed: <root>: <system error>";
//       validate(path): the canonical path, PermissionError (outside the
//       root, under a deny entry) or RuntimeError "path resolution failed:
//       ..." (tamrix/tool/path_sandbox.hpp); texts not valid UTF-8 are
//       shown with U+FFFD
//   ToolExecutor(registry, governance=None, role_address=None)
//       a snapshot of the registry's tools (later registrations are not
//       seen) and the optional governance pair; execute(calls),
//       execute_parallel(calls): one ToolCallResult per request, in request
//       order, every failure a result with is_error set
//
// A batch is run_tool_batch: each call adjudicated in order as a tool_call
// effect (a refusal is that call's error result, its tool never runs), then
// the allowed calls one after another or as concurrent tasks. The
// sequential batch runs on the calling thread's own loop, so each Python
// handler runs right there; a concurrent one runs on the area's runtime,
// its Python handlers taking turns on its callback threads. Either wait
// releases the interpreter lock, and the operation owns its snapshot, so
// the executor may go while a batch runs; the call returns only once every
// task of its batch has ended.
//
// Objects are immutable; any thread. Needs the interpreter lock; nullptr
// means a Python exception is set.
#pragma once

#include <Python.h>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <vector>

#include "frame/frame.hpp"
#include "tamrix/agent/tool_executor.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/llm/chat_records.hpp"
#include "tamrix/tool/path_sandbox.hpp"
#include "tamrix/tool/tool_output.hpp"

namespace quorvel::python::tamrix_area {

struct ToolExecutorState {
  std::shared_ptr<const tamrix::agent::ToolRegistry> registry;
  tamrix::executor::InterceptorHandle interceptor;
};

QV_AREA_CLASS(ToolOutputConfig, tamrix::ToolOutputConfig);
QV_AREA_CLASS(PathSandbox, tamrix::PathSandbox);
QV_AREA_CLASS(ToolExecutor, ToolExecutorState);

// One result per call, in call order; never fails. Owns everything it uses.
boost::asio::awaitable<std::vector<tamrix::llm::ToolResult>> run_tool_batch(
    ToolExecutorState state, std::vector<tamrix::llm::ToolCallRequest> calls, bool parallel);

}  // namespace quorvel::python::tamrix_area
