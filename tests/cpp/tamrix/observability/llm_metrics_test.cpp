/*
 * Checks that the number of distinct model labels stays bounded, and that the request and cost
 * helpers emit the right metric lines. The cap is tested on its own objects, first in sequence and
 * then under threads. The last test uses the recorder shared by the process, so it drains it
 * before recording and reads the lines back in order.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../llm/recording_recorder.hpp"
#include "tamrix/observability/llm_metrics.hpp"

namespace quorvel::tamrix {
namespace {

TEST(ModelLabelCap, FirstComeNamesKeepTheirLabelBeyondTheCap) {
  ModelLabelCap cap(64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(cap.label("m" + std::to_string(i)), "m" + std::to_string(i));
  EXPECT_EQ(cap.label("m64"), "__over_cardinality__");
  // Names admitted earlier are still recognised once the cap is full, and asking for "m64" did not
  // cost any of them its place.
  EXPECT_EQ(cap.label("m0"), "m0");
  EXPECT_EQ(cap.label("m63"), "m63");
  EXPECT_EQ(cap.label("m64"), "__over_cardinality__");
}

TEST(ModelLabelCap, ConcurrentNewcomersAdmitExactlyTheCapacity) {
  ModelLabelCap cap(10);
  std::vector<std::thread> threads;
  std::atomic<int> admitted{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        // A name that comes back unchanged was admitted. All 80 names are distinct, so exactly 10
        // may pass; if the size check and the insert were not one atomic step, racing threads
        // could admit more.
        if (cap.label(name) == name) admitted.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(admitted.load(), 10);
}

TEST(LlmMetrics, CostCountersAndTheHelpTextsOnce) {
  llm::testing::RecordingRecorder& recorder = llm::testing::installed_recorder();
  recorder.take();
  const std::string gpt = llm::testing::expected_model_label("gpt-4o");
  const std::string m = llm::testing::expected_model_label("m");
  record_llm_cost("gpt-4o", 100, 20, 3);
  // 0 s and 250'000'000 ns give 0.250000, and the failure flag adds the error counter.
  record_llm_request("openai", "gpt-4o", "error", 0, 250'000'000, true);
  EXPECT_EQ(recorder.take(),
            (std::vector<std::string>{
                "counter quorvel_llm_tokens_total{model=" + gpt + ";direction=input;} +100",
                "counter quorvel_llm_tokens_total{model=" + gpt + ";direction=output;} +20",
                "counter quorvel_llm_cost_microdollars_total{model=" + gpt + ";} +3",
                "counter quorvel_llm_requests_total{provider=openai;model=" + gpt + ";} +1",
                "counter quorvel_llm_errors_total{provider=openai;model=" + gpt + ";} +1",
                "histogram quorvel_llm_request_duration_seconds{provider=openai;model=" + gpt +
                    ";finish_reason=error;} 0.250000",
            }));
  // The provider passes the recorder's guard too.
  record_llm_request("a-provider-name-longer-than-twenty", "m", "stop", 1, 0, false);
  // Only the first line is compared, the request counter, where the long provider name has been
  // replaced.
  EXPECT_EQ(recorder.take().front(), "counter quorvel_llm_requests_total{provider=__overflow__;model=" + m + ";} +1");
  // The helpers have run several times by now, yet each help text is listed once.
  EXPECT_EQ(recorder.descriptions(),
            (std::vector<std::string>{
                "quorvel_llm_request_duration_seconds LLM chat-completion request latency in seconds, by "
                "provider/model/finish_reason.",
                "quorvel_llm_requests_total Total LLM chat-completion requests, by provider/model.",
                "quorvel_llm_errors_total Total failed LLM chat-completion requests, by provider/model.",
                "quorvel_llm_tokens_total Total LLM tokens by direction (input/output), by model.",
                "quorvel_llm_cost_microdollars_total Total LLM cost in microdollars (1e-6 USD), by model.",
            }));
}

}  // namespace
}  // namespace quorvel::tamrix
