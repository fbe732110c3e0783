#include "bridge/thread_loop.hpp"

#include <boost/asio/steady_timer.hpp>

#include <thread>

#include "common/process/fork_generation.hpp"

namespace quorvel::python::bridge {

namespace {

// Kept, never destroyed: a loop of the parent, or one no thread could take.
void park(std::shared_ptr<boost::asio::io_context> io) noexcept {
  static_cast<void>(new std::shared_ptr<boost::asio::io_context>(std::move(io)));
}

}  // namespace

ThreadLoop& thread_loop() {
  thread_local ThreadLoop loop;
  const std::uint64_t generation = common::fork_generation();
  if (!loop.io_ || loop.generation_ != generation) {
    if (loop.io_) park(std::move(loop.io_));
    loop.io_ = std::make_shared<boost::asio::io_context>(1);
    loop.generation_ = generation;
  }
  return loop;
}

bool can_drive_here() noexcept {
  if (current_runtime().flavour != RuntimeFlavour::None) return false;
  try {
    return !thread_loop().driving();
  } catch (...) {
    return false;  // no loop could be made: take the relay
  }
}

void hand_off(ThreadLoop& loop) noexcept {
  std::shared_ptr<boost::asio::io_context> io = std::move(loop.io_);
  try {
    std::thread([io] {
      set_current_thread_name("quorvel-left-op");
      io->restart();
      io->run();
    }).detach();
  } catch (...) {
    // No thread: the operation stays parked, and the loop with it.
    park(std::move(io));
  }
}

void discard(ThreadLoop& loop) noexcept { loop.io_.reset(); }

namespace loop_detail {

void give_reactor(boost::asio::io_context& io) {
  boost::asio::steady_timer gives_io_its_reactor(io);
}

}  // namespace loop_detail

}  // namespace quorvel::python::bridge
