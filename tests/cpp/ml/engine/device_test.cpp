/*
 * Checks how a device text becomes a Device and how resolve_device turns a Device into a
 * DeviceReport. Parsing is tested with tables of accepted and refused texts, the accepted ones
 * also being turned back into their canonical form. Resolving is expected to succeed even for an
 * accelerator that this build does not enable: the report then names the CPU, keeps the request in
 * diagnostic_source, and a warning goes to the captured log for each call.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "ml/engine/device/device.hpp"

namespace quorvel::ml::engine {
namespace {

namespace log = common::log;

TEST(ParseDeviceString, AcceptedTextsAndTheirCanonicalText) {
  struct Case {
    std::string text;
    ComputeBackend backend;
    std::optional<std::uint32_t> index;
    std::string canonical;
  };
  // Surrounding white space is dropped, Unicode spaces included, and case is ignored. A missing
  // index means 0 for cuda and rocm, while cpu and mps accept an index but do not keep it. Indices
  // may have a plus sign or leading zeros and go up to 4294967295, the largest 32-bit value.
  const std::vector<Case> cases = {
      {"cpu", ComputeBackend::Cpu, std::nullopt, "cpu"},
      {" CPU ", ComputeBackend::Cpu, std::nullopt, "cpu"},
      {"Cpu:3", ComputeBackend::Cpu, std::nullopt, "cpu"},
      {"\t\u00a0cpu\u3000\n", ComputeBackend::Cpu, std::nullopt, "cpu"},
      {"cuda", ComputeBackend::Cuda, 0u, "cuda:0"},
      {"CUDA:2", ComputeBackend::Cuda, 2u, "cuda:2"},
      {"rocm:+7", ComputeBackend::Rocm, 7u, "rocm:7"},
      {"rocm", ComputeBackend::Rocm, 0u, "rocm:0"},
      {"mps:5", ComputeBackend::Mps, std::nullopt, "mps"},
      {"cuda:4294967295", ComputeBackend::Cuda, 4294967295u, "cuda:4294967295"},
      {"cuda:007", ComputeBackend::Cuda, 7u, "cuda:7"},
  };
  for (const auto& c : cases) {
    auto d = parse_device_string(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().to_string();
    EXPECT_EQ(d->backend, c.backend) << c.text;
    EXPECT_EQ(d->index, c.index) << c.text;
    EXPECT_EQ(device_text(*d), c.canonical) << c.text;
  }
}

TEST(ParseDeviceString, RefusedTextsCarryTheirPart) {
  // The text is split at its first colon, so "cuda:1:2" reports "1:2". Only the outer ends are
  // trimmed, which leaves the space in " 1" and makes it a bad index. The index is judged before
  // the backend, so "gpu:x" complains about x. Names are lowered for ASCII letters only: TPU
  // becomes tpu, but the accented capital stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "device string is empty"},
      {"   ", "device string is empty"},
      {"cuda:", "bad device index: "},
      {"cuda:-1", "bad device index: -1"},
      {"cuda:4294967296", "bad device index: 4294967296"},
      {"cuda:99999999999999999999999", "bad device index: 99999999999999999999999"},
      {"cuda:+", "bad device index: +"},
      {"cuda:-", "bad device index: -"},
      {"cuda:1:2", "bad device index: 1:2"},
      {"cuda : 1", "bad device index:  1"},
      {"gpu:x", "bad device index: x"},
      {"tpu", "unknown backend: tpu"},
      {"TPU:0", "unknown backend: tpu"},
      {":0", "unknown backend: "},
      {"cp\u00c9", "unknown backend: cp\u00c9"},
  };
  for (const auto& [text, message] : cases) {
    auto d = parse_device_string(text);
    ASSERT_FALSE(d) << text;
    EXPECT_EQ(d.error().to_string(), message) << text;
  }
}

TEST(ResolveDevice, CpuIsExplicitAndSilent) {
  auto sink = log::CaptureSink::install();
  const DeviceReport r = resolve_device(Device{ComputeBackend::Cpu, std::nullopt});
  EXPECT_EQ(r, DeviceReport::cpu("explicit cpu"));
  EXPECT_EQ(r.accelerator, "cpu");
  EXPECT_EQ(r.device_string, "cpu");
  EXPECT_EQ(r.device_count, 1u);
  EXPECT_TRUE(r.available);
  EXPECT_TRUE(sink->events().empty());
}

TEST(ResolveDevice, AcceleratorsFallBackWithOneWarningEach) {
  const std::vector<std::pair<Device, std::string>> cases = {
      {{ComputeBackend::Cuda, 0u}, "cuda:0"},
      {{ComputeBackend::Cuda, std::nullopt}, "cuda:0"},
      {{ComputeBackend::Rocm, 2u}, "rocm:2"},
      {{ComputeBackend::Mps, std::nullopt}, "mps"},
  };
  for (const auto& [request, text] : cases) {
    auto sink = log::CaptureSink::install();
    // Asking twice shows that the warning is not remembered and suppressed: two calls must leave
    // two events.
    for (int repeat = 0; repeat < 2; ++repeat) {
      const DeviceReport r = resolve_device(request);
      EXPECT_EQ(r.diagnostic_source, "fallback:" + text + ":feature_disabled");
      EXPECT_EQ(r.backend, ComputeBackend::Cpu);
      EXPECT_EQ(r.device_count, 1u);
      EXPECT_TRUE(r.available);
    }
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 2u) << text;
    for (const auto& e : events) {
      EXPECT_EQ(e.level, log::Level::Warn);
      EXPECT_EQ(e.target, "quorvel_ml::device");
      // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
      EXPECT_EQ(e.message.rfind("device fallback to CPU: ", 0), 0u) << e.message;
      ASSERT_EQ(e.fields.size(), 4u);
      EXPECT_EQ(e.fields[0].key, "event_name");
      EXPECT_EQ(e.fields[0].value, "device.fallback");
      EXPECT_EQ(e.fields[1].key, "requested_device");
      EXPECT_EQ(e.fields[1].value, text);
      EXPECT_EQ(e.fields[2].value, "cpu");
      EXPECT_EQ(e.fields[3].value, "feature_disabled");
    }
  }
}

TEST(ResolveDevice, ManyThreadsGetOneWarningPerRequest) {
  auto sink = log::CaptureSink::install();
  constexpr int kThreads = 16, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs. Each thread asks
    // for its own index, so a report mixed up between threads would show a wrong number and abort
    // the process.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        const auto r = resolve_device(Device{ComputeBackend::Cuda, static_cast<std::uint32_t>(t)});
        if (r.diagnostic_source != "fallback:cuda:" + std::to_string(t) + ":feature_disabled") std::abort();
      }
    });
  }
  // Counting has to wait until all threads are done; then 16 threads with 50 calls each must have
  // left 800 events.
  for (auto& th : threads) th.join();
  EXPECT_EQ(sink->find("device fallback to CPU: the requested backend was not enabled when this build was made").size(),
            static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace quorvel::ml::engine
