// SharedRef and the pending-release pool, inside an embedded interpreter: a
// reference dropped by a thread without the interpreter lock must wait for
// the next holder of the lock, never touch the object from the dropping
// thread.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame.hpp"

namespace {

namespace frame = quorvel::python::frame;

// Starts one interpreter before the first test and ends it after the last, so the tests share it
// and must leave no queued releases behind.
class PythonEnvironment : public ::testing::Environment {
 public:
  // The argument 0 skips installing Python's signal handlers, leaving signals to the test program.
  void SetUp() override { Py_InitializeEx(0); }  // the main thread keeps the lock from here on
  void TearDown() override { Py_FinalizeEx(); }
};
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it; the variable exists only for the side effect.
[[maybe_unused]] ::testing::Environment* const kPython =
    ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

// A weak reference's callback runs on the thread that drops the last strong reference, so
// released_on records where each Probe really died.
constexpr const char* kProbeCode = R"(
import threading, weakref
released_on = []
class Probe:
    pass
def watch(obj):
    return weakref.ref(obj, lambda _: released_on.append(threading.get_ident()))
)";

class PendingRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PyGILState_Check());
    // A release left over from an earlier test would make the g_pending checks fail.
    frame::drain_pending_releases();
    globals_ = frame::Ref::steal(PyDict_New());
    ASSERT_TRUE(globals_);
    // The class and import statements in the probe code look up their helpers in __builtins__. The
    // borrowed dict gets its own reference when it is stored.
    ASSERT_EQ(PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins()), 0);
    // The same dict serves as globals and locals, so watch finds released_on and threading as
    // globals when it is called later.
    frame::Ref done = frame::Ref::steal(PyRun_String(kProbeCode, Py_file_input, globals_.get(), globals_.get()));
    ASSERT_TRUE(done) << frame::take_error_text(true);
  }
  void TearDown() override {
    frame::drain_pending_releases();
    globals_ = frame::Ref();
  }

  // Evaluates a single expression. The check is EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  frame::Ref eval(const char* expr) {
    frame::Ref r = frame::Ref::steal(PyRun_String(expr, Py_eval_input, globals_.get(), globals_.get()));
    EXPECT_TRUE(r) << frame::take_error_text(true);
    return r;
  }
  // A new Probe and a weak reference to it whose callback notes the releasing thread.
  std::pair<frame::Ref, frame::Ref> watched_probe() {
    frame::Ref probe = eval("Probe()");
    PyObject* watch = PyDict_GetItemString(globals_.get(), "watch");  // borrowed
    frame::Ref weak = frame::Ref::steal(PyObject_CallOneArg(watch, probe.get()));
    EXPECT_TRUE(weak) << frame::take_error_text(true);
    // The caller must keep the weak reference as well: if it dies before the probe, its callback
    // is never called and released_on stays empty.
    return {std::move(probe), std::move(weak)};
  }
  // Thread ids in the order the releases happened, in the same numbering as
  // PyThread_get_thread_ident.
  std::vector<unsigned long> released_on() {
    std::vector<unsigned long> out;
    PyObject* list = PyDict_GetItemString(globals_.get(), "released_on");  // borrowed
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) out.push_back(PyLong_AsUnsignedLong(PyList_GET_ITEM(list, i)));
    return out;
  }
  // The object comes back borrowed, so asking does not itself keep the probe alive; a dead one
  // reads as None.
  static bool alive(const frame::Ref& weak) { return PyWeakref_GetObject(weak.get()) != Py_None; }

  frame::Ref globals_;
};

TEST_F(PendingRelease, ADropWithTheLockHeldReleasesAtOnce) {
  auto [probe, weak] = watched_probe();
  frame::SharedRef shared(probe.get());
  // Leaves the SharedRef as the only strong owner; otherwise the reset below would free nothing.
  probe = frame::Ref();
  ASSERT_TRUE(alive(weak));
  shared.reset();
  EXPECT_FALSE(alive(weak));
  EXPECT_EQ(released_on(), std::vector<unsigned long>{PyThread_get_thread_ident()});
  EXPECT_FALSE(frame::detail::g_pending.load());
}

// Does nothing but return None, so a drain seen around the trampoline call comes from the
// trampoline and not from the body.
PyObject* noop_body(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) { return frame::none(); }

// Ways the lock is next held; each returns the thread that holds it.
struct DrainCase {
  const char* name;
  std::function<unsigned long()> take_lock;
  // Lets GoogleTest print the case name instead of the raw bytes of the struct.
  friend void PrintTo(const DrainCase& c, std::ostream* os) { *os << c.name; }
};

class PendingReleaseDrain : public PendingRelease, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(PendingReleaseDrain, AForeignThreadDropWaitsForTheNextHolderOfTheLock) {
  auto [probe, weak] = watched_probe();
  frame::SharedRef shared(probe.get());
  probe = frame::Ref();
  {
    // With the lock free, a dropping thread that wrongly took it would
    // release the object right there instead of deadlocking the test.
    frame::GilRelease unlocked;
    // The reference moves into the thread's closure, so this thread keeps no owner. The dropper
    // never acquires the lock, and join makes sure the drop is over before the checks.
    std::thread dropper([s = std::move(shared)]() mutable { s.reset(); });
    dropper.join();
  }
  EXPECT_TRUE(alive(weak)) << "released by the thread without the lock";
  EXPECT_TRUE(released_on().empty());
  // The main thread has the lock back by now, yet the release is still queued: the end of a
  // GilRelease does not drain the pool.
  EXPECT_TRUE(frame::detail::g_pending.load());

  const unsigned long holder = GetParam().take_lock();
  EXPECT_FALSE(alive(weak));
  EXPECT_EQ(released_on(), std::vector<unsigned long>{holder});
  EXPECT_FALSE(frame::detail::g_pending.load());
}

INSTANTIATE_TEST_SUITE_P(
    Holders, PendingReleaseDrain,
    ::testing::Values(DrainCase{"GilAcquireHere",
                                [] {
                                  // Draining must not depend on this being the first acquisition,
                                  // or a thread that keeps the lock for long would never release
                                  // what others queued.
                                  frame::GilAcquire again;  // re-entry on the thread that holds it
                                  return PyThread_get_thread_ident();
                                }},
                      DrainCase{"CallIntoTheModule",
                                [] {
                                  frame::Ref r = frame::Ref::steal(
                                      frame::fastcall_trampoline<&noop_body>(nullptr, nullptr, 0, nullptr));
                                  return PyThread_get_thread_ident();
                                }},
                      DrainCase{"GilAcquireOnAnotherThread",
                                [] {
                                  unsigned long id = 0;
                                  // The other thread can only get the lock if this one lets go;
                                  // joining it with the lock held would deadlock.
                                  frame::GilRelease unlocked;
                                  std::thread t([&id] {
                                    frame::GilAcquire lock;
                                    id = PyThread_get_thread_ident();
                                  });
                                  t.join();
                                  return id;
                                }}),
    [](const ::testing::TestParamInfo<DrainCase>& info) { return std::string(info.param.name); });

TEST_F(PendingRelease, ConcurrentCopiesAndDropsWithoutTheLockLoseNoRelease) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  frame::Ref probe = eval("Probe()");
  const frame::SharedRef source(probe.get());
  // Counted with both probe and source alive. They outlast the threads, so the count cannot reach
  // zero during the race.
  const Py_ssize_t base = Py_REFCNT(probe.get());
  {
    frame::GilRelease unlocked;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&source] {
        for (int i = 0; i < kPerThread; ++i) {
          frame::SharedRef copy(source);  // takes the lock for the increment only
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  // All 8 * 500 = 4000 increments have landed and none of the matching drops has, so copying takes
  // the lock without draining the queue. A lower number would mean a lost increment or an early
  // release.
  EXPECT_EQ(Py_REFCNT(probe.get()), base + kThreads * kPerThread);
  frame::drain_pending_releases();
  // Draining gives back exactly those 4000 references; a lost or doubled release would leave the
  // count off base.
  EXPECT_EQ(Py_REFCNT(probe.get()), base);
  EXPECT_FALSE(frame::detail::g_pending.load());
}

}  // namespace
