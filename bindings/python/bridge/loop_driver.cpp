#include "bridge/loop_driver.hpp"

#include <boost/asio/detail/epoll_reactor.hpp>
#include <boost/asio/detail/reactor.hpp>

#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <type_traits>

#include "bridge/async_runtime.hpp"
#include "bridge/interpreter_exit.hpp"
#include "common/async/outside_completion.hpp"

namespace quorvel::python::bridge {

namespace {

// The reactor's epoll descriptor is what asyncio must watch for the
// io_context's sockets and timers; asio keeps it private, and the one way to
// name a private member without changing asio is an explicit instantiation,
// which access checking does not apply to.
using Reactor = boost::asio::detail::epoll_reactor;
static_assert(std::is_same_v<boost::asio::detail::reactor, Reactor>,
              "the loop driver watches the epoll reactor's descriptor");

int Reactor::*reactor_fd_member();
template <int Reactor::*Member>
struct ReactorFd {
  friend int Reactor::*reactor_fd_member() { return Member; }
};
template struct ReactorFd<&Reactor::epoll_fd_>;

void wake(void* fd) {
  const std::uint64_t one = 1;
  // A full counter is already a wake-up.
  (void)!::write(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)), &one, sizeof one);
}

// The drivers of live loops, found by the loop's identity; an entry goes
// when its loop does (the weak reference's callback), taking with it the
// operations still on it, so a connection they hold goes back to its pool.
// Touched with the interpreter lock held only.
struct Entry {
  PyObject* loop;  // identity only: `weak` tells when it goes
  frame::Ref weak;
  std::shared_ptr<LoopDriver> driver;
};

struct Drivers {
  pid_t pid = 0;
  std::vector<Entry> entries;
};

Drivers& drivers() {
  static auto* d = new Drivers();  // leaked: loops may go during finalisation
  return *d;
}

PyObject* on_loop_gone(PyObject*, PyObject* weak) noexcept {
  std::shared_ptr<LoopDriver> gone;
  auto& entries = drivers().entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->weak.get() == weak) {
      gone = std::move(it->driver);
      entries.erase(it);
      break;
    }
  }
  gone.reset();
  return frame::none();
}

PyMethodDef kGoneDef = {"_loop_driver_gone", &on_loop_gone, METH_O, nullptr};

constexpr const char* kDriverCapsule = "quorvel.loop_driver";

void capsule_free(PyObject* capsule) {
  delete static_cast<std::weak_ptr<LoopDriver>*>(PyCapsule_GetPointer(capsule, kDriverCapsule));
}

// asyncio's reader callback: what is ready runs.
PyObject* on_ready(PyObject* capsule, PyObject*) noexcept {
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    auto* weak = static_cast<std::weak_ptr<LoopDriver>*>(PyCapsule_GetPointer(capsule, kDriverCapsule));
    if (weak == nullptr) return nullptr;
    if (auto driver = weak->lock()) driver->run_ready();
    return frame::none();
  });
}

PyMethodDef kReadyDef = {"_loop_driver_ready", &on_ready, METH_NOARGS, nullptr};

}  // namespace

std::shared_ptr<LoopDriver> LoopDriver::of(PyObject* loop) {
  Drivers& d = drivers();
  if (d.pid != ::getpid()) {
    // A parent's drivers: their descriptors and loops belong to it.
    for (Entry& e : d.entries) {
      static_cast<void>(new std::shared_ptr<LoopDriver>(std::move(e.driver)));
      static_cast<void>(e.weak.release());
    }
    d.entries.clear();
    d.pid = ::getpid();
  }
  for (const Entry& e : d.entries) {
    if (e.loop == loop) return e.driver;
  }
  static PyObject* gone = PyCFunction_New(&kGoneDef, nullptr);
  if (gone == nullptr) return nullptr;
  std::shared_ptr<LoopDriver> driver(new LoopDriver());
  if (!driver->hook(loop)) return nullptr;
  frame::Ref weak = frame::Ref::steal(PyWeakref_NewRef(loop, gone));
  if (!weak) return nullptr;
  d.entries.push_back(Entry{loop, std::move(weak), driver});
  return driver;
}

bool LoopDriver::hook(PyObject* loop) {
  io_ = std::make_shared<boost::asio::io_context>(1);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    PyErr_SetFromErrno(PyExc_OSError);
    return false;
  }
  Reactor& reactor = boost::asio::use_service<Reactor>(*io_);
  reactor.init_task();
  reactor_fd_ = reactor.*reactor_fd_member();
  {
    auto gate = common::async::detail::completion_gate(*io_);
    std::lock_guard lock(gate->mu);
    gate->wake = &wake;
    gate->wake_arg = reinterpret_cast<void*>(static_cast<std::intptr_t>(wake_fd_));
  }
  auto* weak = new std::weak_ptr<LoopDriver>(weak_from_this());
  frame::Ref capsule = frame::Ref::steal(PyCapsule_New(weak, kDriverCapsule, &capsule_free));
  if (!capsule) {
    delete weak;
    return false;
  }
  frame::Ref ready = frame::Ref::steal(PyCFunction_New(&kReadyDef, capsule.get()));
  if (!ready) return false;
  for (int fd : {reactor_fd_, wake_fd_}) {
    frame::Ref added = frame::Ref::steal(PyObject_CallMethod(loop, "add_reader", "iO", fd, ready.get()));
    if (!added) return false;
  }
  return true;
}

LoopDriver::~LoopDriver() {
  // The io_context first: its shutdown closes the completion gate, so no
  // wake-up comes after the descriptor goes.
  io_.reset();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void LoopDriver::run_ready() {
  if (running_) return;
  running_ = true;
  struct Done {
    bool& running;
    ~Done() { running = false; }
  } done{running_};
  std::uint64_t drained = 0;
  while (::read(wake_fd_, &drained, sizeof drained) > 0) {
  }
  {
    WaitGilRelease release;
    CurrentThreadRuntimeScope driving(*io_);
    if (io_->stopped()) io_->restart();
    io_->poll();
  }
  std::vector<std::function<void()>> ended;
  ended.swap(ended_);
  for (auto& settle : ended) settle();
}

}  // namespace quorvel::python::bridge
