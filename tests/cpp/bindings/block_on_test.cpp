// The async bridge's ways of waiting give back what the operation gave, an
// exception included, whether it ends at once or after a suspension, and a
// custom start runs once, on a runtime thread, around the first step.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bridge/async_runtime.hpp"
#include "bridge/block_on.hpp"
#include "frame/frame.hpp"

namespace {

namespace py = quorvel::python;

thread_local int t_marked = 0;

struct Marking {
  std::atomic<int>* calls;
  template <class Launch>
  void operator()(Launch&& launch) const {
    calls->fetch_add(1);
    ++t_marked;
    launch();
    --t_marked;
  }
};

struct Step {
  int marked_at_start = -1;
  py::AsyncRuntime* runtime = nullptr;  // whose worker ran the first step
};

// Reports what its first step saw; `suspend` makes it wait on a timer
// before it ends, `fail` makes it throw at the end.
boost::asio::awaitable<Step> op(bool suspend, bool fail) {
  Step s{t_marked, py::current_runtime().runtime};
  if (suspend) {
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(ex, std::chrono::milliseconds(2));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  if (fail) throw std::runtime_error(suspend ? "failed late" : "failed at once");
  co_return s;
}

boost::asio::awaitable<int> slow() {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(ex, std::chrono::milliseconds(50));
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return 42;
}

enum class Way { PlainThread, InsideCurrentThreadRuntime, WorkerOfAnotherRuntime };

// `f()` on a thread of the kind `way` names, its result returned here.
template <class F>
auto on(Way way, py::AsyncRuntime& other, F f) -> decltype(f()) {
  using R = decltype(f());
  // Shared with the runner, which may still be inside set_value when get returns.
  auto out = std::make_shared<std::promise<R>>();
  std::future<R> result = out->get_future();
  auto run = [out, &f] {
    try {
      out->set_value(f());
    } catch (...) {
      out->set_exception(std::current_exception());
    }
  };
  if (way == Way::WorkerOfAnotherRuntime) {
    boost::asio::post(other.io(), run);
    result.wait();
    // The runner's copy of `out` goes when its handler is done: wait for the
    // one worker to take the next handler, so the last reference, and a
    // stored exception with it, is released on this thread, after get has
    // read it, never on the worker while this thread still reads it.
    std::promise<void> drained;
    boost::asio::post(other.io(), [&drained] { drained.set_value(); });
    drained.get_future().wait();
    return result.get();
  }
  std::thread t([&] {
    if (way == Way::InsideCurrentThreadRuntime) {
      boost::asio::io_context own;
      py::CurrentThreadRuntimeScope inside(own);
      run();
    } else {
      run();
    }
  });
  t.join();
  return result.get();
}

TEST(BlockOn, EveryWayGivesBackValuesAndExceptionsAndStartsOnceAroundTheFirstStep) {
  py::frame::GilRelease release;  // nothing here needs the interpreter
  auto rt = py::make_shared_runtime(2, "qv-block-on-test");
  auto other = py::make_shared_runtime(1, "qv-block-on-other");
  ASSERT_TRUE(rt && other);
  for (Way way : {Way::PlainThread, Way::InsideCurrentThreadRuntime, Way::WorkerOfAnotherRuntime}) {
    for (bool suspend : {false, true}) {
      SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way) << " suspend " << suspend);
      std::atomic<int> calls{0};
      py::AsyncRuntime* runner = way == Way::WorkerOfAnotherRuntime ? other->get() : rt->get();
      Step plain = on(way, **other, [&] { return py::block_on(**rt, op(suspend, false)); });
      EXPECT_EQ(plain.marked_at_start, 0);
      EXPECT_EQ(plain.runtime, runner);

      Step marked = on(way, **other, [&] { return py::block_on(**rt, op(suspend, false), Marking{&calls}); });
      EXPECT_EQ(marked.marked_at_start, 1) << "the first step runs inside the start";
      EXPECT_EQ(calls.load(), 1);
      EXPECT_EQ(marked.runtime, runner);

      std::string message;
      try {
        on(way, **other, [&] { return py::block_on(**rt, op(suspend, true), Marking{&calls}); });
      } catch (const std::runtime_error& e) {
        message = e.what();
      }
      EXPECT_EQ(message, suspend ? "failed late" : "failed at once");
      EXPECT_EQ(calls.load(), 2);
    }
  }
}

// A waiter that polls before it sleeps still sees an operation that ends
// long after the poll gave up.
TEST(BlockOn, AWaitLongerThanThePollEndsWithTheValue) {
  py::frame::GilRelease release;
  auto rt = py::make_shared_runtime(1, "qv-block-on-slow");
  ASSERT_TRUE(rt);
  EXPECT_EQ(py::block_on(**rt, slow()), 42);
}

}  // namespace
