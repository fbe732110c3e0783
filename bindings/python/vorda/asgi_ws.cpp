// The WebSocket session methods of VordaAsgiEngine (asgi_engine.hpp).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "bridge/python_call.hpp"
#include "common/ascii.hpp"
#include "common/quote.hpp"
#include "common/utf8.hpp"
#include "common/uuid.hpp"
#include "frame/method_call.hpp"
#include "vorda/asgi_engine.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
using frame::Ref;
using vorda::WsSession;
using Frames = std::vector<std::string>;

// Session work runs on the engine's runtime, whose loop the session's queue
// belongs to; Ctrl-C leaves it to finish, as it owns what it uses.
bridge::Policy session_calls(AsyncRuntime& runtime) { return {bridge::on(runtime), bridge::Interrupted::leave}; }

// Returns a new list reference, or null with a Python exception set. On an early return the Ref
// frees the partly filled list, whose remaining slots are still null, which a list's deallocation
// accepts.
PyObject* frames_to_py(const Frames& frames) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(frames.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    PyObject* s = frame::str(frames[i]);
    if (s == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to s, so s must not be released here as well.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

// The coroutines keep their session alive whatever the caller does. Each
// awaited operation is made beforehand: GCC 12 destroys a temporary of a
// co_await expression twice.
asio::awaitable<Frames> receive_on(std::shared_ptr<WsSession> session, std::string text) {
  auto op = session->handle_text(std::move(text));
  co_return co_await std::move(op);
}

// An empty optional is passed on as it is and means the session has no more output; an engaged but
// empty vector is still a batch.
asio::awaitable<std::optional<Frames>> next_on(std::shared_ptr<WsSession> session) {
  auto op = session->next_outgoing();
  co_return co_await std::move(op);
}

// Yields true merely to have a value: engine_ws_disconnect reads a missing result as a failed
// call.
asio::awaitable<bool> close_on(std::string connection_id, std::shared_ptr<const vorda::WsCallbacks> callbacks,
                               vorda::WsBroadcaster broadcaster) {
  auto op = WsSession::close(std::move(connection_id), std::move(callbacks), std::move(broadcaster));
  co_await std::move(op);
  co_return true;
}

// One hand-over of the pump: event_loop.call_soon_threadsafe(callback,
// frames or None); false when it raised (the loop closed) or never ran.
// The pump's event loop and callback; shared, since copying a SharedRef
// takes the interpreter lock.
struct PumpTarget {
  frame::SharedRef loop;
  frame::SharedRef callback;
};

struct HandOver {
  using Result = bool;
  std::shared_ptr<const PumpTarget> target;
  // Empty stands for the end of the output and reaches the callback as None.
  std::optional<Frames> frames;

  // Uses the Python API throughout, so it must run with the interpreter lock held. Exceptions are
  // cleared and turned into false because no Python caller is waiting to receive them.
  bool operator()() {
    Ref arg = frames ? Ref::steal(frames_to_py(*frames)) : Ref::borrow(Py_None);
    if (!arg) {
      PyErr_Clear();
      return false;
    }
    // The pump does not run on the event loop's thread, and call_soon_threadsafe is the loop's
    // method for scheduling from another one. It queues callback(arg) and returns a handle, which
    // is dropped.
    Ref out = Ref::steal(PyObject_CallMethod(target->loop.get(), "call_soon_threadsafe", "OO",
                                             target->callback.get(), arg.get()));
    if (!out) {
      PyErr_Clear();
      return false;
    }
    return true;
  }
  void release_python() noexcept {}
  // Both fallbacks give the same false as a raised call, so pump has one test for every way a
  // hand-over can fail.
  static bool unavailable(std::string) { return false; }
  static bool cancelled() { return false; }
};

// Awaits each hand-over before asking for the next batch, so batches are scheduled in order and
// one at a time. With two batches and then the end, the callback is scheduled three times: list,
// list, None.
asio::awaitable<void> pump(std::shared_ptr<WsSession> session, std::shared_ptr<const PumpTarget> target) {
  for (;;) {
    auto next = session->next_outgoing();
    std::optional<Frames> batch = co_await std::move(next);
    // Read before batch is moved into the body, so the test below does not depend on a moved-from
    // optional.
    const bool ended = !batch;
    HandOver body{target, std::move(batch)};
    auto hand = python_call(std::move(body));
    const bool handed = co_await std::move(hand);
    // Tested after the hand-over, so that the closing None is delivered before the pump stops. A
    // failed hand-over stops it too, without a closing None.
    if (ended || !handed) co_return;
  }
}

// The callers keep this shared_ptr for their whole run, so the state stays alive independently of
// the Python object.
std::shared_ptr<AsgiEngineState> state_of(PyObject* self) { return PyVordaAsgiEngine::of(self)->value; }

bool session_id_arg(frame::Args<1>& a, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, std::uint64_t& id) {
  return a.parse(sig, args, nargs, kwnames) && frame::arg_u64(a[0], a.name(0), id);
}

// Finds and erases under one lock, so a session has one taker at a time. Null means the id is
// unknown or its session is already taken.
std::shared_ptr<WsSession> take_outbound(AsgiEngineState& s, std::uint64_t id) {
  std::lock_guard lock(s.outbounds_mu);
  auto it = s.ws_outbounds.find(id);
  if (it == s.ws_outbounds.end()) return nullptr;
  auto out = std::move(it->second);
  s.ws_outbounds.erase(it);
  return out;
}

}  // namespace

// Returns (accepted, session id, welcome frames). The session is opened before either table is
// touched, so a failed open leaves no entry behind.
PyObject* engine_ws_connect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kWsConnectSig, args, nargs, kwnames) || !frame::arg_dict(a[0], a.name(0))) return nullptr;
  PyObject* scope = a[0];
  std::string type, path;
  if (!read_asgi_text(scope, "type", "", type)) return nullptr;
  if (!common::iequals(type, "websocket")) {
    frame::raise(PyExc_ValueError,
                 "VordaAsgiEngine.ws_connect handles only 'websocket' scopes, got " + common::quoted(type));
    return nullptr;
  }
  if (!read_asgi_text(scope, "path", "/", path)) return nullptr;
  std::shared_ptr<AsgiEngineState> state = state_of(self);
  auto route = state->ws_routes.find(path);
  // An unrouted path is an answer, not an exception: (False, 0, []). The K format reads an
  // unsigned long long, hence the ULL on the zero.
  if (route == state->ws_routes.end()) return Py_BuildValue("(OK[])", Py_False, 0ULL);
  std::vector<std::pair<std::string, std::string>> raw;
  if (!read_asgi_headers(scope, raw)) return nullptr;
  net::Headers headers;
  headers.reserve(raw.size());
  for (auto& [name, value] : raw) headers.push_back({common::lossy_utf8(name), common::lossy_utf8(value)});
  vorda::WsConnectInfo info = vorda::connect_info_from_headers(common::uuid_v4(), headers);
  // Copied from the route because they are needed twice: to open the session now, and in the table
  // entry from which engine_ws_disconnect closes it.
  auto callbacks = route->second.callbacks;
  vorda::WsBroadcaster broadcaster = route->second.broadcaster;
  GuardedRuntime runtime(state->runtime.handle());
  auto opened = bridge::call(session_calls(*runtime), WsSession::open(std::move(info), callbacks, broadcaster));
  if (!opened) return nullptr;
  auto session = std::make_shared<WsSession>(std::move(opened->first));
  const std::uint64_t id = state->next_session_id.fetch_add(1);
  {
    std::lock_guard lock(state->sessions_mu);
    // The same session goes into two tables with a mutex each: this one serves receive and
    // disconnect, ws_outbounds serves poll, wait and pump. A wait for output therefore does not
    // keep receive from finding its entry.
    state->ws_sessions.insert_or_assign(id, WsInbound{session, std::move(callbacks), std::move(broadcaster)});
  }
  {
    std::lock_guard lock(state->outbounds_mu);
    state->ws_outbounds.insert_or_assign(id, std::move(session));
  }
  Ref welcome = Ref::steal(frames_to_py(opened->second));
  if (!welcome) return nullptr;
  return Py_BuildValue("(OKO)", Py_True, static_cast<unsigned long long>(id), welcome.get());
}

PyObject* engine_ws_receive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::uint64_t id = 0;
  std::string_view text;
  if (!a.parse(kWsReceiveSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), id) ||
      !frame::arg_str(a[1], a.name(1), text)) {
    return nullptr;
  }
  std::shared_ptr<AsgiEngineState> state = state_of(self);
  std::optional<WsInbound> inbound;
  {
    std::lock_guard lock(state->sessions_mu);
    auto it = state->ws_sessions.find(id);
    if (it != state->ws_sessions.end()) {
      // The entry leaves the table for the length of the call, so sessions_mu is not held while
      // the session works. An overlapping receive for the same id finds nothing and raises
      // RuntimeError.
      inbound.emplace(std::move(it->second));
      state->ws_sessions.erase(it);
    }
  }
  if (!inbound) {
    frame::raise(PyExc_RuntimeError, "unknown websocket session id " + std::to_string(id));
    return nullptr;
  }
  // Back in the table however the call ends.
  struct PutBack {
    AsgiEngineState& state;
    std::uint64_t id;
    std::optional<WsInbound>& inbound;
    // put_back is declared after state and inbound, so it is destroyed before them and its
    // references are still valid here.
    ~PutBack() {
      std::lock_guard lock(state.sessions_mu);
      state.ws_sessions.insert_or_assign(id, std::move(*inbound));
    }
  } put_back{*state, id, inbound};
  GuardedRuntime runtime(state->runtime.handle());
  // text is just a view, while an interrupted call leaves the coroutine running after this method
  // returns, so the coroutine gets its own string.
  auto replies = bridge::call(session_calls(*runtime), receive_on(inbound->session, std::string(text)));
  if (!replies) return nullptr;
  return frames_to_py(*replies);
}

PyObject* engine_ws_poll(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::uint64_t id = 0;
  if (!session_id_arg(a, kWsPollSig, args, nargs, kwnames, id)) return nullptr;
  std::shared_ptr<AsgiEngineState> state = state_of(self);
  Frames frames;
  {
    std::lock_guard lock(state->outbounds_mu);
    auto it = state->ws_outbounds.find(id);
    // An id that is unknown, or whose session a wait or pump has taken, gives an empty list and no
    // error.
    if (it != state->ws_outbounds.end()) frames = it->second->drain_pending();
  }
  return frames_to_py(frames);
}

PyObject* engine_ws_wait_outbound(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::uint64_t id = 0;
  if (!session_id_arg(a, kWsWaitSig, args, nargs, kwnames, id)) return nullptr;
  std::shared_ptr<AsgiEngineState> state = state_of(self);
  std::shared_ptr<WsSession> session = take_outbound(*state, id);
  if (!session) return frame::none();
  GuardedRuntime runtime(state->runtime.handle());
  auto batch = bridge::call(session_calls(*runtime), next_on(session));
  if (!batch) return nullptr;
  // Two layers of optional: the outer one empty means a raised exception, the inner one empty
  // means the output ended. In the latter case the session is not put back, so a later wait gets
  // None straight away.
  if (!*batch) return frame::none();
  {
    std::lock_guard lock(state->outbounds_mu);
    state->ws_outbounds.insert_or_assign(id, std::move(session));
  }
  return frames_to_py(**batch);
}

PyObject* engine_ws_start_outbound_pump(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::uint64_t id = 0;
  if (!a.parse(kWsPumpSig, args, nargs, kwnames) || !frame::arg_u64(a[0], a.name(0), id)) return nullptr;
  std::shared_ptr<AsgiEngineState> state = state_of(self);
  std::shared_ptr<WsSession> session = take_outbound(*state, id);
  if (!session) {
    // With no session to pump, the callback still gets its closing None. Here a failure is raised,
    // as there is a caller to receive it.
    Ref out = Ref::steal(PyObject_CallMethod(a[1], "call_soon_threadsafe", "OO", a[2], Py_None));
    if (!out) return nullptr;
    return frame::none();
  }
  // The references are taken here, under the interpreter lock; from then on the pump passes around
  // just the shared_ptr.
  auto target = std::make_shared<const PumpTarget>(PumpTarget{frame::SharedRef(a[1]), frame::SharedRef(a[2])});
  // Nothing waits for the pump. It keeps the session it was given, so poll and wait no longer find
  // that id.
  asio::co_spawn(state->runtime->io(), pump(std::move(session), std::move(target)), asio::detached);
  return frame::none();
}

PyObject* engine_ws_disconnect(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::uint64_t id = 0;
  if (!session_id_arg(a, kWsDisconnectSig, args, nargs, kwnames, id)) return nullptr;
  std::shared_ptr<AsgiEngineState> state = state_of(self);
  // Drops the table's reference; a wait or pump that has taken the session holds its own.
  take_outbound(*state, id).reset();
  std::optional<WsInbound> inbound;
  {
    std::lock_guard lock(state->sessions_mu);
    auto it = state->ws_sessions.find(id);
    // An unknown id is accepted quietly, so a second disconnect does nothing.
    if (it == state->ws_sessions.end()) return frame::none();
    inbound.emplace(std::move(it->second));
    state->ws_sessions.erase(it);
  }
  // Copied out first, since the reset below may free the session that holds it.
  std::string connection_id = inbound->session->connection_id();
  inbound->session.reset();
  GuardedRuntime runtime(state->runtime.handle());
  auto done = bridge::call(session_calls(*runtime),
                           close_on(std::move(connection_id), inbound->callbacks, inbound->broadcaster));
  if (!done) return nullptr;
  return frame::none();
}

}  // namespace quorvel::python::platform
