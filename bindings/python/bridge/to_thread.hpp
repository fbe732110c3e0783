// asyncio.to_thread over native work: the awaitable form of a blocking
// binding call, whose waiting happens on a thread of the event loop's
// default executor so the loop's own thread never blocks.
//
//   return bridge::to_thread([client, name]() -> PyObject* { ... });
//
// `work` becomes a Python callable (arguments it is given are ignored) that
// runs `work()` with the interpreter lock held each time it is called; the
// callable owns `work`, and with it whatever `work` captured, until the
// executor lets go of it. Nothing runs before the coroutine is awaited.
//
// Needs the interpreter lock. Returns the coroutine asyncio.to_thread made,
// or nullptr with the error of importing asyncio or of to_thread set.
#pragma once

#include <Python.h>

#include <functional>

namespace quorvel::python::bridge {

// `work` returns a new reference, or nullptr with a Python error set.
PyObject* to_thread(std::function<PyObject*()> work);

}  // namespace quorvel::python::bridge
