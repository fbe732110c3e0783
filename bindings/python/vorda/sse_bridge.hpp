// The stream factory of a Server-Sent Events route served from a Python
// callable: per connection, the callable is called with one dict
// {"correlation_id": str, "last_event_id": str or None}, iter() is taken of
// what it returns, and the iterator's items become the connection's
// events, in order:
//   str                          data only
//   dict with "data" (a str)     and "event", "id" (str), "retry" (an
//                                int of 0 .. 2**64-1, any integer index)
// read from the dict's own storage (a subclass's item methods are not
// called); other keys are ignored, and a key that is present counts
// whatever its value. Every failure ends the stream cleanly after the
// events already queued, logged WARN (target _quorvel::vorda, field error,
// the rendered Python error): "SSE stream_factory raised", "SSE
// stream_factory result is not iterable", "SSE generator raised during
// iteration", "SSE generator yielded an unmappable item". StopIteration
// ends it silently.
//
// Pulling is a job of the platform runtime's callback pool, never a server
// worker's: it pulls while the connection's queue has room (`capacity`
// events), then gives its thread back; the client's taking events down to
// half the queue queues the next pull. So a stream waiting on a slow client holds no
// thread, and the generator is not pulled past the queue's room. The
// connection's end (the response dropped) releases the iterator on a pool
// thread with the interpreter lock, so a generator's `finally` runs there,
// at once when no pull is running, else when the running pull returns.
//
// Thread safety: the factory is called from any number of connections at
// once; each stream is its own.
#pragma once

#include <cstddef>

#include "vorda/channels/sse_routes.hpp"
#include "vorda/python_handlers.hpp"

namespace quorvel::python::platform {

// `capacity` is at least 1.
vorda::SseStreamFactory python_sse_factory(SharedCallable factory, std::size_t capacity);

}  // namespace quorvel::python::platform
