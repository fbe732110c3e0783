// Helpers of the structured-request and planning-engine tests: a context
// over a mock client with scripted replies, and an interceptor that answers
// every effect alike and keeps what it was asked.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tamrix/executor/structured_llm/structured_llm_request.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::tamrix::planning::testing {

using tamrix::llm::testing::run;

class AskedInterceptor final : public executor::OutboundEffectInterceptor {
 public:
  explicit AskedInterceptor(Decision answer) : answer_(std::move(answer)) {}
  Decision decide(const executor::OutboundEffect& effect) const override {
    std::lock_guard lock(mu_);
    asked_.push_back(effect);
    return answer_;
  }
  std::string_view name() const noexcept override { return "asked"; }
  std::vector<executor::OutboundEffect> asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  Decision answer_;
  mutable std::mutex mu_;
  mutable std::vector<executor::OutboundEffect> asked_;
};

struct MockContext {
  std::shared_ptr<const llm::LlmClient> client;
  executor::StructuredLlmContext context;

  const llm::MockLlmProvider& mock() const { return *client->mock_provider; }
};

inline MockContext mock_context(std::vector<std::string> replies, executor::InterceptorHandle interceptor = nullptr) {
  auto client = std::make_shared<const llm::LlmClient>(llm::LlmClient::mock(std::move(replies)));
  return MockContext{client, executor::StructuredLlmContext{client, std::move(interceptor)}};
}

}  // namespace quorvel::tamrix::planning::testing
