// Serving: one platform served on a two-thread io_context for a test,
// its shutdown fired by the test (or at the end), and the helpers that read
// the lifecycle's log events.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/log.hpp"
#include "vorda/platform/vorda.hpp"
#include "vorda/server/serve.hpp"

namespace quorvel::vorda::testing {

namespace asio = boost::asio;
namespace log = common::log;
using namespace std::chrono_literals;

using Trigger = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The coroutine holds its own share of the trigger, and redirect_error turns a channel error into
// ec, so the wait ends without throwing in either case.
inline asio::awaitable<void> wait_for(std::shared_ptr<Trigger> trigger) {
  boost::system::error_code ec;
  co_await trigger->async_receive(asio::redirect_error(asio::use_awaitable, ec));
}

// Gives the first field with that key; the marker text lets a comparison fail readably when there
// is none.
inline std::string field(const log::Event& event, std::string_view key) {
  for (const auto& f : event.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

inline std::uint16_t port_of(const log::Event& started) {
  const std::string address = field(started, "address");
  return static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
}

// One serve on a two-thread io_context; the test fires the shutdown.
class Serving {
 public:
  // The channel buffers one message, so a shutdown fired before serve begins to wait is kept and
  // not lost.
  explicit Serving(Vorda vorda) : trigger_(std::make_shared<Trigger>(io_, 1)) {
    asio::co_spawn(io_, server::serve(std::move(vorda), wait_for(trigger_)),
                   [this](const std::exception_ptr& e, Result<void, VordaError> outcome) {
                     // An exception becomes an ordinary error result, so done_ is fulfilled
                     // however serve ends.
                     if (e) outcome = Err(VordaError::internal("serve threw"));
                     done_.set_value(std::move(outcome));
                   });
    for (auto& t : threads_) t = std::thread([this] { io_.run(); });
  }
  // Fires the shutdown in case the test did not, then gives serve up to 30 seconds to finish while
  // the threads still run the context. Only after that is the context stopped and joined, since
  // the coroutine's completion uses members of this object.
  ~Serving() {
    trigger_->try_send(boost::system::error_code{});
    (void)outcome(30s);
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  // Waits for "Vorda server started" in `logs` and gives the bound port
  // (0 when it did not come).
  std::uint16_t wait_port(const log::CaptureSink& logs, std::chrono::seconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const auto started = logs.find("Vorda server started");
      if (!started.empty()) return port_of(started[0]);
      std::this_thread::sleep_for(5ms);
    }
    return 0;
  }
  void shut_down() { trigger_->try_send(boost::system::error_code{}); }
  std::optional<Result<void, VordaError>> outcome(std::chrono::seconds limit = 20s) {
    // A future can be read once, so the result is kept and later calls return the copy. A timeout
    // gives nullopt and may be followed by another call.
    if (!result_ && future_.wait_for(limit) == std::future_status::ready) result_.emplace(future_.get());
    return result_;
  }

 private:
  // Declaration order matters: the guard and the trigger are built from io_, and future_ is taken
  // from done_.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  std::shared_ptr<Trigger> trigger_;
  std::promise<Result<void, VordaError>> done_;
  std::future<Result<void, VordaError>> future_ = done_.get_future();
  std::optional<Result<void, VordaError>> result_;
  std::thread threads_[2];
};

// Port 0 lets the system choose a free port, which a test learns through Serving::wait_port.
inline Vorda loopback(std::uint64_t budget_secs = 30) {
  Vorda vorda = vorda_default_state();
  vorda.config.host = "127.0.0.1";
  vorda.config.port = 0;
  vorda.config.graceful_shutdown_timeout_secs = budget_secs;
  return vorda;
}

}  // namespace quorvel::vorda::testing
