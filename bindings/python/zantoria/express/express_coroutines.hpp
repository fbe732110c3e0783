// The coroutine methods of ZantoriaExpress: create_async, read_async,
// update_async, delete_async, list_async, count_async, upsert_async and
// bulk_create_async.
//
// Each converts its arguments at the call, as its blocking twin does, and
// captures the calling thread's caller clearance, reservoir binding and
// tenant-bypass authority. On PostgreSQL and MariaDB it returns an
// awaitable (bridge/loop_awaitable.hpp) whose first step runs the blocking
// twin's operation once on the awaiting event loop's own thread
// (bridge/loop_driver.hpp): its statements are sent from there without
// blocking, and the loop settles the awaiting task itself when the answer
// comes, with no executor thread and no wake-up from another thread. On
// SQLite, whose calls block, it hands asyncio.to_thread an operation
// callable that runs the operation once in a worker thread of the event
// loop's default executor, on that worker thread itself, as
// ZantoriaExpressSync runs its calls (the thread's own loop, statements in
// place). Nothing touches the database until the awaitable is awaited.
// Errors carry the operation's name ("create failed: ..."); a second run
// raises "<method> coroutine was awaited more than once".
//
// The awaitable holds the express handle until Python releases it, so
// register_model is refused while any awaitable is alive.
//
// Need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <span>

namespace quorvel::python {

// Their entries of the class's method table, in table order, with their
// documentation texts.
std::span<const PyMethodDef> express_coroutine_methods();

}  // namespace quorvel::python
