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

struct Entry {
  frame::SharedRef loop;
  std::shared_ptr<LoopDriver> driver;
};

struct ThreadDrivers {
  pid_t pid = 0;
  std::vector<Entry> entries;
};

thread_local ThreadDrivers t_drivers;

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

bool is_closed(PyObject* loop) {
  frame::Ref closed = frame::Ref::steal(PyObject_CallMethod(loop, "is_closed", nullptr));
  if (!closed) {
    PyErr_Clear();
    return true;
  }
  return PyObject_IsTrue(closed.get()) == 1;
}

}  // namespace

std::shared_ptr<LoopDriver> LoopDriver::of(PyObject* loop) {
  ThreadDrivers& t = t_drivers;
  if (t.pid != ::getpid()) {
    // A parent's drivers: their descriptors and loops belong to it.
    for (Entry& e : t.entries) {
      static_cast<void>(new std::shared_ptr<LoopDriver>(std::move(e.driver)));
    }
    t.entries.clear();
    t.pid = ::getpid();
  }
  for (const Entry& e : t.entries) {
    if (e.loop.get() == loop) return e.driver;
  }
  // Drivers of loops closed since go now: their operations were abandoned.
  std::erase_if(t.entries, [](const Entry& e) { return is_closed(e.loop.get()); });
  std::shared_ptr<LoopDriver> driver(new LoopDriver());
  if (!driver->hook(loop)) return nullptr;
  t.entries.push_back(Entry{frame::SharedRef(loop), driver});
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
