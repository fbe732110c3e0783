// Helpers of the orchestration tests: an agent backed by the mock LLM
// client (its reply is the mock's next scripted text) that can also fail,
// report a loop-iteration count, or take its time, and a gauge counting
// the agents in flight; scripted planner replies for the plan monitor; and
// a node delegate that answers from a script and keeps what it was given.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tamrix/agent/agent.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/orchestration/agent_results.hpp"
#include "tamrix/orchestration/plan_monitor.hpp"

namespace quorvel::tamrix::orchestration::testing {

namespace asio = boost::asio;
using tamrix::llm::testing::run;

// Agents in flight: how many now, the most at once, how many ran to their
// end and how many were cancelled while waiting.
struct Gauge {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  std::atomic<int> finished{0};
  std::atomic<int> cancelled{0};
};

struct AgentKnobs {
  std::optional<AgentError> error{};        // fail with this after any delay
  std::optional<std::uint32_t> iterations{};  // reported in place of the mock agent's 1
  std::chrono::milliseconds delay{0};       // wait this long (a real timer) first
  std::uint64_t tokens = 0;                 // reported total_tokens
  std::shared_ptr<Gauge> gauge{};
};

class MockAgent final : public BaseAgent {
 public:
  MockAgent(std::string name, std::vector<std::string> replies, AgentKnobs knobs = {})
      : name_(std::move(name)), knobs_(std::move(knobs)), inner_(make_inner(std::move(replies))) {}

  std::string name() const override { return name_; }
  std::string description() const override { return "mock " + name_; }

  Task<AgentResult> run(std::string input) override {
    {
      std::lock_guard lock(mu_);
      inputs_.push_back(input);
    }
    Gauge* g = knobs_.gauge.get();
    if (g != nullptr) {
      const int n = ++g->now;
      int peak = g->peak.load();
      while (n > peak && !g->peak.compare_exchange_weak(peak, n)) {
      }
    }
    if (knobs_.delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, knobs_.delay);
      try {
        co_await timer.async_wait(asio::use_awaitable);
      } catch (...) {
        if (g != nullptr) {
          --g->now;
          ++g->cancelled;
        }
        throw;
      }
    }
    auto out = co_await inner_.run(std::move(input));
    if (g != nullptr) {
      --g->now;
      ++g->finished;
    }
    if (knobs_.error) co_return Err(*knobs_.error);
    if (!out) co_return out;
    if (knobs_.iterations) out->iterations = *knobs_.iterations;
    out->total_tokens = knobs_.tokens;
    co_return out;
  }

  std::vector<std::string> inputs() const {
    std::lock_guard lock(mu_);
    return inputs_;
  }
  std::uint64_t llm_calls() const { return inner_.llm_client->mock_provider->call_count(); }

 private:
  static agent::Agent make_inner(std::vector<std::string> replies) {
    agent::AgentConfig config;
    config.model = "gpt-4o-mini";
    auto a = agent::Agent::create(std::move(config), llm::LlmClient::mock(std::move(replies)));
    EXPECT_TRUE(a) << a.error().to_string();
    return std::move(*a);
  }

  std::string name_;
  AgentKnobs knobs_;
  agent::Agent inner_;
  mutable std::mutex mu_;
  std::vector<std::string> inputs_;
};

inline AgentResult result_with(std::string response) {
  AgentResult r;
  r.response = std::move(response);
  return r;
}

using RunOutcome = Result<OrchestrationResult, AgentError>;

// A run's error text, or "<ok: final output>".
inline std::string error_of(const RunOutcome& r) { return r ? "<ok: " + r->final_output + ">" : r.error().to_string(); }

inline std::shared_ptr<MockAgent> mock_agent(std::string name, std::string reply, AgentKnobs knobs = {}) {
  return std::make_shared<MockAgent>(std::move(name), std::vector<std::string>(16, reply), std::move(knobs));
}

// A node delegate answering node n with the n-th scripted outcome (success
// "{...}" text, or failure) and then "{}", keeping every call's arguments.
class ScriptedDelegate final : public NodeDelegate {
 public:
  using Outcome = Result<std::string, std::string>;
  explicit ScriptedDelegate(std::deque<Outcome> script = {}) : script_(std::move(script)) {}
  Outcome execute_node(std::string_view description, const std::optional<std::string>& spec_json) override {
    std::lock_guard lock(mu_);
    calls.emplace_back(std::string(description), spec_json);
    if (script_.empty()) return std::string("{}");
    Outcome out = std::move(script_.front());
    script_.pop_front();
    return out;
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> calls;

 private:
  std::mutex mu_;
  std::deque<Outcome> script_;
};

inline ScriptedDelegate::Outcome ok(std::string text) { return text; }
inline ScriptedDelegate::Outcome failed(std::string text) { return Err(std::move(text)); }

// Planner replies. `subtasks` takes (description, complexity) pairs: a
// complexity up to 0.5 with no capabilities stays inline (no design
// request), above it the designer asks once.
inline std::string decomposition(const std::vector<std::pair<std::string, double>>& subtasks,
                                 const std::vector<std::string>& context_keys = {}) {
  std::string out = "{\"subtasks\": [";
  for (std::size_t i = 0; i < subtasks.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{\"description\": \"" + subtasks[i].first + "\", \"capabilities\": [], \"complexity\": " +
           std::to_string(subtasks[i].second) + ", \"dependencies\": [], \"required_context_keys\": [";
    for (std::size_t k = 0; k < context_keys.size(); ++k) out += (k ? ", \"" : "\"") + context_keys[k] + "\"";
    out += "]}";
  }
  return out + "]}";
}

inline std::string composition(std::string edges = "[]", std::string optional_nodes = "[]") {
  return "{\"name\": \"plan\", \"edges\": " + edges + ", \"optional_nodes\": " + optional_nodes + "}";
}

inline const std::string kDiagnosis =
    R"({"category": "TRANSIENT", "root_cause": "flaky", "suggested_strategy": "RETRY", "retryable": true, "context": {}})";
inline const std::string kRecomposition =
    R"({"strategy": "RETRY", "description": "again", "actions": [{"type": "retry_node", "node_id": "n"}, {"type": "abort_plan", "reason": "r"}]})";

inline std::shared_ptr<const llm::LlmClient> planner(std::vector<std::string> replies) {
  return std::make_shared<const llm::LlmClient>(llm::LlmClient::mock(std::move(replies)));
}

inline std::vector<std::string> event_types(const MonitorResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.events) out.emplace_back(e.type());
  return out;
}

}  // namespace quorvel::tamrix::orchestration::testing
