// The request half of extractor handlers: the route handler that serves a
// registered Python callable (its plan from handler_introspection.hpp).
//
// Per request: a body over kExtractorBodyCap (multipart.hpp) answers the platform's 400
// INVALID_INPUT "multipart body too large: read 16785408 bytes, exceeds
// limit 16777216" before any Python runs. Otherwise one job on the
// runtime's callback pool (bridge/python_call.hpp) takes the interpreter
// lock once and, holding it throughout, snapshots the dependency
// overrides, builds one keyword argument per planned parameter, calls the
// handler (a coroutine runs to completion under asyncio.run on a fresh
// loop of that thread), and turns the result into the answer:
//   None                     204, empty body
//   (status, value)          that status, value as JSON; a non-int status
//                            or one outside 100..999 is a handler error
//   anything else            200, the value as JSON
//   raised with status_code  that status (500 when unreadable or outside
//   and body                 100..999), body as JSON
//   raised otherwise         400 {"error": {"code": "Bad Request", "message": str(exc)}}
// Parameter failures answer as the extract error body with the reason
// phrase as "code" ("invalid input" for a failed path, query, typed-header
// or request conversion; "build headers: ..." when multidict is missing),
// multipart failures as the platform's error. Events go to the target
// "_quorvel::vorda_extract".
//
// Thread safety: the handler is immutable and shared by every request.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "vorda/extract/handler_introspection.hpp"
#include "vorda/handler/handler.hpp"

namespace quorvel::python::platform {

class PythonExtractHandler final : public vorda::ExtractorHandler {
 public:
  explicit PythonExtractHandler(std::shared_ptr<const ExtractHandlerSpec> spec) : spec_(std::move(spec)) {}
  boost::asio::awaitable<vorda::Response> run(vorda::Request request) const override;

 private:
  std::shared_ptr<const ExtractHandlerSpec> spec_;
};

}  // namespace quorvel::python::platform
