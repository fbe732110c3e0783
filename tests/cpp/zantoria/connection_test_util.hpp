// Helpers of the database object's tests: running an awaitable to its end,
// a metrics recorder that remembers what it was told, environment guards.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <map>
#include <mutex>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/metrics/recorder.hpp"

namespace quorvel::zantoria::testing {

// Runs `aw` on `io` until it completes; tasks it started (a connect's
// background tasks) stay queued on `io` for the next call. `io` must
// outlive every pool the awaitable touched.
template <class T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> aw) {
  std::optional<T> out;
  bool finished = false;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(aw)); },
      [&finished](std::exception_ptr) { finished = true; });
  while (!finished) {
    if (io.stopped()) io.restart();
    io.run_one();
  }
  if (!out) ADD_FAILURE() << "the awaitable did not complete";
  return std::move(*out);
}

// Sets an environment variable for one scope; unset when `value` is none.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Remembers every counter increment and histogram observation.
class RecordingRecorder : public common::metrics::MetricsRecorder {
 public:
  void increment_counter(std::string_view name, std::span<const common::metrics::Label>,
                         std::uint64_t amount) noexcept override {
    std::lock_guard lock(mu_);
    counters_[std::string(name)] += amount;
  }
  void record_histogram(std::string_view name, std::span<const common::metrics::Label>,
                        double seconds) noexcept override {
    std::lock_guard lock(mu_);
    histograms_[std::string(name)].push_back(seconds);
  }
  std::uint64_t counter(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto it = counters_.find(name);
    return it == counters_.end() ? 0 : it->second;
  }
  std::vector<double> observations(const std::string& name) const {
    std::lock_guard lock(mu_);
    auto it = histograms_.find(name);
    return it == histograms_.end() ? std::vector<double>{} : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t> counters_;
  std::map<std::string, std::vector<double>> histograms_;
};

// The process-wide recorder of the test binary, installed on first use.
inline RecordingRecorder* recording_recorder() {
  static RecordingRecorder* installed = [] {
    auto r = std::make_shared<RecordingRecorder>();
    RecordingRecorder* raw = r.get();
    return common::metrics::install_global_recorder(std::move(r)) ? raw : nullptr;
  }();
  return installed;
}

}  // namespace quorvel::zantoria::testing
