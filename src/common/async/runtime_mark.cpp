/*
 * Keeps a per-thread record of the io_context being driven, which marks save and restore, and runs
 * a helper thread that drives an io_context under such a mark.
 */
#include "common/async/runtime_mark.hpp"

#include <pthread.h>

#include <chrono>

namespace quorvel::common::async {

namespace {
thread_local RuntimeContext t_runtime;
thread_local std::string t_name;
}  // namespace

RuntimeContext current_runtime() noexcept { return t_runtime; }

RuntimeMark::RuntimeMark(boost::asio::io_context& io, RuntimeFlavour flavour) noexcept : previous_(t_runtime) {
  t_runtime = RuntimeContext{&io, flavour};
}

RuntimeMark::RuntimeMark() noexcept : previous_(t_runtime) { t_runtime = RuntimeContext{}; }

RuntimeMark::~RuntimeMark() { t_runtime = previous_; }

std::string_view current_thread_name() noexcept { return t_name; }

void set_current_thread_name(std::string name) {
  // Linux refuses a longer name instead of cutting it, so "replica-health-probe" is passed as
  // "replica-health-".
  const std::string os_name = name.substr(0, 15);
  (void)pthread_setname_np(pthread_self(), os_name.c_str());
  t_name = std::move(name);
}

namespace detail {

StandInWorker::StandInWorker(boost::asio::io_context& io)
    : thread_([this, &io] {
        RuntimeMark mark(io, RuntimeFlavour::MultiThread);
        // Bounded waits so that stop() is seen even when the runtime is idle.
        while (!stop_.load(std::memory_order_acquire)) {
          // run_one_for returns at once on a stopped io_context, so staying here would spin.
          if (io.stopped()) break;
          io.run_one_for(std::chrono::milliseconds(2));
        }
      }) {}

void StandInWorker::stop() {
  stop_.store(true, std::memory_order_release);
  // After a first stop() the thread is no longer joinable, so the destructor's second call does
  // nothing.
  if (thread_.joinable()) thread_.join();
}

}  // namespace detail

}  // namespace quorvel::common::async
