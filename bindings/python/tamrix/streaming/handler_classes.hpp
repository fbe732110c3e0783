// The receiving side of a streamed agent answer: StreamEvent, one immutable
// event (start, token, end, error); StreamHandler, the base class whose four
// callbacks a Python program overrides (the one class of the area Python may
// subclass); TokenCollector and ChannelStreamHandler, the two ready-made
// handlers, which keep what they receive in native state shared with every
// StreamingAgent built on them; and the bridge through which native code
// calls a handler written in Python.
//
//   StreamEvent.token(text) / start() / end(full_text) / error(message)
//       no constructor (TypeError); is_token, is_start, is_end, is_error,
//       text ("" for start); repr StreamEvent.Token("<debug-quoted>").
//   StreamHandler()     on_start(), on_token(_token), on_end(_full_text),
//       on_error(_error): no-ops; a text argument must still be a str.
//   TokenCollector()    on_token appends and counts; full_text, token_count,
//       reset(); repr "TokenCollector(token_count=N, text_len=BYTES)".
//   ChannelStreamHandler()  every callback appends an event (on_error the
//       message as given); events (fresh copies), event_count.
//   Every text argument that is not a str: TypeError naming it. A handler
//   lock left poisoned ends the call with PanicException "TokenCollector:
//   text lock poisoned" / "ChannelStreamHandler: events lock poisoned".
//
// python_stream_handler: each callback is a job of the callback pool (a
// pool thread, or a thread holding the lock, calls at once), waited for by
// the feeding thread; the method is looked up by name at each call. A raise
// (a missing method too) is logged at error level "Python stream handler
// callback raised an exception" (fields callback, error; target
// "_quorvel::tamrix::streaming") and swallowed. The handler object is
// released with the lock held (frame's pending-release pool otherwise).
//
// Thread safety: the collectors' state is guarded by their own locks and may
// be fed from any thread without the interpreter lock. Everything taking a
// PyObject* needs the interpreter lock; nullptr means an exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/streaming/stream_handler.hpp"

namespace quorvel::python::tamrix_area {

struct StreamHandlerState {};

QV_AREA_CLASS(StreamEvent, tamrix::streaming::StreamEvent);
QV_AREA_CLASS(StreamHandler, StreamHandlerState);
QV_AREA_CLASS(TokenCollector, std::shared_ptr<tamrix::streaming::TokenCollector>);
QV_AREA_CLASS(ChannelStreamHandler, std::shared_ptr<tamrix::streaming::ChannelStreamHandler>);

// The native handler for a `handler` argument: the shared state of a
// TokenCollector or ChannelStreamHandler, else the Python bridge around the
// object. nullptr with an exception set only when a borrow fails.
std::shared_ptr<tamrix::streaming::StreamHandler> native_stream_handler(PyObject* handler);

// The bridge around any Python object with on_start, on_token, on_end and
// on_error (nothing is checked here). Takes a reference.
std::shared_ptr<tamrix::streaming::StreamHandler> python_stream_handler(PyObject* handler);

}  // namespace quorvel::python::tamrix_area
