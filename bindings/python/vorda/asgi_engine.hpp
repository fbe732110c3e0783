// VordaAsgiEngine: a built Vorda served to a Python ASGI server in process,
// with no listener of its own (quorvel.vorda.asgi.VordaAsgiApp drives it).
//
//   engine = VordaAsgiEngine(vorda)        # consumes vorda as start() does
//   engine.dispatch(scope, [{"type": "http.request", "body": b"", "more_body": False}])
//   ok, sid, welcome = engine.ws_connect({"type": "websocket", "path": "/ws"})
//   engine.ws_receive(sid, "hi"); engine.ws_disconnect(sid)
//
// Construction: the stored middleware applied (RuntimeError, the "no longer
// mutable" guard, on a consumed object that has one), the core taken
// (RuntimeError "Vorda.start() (or an ASGI-app construction) has already
// been called; this Vorda instance is consumed."), its WebSocket routes
// copied by path (a later one replacing an earlier), the router built
// (RuntimeError "failed to build ASGI router from Vorda: <error>"), and the
// object's runtime shared.
//
// dispatch(scope, request_messages): converts the http scope (ValueError
// for a missing method, bytes that are neither bytes nor bytearray, a type
// other than http; TypeError for a non-str text; OverflowError for a port
// past 65535) and the messages (ValueError for a non-dict or an unknown
// type), runs the router with the interpreter lock released and answers the
// ordered response message dicts; RuntimeError "ASGI dispatch failed:
// <error>" for what the core refuses (asgi_dispatch.hpp).
//
// WebSocket sessions (asgi_ws.cpp): each open session has an inbound half
// (the handler's callbacks, for ws_receive and ws_disconnect) and an
// outbound half (the frames waiting for the client, for ws_poll,
// ws_wait_outbound and the pump), in two tables behind their own mutexes;
// an operation checks its half out for its run, so the two sides of one
// session never wait on each other. Session ids count from 1 and are never
// reused; nothing times a session out.
//
// Thread safety: every method borrows the engine shared; the tables'
// mutexes are held only to find, take or put back a half, never while a
// handler runs or a wait lasts.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "vorda/channels/ws_channel.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::python::platform {

// What ws_receive and ws_disconnect need of a session: its handler and
// connection. The outbound half (the WsSession) shares it.
struct WsInbound {
  std::shared_ptr<vorda::WsSession> session;
  std::shared_ptr<const vorda::WsCallbacks> callbacks;
  vorda::WsBroadcaster broadcaster;
};

struct AsgiEngineState {
  explicit AsgiEngineState(GuardedRuntime rt) : runtime(std::move(rt)) {}
  std::shared_ptr<const vorda::Router> router;
  std::unordered_map<std::string, vorda::WsRoute> ws_routes;
  GuardedRuntime runtime;
  std::mutex sessions_mu;
  std::unordered_map<std::uint64_t, WsInbound> ws_sessions;
  std::mutex outbounds_mu;
  std::unordered_map<std::uint64_t, std::shared_ptr<vorda::WsSession>> ws_outbounds;
  std::atomic<std::uint64_t> next_session_id{1};
};

struct VordaAsgiEngineClass {
  using Value = std::shared_ptr<AsgiEngineState>;
  static constexpr const char* kName = "VordaAsgiEngine";
  static frame::ClassSpec spec();
};
using PyVordaAsgiEngine = frame::Class<VordaAsgiEngineClass>;

// The scope's "headers" as dispatch reads them (an iterable of pairs of
// bytes or bytearray); false with the Python error set.
bool read_asgi_headers(PyObject* scope, std::vector<std::pair<std::string, std::string>>& out);
// The scope's "type" (absent: `absent`), and the type in debug form.
bool read_asgi_text(PyObject* scope, const char* key, const char* absent, std::string& out);

// The six ws_* methods, in asgi_ws.cpp.
PyObject* engine_ws_connect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* engine_ws_receive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* engine_ws_poll(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* engine_ws_wait_outbound(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* engine_ws_start_outbound_pump(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* engine_ws_disconnect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

inline constexpr frame::Param kWsConnectParams[] = {{"scope"}};
inline constexpr frame::Signature kWsConnectSig{"VordaAsgiEngine.ws_connect()", kWsConnectParams, 1};
inline constexpr frame::Param kWsTextParams[] = {{"session_id"}, {"text"}};
inline constexpr frame::Signature kWsReceiveSig{"VordaAsgiEngine.ws_receive()", kWsTextParams, 2};
inline constexpr frame::Param kWsIdParams[] = {{"session_id"}};
inline constexpr frame::Signature kWsPollSig{"VordaAsgiEngine.ws_poll()", kWsIdParams, 1};
inline constexpr frame::Signature kWsWaitSig{"VordaAsgiEngine.ws_wait_outbound()", kWsIdParams, 1};
inline constexpr frame::Param kWsPumpParams[] = {{"session_id"}, {"event_loop"}, {"callback"}};
inline constexpr frame::Signature kWsPumpSig{"VordaAsgiEngine.ws_start_outbound_pump()",
                                             kWsPumpParams, 3};
inline constexpr frame::Signature kWsDisconnectSig{"VordaAsgiEngine.ws_disconnect()", kWsIdParams, 1};

}  // namespace quorvel::python::platform
