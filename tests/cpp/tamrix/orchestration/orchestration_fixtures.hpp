// Doubles of the orchestration tests: an agent that answers from a script
// (a reply, a failure, a throw, after an optional delay), interceptors with
// one fixed answer, and a runner of a coroutine to its end.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tamrix/agent/base_agent.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/planning/planning_fixtures.hpp"

namespace quorvel::tamrix::orchestration::testing {

using llm::testing::run;

struct Script {
  std::string reply{};  // the response, when the run succeeds
  bool fail = false;    // ToolError "<name> failed"
  bool throws = false;  // a C++ exception out of the run
  std::chrono::milliseconds delay{0};
  std::uint64_t tokens = 0;
};

// Answers every run from its script and records the inputs it was given.
class ScriptedAgent final : public BaseAgent {
 public:
  ScriptedAgent(std::string name, Script script) : name_(std::move(name)), script_(std::move(script)) {}
  std::string name() const override { return name_; }
  std::string description() const override { return "scripted " + name_; }
  Task<AgentResult> run(std::string input) override {
    {
      std::lock_guard lock(mu_);
      inputs_.push_back(input);
    }
    if (script_.delay.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, script_.delay);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    if (before_answer) co_await before_answer();
    finished_at = ++clock();
    if (script_.throws) throw std::runtime_error(name_ + " blew up");
    if (script_.fail) co_return Err(AgentError::tool_error(name_ + " failed"));
    AgentResult r;
    r.response = script_.reply;
    r.session_id = "session-" + name_;
    r.iterations = 7;
    r.total_tokens = script_.tokens;
    r.prompt_tokens = script_.tokens;
    r.duration_ms = 2;
    co_return r;
  }
  std::vector<std::string> inputs() const {
    std::lock_guard lock(mu_);
    return inputs_;
  }
  // Runs before the answer (a nested call, say).
  std::function<boost::asio::awaitable<void>()> before_answer;
  std::atomic<int> finished_at{0};
  static std::atomic<int>& clock() {
    static std::atomic<int> c{0};
    return c;
  }

 private:
  std::string name_;
  Script script_;
  mutable std::mutex mu_;
  std::vector<std::string> inputs_;
};

inline std::shared_ptr<ScriptedAgent> replying(std::string name, std::string reply, std::uint64_t tokens = 0) {
  return std::make_shared<ScriptedAgent>(std::move(name), Script{.reply = std::move(reply), .tokens = tokens});
}
inline std::shared_ptr<ScriptedAgent> failing(std::string name) {
  return std::make_shared<ScriptedAgent>(std::move(name), Script{.fail = true});
}

using planning::testing::AskedInterceptor;

inline std::shared_ptr<AskedInterceptor> denying(std::string reason = "not allowed") {
  return std::make_shared<AskedInterceptor>(executor::InterceptorDecision::deny(std::move(reason)));
}
inline std::shared_ptr<AskedInterceptor> allowing() {
  return std::make_shared<AskedInterceptor>(executor::InterceptorDecision::allow());
}
// What it was asked, as "<action>:<target>".
inline std::vector<std::string> asked(const AskedInterceptor& gate) {
  std::vector<std::string> out;
  for (const auto& e : gate.asked())
    out.push_back(std::string(delegate::action_name(e.kind)) + ":" + std::string(e.target_text()));
  return out;
}

}  // namespace quorvel::tamrix::orchestration::testing
