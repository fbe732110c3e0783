// RunAwaitable: one execute_async run, started on the runtime's own threads
// when first stepped and completed through a future on the running loop
// (bridge/loop_awaitable.hpp).
#include "runtime/run_awaitable.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "bridge/interpreter_exit.hpp"
#include "bridge/call.hpp"
#include "bridge/loop_awaitable.hpp"
#include "core/workflow/workflow.hpp"
#include "bridge/memory_release.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"
#include "runtime/runtime_classes.hpp"

namespace quorvel::python {

namespace {

using frame::Ref;
using RunResult = core::Runtime::RunResult;

struct RunAwaitableTag {
  static constexpr const char* kName = "RunAwaitable";
  static constexpr const char* kQualifiedName = "quorvel.RunAwaitable";
  static constexpr const char* kDoc = "The awaitable of `Runtime.execute_async()`; await it once.";
  static constexpr const char* kSend = "RunAwaitable.send()";
  static constexpr const char* kThrow = "RunAwaitable.throw()";
  static constexpr const char* kClose = "RunAwaitable.close()";
  static constexpr const char* kCloseDoc = "Close the awaitable; a run not yet started never starts.";
};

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
    frame::raise_exception(error);
  } else if (*result) {
    value = Ref::steal(run_result_to_py(**result));
    ok = static_cast<bool>(value);
  } else {
    raise_run_error(result->error(), false);
  }
  if (!ok) value = frame::take_error();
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
  if (result) {
    Ref value = Ref::steal(run_result_to_py(*result));
    if (!value) return false;
    return settle_future(fut, std::move(value));
  }
  raise_run_error(result.error(), false);
  return settle_future(fut, Ref());
}

// One run, started on the first step of its awaitable.
class RunStart final : public LoopStart {
 public:
  RunStart(std::shared_ptr<AsyncRuntime> runtime, std::shared_ptr<core::Runtime> engine,
           std::shared_ptr<const core::Workflow> workflow, core::ValueMap inputs)
      : runtime_(std::move(runtime)), engine_(std::move(engine)), workflow_(std::move(workflow)),
        inputs_(std::move(inputs)) {}

  bool start(PyObject* loop, PyObject* fut) override {
    if (runtime_->forked_away()) {
      frame::raise(PyExc_RuntimeError, forked_runtime_message(kThisRuntime));
      return false;
    }
    // A run this short takes microseconds with nothing to wait for: done
    // right here (the asyncio loop's thread driving its own loop) it spares
    // the loop a hand-off to the runtime's threads and the wake-up back, and
    // the loop is never held up for long. Ctrl-C cancels it and waits for
    // its end.
    const bridge::Policy short_runs{bridge::here(*runtime_), bridge::Interrupted::finish};
    if (small_run(*workflow_) && bridge::runs_here(short_runs)) {
      core::RunHandles handles;
      core::RunHandles control = handles;
      control.state_tx.reset();  // the run's entry alone keeps its state broadcast open
      std::optional<RunResult> result =
          bridge::call(short_runs, run_op(engine_, workflow_, std::move(inputs_), std::nullopt, std::move(handles)),
                       [control] { control.cancel_with(core::CancelCause::Requested); });
      return result && settle_here(fut, *result);
    }
    frame::SharedRef loop_ref(loop), fut_ref(fut);
    auto rt = runtime_;
    auto result = std::make_shared<std::optional<RunResult>>();
    boost::asio::co_spawn(
        rt->io(), store_run(result, run_op(engine_, workflow_, std::move(inputs_), std::nullopt, core::RunHandles())),
        [loop_ref, fut_ref, result, rt, nodes = workflow_->node_count()](std::exception_ptr e) mutable {
          deliver(loop_ref, fut_ref, *result, e);
          result->reset();
          release_after_run(nodes);
          // Handles go without the lock.
          loop_ref.reset();
          fut_ref.reset();
        });
    return true;
  }

 private:
  std::shared_ptr<AsyncRuntime> runtime_;
  std::shared_ptr<core::Runtime> engine_;
  std::shared_ptr<const core::Workflow> workflow_;
  core::ValueMap inputs_;
};

}  // namespace

PyObject* make_run_awaitable(std::shared_ptr<AsyncRuntime> runtime, std::shared_ptr<core::Runtime> engine,
                             std::shared_ptr<const core::Workflow> workflow, core::ValueMap inputs) {
  return make_loop_awaitable<RunAwaitableTag>(
      std::make_unique<RunStart>(std::move(runtime), std::move(engine), std::move(workflow), std::move(inputs)),
      kAwaitedTwice);
}

}  // namespace quorvel::python
