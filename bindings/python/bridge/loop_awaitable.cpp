#include "bridge/loop_awaitable.hpp"

#include <optional>
#include <utility>

namespace quorvel::python {

bool settle_future(PyObject* fut, frame::Ref value) {
  frame::Ref error;
  if (!value) {
    // Taken first: nothing may be called with an exception set.
    error = frame::take_error();
    if (!error) return false;
  }
  frame::Ref done = frame::Ref::steal(PyObject_CallMethod(fut, "done", nullptr));
  if (!done) return false;
  // Done already: cancelled with its task; what it would carry goes.
  if (PyObject_IsTrue(done.get()) == 1) return true;
  if (value) return static_cast<bool>(frame::Ref::steal(PyObject_CallMethod(fut, "set_result", "O", value.get())));
  return static_cast<bool>(frame::Ref::steal(PyObject_CallMethod(fut, "set_exception", "O", error.get())));
}

namespace loop_awaitable_detail {

bool start(Data& d) {
  std::unique_ptr<LoopStart> start;
  {
    std::lock_guard<std::mutex> lock(d.slot->mu);
    start = std::move(d.slot->start);
  }
  if (!start) {
    frame::raise(PyExc_RuntimeError, d.awaited_twice);
    return false;
  }
  frame::Ref asyncio = frame::Ref::steal(PyImport_ImportModule("asyncio"));
  if (!asyncio) return false;
  frame::Ref loop = frame::Ref::steal(PyObject_CallMethod(asyncio.get(), "get_running_loop", nullptr));
  if (!loop) return false;
  frame::Ref fut = frame::Ref::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
  if (!fut) return false;
  frame::Ref iter = frame::Ref::steal(PyObject_CallMethod(fut.get(), "__await__", nullptr));
  if (!iter) return false;
  if (!start->start(loop.get(), fut.get())) return false;
  d.iter = std::move(iter);
  return true;
}

PyObject* throw_unstarted(Data& d, PyObject* typ, PyObject* val) {
  drop(d);
  if (PyExceptionInstance_Check(typ)) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(typ)), typ);
  } else {
    PyErr_SetObject(typ, val != nullptr ? val : Py_None);
  }
  return nullptr;
}

PyObject* throw_into(Data& d, PyObject* const* args, Py_ssize_t nargs) {
  frame::Ref meth = frame::Ref::steal(PyObject_GetAttrString(d.iter.get(), "throw"));
  if (!meth) return nullptr;
  // A traceback without a value still passes a value: a null in the middle of
  // a vectorcall argument array is undefined for the callee.
  PyObject* const argv[] = {args[0], nargs > 1 && args[1] != nullptr ? args[1] : Py_None, nargs > 2 ? args[2] : nullptr};
  return PyObject_Vectorcall(meth.get(), argv, static_cast<size_t>(nargs), nullptr);
}

void drop(Data& d) {
  std::unique_ptr<LoopStart> start;
  std::lock_guard<std::mutex> lock(d.slot->mu);
  start = std::move(d.slot->start);
}

}  // namespace loop_awaitable_detail

}  // namespace quorvel::python
