// One Python call of an engine callback (a platform handler, a tool), made
// off the runtime's workers: the call is a job of the callback pool of the
// awaiting thread (its runtime's, on its workers), and the awaiting
// coroutine waits for it. A call awaited on a Python thread's own loop
// (bridge/thread_loop.hpp) is made right there instead. Whoever claims the
// outcome first (the pool thread with the body's result, the cancellation
// hook, a pool that drops the job) resumes the coroutine; the other's
// outcome is dropped.
//
// A Body is a callable object with
//   using Result = ...;                      what the call gives
//   Result operator()();                     the call, with the lock held
//   void release_python() noexcept;          drops its Python references (lock held)
//   static Result unavailable(std::string);  the outcome when no call was made
//                                            (the text says why)
//
// Thread safety: python_call may be awaited on any thread; the body runs
// once, on one thread.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "bridge/async_runtime.hpp"
#include "bridge/callback_pool.hpp"
#include "bridge/claimed_outcome.hpp"
#include "bridge/interpreter_exit.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

namespace python_call_detail {

template <class Body>
class PythonCall final : public CallbackJob {
 public:
  using R = typename Body::Result;

  template <class Handler>
  PythonCall(Handler&& handler, Body body) : body_(std::move(body)), outcome_(std::forward<Handler>(handler)) {}

  void run() noexcept override {
    if (claimed()) return;  // the caller gave up before the call started
    try {
      finish(run_body());
    } catch (const std::exception& e) {
      finish(Body::unavailable(std::string("Python call failed: ") + e.what()));
    }
  }
  void abandon() noexcept override { finish(Body::unavailable("the runtime shut down before the Python call ran")); }
  bool calls_python() const noexcept override { return true; }

  void finish(R result) noexcept { outcome_.finish(std::move(result)); }
  bool claimed() const noexcept { return outcome_.claimed(); }

 private:
  R run_body() {
    // Taking the lock while the interpreter exits would end this thread
    // inside native frames; answer without Python instead.
    if (!enter_python_callback()) return Body::unavailable("Python interpreter is shutting down");
    struct Leave {
      ~Leave() { leave_python_callback(); }
    } leave;
    frame::GilAcquire gil;
    R out = body_();
    // Every Python reference the body held goes while the lock is held.
    body_.release_python();
    return out;
  }

  Body body_;
  ClaimedOutcome<R> outcome_;
};

template <class Body>
struct CancelCall {
  std::weak_ptr<PythonCall<Body>> call;
  void operator()(boost::asio::cancellation_type type) const {
    if (type == boost::asio::cancellation_type::none) return;
    if (auto c = call.lock()) c->finish(Body::cancelled());
  }
};

}  // namespace python_call_detail

// `body()` on the callback pool of the awaiting thread, or on the awaiting
// thread itself when that is a Python caller's own loop. Cancelled before
// the body answered: Body::cancelled() at once, the call, if it started,
// finishing unobserved.
template <class Body>
boost::asio::awaitable<typename Body::Result> python_call(Body body) {
  using R = typename Body::Result;
  using Call = python_call_detail::PythonCall<Body>;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
      [](auto handler, Body body) {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto call = std::make_shared<Call>(std::move(handler), std::move(body));
        // A Python caller driving its own loop (a blocking call from Python)
        // is no server worker: it makes the call itself, with no hop.
        if (current_runtime().flavour == RuntimeFlavour::CurrentThread) {
          call->run();
          return;
        }
        if (slot.is_connected()) {
          slot.template emplace<python_call_detail::CancelCall<Body>>(std::weak_ptr<Call>(call));
        }
        if (!callback_pool_for_current_thread().submit(call)) {
          call->finish(Body::unavailable("no thread could be started for the Python call"));
        }
      },
      boost::asio::use_awaitable, std::move(body));
}

}  // namespace quorvel::python
