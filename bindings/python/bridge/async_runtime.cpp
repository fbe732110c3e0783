#include "bridge/async_runtime.hpp"

#include <Python.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "bridge/callback_pool.hpp"
#include "common/async/runtime_owner.hpp"
#include "common/log.hpp"
#include "common/process/fork_generation.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

namespace {

thread_local CurrentRuntime t_current;

std::atomic<bool> g_fail_next_drop_thread{false};
std::atomic<std::size_t> g_drop_threads{0};
std::atomic<std::size_t> g_leaked{0};
std::atomic<std::size_t> g_foreign_leaked{0};

constexpr std::size_t kOsThreadNameMax = 15;  // 16 bytes with the terminator

// Deletes a runtime from a thread outside any asynchronous context: the
// joins must not hold the interpreter lock, or a thread finishing a Python
// callback would wait for it forever.
void release_here(std::unique_ptr<AsyncRuntime> runtime) {
  if (Py_IsInitialized() && PyGILState_Check()) {
    PyThreadState* saved = PyEval_SaveThread();
    runtime.reset();
    PyEval_RestoreThread(saved);
    frame::maybe_drain_pending_releases();
  } else {
    runtime.reset();
  }
}

}  // namespace

std::string thread_name_for_os(std::string_view name) {
  if (name.size() <= kOsThreadNameMax) return std::string(name);
  std::size_t cut = kOsThreadNameMax;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

std::string set_current_thread_name(std::string_view name) {
  std::string cut = thread_name_for_os(name);
  pthread_setname_np(pthread_self(), cut.c_str());
  return cut;
}

Result<std::shared_ptr<AsyncRuntime>, std::string> make_shared_runtime(std::size_t workers,
                                                                        std::string_view thread_name) {
  return AsyncRuntime::create(workers, thread_name);
}

Result<std::shared_ptr<AsyncRuntime>, std::string> AsyncRuntime::create(std::size_t workers,
                                                                        std::string_view thread_name) {
  std::unique_ptr<AsyncRuntime> rt(new AsyncRuntime());
  rt->work_ = std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      rt->io_.get_executor());
  rt->callbacks_ = std::make_unique<CallbackPool>(workers, rt.get());
  const std::string name(thread_name);
  AsyncRuntime* self = rt.get();
  try {
    rt->workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
      rt->workers_.emplace_back([self, name] {
        set_current_thread_name(name);
        t_current = CurrentRuntime{RuntimeFlavour::MultiThread, self, &self->io_};
        for (;;) {
          try {
            self->io_.run();
            break;
          } catch (const std::exception& e) {
            // A handler escaped with an exception; keep the worker alive.
            common::log::error("quorvel_python::runtime", "async runtime handler raised",
                               {{"error", e.what()}});
          }
        }
        t_current = CurrentRuntime{};
      });
      // Named from here too, so the name is visible as soon as create returns.
      pthread_setname_np(rt->workers_.back().native_handle(), thread_name_for_os(name).c_str());
    }
  } catch (const std::system_error& e) {
    return Err(std::string(e.what()));  // the started workers are joined by the destructor
  }
  std::shared_ptr<AsyncRuntime> shared(rt.release(), [](AsyncRuntime* p) {
    defer_drop(std::unique_ptr<AsyncRuntime>(p));
  });
  // Objects that start tasks here keep the runtime through this, so it is
  // never torn down under a task still to be signalled.
  common::async::set_runtime_owner(shared->io_, shared);
  return shared;
}

AsyncRuntime::AsyncRuntime() : owner_fork_generation_(common::fork_generation()) {}

AsyncRuntime::~AsyncRuntime() {
  if (forked_away()) {
    // defer_drop leaks these; should one be destroyed all the same, its
    // threads (copied handles of threads that do not exist here) and its
    // pool are leaked, never joined.
    static_cast<void>(new std::vector<std::thread>(std::move(workers_)));
    static_cast<void>(callbacks_.release());
    static_cast<void>(work_.release());
    return;
  }
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  // After the workers, so nothing queues a call meanwhile; before io_, where
  // finished calls post their completions.
  callbacks_.reset();
}

bool AsyncRuntime::is_worker_thread() const noexcept { return t_current.runtime == this; }

bool AsyncRuntime::forked_away() const noexcept { return common::fork_generation() != owner_fork_generation_; }

std::string forked_runtime_message(std::string_view owner) {
  return std::string(owner) +
         " was created before os.fork(); its worker threads do not exist in the child process: create it again in "
         "the child";
}

bool usable_in_this_process(const AsyncRuntime& runtime) {
  if (!runtime.forked_away()) return true;
  frame::raise(PyExc_RuntimeError, forked_runtime_message("this object's async runtime"));
  return false;
}

CurrentRuntime current_runtime() noexcept { return t_current; }

void mark_callback_thread(AsyncRuntime* owner) noexcept {
  t_current = CurrentRuntime{RuntimeFlavour::CallbackThread, owner, nullptr};
}

CurrentThreadRuntimeScope::CurrentThreadRuntimeScope(boost::asio::io_context& io) noexcept : saved_(t_current) {
  t_current = CurrentRuntime{RuntimeFlavour::CurrentThread, nullptr, &io};
}
CurrentThreadRuntimeScope::~CurrentThreadRuntimeScope() { t_current = saved_; }

void defer_drop(std::unique_ptr<AsyncRuntime> runtime) noexcept {
  if (!runtime) return;
  if (runtime->forked_away()) {
    // Joining a thread of the parent would wait forever, and the queued
    // handlers may hold locks the parent's threads held at the fork.
    static_cast<void>(runtime.release());
    g_foreign_leaked.fetch_add(1);
    return;
  }
  if (current_runtime().flavour == RuntimeFlavour::None) {
    release_here(std::move(runtime));
    return;
  }
  // The slot is shared with the drop thread; if the thread never starts the
  // closure (and its share) is discarded and our share is never released.
  auto slot = std::make_shared<std::pair<std::mutex, std::unique_ptr<AsyncRuntime>>>();
  slot->second = std::move(runtime);
  auto* kept = new std::shared_ptr<std::pair<std::mutex, std::unique_ptr<AsyncRuntime>>>(slot);
  try {
    if (g_fail_next_drop_thread.exchange(false)) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    std::thread t([slot]() mutable {
      set_current_thread_name("quorvel-vorda-runtime-drop");
      std::unique_ptr<AsyncRuntime> taken;
      {
        std::lock_guard<std::mutex> lock(slot->first);
        taken = std::move(slot->second);
      }
      taken.reset();  // joins the runtime's workers
      slot.reset();
    });
    t.detach();
    g_drop_threads.fetch_add(1);
    delete kept;
  } catch (const std::system_error& e) {
    g_leaked.fetch_add(1);
    common::log::error("quorvel_python::runtime_drop",
                       "failed to spawn the deferred runtime-drop thread; leaking the async runtime instead of "
                       "dropping it inside an asynchronous context",
                       {{"error", e.what()}});
    // `kept` stays allocated: the runtime lives, unreachable, until exit.
  }
}

AsyncRuntime& GuardedRuntime::operator*() const {
  if (!runtime_) throw std::logic_error("GuardedRuntime dereferenced after its Drop took the runtime");
  return *runtime_;
}

namespace testing {
void fail_next_drop_thread() noexcept { g_fail_next_drop_thread.store(true); }
std::size_t drop_threads_started() noexcept { return g_drop_threads.load(); }
std::size_t runtimes_leaked() noexcept { return g_leaked.load(); }
std::size_t foreign_runtimes_leaked() noexcept { return g_foreign_leaked.load(); }
}  // namespace testing

}  // namespace quorvel::python
