#include "bridge/interpreter_exit.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "frame/frame.hpp"

namespace quorvel::python {

namespace {

std::atomic<bool> g_closed{false};
std::atomic<int> g_in_callbacks{0};
std::atomic<unsigned long> g_main_thread{0};

// A callback stuck for longer is left to the interpreter's own exit path.
constexpr auto kDrainLimit = std::chrono::seconds(10);

PyObject* close_gate(PyObject*, PyObject*) {
  g_closed.store(true);
  {
    frame::GilRelease release;  // running callbacks need the lock to finish
    auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    while (g_in_callbacks.load() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Py_RETURN_NONE;
}

PyMethodDef kCloseGateDef = {"_close_native_callback_gate", &close_gate, METH_NOARGS, nullptr};

}  // namespace

bool interpreter_exiting() noexcept {
  return g_closed.load(std::memory_order_acquire) || !Py_IsInitialized() || _Py_IsFinalizing();
}

bool enter_python_callback() noexcept {
  if (interpreter_exiting()) return false;
  g_in_callbacks.fetch_add(1);
  if (g_closed.load()) {  // closed between the check and the count
    g_in_callbacks.fetch_sub(1);
    return false;
  }
  return true;
}

void leave_python_callback() noexcept { g_in_callbacks.fetch_sub(1); }

bool register_exit_gate() {
  static bool registered = false;
  if (registered) return true;
  frame::Ref fn = frame::Ref::steal(PyCFunction_New(&kCloseGateDef, nullptr));
  if (!fn) return false;
  frame::Ref atexit = frame::Ref::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  frame::Ref r = frame::Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", fn.get()));
  if (!r) return false;
  frame::Ref threading = frame::Ref::steal(PyImport_ImportModule("threading"));
  if (!threading) return false;
  frame::Ref main = frame::Ref::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  if (!main) return false;
  frame::Ref ident = frame::Ref::steal(PyObject_GetAttrString(main.get(), "ident"));
  if (!ident) return false;
  const unsigned long id = PyLong_AsUnsignedLong(ident.get());
  if (PyErr_Occurred()) return false;
  g_main_thread.store(id);
  registered = true;
  return true;
}

WaitGilRelease::~WaitGilRelease() {
  // The main thread finalizes the interpreter itself: it may always come back.
  if (PyThread_get_thread_ident() == g_main_thread.load(std::memory_order_relaxed)) {
    frame::restore_thread(state_);
    return;
  }
  // Any other thread comes back through the gate, which the exit hook waits
  // for, so it holds the lock before finalizing can begin; a check of
  // "finalizing" alone would race with it.
  if (!enter_python_callback()) {
    for (;;) pause();
  }
  frame::restore_thread(state_);
  leave_python_callback();
}

}  // namespace quorvel::python
