// HandlerParam and HandlerInfo: the immutable descriptions of one handler
// parameter and of one handler route, and the `params` argument of the
// registration methods.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "vorda/openapi/openapi_document.hpp"
#include "vorda/handler/handler.hpp"

namespace quorvel::python::platform {

struct HandlerParamClass {
  using Value = vorda::HandlerParam;
  static constexpr const char* kName = "HandlerParam";
  static frame::ClassSpec spec();
};
using PyHandlerParam = frame::Class<HandlerParamClass>;

// One handler route as OpenAPI generation reads it; texts as given.
using HandlerInfo = vorda::OpenApiHandler;

struct HandlerInfoClass {
  using Value = HandlerInfo;
  static constexpr const char* kName = "HandlerInfo";
  static frame::ClassSpec spec();
};
using PyHandlerInfo = frame::Class<HandlerInfoClass>;

// The `params` argument: absent or None gives nullopt; otherwise a sequence
// other than str of HandlerParam objects, each record copied in order. A
// str: TypeError "Can't extract `str` to `Vec`"; a non-sequence or a wrong
// item: the sequence converters' TypeError; each noted for 'params', with
// `out` unchanged.
bool extract_handler_params(PyObject* o, std::optional<std::vector<vorda::HandlerParam>>& out);

}  // namespace quorvel::python::platform
