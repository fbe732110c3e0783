// Doubles of the TAOD runner's tests: scripted mock clients, tools from
// lambdas, memories that fail or throw, and interceptors that refuse or
// throw by kind.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/value/json.hpp"
#include "tamrix/executor/taod_runner.hpp"
#include "tamrix/llm/mock_provider.hpp"

namespace quorvel::tamrix::executor::testing {

namespace asio = boost::asio;
using core::Value;
using llm::MockScriptEntry;
using llm::ToolCallRequest;

// In a script, a text entry is a reply without tool calls, which ends a run; an entry from calls()
// makes the runner execute tools and ask again.
inline MockScriptEntry text(std::string content) { return {MockScriptEntry::Text{std::move(content)}}; }
inline MockScriptEntry calls(std::vector<ToolCallRequest> requests) {
  return {MockScriptEntry::ToolCalls{std::move(requests)}};
}
// Arguments default to an empty object and not to null, so a tool called without any still gets a
// map.
inline ToolCallRequest call(std::string id, std::string tool, Value arguments = Value(core::ValueMap{})) {
  return ToolCallRequest{std::move(id), std::move(tool), std::move(arguments)};
}

// A mock client answering from `script`, and its provider to count calls.
struct ScriptedClient {
  std::shared_ptr<const llm::LlmClient> client;
  // This is the provider held by `client`, so its count covers the calls a runner makes through
  // that client.
  std::shared_ptr<llm::MockLlmProvider> provider;
};
inline ScriptedClient scripted(std::vector<MockScriptEntry> script) {
  llm::MockLlmProvider mock;
  // The script is filled before the mock is moved into the client. After the move the local `mock`
  // must not be used, which is why the returned provider is read from the client.
  for (auto& entry : script) mock.add_script_entry(std::move(entry));
  auto client = std::make_shared<llm::LlmClient>(llm::LlmClient::with_mock(std::move(mock)));
  return {client, client->mock_provider};
}

using Handler = std::function<asio::awaitable<Result<Value, AgentError>>(core::ValueMap)>;
inline ToolDef tool(std::string name, Handler handler) {
  ToolDef t;
  t.name = std::move(name);
  t.description = "a test tool";
  t.handler = std::make_shared<const ToolHandler>(std::move(handler));
  return t;
}
// A tool giving back its arguments.
inline ToolDef echo_tool(std::string name = "echo") {
  return tool(std::move(name), [](core::ValueMap args) -> asio::awaitable<Result<Value, AgentError>> {
    co_return Value(std::move(args));
  });
}
// A tool waiting `wait` on a real timer before answering "late".
inline ToolDef sleepy_tool(std::string name, std::chrono::milliseconds wait) {
  // `wait` lives in the closure and not in the coroutine's frame, so the stored handler must
  // outlive the running call.
  return tool(std::move(name), [wait](core::ValueMap) -> asio::awaitable<Result<Value, AgentError>> {
    // The timer suspends the tool instead of blocking its thread, which leaves the runner free to
    // act on its own deadline.
    asio::steady_timer timer(co_await asio::this_coro::executor, wait);
    co_await timer.async_wait(asio::use_awaitable);
    co_return Value("late");
  });
}
inline std::shared_ptr<const agent::ToolRegistry> registry(std::vector<ToolDef> tools) {
  auto r = std::make_shared<agent::ToolRegistry>();
  for (auto& t : tools) {
    // The key is copied first because the same call moves from `t`. When two tools share a name,
    // the later one replaces the earlier.
    std::string name = t.name;
    r->insert_or_assign(std::move(name), std::move(t));
  }
  return r;
}

// The defaults are roomy enough that tests about other things do not run into a limit. The model
// name is part of expected messages and of the governance rule `llm_call:mock-model`, so changing
// it here breaks those tests.
inline TaodConfig config(std::uint32_t max_iterations = 10, std::chrono::nanoseconds timeout = std::chrono::seconds(60)) {
  TaodConfig c;
  c.model = "mock-model";
  c.max_iterations = max_iterations;
  c.timeout = timeout;
  return c;
}

// Fails every store, or throws from it.
class BrokenMemory final : public AgentMemory {
 public:
  explicit BrokenMemory(bool throws) : throws_(throws) {}
  Task<void> store(std::string, core::Value) override {
    // The function is a coroutine, so the exception arises inside its body and reaches the caller
    // through the task. The runner has to handle both this and the returned error.
    if (throws_) throw std::runtime_error("disk on fire");
    co_return Err(AgentError::memory("disk full"));
  }
  // The other operations succeed and find nothing, so a failure seen in a test comes from store.
  Task<std::optional<core::Value>> retrieve(std::string) override { co_return std::optional<core::Value>(); }
  Task<void> remove(std::string) override { co_return Result<void, AgentError>(); }
  Task<std::vector<std::string>> keys() override { co_return std::vector<std::string>{}; }
  Task<void> clear() override { co_return Result<void, AgentError>(); }

 private:
  bool throws_;
};

// Refuses (or throws on) effects of one kind, optionally only for one
// target, and records every question.
class KindGate final : public OutboundEffectInterceptor {
 public:
  // Without a target, all effects of the kind are refused. With `throws`, the same match raises an
  // exception instead of giving a denial.
  KindGate(OutboundEffectKind kind, std::optional<std::string> target = std::nullopt, bool throws = false)
      : kind_(kind), target_(std::move(target)), throws_(throws) {}
  Decision decide(const OutboundEffect& effect) const override {
    {
      // The question is recorded before the verdict, so refused effects and those that throw show
      // up in asked() as well. The lock covers just the list; the fields read below are set at
      // construction and do not change.
      std::lock_guard lock(mu_);
      asked_.push_back(std::string(effect.target_text()));
    }
    // With kind ToolCall and target "denied", a call to "echo" is allowed because its target
    // differs, and a model call is allowed because its kind differs.
    if (effect.kind != kind_ || (target_ && *target_ != effect.target_text())) return InterceptorDecision::allow();
    if (throws_) throw std::runtime_error("verdict store unreachable");
    return InterceptorDecision::deny("not on my watch");
  }
  std::string_view name() const noexcept override { return "kind_gate"; }
  std::vector<std::string> asked() const {
    // The list is copied under the lock, so the caller can read it while other threads still ask.
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  OutboundEffectKind kind_;
  std::optional<std::string> target_;
  bool throws_;
  mutable std::mutex mu_;
  mutable std::vector<std::string> asked_;
};

// The text of a result or its error.
template <class T>
std::string outcome_text(const Result<T, AgentError>& r) {
  // A success is reduced to "ok", so one expected string in a table can stand for either outcome.
  return r ? std::string("ok") : r.error().to_string();
}

}  // namespace quorvel::tamrix::executor::testing
