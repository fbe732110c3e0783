// A metrics recorder that keeps every call as a line of text, installed
// once as the process's recorder for the tests that read the LLM metrics.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/metrics/recorder.hpp"
#include "tamrix/observability/llm_metrics.hpp"

namespace quorvel::tamrix::llm::testing {

// Records every call, in order, as text.
class RecordingRecorder final : public common::metrics::MetricsRecorder {
 public:
  void increment_counter(std::string_view name, std::span<const common::metrics::Label> labels,
                         std::uint64_t amount) noexcept override {
    add("counter " + std::string(name) + render(labels) + " +" + std::to_string(amount));
  }
  void record_histogram(std::string_view name, std::span<const common::metrics::Label> labels,
                        double seconds) noexcept override {
    add("histogram " + std::string(name) + render(labels) + " " + std::to_string(seconds));
  }
  std::string_view guard_label_cardinality(std::string_view candidate) noexcept override {
    return candidate.size() > 20 ? std::string_view("__overflow__") : candidate;
  }
  // Help texts as "<name> <help>", apart from the recorded calls.
  void describe(std::string_view name, std::string_view help) noexcept override {
    std::lock_guard lock(mu_);
    described_.push_back(std::string(name) + " " + std::string(help));
  }
  std::vector<std::string> descriptions() {
    std::lock_guard lock(mu_);
    return described_;
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  static std::string render(std::span<const common::metrics::Label> labels) {
    std::string out = "{";
    for (const auto& l : labels) out += l.name + "=" + l.value + ";";
    return out + "}";
  }
  void add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::vector<std::string> described_;
};

// The label the facade records for `model` here: the process-wide cap of
// 64 model names (which other tests of the program may have filled) and
// then this recorder's guard.
inline std::string expected_model_label(std::string_view model) {
  const std::string capped = cap_model_label(model);
  return capped.size() > 20 ? std::string("__overflow__") : capped;
}

// The process's recorder, installed on first use; nothing else in the test
// program installs one.
inline RecordingRecorder& installed_recorder() {
  static const auto recorder = [] {
    auto made = std::make_shared<RecordingRecorder>();
    common::metrics::install_global_recorder(made);
    EXPECT_EQ(common::metrics::global_recorder(), made.get());
    return made;
  }();
  return *recorder;
}

}  // namespace quorvel::tamrix::llm::testing
