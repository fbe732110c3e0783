// Which asynchronous runtime the calling thread runs, and lending a worker
// of a multi-thread runtime to blocking work.
//
// A "runtime" here is an io_context together with the threads that drive
// it. A thread that drives one marks itself for as long as it does:
//
//   RuntimeMark mark(io, RuntimeFlavour::MultiThread);  // every worker
//   io.run();
//
// An io_context driven by one thread is a current-thread runtime, by several
// a multi-thread runtime; the owner of the threads says which. Code that
// must block (a synchronous database call) reads current_runtime() to pick
// its route: outside any runtime it may build its own; on a current-thread
// runtime it must not block the only driver on work that needs that driver;
// on a multi-thread worker it calls block_in_place().
//
// Thread safety: the mark is per thread; marks nest (the inner one wins
// until it is released, then the outer one is back).
#pragma once

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

namespace quorvel::common::async {

enum class RuntimeFlavour : unsigned char { CurrentThread, MultiThread };

struct RuntimeContext {
  boost::asio::io_context* io = nullptr;
  RuntimeFlavour flavour = RuntimeFlavour::CurrentThread;
};

// The calling thread's runtime; io is null outside any.
RuntimeContext current_runtime() noexcept;

// Marks the calling thread as driving `io` until destroyed, then restores
// the mark it found.
class RuntimeMark {
 public:
  RuntimeMark(boost::asio::io_context& io, RuntimeFlavour flavour) noexcept;
  // Clears the mark (the thread counts as outside any runtime) until destroyed.
  RuntimeMark() noexcept;
  ~RuntimeMark();
  RuntimeMark(const RuntimeMark&) = delete;
  RuntimeMark& operator=(const RuntimeMark&) = delete;

 private:
  RuntimeContext previous_;
};

// The name a thread of ours gave itself (the OS keeps only 15 bytes of a
// thread name, so the whole name is kept here); empty when none was set.
std::string_view current_thread_name() noexcept;
// Sets the calling thread's name: the whole name for current_thread_name(),
// its first 15 bytes for the OS.
void set_current_thread_name(std::string name);

namespace detail {
// Drives `io` on a thread of its own, marked as a worker of it, until
// stop() is called; it then finishes the handler it is in and ends.
class StandInWorker {
 public:
  explicit StandInWorker(boost::asio::io_context& io);
  ~StandInWorker() { stop(); }
  StandInWorker(const StandInWorker&) = delete;
  StandInWorker& operator=(const StandInWorker&) = delete;
  void stop();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
}  // namespace detail

// Runs `f()` on the calling thread, which blocks. When the thread is a
// worker of a multi-thread runtime, a stand-in worker drives that runtime
// for the duration, so the runtime's other tasks (those this worker would
// have run) keep running; `f` sees the thread marked as it was. Anywhere
// else `f` simply runs.
template <class F>
auto block_in_place(F&& f) -> std::invoke_result_t<F&> {
  const RuntimeContext rt = current_runtime();
  if (rt.io == nullptr || rt.flavour != RuntimeFlavour::MultiThread) return f();
  detail::StandInWorker stand_in(*rt.io);
  return f();
}

}  // namespace quorvel::common::async
