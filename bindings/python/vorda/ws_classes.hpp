// The WebSocket side of the platform in Python: the callbacks a route calls
// (python_ws_callbacks), WsBroadcaster (a route's connections, or a
// detached one) and WsMessage (a sender id and a text).
//
// What the callables receive, all positionally:
//   on_message(connection_id, message)     -> str (sent back) or None
//   on_disconnect(connection_id, "disconnected")
//   on_connect(connection_id, info)        -> str (a welcome) or None;
//     info: {"origin", "host", "user_agent": str or None, "headers": {lower-
//     case name: value} in name order}
// Any other result is dropped without a word. A raise is logged WARN
// (target _quorvel::vorda, field error, the rendered Python error):
// "WebSocket on_message handler raised an exception", "... on_disconnect
// ...", "... on_connect ..."; an info dict that cannot be built logs
// "WebSocket on_connect: failed to build info dict" and the callable is
// not called. Either way the connection stays open. Each call is a job of
// the platform runtime's callback pool, which the connection's task awaits.
//
// WsBroadcaster(capacity=256): capacity 0 is ValueError "capacity: must be
// >= 1", one past 2**24 (the ring is allocated whole) "capacity: must be <=
// 16777216"; connection_count() counts the connections now (shard by shard);
// repr "WsBroadcaster(connections=<n>)". WsMessage(sender_id, content):
// read-only properties; repr "WsMessage(sender=<id>, content=<text>)",
// a content past 50 UTF-8 bytes cut there (before a character the cut
// would split) and followed by "...".
//
// Thread safety: both classes take only shared borrows; the broadcaster's
// state is the route's, shared with its connections.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "frame/frame.hpp"
#include "vorda/channels/ws_broadcaster.hpp"
#include "vorda/channels/ws_channel.hpp"
#include "vorda/python_handlers.hpp"

namespace quorvel::python::platform {

// `on_connect` and `on_disconnect` may be null (not registered).
std::shared_ptr<const vorda::WsCallbacks> python_ws_callbacks(SharedCallable on_message, SharedCallable on_connect,
                                                              SharedCallable on_disconnect);

// A broadcaster capacity argument: false with the ValueErrors above, or the
// argument error for a negative or non-int value.
bool ws_capacity_arg(PyObject* arg, const char* param, std::uint64_t& out);
// A new broadcaster of a capacity ws_capacity_arg accepted.
bool make_ws_broadcaster(std::uint64_t capacity, std::optional<vorda::WsBroadcaster>& out);

struct WsBroadcasterClass {
  using Value = vorda::WsBroadcaster;
  static constexpr const char* kName = "WsBroadcaster";
  static frame::ClassSpec spec();
};
using PyWsBroadcaster = frame::Class<WsBroadcasterClass>;

struct WsMessageClass {
  using Value = vorda::WsMessage;
  static constexpr const char* kName = "WsMessage";
  static frame::ClassSpec spec();
};
using PyWsMessage = frame::Class<WsMessageClass>;

}  // namespace quorvel::python::platform
