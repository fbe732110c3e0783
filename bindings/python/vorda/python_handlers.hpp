// The function objects through which the platform calls Python: a
// registered handler (PythonHandler), a router's handler
// (PythonRouterHandler), a route-style endpoint (PythonEndpointHandler)
// and an MCP tool (PythonToolHandler), plus the body of a scheduled
// interval task, which calls nothing.
//
// The server never calls Python on its own threads: each call is a job of
// the callback pool of the thread that awaits it (the platform runtime's,
// on its workers), and the request's coroutine waits for the job. A handler
// that blocks inside Python (Runtime.execute, a database call) therefore
// stalls no server worker, and no server worker ever takes the interpreter
// lock. A call awaited on a Python thread's own loop (bridge/thread_loop.hpp:
// a blocking call made from Python) is made right there instead. Should the waiting coroutine be cancelled (its client left), the
// wait ends at once with InvalidInput "request cancelled before the Python
// handler answered" and the call, if it started, finishes unobserved.
//
// What the callable receives: one positional argument, a dict of the
// request's inputs (a tool: its JSON arguments as Python values). What
// comes back:
//   result converted            the Value (a tool: its JSON, py_to_json)
//   inputs not convertible      InvalidInput "failed to convert inputs: <T>: <str>"
//                               (a tool: "failed to convert tool args: ...")
//   result not convertible      InvalidInput "failed to convert handler result: <T>: <str>"
//   raised                      InvalidInput "Python handler raised: <str>" ("Python
//                               tool handler raised: ..."), or, for a handler whose
//                               exception type's __qualname__ equals an override's
//                               class name (the first such), TypedStatus: that status,
//                               the body {"code":<code>,"error":"Request rejected"}
//                               ("Internal server error" from 500 on) and the header
//                               x-vorda-error-class: <qualname>
// An exception whose str() raises reads "<unprintable <type> object>" (the
// second error reported as unraisable); <T>: <exception str() failed>
// stands in for a conversion error's. No Python exception leaves a call.
//
// Thread safety: the objects are immutable and shared by every request;
// their callable is released on whichever thread lets the last copy go
// (through the pending-release pool without the interpreter lock).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "frame/frame.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/handler/handler.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/scheduler/scheduler.hpp"

namespace quorvel::python::platform {

// The exception-class overrides a platform object shares with every
// handler registered on it; replaced whole when the object starts serving.
struct ExceptionOverrides {
  mutable std::mutex mu;
  std::vector<vorda::StatusOverride> list;
};
using SharedOverrides = std::shared_ptr<ExceptionOverrides>;

// A Python callable that any thread may hold: copying the handle counts
// atomically and takes no interpreter lock; the last copy's release drops
// the reference (queued for the lock when the thread lacks it).
using SharedCallable = std::shared_ptr<const frame::SharedRef>;

class PythonHandler final : public vorda::HandlerFn {
 public:
  PythonHandler(std::vector<vorda::HandlerParam> params, SharedCallable callable, SharedOverrides overrides)
      : params_(std::move(params)), callable_(std::move(callable)), overrides_(std::move(overrides)) {}
  boost::asio::awaitable<Result<core::Value, vorda::VordaError>> call(core::ValueMap inputs) const override;
  std::vector<vorda::HandlerParam> params() const override { return params_; }

 private:
  std::vector<vorda::HandlerParam> params_;
  SharedCallable callable_;
  SharedOverrides overrides_;
};

// As PythonHandler, but a raise is always InvalidInput (no overrides).
class PythonRouterHandler final : public vorda::HandlerFn {
 public:
  PythonRouterHandler(std::vector<vorda::HandlerParam> params, SharedCallable callable)
      : params_(std::move(params)), callable_(std::move(callable)) {}
  boost::asio::awaitable<Result<core::Value, vorda::VordaError>> call(core::ValueMap inputs) const override;
  std::vector<vorda::HandlerParam> params() const override { return params_; }

 private:
  std::vector<vorda::HandlerParam> params_;
  SharedCallable callable_;
};

// A route-style endpoint's callable: as PythonRouterHandler, with its own
// words: a raise is InvalidInput "handler error: <str>", a result that does
// not convert "failed to convert result: <T>: <str>".
class PythonEndpointHandler final : public vorda::HandlerFn {
 public:
  PythonEndpointHandler(std::vector<vorda::HandlerParam> params, SharedCallable callable)
      : params_(std::move(params)), callable_(std::move(callable)) {}
  boost::asio::awaitable<Result<core::Value, vorda::VordaError>> call(core::ValueMap inputs) const override;
  std::vector<vorda::HandlerParam> params() const override { return params_; }

 private:
  std::vector<vorda::HandlerParam> params_;
  SharedCallable callable_;
};

class PythonToolHandler {
 public:
  explicit PythonToolHandler(SharedCallable callable) : callable_(std::move(callable)) {}
  // The tool call's JSON arguments in, its JSON result out.
  boost::asio::awaitable<Result<core::Value, vorda::VordaError>> call(core::Value arguments) const;

 private:
  SharedCallable callable_;
};

// str(exc) of a normalised exception, or, when that raises, "<unprintable
// <type> object>" with the second error reported as unraisable. Needs the
// interpreter lock.
std::string exception_text(PyObject* exc);

// The body VordaScheduler.add_interval_task gives each task: succeeds at
// once, calls nothing.
vorda::ScheduledTaskHandler noop_task_body();

}  // namespace quorvel::python::platform
