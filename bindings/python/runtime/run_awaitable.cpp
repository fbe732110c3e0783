// RunAwaitable: one execute_async run, started on the runtime's own threads
// when first stepped and completed through a future on the running loop.
#include "runtime/run_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "bridge/interpreter_exit.hpp"
#include "bridge/call.hpp"
#include "core/workflow/workflow.hpp"
#include "bridge/memory_release.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"
#include "runtime/runtime_classes.hpp"

namespace quorvel::python {

namespace {

using frame::Ref;
using RunResult = core::Runtime::RunResult;

// The one-shot slot: the inputs until the job first runs.
struct JobSlot {
  std::mutex mu;
  std::optional<core::ValueMap> inputs;
};

struct RunAwaitableData {
  std::shared_ptr<JobSlot> slot;
  std::shared_ptr<AsyncRuntime> runtime;
  std::shared_ptr<core::Runtime> engine;
  std::shared_ptr<const core::Workflow> workflow;
  Ref iter;  // the future's await iterator once started
  bool awaited = false;
};

struct RunAwaitableClass {
  using Value = RunAwaitableData;
  static constexpr const char* kName = "RunAwaitable";
  static frame::ClassSpec spec();
};
using PyRunAwaitable = frame::Class<RunAwaitableClass>;

constexpr const char* kAwaitedTwice = "execute_async coroutine was awaited more than once";

// fut.set_result / set_exception on the loop's thread, unless it was cancelled.
PyObject* complete_future(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 3) return frame::raise(PyExc_TypeError, "_complete_run() takes 3 arguments"), nullptr;
  Ref done = Ref::steal(PyObject_CallMethod(args[0], "done", nullptr));
  if (!done) return nullptr;
  if (done.get() == Py_True) return frame::none();
  const char* method = PyObject_IsTrue(args[1]) == 1 ? "set_result" : "set_exception";
  return PyObject_CallMethod(args[0], method, "O", args[2]);
}
PyMethodDef kCompleteDef = {"_complete_run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&complete_future)),
                            METH_FASTCALL, nullptr};

// On a runtime thread once the run ended: hand the outcome to the loop.
void deliver(const frame::SharedRef& loop, const frame::SharedRef& fut, std::optional<RunResult>& result,
             std::exception_ptr error) {
  if (!enter_python_callback()) return;  // nobody left to tell
  struct Leave {
    ~Leave() { leave_python_callback(); }
  } leave;
  frame::GilAcquire gil;
  Ref value;
  bool ok = false;
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      frame::detail::raise_panic(e.what());
    } catch (...) {
      frame::detail::raise_panic("unknown native exception");
    }
  } else if (*result) {
    value = Ref::steal(run_result_to_py(**result));
    ok = static_cast<bool>(value);
  } else {
    raise_run_error(result->error(), false);
  }
  if (!ok) {
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    if (v && tb) PyException_SetTraceback(v, tb);
    Py_XDECREF(t);
    Py_XDECREF(tb);
    value = Ref::steal(v);
  }
  static PyObject* complete = PyCFunction_New(&kCompleteDef, nullptr);
  if (complete == nullptr || !value) {
    PyErr_Clear();
    return;
  }
  // A future already settled was cancelled with its task, whose loop may
  // be closing right now: waking that loop from this thread would race its
  // close of the wake-up socket.
  Ref settled = Ref::steal(PyObject_CallMethod(fut.get(), "done", nullptr));
  if (!settled || PyObject_IsTrue(settled.get()) != 0) {
    PyErr_Clear();
    return;
  }
  Ref r = Ref::steal(PyObject_CallMethod(loop.get(), "call_soon_threadsafe", "OOOO", complete, fut.get(),
                                         ok ? Py_True : Py_False, value.get()));
  if (!r) PyErr_Clear();  // the loop is closed: the result has nowhere to go
}

boost::asio::awaitable<void> store_run(std::shared_ptr<std::optional<RunResult>> out,
                                       boost::asio::awaitable<RunResult> op) {
  out->emplace(co_await std::move(op));
}

// Settles `fut` with the run's outcome on the loop's own thread.
bool settle_here(PyObject* fut, RunResult& result) {
  Ref value;
  if (result) {
    value = Ref::steal(run_result_to_py(*result));
    if (!value) return false;
    return static_cast<bool>(Ref::steal(PyObject_CallMethod(fut, "set_result", "O", value.get())));
  }
  raise_run_error(result.error(), false);
  PyObject *t, *v, *tb;
  PyErr_Fetch(&t, &v, &tb);
  PyErr_NormalizeException(&t, &v, &tb);
  if (v && tb) PyException_SetTraceback(v, tb);
  Py_XDECREF(t);
  Py_XDECREF(tb);
  Ref error = Ref::steal(v);
  if (!error) return false;
  return static_cast<bool>(Ref::steal(PyObject_CallMethod(fut, "set_exception", "O", error.get())));
}

// Starts the run: the one-shot job guard, then the future on the running loop.
bool start(RunAwaitableData& d) {
  if (d.runtime->forked_away()) {
    frame::raise(PyExc_RuntimeError, forked_runtime_message(kThisRuntime));
    return false;
  }
  std::optional<core::ValueMap> inputs;
  {
    std::lock_guard<std::mutex> lock(d.slot->mu);
    inputs = std::exchange(d.slot->inputs, std::nullopt);
  }
  if (!inputs) {
    frame::raise(PyExc_RuntimeError, kAwaitedTwice);
    return false;
  }
  Ref asyncio = Ref::steal(PyImport_ImportModule("asyncio"));
  if (!asyncio) return false;
  Ref loop = Ref::steal(PyObject_CallMethod(asyncio.get(), "get_running_loop", nullptr));
  if (!loop) return false;
  Ref fut = Ref::steal(PyObject_CallMethod(loop.get(), "create_future", nullptr));
  if (!fut) return false;
  Ref iter = Ref::steal(PyObject_CallMethod(fut.get(), "__await__", nullptr));
  if (!iter) return false;
  // A run this short takes microseconds with nothing to wait for: done right
  // here (the asyncio loop's thread driving its own loop) it spares the loop
  // a hand-off to the runtime's threads and the wake-up back, and the loop is
  // never held up for long. Ctrl-C cancels it and waits for its end.
  const bridge::Policy short_runs{bridge::here(*d.runtime), bridge::Interrupted::finish};
  if (small_run(*d.workflow) && bridge::runs_here(short_runs)) {
    core::RunHandles handles;
    core::RunHandles control = handles;
    control.state_tx.reset();  // the run's entry alone keeps its state broadcast open
    std::optional<RunResult> result =
        bridge::call(short_runs, run_op(d.engine, d.workflow, std::move(*inputs), std::nullopt, std::move(handles)),
                     [control] { control.cancel_with(core::CancelCause::Requested); });
    if (!result || !settle_here(fut.get(), *result)) return false;
    d.iter = std::move(iter);
    return true;
  }
  frame::SharedRef loop_ref(loop.get()), fut_ref(fut.get());
  auto rt = d.runtime;
  auto result = std::make_shared<std::optional<RunResult>>();
  boost::asio::co_spawn(rt->io(), store_run(result, run_op(d.engine, d.workflow, std::move(*inputs), std::nullopt, core::RunHandles())),
                        [loop_ref, fut_ref, result, rt, nodes = d.workflow->node_count()](std::exception_ptr e) mutable {
                          deliver(loop_ref, fut_ref, *result, e);
                          result->reset();
                          release_after_run(nodes);
                          // Handles go without the lock; rt may be the runtime's last holder.
                          loop_ref.reset();
                          fut_ref.reset();
                        });
  d.iter = std::move(iter);
  return true;
}

PyObject* awaitable_step(PyObject* self, PyObject* value) {
  auto& d = PyRunAwaitable::of(self)->value;
  if (!d.iter && !start(d)) return nullptr;
  if (!frame::given(value)) return Py_TYPE(d.iter.get())->tp_iternext(d.iter.get());
  return PyObject_CallMethod(d.iter.get(), "send", "O", value);
}

PyObject* awaitable_next(PyObject* self) { return awaitable_step(self, nullptr); }

PyObject* awaitable_await(PyObject* self) {
  auto& d = PyRunAwaitable::of(self)->value;
  if (d.awaited) return frame::raise(PyExc_RuntimeError, kAwaitedTwice), nullptr;
  d.awaited = true;
  return Py_NewRef(self);
}

constexpr frame::Param kSendParams[] = {{"value"}};
constexpr frame::Signature kSendSig{"RunAwaitable.send()", kSendParams, 1};
PyObject* awaitable_send(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kSendSig, args, nargs, kwnames)) return nullptr;
  return awaitable_step(self, a[0]);
}

constexpr frame::Param kThrowParams[] = {{"typ"}, {"val", false}, {"tb", false}};
constexpr frame::Signature kThrowSig{"RunAwaitable.throw()", kThrowParams, 3};
PyObject* awaitable_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kThrowSig, args, nargs, kwnames)) return nullptr;
  auto& d = PyRunAwaitable::of(self)->value;
  if (!d.iter) {
    // Never started: raise the exception here, as a fresh coroutine would.
    {
      std::lock_guard<std::mutex> lock(d.slot->mu);
      d.slot->inputs.reset();
    }
    PyObject* typ = a[0];
    if (PyExceptionInstance_Check(typ)) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(typ)), typ);
    } else {
      PyErr_SetObject(typ, a[1] != nullptr ? a[1] : Py_None);
    }
    return nullptr;
  }
  Ref meth = Ref::steal(PyObject_GetAttrString(d.iter.get(), "throw"));
  if (!meth) return nullptr;
  // A traceback without a value still passes a value: a null in the middle of
  // a vectorcall argument array is undefined for the callee.
  PyObject* const argv[] = {a[0], a[1] != nullptr ? a[1] : Py_None, a[2]};
  Py_ssize_t n = a[2] != nullptr ? 3 : a[1] != nullptr ? 2 : 1;
  return PyObject_Vectorcall(meth.get(), argv, static_cast<size_t>(n), nullptr);
}

constexpr frame::Signature kCloseSig{"RunAwaitable.close()", {}, 0};
PyObject* awaitable_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kCloseSig, args, nargs, kwnames)) return nullptr;
  auto& d = PyRunAwaitable::of(self)->value;
  {
    std::lock_guard<std::mutex> lock(d.slot->mu);
    d.slot->inputs.reset();  // a closed, never started run never runs
  }
  return frame::none();
}

PyMethodDef kAwaitableMethods[] = {
    frame::method<&awaitable_send>("send", kSendSig, "Resume the awaitable."),
    frame::method<&awaitable_throw>("throw", kThrowSig, "Raise inside the awaitable."),
    frame::method<&awaitable_close>("close", kCloseSig, "Close the awaitable; a run not yet started never starts."),
    frame::end_of_methods(),
};

PyType_Slot kAwaitableSlots[] = {
    {Py_am_await, reinterpret_cast<void*>(&frame::unary_trampoline<&awaitable_await>)},
    {Py_tp_iter, reinterpret_cast<void*>(&PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(&frame::unary_trampoline<&awaitable_next>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec RunAwaitableClass::spec() {
  return {"quorvel.RunAwaitable", "The awaitable of `Runtime.execute_async()`; await it once.", kAwaitableMethods,
          nullptr, kAwaitableSlots};
}

PyObject* make_run_awaitable(std::shared_ptr<AsyncRuntime> runtime, std::shared_ptr<core::Runtime> engine,
                             std::shared_ptr<const core::Workflow> workflow, core::ValueMap inputs) {
  auto slot = std::make_shared<JobSlot>();
  slot->inputs = std::move(inputs);
  return PyRunAwaitable::create(
      RunAwaitableData{std::move(slot), std::move(runtime), std::move(engine), std::move(workflow), {}, false});
}

}  // namespace quorvel::python
