// Helpers of the tests of the database object's background tasks: a runtime
// on a thread of its own (the tasks keep running between the test's steps),
// waiting for a log event, and URL surgery for the forwarder and for users
// made by the test.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"

namespace quorvel::zantoria::testing {

// An io_context run by one thread until the object goes; whatever was
// spawned on it must have ended (or be ending) by then.
class TaskRuntime {
 public:
  // `threads` workers run the io_context; one unless a test needs the
  // interleavings of several.
  explicit TaskRuntime(std::size_t threads = 1) : guard_(boost::asio::make_work_guard(io_)) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TaskRuntime() {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }

  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    std::promise<T> done;
    auto fut = done.get_future();
    boost::asio::co_spawn(
        io_,
        [aw = std::move(aw), &done]() mutable -> boost::asio::awaitable<void> {
          done.set_value(co_await std::move(aw));
        },
        boost::asio::detached);
    return fut.get();
  }

  // run(), giving up after `limit` (a hang is the fault this bounds); none
  // then, and the awaitable is left running.
  template <class T>
  std::optional<T> run_within(boost::asio::awaitable<T> aw, std::chrono::seconds limit) {
    auto done = std::make_shared<std::promise<T>>();
    auto fut = done->get_future();
    boost::asio::co_spawn(
        io_,
        [aw = std::move(aw), done]() mutable -> boost::asio::awaitable<void> {
          done->set_value(co_await std::move(aw));
        },
        boost::asio::detached);
    if (fut.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return fut.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// Polls `pred` until it holds or `limit` passes (a generous bound: a hang
// is the fault it catches, not slowness).
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

inline std::size_t count_of(const common::log::CaptureSink& sink, std::string_view message) {
  return sink.find(message).size();
}

// The port of "scheme://user:pw@host:port/...".
inline std::uint16_t url_port(const std::string& url) {
  const auto at = url.rfind('@');
  const auto colon = url.find(':', at);
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

// `url` pointed at 127.0.0.1:`port` instead of its own host and port.
inline std::string with_port(const std::string& url, std::uint16_t port) {
  const auto at = url.rfind('@');
  const auto slash = url.find('/', at);
  return url.substr(0, at + 1) + "127.0.0.1:" + std::to_string(port) + url.substr(slash);
}

// `url` with `user`:`password` as its user information.
inline std::string with_user(const std::string& url, const std::string& user, const std::string& password) {
  const auto sep = url.find("://");
  const auto at = url.rfind('@');
  return url.substr(0, sep + 3) + user + ":" + password + url.substr(at);
}

inline std::string field_of(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

}  // namespace quorvel::zantoria::testing
