// The Python classes JsonRpcId, JsonRpcRequest, JsonRpcResponse and
// JsonRpcError: each holds one JSON-RPC record of the MCP core
// (mcp/json_rpc.hpp) by value and never changes it. They are read from text
// and written to text by the core's codec only; payloads (params, result,
// data) cross as json_payload.hpp says. Every getter builds a new Python
// object. The four compare by value (== between two instances of one class,
// NotImplemented otherwise, orderings included); only JsonRpcId hashes.
//
// An instance may be read from several threads: each call takes the
// object's shared borrow. Everything needs the interpreter lock and keeps
// it; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "mcp/json_rpc.hpp"

namespace quorvel::python::mcp_area {

struct JsonRpcIdClass {
  using Value = mcp::JsonRpcId;
  static constexpr const char* kName = "JsonRpcId";
  static frame::ClassSpec spec();
};
using PyJsonRpcId = frame::Class<JsonRpcIdClass>;

struct JsonRpcRequestClass {
  using Value = mcp::JsonRpcRequest;
  static constexpr const char* kName = "JsonRpcRequest";
  static frame::ClassSpec spec();
};
using PyJsonRpcRequest = frame::Class<JsonRpcRequestClass>;

struct JsonRpcResponseClass {
  using Value = mcp::JsonRpcResponse;
  static constexpr const char* kName = "JsonRpcResponse";
  static frame::ClassSpec spec();
};
using PyJsonRpcResponse = frame::Class<JsonRpcResponseClass>;

struct JsonRpcErrorClass {
  using Value = mcp::JsonRpcError;
  static constexpr const char* kName = "JsonRpcError";
  static frame::ClassSpec spec();
};
using PyJsonRpcError = frame::Class<JsonRpcErrorClass>;

// The id of a request or a response from a Python object other than None:
// a JsonRpcId gives a copy of its id; else an object the interpreter turns
// into a signed 64-bit integer (an int, True, an object with __index__) a
// number; else a str a string; anything else (a float, an int beyond int64,
// bytes) raises ValueError "id must be int, str, or JsonRpcId".
bool extract_json_rpc_id(PyObject* obj, mcp::JsonRpcId& out);

// Adds the four classes in the order JsonRpcId, JsonRpcRequest,
// JsonRpcResponse, JsonRpcError, the error class with its five code
// attributes.
bool add_json_rpc_classes(PyObject* module);

}  // namespace quorvel::python::mcp_area
