/*
 * Runs asynchronous work for a blocking caller by lending its thread to an io_context until a flag
 * is set. The state shared between callers is `driving_`, guarded by `mu_`: one thread at a time
 * runs handlers while the rest sleep on `turn_`. The turn passes on when the driver's own
 * operation is done or while it blocks in a statement. choose_route settles beforehand whether a
 * call is driven here, waits on a multi-thread runtime or is refused.
 */
#include "zantoria/express_sync/blocking_bridge.hpp"

#include <exception>
#include <new>

#include "common/async/runtime_mark.hpp"
#include "common/async/runtime_owner.hpp"

namespace quorvel::zantoria::express_sync {

namespace async = common::async;

namespace {
std::atomic<std::size_t> g_live{0};
}  // namespace

PrivateRuntime::PrivateRuntime() : work_(boost::asio::make_work_guard(io_)) { g_live.fetch_add(1); }

PrivateRuntime::~PrivateRuntime() {
  g_live.fetch_sub(1);
  work_.reset();
  // Tasks still spawned here are destroyed with io_ below, unrun.
}

Result<std::shared_ptr<PrivateRuntime>, ZantoriaError> PrivateRuntime::build() {
  try {
    std::shared_ptr<PrivateRuntime> runtime(new PrivateRuntime());
    // The database object's pool watchers start here and keep it with them.
    async::set_runtime_owner(runtime->io_, runtime);
    return runtime;
  } catch (const std::exception& e) {
    return Err(ZantoriaError::config(std::string("failed to create runtime: ") + e.what()));
  }
}

std::size_t PrivateRuntime::live_count() noexcept { return g_live.load(); }

// `done` is set without `mu_`. Taking the lock once before notifying means a waiter either has yet
// to check the flag or is already asleep; without it the wake-up could fall between the two and be
// lost.
void PrivateRuntime::notify() {
  { std::lock_guard lock(mu_); }
  turn_.notify_all();
}

void PrivateRuntime::DriverYield::blocking_begins() noexcept {
  {
    std::lock_guard lock(rt.mu_);
    rt.driving_ = false;
  }
  rt.turn_.notify_all();
}

void PrivateRuntime::DriverYield::blocking_ends() noexcept {
  std::unique_lock lock(rt.mu_);
  rt.turn_.wait(lock, [this] { return !rt.driving_; });
  rt.driving_ = true;
}

void PrivateRuntime::drive_until(const std::atomic<bool>& done) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (done.load(std::memory_order_acquire)) return;
    if (!driving_) break;
    turn_.wait(lock);
  }
  driving_ = true;
  lock.unlock();
  struct GiveBack {
    PrivateRuntime& rt;
    ~GiveBack() {
      {
        std::lock_guard relock(rt.mu_);
        rt.driving_ = false;
      }
      rt.turn_.notify_all();
    }
  } give_back{*this};
  async::RuntimeMark mark(io_, async::RuntimeFlavour::CurrentThread);
  while (!done.load(std::memory_order_acquire)) {
    // A stopped context makes run_one() return at once without running anything, so it is
    // restarted first.
    if (io_.stopped()) io_.restart();
    io_.run_one();
  }
}

namespace detail {

Route choose_route(boost::asio::io_context*& multi_thread_io) noexcept {
  const async::RuntimeContext rt = async::current_runtime();
  if (rt.io == nullptr) return Route::Private;
  if (rt.flavour == async::RuntimeFlavour::CurrentThread) return Route::Refused;
  multi_thread_io = rt.io;
  return Route::MultiThread;
}

void wait_on_multi_thread(const std::atomic<bool>& done) {
  async::block_in_place([&done] {
    while (!done.load(std::memory_order_acquire)) done.wait(false, std::memory_order_acquire);
  });
}

}  // namespace detail

}  // namespace quorvel::zantoria::express_sync
