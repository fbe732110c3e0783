// The WebSocket callbacks of Python routes, WsBroadcaster and WsMessage.
#include "vorda/ws_classes.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/log.hpp"
#include "frame/method_call.hpp"
#include "bridge/python_call.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
namespace log = common::log;
using frame::Ref;
using vorda::WsReply;

constexpr const char* kTarget = "_quorvel::vorda";
// Inclusive upper bound: 2^24 is 16777216, which ws_capacity_arg accepts and also prints in its
// error text.
constexpr std::uint64_t kMaxWsCapacity = std::uint64_t{1} << 24;

// Returns a new reference, or null with an exception set when the bytes are not valid UTF-8. The
// explicit length keeps embedded NUL characters.
PyObject* new_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}
// The caller owns the result in both cases and must release it, also when it is None.
PyObject* optional_str(const std::optional<std::string>& text) { return text ? new_str(*text) : frame::none(); }

// Base of the two callback jobs. A call that never ran yields the same empty reply as a callable
// that returned None, so the connection's side has no separate case for it. Having a base is also
// why the aggregate initialisers further down begin with an empty brace pair.
struct NoCall {
  using Result = WsReply;
  static Result unavailable(std::string) { return std::nullopt; }
  static Result cancelled() { return std::nullopt; }
};

// The answer of a callback's result: its text when it is a str, else none.
WsReply reply_of(Ref result, const char* raised) {
  // A null result means a Python exception is pending. It has to be dealt with before the type
  // check below, which would read through the null pointer.
  if (!result) {
    log::warn(kTarget, raised, {{"error", frame::take_error_text(true)}});
    return std::nullopt;
  }
  // None takes this way out, as does a result of another type such as bytes or int; neither is
  // logged. A subclass of str passes the check and is sent.
  if (!PyUnicode_Check(result.get())) return std::nullopt;
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(result.get(), &n);
  if (u == nullptr) {
    // A str with lone surrogates has no UTF-8 text to send.
    PyErr_Clear();
    return std::nullopt;
  }
  // `u` points into a buffer owned by the str object, so the text is copied out while `result`
  // still holds that object.
  return std::string(u, static_cast<std::size_t>(n));
}

// on_message and on_disconnect: two texts in.
struct TextCall : NoCall {
  // A share of the route's callable. The callbacks copy it into each job, so the route keeps its
  // own for the next event.
  SharedCallable callable;
  std::string first;
  std::string second;
  // Kept as a bare pointer, so it must outlive the job; the callers in python_ws_callbacks pass
  // string literals.
  const char* raised;

  // Makes Python calls from start to end, so the interpreter lock must be held. It ends in
  // reply_of, which turns a raised exception into a log line and an empty reply instead of passing
  // it on.
  Result operator()() {
    Ref a = Ref::steal(new_str(first));
    Ref b = Ref::steal(new_str(second));
    // A text that is not valid UTF-8 ends here with the conversion error pending. The empty Ref
    // makes reply_of log it under the handler's message, although the callable was not called.
    if (!a || !b) return reply_of(Ref(), raised);
    // These are borrowed pointers; `a` and `b` keep the two strings alive until the call returns.
    PyObject* argv[] = {a.get(), b.get()};
    return reply_of(Ref::steal(PyObject_Vectorcall(callable->get(), argv, 2, nullptr)), raised);
  }
  // Gives up the job's only Python reference, apart from destroying the job; the strings are plain
  // C++ and need no lock. operator() must not run afterwards, since it dereferences `callable`.
  void release_python() noexcept { callable.reset(); }
};

// The info dict of on_connect; null with the error set.
PyObject* info_dict(const vorda::WsConnectInfo& info) {
  // Both dicts are held by Refs until the end, so an early return on failure frees whatever was
  // built so far.
  Ref dict = Ref::steal(PyDict_New());
  Ref headers = Ref::steal(PyDict_New());
  if (!dict || !headers) return nullptr;
  // All three keys are set whatever the client sent: an absent value is stored as None, so a
  // handler can index them without a KeyError. The pairs hold pointers to avoid copying the
  // optionals.
  for (auto [key, value] : {std::pair{"origin", &info.origin}, std::pair{"host", &info.host},
                            std::pair{"user_agent", &info.user_agent}}) {
    Ref v = Ref::steal(optional_str(*value));
    if (!v || PyDict_SetItemString(dict.get(), key, v.get()) != 0) return nullptr;
  }
  // A Python dict keeps insertion order, so the handler sees the headers in the order in which
  // info.headers is walked.
  for (const auto& [name, value] : info.headers) {
    Ref k = Ref::steal(new_str(name));
    Ref v = Ref::steal(new_str(value));
    if (!k || !v || PyDict_SetItem(headers.get(), k.get(), v.get()) != 0) return nullptr;
  }
  // The outer dict takes its own reference, and the one held by `headers` is dropped on return.
  if (PyDict_SetItemString(dict.get(), "headers", headers.get()) != 0) return nullptr;
  return dict.release();
}

// The on_connect job. It differs from TextCall in its second argument, a dict built from `info`
// inside the job, where Python objects may be created.
struct ConnectCall : NoCall {
  SharedCallable callable;
  vorda::WsConnectInfo info;

  Result operator()() {
    Ref id = Ref::steal(new_str(info.connection_id));
    // With a failed id the dict is not attempted, because Python calls should not be made with an
    // exception pending. The single check below then reports either failure, and the callable is
    // not called.
    Ref dict = Ref::steal(id ? info_dict(info) : nullptr);
    if (!dict) {
      log::warn(kTarget, "WebSocket on_connect: failed to build info dict", {{"error", frame::take_error_text(true)}});
      return std::nullopt;
    }
    PyObject* argv[] = {id.get(), dict.get()};
    return reply_of(Ref::steal(PyObject_Vectorcall(callable->get(), argv, 2, nullptr)),
                    "WebSocket on_connect handler raised an exception");
  }
  void release_python() noexcept { callable.reset(); }
};

// A disconnect has nobody to answer. A plain function, not a lambda
// coroutine: the call's temporaries stay out of a co_await expression.
asio::awaitable<void> without_reply(asio::awaitable<WsReply> call) { (void)co_await std::move(call); }

// --- WsBroadcaster ---------------------------------------------------------

constexpr frame::Param kBroadcasterParams[] = {{"capacity", false, "256"}};
// The "256" in the parameter row is text for the signature. The value that takes effect is the
// initialiser in broadcaster_new, so the two must be changed together.
constexpr frame::Signature kBroadcasterNew{"WsBroadcaster.__new__()", kBroadcasterParams, 1};

PyObject* broadcaster_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kBroadcasterNew, args, nargs, kwnames)) return nullptr;
  std::uint64_t capacity = 256;
  // An omitted capacity, or None, skips the range check and leaves 256 in place.
  if (frame::given(a[0]) && !ws_capacity_arg(a[0], a.name(0), capacity)) return nullptr;
  std::optional<vorda::WsBroadcaster> made;
  if (!make_ws_broadcaster(capacity, made)) return nullptr;
  // `made` holds a value only after make_ws_broadcaster returned true; it is moved into the new
  // Python object.
  return PyWsBroadcaster::create_in(type, std::move(*made));
}

// Runs `f` on the wrapped value under a shared borrow that lasts until `f` has returned. `f` must
// return a new reference, or null with an exception set, and must not keep the reference it is
// given.
template <class F>
PyObject* read_broadcaster(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(PyWsBroadcaster::of(self)->borrow)) return nullptr;
  return f(PyWsBroadcaster::of(self)->value);
}

constexpr frame::Signature kCountSig{"WsBroadcaster.connection_count()", {}, 0};

PyObject* connection_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWsBroadcaster> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value().connection_count());
}

// With three connections the text is "WsBroadcaster(connections=3)". The number is read at the
// time of the call.
PyObject* broadcaster_repr(PyObject* self) {
  return read_broadcaster(self, [](const vorda::WsBroadcaster& b) {
    return frame::str("WsBroadcaster(connections=" + std::to_string(b.connection_count()) + ")");
  });
}

constexpr frame::Param kSendToParams[] = {{"connection_id"}, {"content"}};
constexpr frame::Signature kSendToSig{"WsBroadcaster.send_to()", kSendToParams, 2};
constexpr frame::Param kHasConnectionParams[] = {{"connection_id"}};
constexpr frame::Signature kHasConnectionSig{"WsBroadcaster.has_connection()", kHasConnectionParams, 1};
constexpr frame::Param kBroadcastParams[] = {{"sender_id"}, {"content"}};
constexpr frame::Signature kBroadcastSig{"WsBroadcaster.broadcast()", kBroadcastParams, 2};

PyObject* send_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWsBroadcaster, 2> call;
  if (!call.begin(kSendToSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id, content;
  // The views point into the Python argument strings, so they are used only within this call. The
  // `||` stops at the first bad argument and leaves its exception as the one raised.
  if (!frame::arg_str(call[0], call.name(0), id) || !frame::arg_str(call[1], call.name(1), content)) return nullptr;
  // Content is handed over as an owned copy, since the message can outlast the Python str it came
  // from. A refused send becomes a ValueError with the error's own text, and success returns None.
  if (auto sent = call.value().send_to(id, std::string(content)); !sent) {
    frame::raise(PyExc_ValueError, sent.error().to_string());
    return nullptr;
  }
  return frame::none();
}

PyObject* has_connection(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWsBroadcaster, 1> call;
  if (!call.begin(kHasConnectionSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], call.name(0), id)) return nullptr;
  // The answer holds for this moment only. The connection may end before a later send_to, which
  // reports that for itself.
  return PyBool_FromLong(call.value().has_connection(id));
}

PyObject* broadcast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWsBroadcaster, 2> call;
  if (!call.begin(kBroadcastSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view sender, content;
  if (!frame::arg_str(call[0], call.name(0), sender) || !frame::arg_str(call[1], call.name(1), content)) {
    return nullptr;
  }
  // The sender id is not checked against the connections here. Both texts are copied because the
  // views end with the arguments.
  return PyLong_FromSize_t(call.value().broadcast(std::string(sender), std::string(content)));
}

PyMethodDef kBroadcasterMethods[] = {
    frame::method<&connection_count>("connection_count", kCountSig,
                                     "Returns the number of active WebSocket connections."),
    frame::method<&send_to>("send_to", kSendToSig, "Queue `content` for one connection of the route."),
    frame::method<&has_connection>("has_connection", kHasConnectionSig,
                                   "True when `connection_id` is connected to the route now."),
    frame::method<&broadcast>("broadcast", kBroadcastSig,
                              "Send `content` to every connection but the sender's; returns the number of "
                              "subscribers reached."),
    frame::end_of_methods(),
};

// Construction and repr go through the trampolines, which give the functions above the signatures
// CPython expects. The zero entry ends the table.
PyType_Slot kBroadcasterSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&broadcaster_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&broadcaster_repr>)},
    {0, nullptr},
};

// --- WsMessage -------------------------------------------------------------

constexpr frame::Param kMessageParams[] = {{"sender_id"}, {"content"}};
constexpr frame::Signature kMessageNew{"WsMessage.__new__()", kMessageParams, 2};

// Builds a plain value from two required texts. The sender is not looked up anywhere, so a message
// can name a connection that does not exist.
PyObject* message_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kMessageNew, args, nargs, kwnames)) return nullptr;
  std::string_view sender, content;
  if (!frame::arg_str(a[0], a.name(0), sender) || !frame::arg_str(a[1], a.name(1), content)) return nullptr;
  return PyWsMessage::create_in(type, vorda::WsMessage{std::string(sender), std::string(content)});
}

// The counterpart of read_broadcaster for messages, with the same rules for `f`.
template <class F>
PyObject* read_message(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(PyWsMessage::of(self)->borrow)) return nullptr;
  return f(PyWsMessage::of(self)->value);
}

// Each read of the property makes a new str from the stored text.
PyObject* message_sender(PyObject* self) {
  return read_message(self, [](const vorda::WsMessage& m) { return frame::str(m.sender_id); });
}
PyObject* message_content(PyObject* self) {
  return read_message(self, [](const vorda::WsMessage& m) { return frame::str(m.content); });
}

// Counted in UTF-8 bytes, not characters, so non-ASCII content shows fewer than 50 characters.
constexpr std::size_t kShownBytes = 50;

// The first kShownBytes bytes of `text`, moved back to a character start.
std::string_view shown_prefix(std::string_view text) {
  // `text` must be longer than kShownBytes, since the loop first reads the byte at index 50;
  // message_repr ensures this. With 49 ASCII bytes and then a two-byte character, index 50 is a
  // continuation byte, so the cut moves to 49 and the character is left out whole.
  std::size_t cut = kShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

PyObject* message_repr(PyObject* self) {
  return read_message(self, [](const vorda::WsMessage& m) {
    std::string s = "WsMessage(sender=" + m.sender_id + ", content=";
    // Content of exactly 50 bytes is shown whole without dots; 51 ASCII bytes give the first 50
    // and "...".
    if (m.content.size() <= kShownBytes) {
      s += m.content;
    } else {
      s += shown_prefix(m.content);
      s += "...";
    }
    s += ")";
    return frame::str(s);
  });
}

PyGetSetDef kMessageGetSets[] = {
    frame::getter<&message_sender>("sender_id", "The sender's connection ID."),
    frame::getter<&message_content>("content", "The message content."),
    frame::end_of_getsets(),
};

PyType_Slot kMessageSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&message_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&message_repr>)},
    {0, nullptr},
};

}  // namespace

// A null callable leaves its member of the new WsCallbacks unset. The result is shared and const,
// so the set of callbacks stays fixed once it is returned.
std::shared_ptr<const vorda::WsCallbacks> python_ws_callbacks(SharedCallable on_message, SharedCallable on_connect,
                                                              SharedCallable on_disconnect) {
  auto callbacks = std::make_shared<vorda::WsCallbacks>();
  if (on_message) {
    // The lambda is not itself a coroutine: it copies `callable` into the job and returns
    // python_call's awaitable. Nothing that runs later refers back to the captures.
    callbacks->on_message = [callable = std::move(on_message)](std::string id,
                                                               std::string text) -> asio::awaitable<WsReply> {
      return python_call(TextCall{{}, callable, std::move(id), std::move(text),
                                  "WebSocket on_message handler raised an exception"});
    };
  }
  if (on_connect) {
    callbacks->on_connect = [callable = std::move(on_connect)](vorda::WsConnectInfo info) -> asio::awaitable<WsReply> {
      return python_call(ConnectCall{{}, callable, std::move(info)});
    };
  }
  if (on_disconnect) {
    callbacks->on_disconnect = [callable = std::move(on_disconnect)](std::string id,
                                                                     std::string reason) -> asio::awaitable<void> {
      // without_reply takes the inner awaitable by value, so it lives in the coroutine's own frame
      // while the job is awaited. The reply is discarded there, even when the handler returns a
      // str.
      return without_reply(python_call(TextCall{{}, callable, std::move(id), std::move(reason),
                                                "WebSocket on_disconnect handler raised an exception"}));
    };
  }
  return callbacks;
}

// On false `out` may already hold the refused number, so callers must not use it. `param` serves
// the conversion error only; the range messages name "capacity" literally.
bool ws_capacity_arg(PyObject* arg, const char* param, std::uint64_t& out) {
  if (!frame::arg_u64(arg, param, out)) return false;
  if (out == 0) {
    frame::raise(PyExc_ValueError, "capacity: must be >= 1");
    return false;
  }
  // The ring is allocated whole at once: a capacity past this would take
  // the process's memory rather than fail.
  if (out > kMaxWsCapacity) {
    // 16777216 passes and 16777217 raises.
    frame::raise(PyExc_ValueError, "capacity: must be <= " + std::to_string(kMaxWsCapacity));
    return false;
  }
  return true;
}

// The cast to size_t loses nothing as long as `capacity` has passed ws_capacity_arg. On failure
// `out` is left as it was.
bool make_ws_broadcaster(std::uint64_t capacity, std::optional<vorda::WsBroadcaster>& out) {
  auto made = vorda::WsBroadcaster::make(static_cast<std::size_t>(capacity));
  if (!made) {
    frame::raise(PyExc_ValueError, "capacity: " + made.error().to_string());
    return false;
  }
  out.emplace(std::move(made).value());
  return true;
}

frame::ClassSpec WsBroadcasterClass::spec() {
  return {"builtins.WsBroadcaster",
          frame::class_doc("WsBroadcaster", kBroadcasterNew,
                           "WebSocket message broadcaster.\n\nTracks active connections and broadcasts messages to "
                           "all connected clients."),
          kBroadcasterMethods, nullptr, kBroadcasterSlots};
}

// The null is in the methods place, as a message has properties only; WsBroadcasterClass has it in
// the properties place instead.
frame::ClassSpec WsMessageClass::spec() {
  return {"builtins.WsMessage",
          frame::class_doc("WsMessage", kMessageNew, "A WebSocket message wrapper with sender metadata."), nullptr,
          kMessageGetSets, kMessageSlots};
}

}  // namespace quorvel::python::platform
