// The calling thread's loop: operations run on the calling thread, on one
// loop reused from call to call and fresh in a forked child; what an
// operation left pending runs at the next drive; Ctrl-C ends a drive as its
// OnInterrupt says, within the bounds it promises.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
// After the io_context it belongs to: for the check that a loop has it.
#include <boost/asio/detail/reactor.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "bridge/thread_loop.hpp"
#include "frame/frame.hpp"

namespace {

namespace py = quorvel::python;
namespace bridge = quorvel::python::bridge;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits `d` on a timer of the loop it runs on (cancelled: ends at once), then
// sets `ended`; gives the thread it ended on.
boost::asio::awaitable<std::thread::id> wait_on_timer(std::chrono::milliseconds d,
                                                      std::shared_ptr<std::atomic<bool>> ended,
                                                      std::shared_ptr<boost::asio::steady_timer>* handle = nullptr) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(ex, d);
  if (handle != nullptr) *handle = timer;
  boost::system::error_code ec;
  co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  if (ended) ended->store(true);
  co_return std::this_thread::get_id();
}

TEST(ThreadLoop, RunsOnTheCallingThreadOnOneReusedLoop) {
  ASSERT_TRUE(bridge::can_drive_here());
  boost::asio::io_context* loop = &bridge::thread_loop().io();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bridge::drive_here_released(wait_on_timer(2ms, nullptr)), std::this_thread::get_id());
    EXPECT_EQ(&bridge::thread_loop().io(), loop);
  }
}

TEST(ThreadLoop, AnOperationDrivenHereSeesItCannotDriveAgain) {
  auto inside = []() -> boost::asio::awaitable<std::pair<bool, py::RuntimeFlavour>> {
    co_return std::pair{bridge::can_drive_here(), py::current_runtime().flavour};
  };
  const auto [could, flavour] = bridge::drive_here_released(inside());
  EXPECT_FALSE(could);  // a nested wait takes block_on's side thread instead
  EXPECT_EQ(flavour, py::RuntimeFlavour::CurrentThread);
  EXPECT_TRUE(bridge::can_drive_here());
  EXPECT_EQ(py::current_runtime().flavour, py::RuntimeFlavour::None);
}

thread_local int t_marked = 0;

// A start that marks the thread around the operation's launch.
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

TEST(ThreadLoop, AStartIsAroundTheFirstStepOnly) {
  ASSERT_TRUE(PyGILState_Check());
  std::atomic<int> calls{0};
  auto op = []() -> boost::asio::awaitable<std::pair<int, int>> {
    const int at_start = t_marked;
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(ex, 2ms);
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return std::pair{at_start, t_marked};
  };
  EXPECT_EQ(bridge::drive_here(op(), {}, Marking{&calls}), std::pair(1, 0));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(t_marked, 0);
}

TEST(ThreadLoop, WhatAnOperationLeftPendingRunsAtTheNextDrive) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto leave_a_timer = [ran]() -> boost::asio::awaitable<int> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto timer = std::make_shared<boost::asio::steady_timer>(ex, 20ms);
    timer->async_wait([timer, ran](boost::system::error_code) { ran->store(true); });
    co_return 1;
  };
  EXPECT_EQ(bridge::drive_here_released(leave_a_timer()), 1);
  EXPECT_FALSE(ran->load());  // the drive ended with the operation
  bridge::drive_here_released(wait_on_timer(60ms, nullptr));
  EXPECT_TRUE(ran->load());
}

// A completion posted from a thread of its own (an e-mail send's worker)
// wakes the loop's thread, which may then end at once, and its loop with
// it, while the poster is still inside its post. So a loop that waits has
// its reactor (see thread_loop.hpp); under ThreadSanitizer the loop below
// shows the race on the condition variable without it. A loop whose
// operations never waited has none: its polls make no system call.
TEST(ThreadLoop, AThreadWokenFromAnotherMayEndAtOnceWithItsLoop) {
  auto posted_from_elsewhere = []() -> boost::asio::awaitable<int> {
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(int)>(
        [](auto handler) {
          auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
          std::thread([h = std::move(handler), w = std::move(work)]() mutable {
            auto ex = w.get_executor();
            // Post only once the loop has gone to wait (its first poll found
            // nothing), or after a second: a post that beats that poll is run
            // by it and needs no reactor, which is right but not this case.
            // The guard keeps the loop alive until the post.
            const auto give_up = std::chrono::steady_clock::now() + 1s;
            while (!boost::asio::has_service<boost::asio::detail::reactor>(ex.context()) &&
                   std::chrono::steady_clock::now() < give_up) {
              std::this_thread::yield();
            }
            boost::asio::post(ex, [h = std::move(h), w = std::move(w)]() mutable { std::move(h)(7); });
          }).detach();
        },
        boost::asio::use_awaitable);
  };
  auto at_once = []() -> boost::asio::awaitable<int> { co_return 7; };
  auto has_reactor = [] { return boost::asio::has_service<boost::asio::detail::reactor>(bridge::thread_loop().io()); };
  std::atomic<int> with_reactor_unwoken{0};
  std::atomic<int> without_reactor_woken{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    std::thread t([&] {
      if (bridge::drive_here_released(at_once()) == 7) ++done;
      if (has_reactor()) ++with_reactor_unwoken;
      if (bridge::drive_here_released(posted_from_elsewhere()) == 7) ++done;
      if (!has_reactor()) ++without_reactor_woken;
    });
    t.join();
  }
  EXPECT_EQ(done.load(), 400);
  EXPECT_EQ(with_reactor_unwoken.load(), 0);
  EXPECT_EQ(without_reactor_woken.load(), 0);
}

TEST(ThreadLoop, AForkedChildGetsAFreshLoopAndTheParentKeepsItsOwn) {
  bridge::drive_here_released(wait_on_timer(1ms, nullptr));  // the loop exists, its reactor in use
  boost::asio::io_context* parent_loop = &bridge::thread_loop().io();
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    boost::asio::io_context* child_loop = &bridge::thread_loop().io();
    bool ran = false;
    try {
      ran = bridge::drive_here_released(wait_on_timer(5ms, nullptr)) == std::this_thread::get_id();
    } catch (...) {
    }
    _exit(child_loop != parent_loop && ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(&bridge::thread_loop().io(), parent_loop);
  EXPECT_EQ(bridge::drive_here_released(wait_on_timer(1ms, nullptr)), std::this_thread::get_id());
}

// Ctrl-C: a pending SIGINT that Python's default handler turns into
// KeyboardInterrupt at the drive's first look at the signals.
class CtrlC : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PyGILState_Check());
    ASSERT_TRUE(run("import signal\nsaved = signal.signal(signal.SIGINT, signal.default_int_handler)\n"));
    PyErr_SetInterrupt();
  }
  void TearDown() override {
    PyErr_Clear();
    EXPECT_TRUE(run("signal.signal(signal.SIGINT, saved)\n"));
  }
  bool run(const char* code) {
    if (!globals_) {
      globals_ = py::frame::Ref::steal(PyDict_New());
      PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins());
    }
    py::frame::Ref r = py::frame::Ref::steal(PyRun_String(code, Py_file_input, globals_.get(), globals_.get()));
    return static_cast<bool>(r);
  }
  // Drives `op` as `on_interrupt` says; true when KeyboardInterrupt came out.
  bool interrupted(boost::asio::awaitable<std::thread::id> op, const py::OnInterrupt& on_interrupt) {
    try {
      bridge::drive_here(std::move(op), on_interrupt);
    } catch (const py::frame::PythonErrorSet&) {
      return PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
    }
    return false;
  }
  py::frame::Ref globals_;
};

TEST_F(CtrlC, CancelsTheOperationAndWaitsForItWithinTheGrace) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<boost::asio::steady_timer> timer;
  boost::asio::io_context* loop = &bridge::thread_loop().io();
  const auto start = Clock::now();
  EXPECT_TRUE(interrupted(wait_on_timer(30s, ended, &timer), py::OnInterrupt{[&timer] { timer->cancel(); }, true}));
  EXPECT_LT(Clock::now() - start, py::kSignalPoll + py::kCancelGrace);
  EXPECT_TRUE(ended->load());                       // it wound down here, in the grace
  EXPECT_EQ(&bridge::thread_loop().io(), loop);     // so nothing was handed off
}

TEST_F(CtrlC, LeavesAnOperationThatMayBeLeftToFinishOnAThreadOfItsOwn) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  boost::asio::io_context* loop = &bridge::thread_loop().io();
  const auto start = Clock::now();
  EXPECT_TRUE(interrupted(wait_on_timer(400ms, ended), py::OnInterrupt{{}, true}));
  EXPECT_LT(Clock::now() - start, 350ms);
  EXPECT_FALSE(ended->load());
  EXPECT_NE(&bridge::thread_loop().io(), loop);  // the loop went with the operation
  const auto limit = Clock::now() + 10s;
  while (!ended->load() && Clock::now() < limit) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ended->load());
  EXPECT_EQ(bridge::drive_here_released(wait_on_timer(1ms, nullptr)), std::this_thread::get_id());
}

TEST_F(CtrlC, DrivesAnOperationThatMayNotBeLeftToItsEnd) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  const auto start = Clock::now();
  EXPECT_TRUE(interrupted(wait_on_timer(300ms, ended), py::OnInterrupt{{}, false}));
  EXPECT_TRUE(ended->load());
  EXPECT_GE(Clock::now() - start, 300ms);
}

}  // namespace
