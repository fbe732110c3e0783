#include "tamrix/streaming/handler_classes.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/callback_pool.hpp"
#include "common/log.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "frame/open_class.hpp"
#include "tamrix/orchestration/python_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

namespace st = tamrix::streaming;
using st::StreamEventKind;

constexpr std::string_view kLogTarget = "_quorvel::tamrix::streaming";

// ---------------------------------------------------------------------------
// StreamEvent

PyObject* new_event(StreamEventKind kind, std::optional<std::string> text) {
  return PyStreamEvent::create(st::StreamEvent{kind, std::move(text)});
}

template <StreamEventKind Kind>
PyObject* event_with_text(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  return new_event(Kind, std::string(text));
}

constexpr frame::Param kTextParam[] = {{"text"}};
constexpr frame::Param kFullTextParam[] = {{"full_text"}};
constexpr frame::Param kMessageParam[] = {{"message"}};
constexpr frame::Signature kTokenSig{"StreamEvent.token()", kTextParam, 1};
constexpr frame::Signature kStartSig{"StreamEvent.start()", {}, 0};
constexpr frame::Signature kEndSig{"StreamEvent.end()", kFullTextParam, 1};
constexpr frame::Signature kErrorSig{"StreamEvent.error()", kMessageParam, 1};

PyObject* event_token(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return event_with_text<StreamEventKind::Token>(kTokenSig, args, nargs, kwnames);
}
PyObject* event_end(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return event_with_text<StreamEventKind::End>(kEndSig, args, nargs, kwnames);
}
PyObject* event_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return event_with_text<StreamEventKind::Error>(kErrorSig, args, nargs, kwnames);
}
PyObject* event_start(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kStartSig, args, nargs, kwnames)) return nullptr;
  return new_event(StreamEventKind::Start, std::nullopt);
}

template <StreamEventKind Kind>
PyObject* event_is(PyObject* self) {
  return frame::read_shared<PyStreamEvent>(self,
                                           [](const st::StreamEvent& e) { return frame::boolean(e.kind == Kind); });
}

PyObject* event_text(PyObject* self) {
  return frame::read_shared<PyStreamEvent>(self,
                                           [](const st::StreamEvent& e) { return frame::str(e.text.value_or("")); });
}

PyObject* event_repr(PyObject* self) {
  return frame::read_shared<PyStreamEvent>(self, [](const st::StreamEvent& e) {
    const char* name = "Start";
    switch (e.kind) {
      case StreamEventKind::Start: return frame::str("StreamEvent.Start");
      case StreamEventKind::Token: name = "Token"; break;
      case StreamEventKind::End: name = "End"; break;
      case StreamEventKind::Error: name = "Error"; break;
    }
    return frame::str(std::string("StreamEvent.") + name + "(" + frame::debug_quoted(e.text.value_or("")) + ")");
  });
}

PyMethodDef kEventMethods[] = {
    frame::static_method<&event_token>("token", kTokenSig, "Creates a Token event."),
    frame::static_method<&event_start>("start", kStartSig, "Creates a Start event."),
    frame::static_method<&event_end>("end", kEndSig, "Creates an End event with the full text."),
    frame::static_method<&event_error>("error", kErrorSig, "Creates an Error event."),
    frame::end_of_methods(),
};

PyGetSetDef kEventGetters[] = {
    frame::getter<&event_is<StreamEventKind::Token>>("is_token", "Whether this is a Token event."),
    frame::getter<&event_is<StreamEventKind::Start>>("is_start", "Whether this is a Start event."),
    frame::getter<&event_is<StreamEventKind::End>>("is_end", "Whether this is an End event."),
    frame::getter<&event_is<StreamEventKind::Error>>("is_error", "Whether this is an Error event."),
    frame::getter<&event_text>("text", "The text content of the event."),
    frame::end_of_getsets(),
};

PyType_Slot kEventSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// StreamHandler: no-op callbacks whose text arguments are still checked.

constexpr frame::Signature kHandlerNewSig{"StreamHandler.__new__()", {}, 0};
PyObject* handler_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kHandlerNewSig, args, nargs, kwnames)) return nullptr;
  return PyStreamHandler::create_in(type, StreamHandlerState{});
}

// A callback taking no argument or one str, calling `effect(value, text)`.
template <class Py, class Effect>
PyObject* text_callback(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, Effect effect) {
  frame::MethodCall<Py, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!sig.params.empty() && !frame::arg_str(call[0], call.name(0), text)) return nullptr;
  effect(call.value(), text);
  return frame::none();
}

constexpr frame::Param kUnderTokenParam[] = {{"_token"}};
constexpr frame::Param kUnderFullTextParam[] = {{"_full_text"}};
constexpr frame::Param kUnderErrorParam[] = {{"_error"}};
constexpr frame::Signature kBaseStartSig{"StreamHandler.on_start()", {}, 0};
constexpr frame::Signature kBaseTokenSig{"StreamHandler.on_token()", kUnderTokenParam, 1};
constexpr frame::Signature kBaseEndSig{"StreamHandler.on_end()", kUnderFullTextParam, 1};
constexpr frame::Signature kBaseErrorSig{"StreamHandler.on_error()", kUnderErrorParam, 1};

template <const frame::Signature& Sig>
PyObject* base_callback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_callback<PyStreamHandler>(Sig, self, args, nargs, kwnames,
                                        [](const StreamHandlerState&, std::string_view) {});
}

PyMethodDef kHandlerMethods[] = {
    frame::method<&base_callback<kBaseStartSig>>("on_start", kBaseStartSig, "Called when the stream begins."),
    frame::method<&base_callback<kBaseTokenSig>>(
        "on_token", kBaseTokenSig,
        "Called for each token as it arrives.\n\nArgs:\n    token: The token text fragment."),
    frame::method<&base_callback<kBaseEndSig>>(
        "on_end", kBaseEndSig,
        "Called when the stream completes.\n\nArgs:\n    full_text: The complete accumulated response text."),
    frame::method<&base_callback<kBaseErrorSig>>(
        "on_error", kBaseErrorSig,
        "Called when an error occurs during streaming.\n\nArgs:\n    error: The error message."),
    frame::end_of_methods(),
};

PyType_Slot kHandlerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&handler_new>)},
    {frame::kSubclassableSlot, nullptr},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// TokenCollector

constexpr frame::Signature kCollectorNewSig{"TokenCollector.__new__()", {}, 0};
PyObject* collector_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kCollectorNewSig, args, nargs, kwnames)) return nullptr;
  return PyTokenCollector::create_in(type, std::make_shared<st::TokenCollector>());
}

using CollectorPtr = std::shared_ptr<st::TokenCollector>;
constexpr frame::Param kTokenParam[] = {{"token"}};
constexpr frame::Signature kCollStartSig{"TokenCollector.on_start()", {}, 0};
constexpr frame::Signature kCollTokenSig{"TokenCollector.on_token()", kTokenParam, 1};
constexpr frame::Signature kCollEndSig{"TokenCollector.on_end()", kFullTextParam, 1};
constexpr frame::Signature kCollErrorSig{"TokenCollector.on_error()", kUnderErrorParam, 1};
constexpr frame::Signature kCollResetSig{"TokenCollector.reset()", {}, 0};

PyObject* collector_on_start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_callback<PyTokenCollector>(kCollStartSig, self, args, nargs, kwnames,
                                         [](const CollectorPtr&, std::string_view) {});
}
PyObject* collector_on_token(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_callback<PyTokenCollector>(kCollTokenSig, self, args, nargs, kwnames,
                                         [](const CollectorPtr& c, std::string_view t) { c->on_token(t); });
}
PyObject* collector_on_end(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_callback<PyTokenCollector>(kCollEndSig, self, args, nargs, kwnames,
                                         [](const CollectorPtr&, std::string_view) {});
}
PyObject* collector_on_error(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_callback<PyTokenCollector>(kCollErrorSig, self, args, nargs, kwnames,
                                         [](const CollectorPtr&, std::string_view) {});
}
PyObject* collector_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_callback<PyTokenCollector>(kCollResetSig, self, args, nargs, kwnames,
                                         [](const CollectorPtr& c, std::string_view) { c->reset(); });
}

PyObject* collector_full_text(PyObject* self) {
  return frame::read_shared<PyTokenCollector>(self, [](const CollectorPtr& c) { return frame::str(c->full_text()); });
}
PyObject* collector_token_count(PyObject* self) {
  return frame::read_shared<PyTokenCollector>(
      self, [](const CollectorPtr& c) { return PyLong_FromUnsignedLongLong(c->token_count()); });
}
PyObject* collector_repr(PyObject* self) {
  return frame::read_shared<PyTokenCollector>(self, [](const CollectorPtr& c) {
    const std::uint64_t count = c->token_count();  // the count first, then the text
    const std::size_t len = c->full_text().size();
    return frame::str("TokenCollector(token_count=" + std::to_string(count) + ", text_len=" + std::to_string(len) +
                      ")");
  });
}

PyMethodDef kCollectorMethods[] = {
    frame::method<&collector_on_start>("on_start", kCollStartSig, "Called when the stream begins."),
    frame::method<&collector_on_token>("on_token", kCollTokenSig, "Called for each token as it arrives."),
    frame::method<&collector_on_end>("on_end", kCollEndSig, "Called when the stream completes."),
    frame::method<&collector_on_error>("on_error", kCollErrorSig, "Called on error."),
    frame::method<&collector_reset>("reset", kCollResetSig, "Resets the collector to empty state."),
    frame::end_of_methods(),
};

PyGetSetDef kCollectorGetters[] = {
    frame::getter<&collector_full_text>("full_text", "The full accumulated text from all tokens."),
    frame::getter<&collector_token_count>("token_count", "The number of tokens received."),
    frame::end_of_getsets(),
};

PyType_Slot kCollectorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&collector_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&collector_repr>)},
    {Py_tp_base, nullptr},  // StreamHandler, known once its type is made
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// ChannelStreamHandler

constexpr frame::Signature kChannelNewSig{"ChannelStreamHandler.__new__()", {}, 0};
PyObject* channel_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kChannelNewSig, args, nargs, kwnames)) return nullptr;
  return PyChannelStreamHandler::create_in(type, std::make_shared<st::ChannelStreamHandler>());
}

using ChannelPtr = std::shared_ptr<st::ChannelStreamHandler>;
constexpr frame::Param kErrorParam[] = {{"error"}};
constexpr frame::Signature kChanStartSig{"ChannelStreamHandler.on_start()", {}, 0};
constexpr frame::Signature kChanTokenSig{"ChannelStreamHandler.on_token()", kTokenParam, 1};
constexpr frame::Signature kChanEndSig{"ChannelStreamHandler.on_end()", kFullTextParam, 1};
constexpr frame::Signature kChanErrorSig{"ChannelStreamHandler.on_error()", kErrorParam, 1};

PyObject* channel_on_start(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_callback<PyChannelStreamHandler>(kChanStartSig, self, args, nargs, kwnames,
                                               [](const ChannelPtr& c, std::string_view) { c->on_start(); });
}
PyObject* channel_on_token(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_callback<PyChannelStreamHandler>(kChanTokenSig, self, args, nargs, kwnames,
                                               [](const ChannelPtr& c, std::string_view t) { c->on_token(t); });
}
PyObject* channel_on_end(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_callback<PyChannelStreamHandler>(kChanEndSig, self, args, nargs, kwnames,
                                               [](const ChannelPtr& c, std::string_view t) { c->on_end(t); });
}
PyObject* channel_on_error(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return text_callback<PyChannelStreamHandler>(
      kChanErrorSig, self, args, nargs, kwnames,
      [](const ChannelPtr& c, std::string_view t) { c->on_error_message(std::string(t)); });
}

PyObject* channel_events(PyObject* self) {
  return frame::read_shared<PyChannelStreamHandler>(self, [](const ChannelPtr& c) -> PyObject* {
    // Copied under the handler's lock, converted after it is let go.
    const std::vector<st::StreamEvent> events = c->events();
    return frame::list_of(events, [](const st::StreamEvent& e) { return PyStreamEvent::create(e); });
  });
}
PyObject* channel_event_count(PyObject* self) {
  return frame::read_shared<PyChannelStreamHandler>(
      self, [](const ChannelPtr& c) { return PyLong_FromSize_t(c->event_count()); });
}
PyObject* channel_repr(PyObject* self) {
  return frame::read_shared<PyChannelStreamHandler>(self, [](const ChannelPtr& c) {
    return frame::str("ChannelStreamHandler(event_count=" + std::to_string(c->event_count()) + ")");
  });
}

PyMethodDef kChannelMethods[] = {
    frame::method<&channel_on_start>("on_start", kChanStartSig, "Called when the stream begins."),
    frame::method<&channel_on_token>("on_token", kChanTokenSig, "Called for each token."),
    frame::method<&channel_on_end>("on_end", kChanEndSig, "Called when the stream completes."),
    frame::method<&channel_on_error>("on_error", kChanErrorSig,
                                     "Called on error.\n\nStores the error message directly without wrapping in "
                                     "AgentError."),
    frame::end_of_methods(),
};

PyGetSetDef kChannelGetters[] = {
    frame::getter<&channel_events>("events", "All collected events as a list of StreamEvent."),
    frame::getter<&channel_event_count>("event_count", "The number of events collected."),
    frame::end_of_getsets(),
};

PyType_Slot kChannelSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&channel_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&channel_repr>)},
    {Py_tp_base, nullptr},  // StreamHandler, known once its type is made
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// The bridge to a handler written in Python

// One callback of a Python handler: `method` called with no argument or one
// str, its raise logged and dropped. Needs the lock.
void call_handler(PyObject* handler, const char* method, const std::string* text) {
  frame::Ref name = frame::Ref::steal(PyUnicode_InternFromString(method));
  frame::Ref result;
  if (name && text == nullptr) {
    result = frame::Ref::steal(PyObject_CallMethodNoArgs(handler, name.get()));
  } else if (name) {
    frame::Ref arg = frame::Ref::steal(frame::str(*text));
    if (arg) result = frame::Ref::steal(PyObject_CallMethodOneArg(handler, name.get(), arg.get()));
  }
  if (result) return;
  common::log::error(kLogTarget, "Python stream handler callback raised an exception",
                     {{"callback", method}, {"error", frame::take_error_text(true)}});
}

// A callback queued on the callback pool; the feeding thread waits for it.
class CallbackRun final : public CallbackJob {
 public:
  CallbackRun(PyObject* handler, const char* method, const std::string* text)
      : handler_(handler), method_(method), text_(text) {}

  void run() noexcept override {
    {
      const PythonCallbackSlot slot;
      if (slot.entered) {
        const frame::GilAcquire gil;
        call_handler(handler_, method_, text_);
      }
    }
    finish();
  }
  void abandon() noexcept override { finish(); }
  bool calls_python() const noexcept override { return true; }

  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  void finish() noexcept {
    std::lock_guard lock(mu_);
    done_ = true;
    cv_.notify_all();
  }

  PyObject* handler_;  // kept alive by the waiting bridge
  const char* method_;
  const std::string* text_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

class PythonStreamHandler final : public st::StreamHandler {
 public:
  explicit PythonStreamHandler(PyObject* handler) : handler_(handler) {}

  void on_start() override { dispatch("on_start", nullptr); }
  void on_token(std::string_view fragment) override {
    const std::string text(fragment);
    dispatch("on_token", &text);
  }
  void on_end(std::string_view full_text) override {
    const std::string text(full_text);
    dispatch("on_end", &text);
  }
  void on_error(const tamrix::AgentError& error) override {
    const std::string text = error.to_string();
    dispatch("on_error", &text);
  }

 private:
  void dispatch(const char* method, const std::string* text) {
    // A pool thread may call Python itself, and a thread holding the lock
    // must: waiting for another thread to take it would never end.
    if (CallbackPool::current() != nullptr || PyGILState_Check() != 0) {
      const PythonCallbackSlot slot;
      if (!slot.entered) return;
      const frame::GilAcquire gil;
      call_handler(handler_.get(), method, text);
      return;
    }
    auto job = std::make_shared<CallbackRun>(handler_.get(), method, text);
    if (!callback_pool_for_current_thread().submit(job)) {
      common::log::error(kLogTarget, "Python stream handler callback raised an exception",
                         {{"callback", method}, {"error", "no thread could be started for the Python call"}});
      return;
    }
    job->wait();
  }

  frame::SharedRef handler_;  // released with the lock held, wherever the last share goes
};

}  // namespace

std::shared_ptr<st::StreamHandler> python_stream_handler(PyObject* handler) {
  return std::make_shared<PythonStreamHandler>(handler);
}

std::shared_ptr<st::StreamHandler> native_stream_handler(PyObject* handler) {
  if (PyTokenCollector::check(handler)) {
    frame::SharedBorrow held;
    auto* obj = PyTokenCollector::extract(handler, "handler", held);
    if (obj == nullptr) return nullptr;
    return obj->value;
  }
  if (PyChannelStreamHandler::check(handler)) {
    frame::SharedBorrow held;
    auto* obj = PyChannelStreamHandler::extract(handler, "handler", held);
    if (obj == nullptr) return nullptr;
    return obj->value;
  }
  return python_stream_handler(handler);
}

namespace {

// Fills the Py_tp_base entry of a handler class's slots with StreamHandler.
template <std::size_t N>
PyType_Slot* with_handler_base(PyType_Slot (&slots)[N]) {
  for (PyType_Slot& s : slots) {
    if (s.slot == Py_tp_base) s.pfunc = PyStreamHandler::type();
  }
  return slots;
}

}  // namespace

frame::ClassSpec StreamEventClass::spec() {
  return {"builtins.StreamEvent",
          "An event from a streaming response.\n\nVariants: Token, Start, End, Error.\n\nExample:\n    event = "
          "StreamEvent.token(\"hello\")\n    assert event.is_token\n    assert event.text == \"hello\"",
          kEventMethods, kEventGetters, kEventSlots};
}

frame::ClassSpec StreamHandlerClass::spec() {
  return {
      "builtins.StreamHandler",
      frame::class_doc("StreamHandler", kHandlerNewSig,
                       "Base class for stream handlers.\n\nOverride any of the callback methods to handle streaming "
                       "events.\nAll methods have default no-op implementations.\n\nExample:\n    class "
                       "MyHandler(StreamHandler):\n        def __init__(self):\n            self.tokens = []\n\n      "
                       "  def on_token(self, token):\n            self.tokens.append(token)\n\n        def "
                       "on_end(self, full_text):\n            print(full_text)"),
      kHandlerMethods, nullptr, kHandlerSlots};
}

frame::ClassSpec TokenCollectorClass::spec() {
  return {"builtins.TokenCollector",
          frame::class_doc("TokenCollector", kCollectorNewSig,
                           "A stream handler that accumulates tokens into a string.\n\nRead the result through "
                           "``full_text`` and ``token_count``.\n\nExample:\n    collector = TokenCollector()\n    "
                           "streaming = StreamingAgent(agent, collector)\n    streaming.run(\"Hello\")\n    "
                           "print(collector.full_text, collector.token_count)"),
          kCollectorMethods, kCollectorGetters, with_handler_base(kCollectorSlots)};
}

frame::ClassSpec ChannelStreamHandlerClass::spec() {
  return {
      "builtins.ChannelStreamHandler",
      frame::class_doc("ChannelStreamHandler", kChannelNewSig,
                       "A stream handler that collects events into an accessible list.\n\nExample:\n    handler = "
                       "ChannelStreamHandler()\n    StreamingAgent(agent, handler).run(\"Hello\")\n    for event in "
                       "handler.events:\n        if event.is_token:\n            print(event.text)"),
      kChannelMethods, kChannelGetters, with_handler_base(kChannelSlots)};
}

}  // namespace quorvel::python::tamrix_area
