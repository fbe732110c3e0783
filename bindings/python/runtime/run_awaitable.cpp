// RunAwaitable: one execute_async run, started on the runtime's threads
// when first stepped and completed through a future on the running loop
// (bridge/loop_awaitable.hpp), which the loop's own driver settles
// (bridge/loop_driver.hpp).
#include "runtime/run_awaitable.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <utility>

#include "bridge/call.hpp"
#include "bridge/loop_awaitable.hpp"
#include "bridge/loop_driver.hpp"
#include "common/async/outside_completion.hpp"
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

// What a run handed to the workers leaves for the loop to settle.
struct Settling {
  explicit Settling(frame::SharedRef f) : fut(std::move(f)) {}
  frame::SharedRef fut;  // a weak reference to the future
  std::optional<RunResult> result;
  std::exception_ptr error;
};

// `op` on the runtime's workers (`workers`), awaited from the loop's
// driver: its end is handed back through the driver's gate, which may be
// gone by then. Large runs give their memory back on the worker, without
// the lock.
boost::asio::awaitable<void> on_workers(boost::asio::any_io_executor workers, boost::asio::awaitable<RunResult> op,
                                        std::size_t nodes, std::shared_ptr<Settling> state) {
  auto init = [](auto handler, boost::asio::any_io_executor ex, boost::asio::awaitable<RunResult> run,
                 std::size_t node_count, std::shared_ptr<Settling> into) {
    auto result = std::make_shared<std::optional<RunResult>>();
    boost::asio::co_spawn(ex, store_run(result, std::move(run)),
                          [into = std::move(into), result, node_count,
                           done = common::async::OutsideCompletion(std::move(handler))](std::exception_ptr e) mutable {
                            into->error = e;
                            into->result = std::move(*result);
                            result->reset();
                            release_after_run(node_count);
                            done.complete();
                          });
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void()>(
      init, boost::asio::use_awaitable, std::move(workers), std::move(op), nodes, std::move(state));
}

// On the loop's thread, with the lock: the run's outcome into its future,
// unless nobody awaits it any more.
void settle(Settling& state, std::exception_ptr error) {
  if (!error) error = state.error;
  PyObject* fut = PyWeakref_GetObject(state.fut.get());  // borrowed; None once the future is gone
  bool settled = true;
  if (fut == nullptr || fut == Py_None) {
    PyErr_Clear();
  } else if (error) {
    frame::raise_exception(error);
    settled = settle_future(fut, Ref());
  } else if (state.result) {
    settled = settle_here(fut, *state.result);
  }
  if (!settled) PyErr_WriteUnraisable(fut);
  state.result.reset();
  state.fut.reset();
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
    // The run goes to the runtime's threads; its end comes back to the
    // loop's own driver (bridge/loop_driver.hpp), whose wake-up descriptor
    // lives as long as the driver does, and the loop settles the future
    // itself. Waking the loop from a worker (call_soon_threadsafe) would
    // race its close of the self-pipe when a cancelled task's loop closes.
    std::shared_ptr<bridge::LoopDriver> driver = bridge::LoopDriver::of(loop);
    if (!driver) return false;
    // Weakly: a run in flight keeps neither the future nor its loop alive.
    Ref weak = Ref::steal(PyWeakref_NewRef(fut, nullptr));
    if (!weak) return false;
    auto state = std::make_shared<Settling>(frame::SharedRef(weak.get()));
    driver->spawn(
        on_workers(runtime_->io().get_executor(),
                   run_op(engine_, workflow_, std::move(inputs_), std::nullopt, core::RunHandles()),
                   workflow_->node_count(), state),
        PlainStart{}, [state](std::exception_ptr error) { settle(*state, error); });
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
