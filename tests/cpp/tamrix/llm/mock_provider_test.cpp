#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tamrix/llm/llm_client.hpp"
#include "tamrix/llm/mock_provider.hpp"
#include "tamrix/llm/text_runs.hpp"
#include "tamrix/llm/wire_fixtures.hpp"

namespace quorvel::tamrix::llm {
namespace {

using namespace testing;

TEST(MockProvider, FreshProviderAnswersTheDefault) {
  MockLlmProvider mock;
  const LlmResponse r = mock.complete(request("m", {user("hello")}));
  EXPECT_EQ(r, (LlmResponse{"Mock response", {}, {}, FinishReason::Stop}));
  EXPECT_EQ(mock.call_count(), 1U);
  EXPECT_EQ(mock.last_prompt(), "hello");
  EXPECT_EQ(mock.prompt_history(), std::vector<std::string>{"hello"});
}

TEST(MockProvider, QueueThenDefault) {
  const LlmClient client = LlmClient::mock({"a", "b"});
  std::vector<std::string> answers;
  for (int i = 0; i < 4; ++i) answers.push_back(client.mock_provider->complete(request("m", {user("q")})).content);
  EXPECT_EQ(answers, (std::vector<std::string>{"a", "b", "Mock response", "Mock response"}));
  EXPECT_EQ(client.mock_provider->call_count(), 4U);
}

TEST(MockProvider, ScriptComesFirst) {
  MockLlmProvider mock = MockLlmProvider::with_responses({"queued"});
  const std::vector<ToolCallRequest> calls = {ToolCallRequest{"1", "f", json(R"({"a":1})")},
                                              ToolCallRequest{"2", "g", json("null")}};
  mock.add_script_entry(MockScriptEntry{MockScriptEntry::ToolCalls{calls}});
  mock.add_script_entry(MockScriptEntry{MockScriptEntry::Text{"scripted"}});
  mock.add_response("later");
  EXPECT_EQ(mock.complete(request("m", {})), (LlmResponse{"", calls, {}, FinishReason::ToolCall}));
  EXPECT_EQ(mock.complete(request("m", {})), (LlmResponse{"scripted", {}, {}, FinishReason::Stop}));
  EXPECT_EQ(mock.complete(request("m", {})).content, "queued");
  EXPECT_EQ(mock.complete(request("m", {})).content, "later");
  EXPECT_EQ(mock.complete(request("m", {})).content, "Mock response");
}

TEST(MockProvider, PromptsRecordTheLastMessageOnly) {
  MockLlmProvider mock = MockLlmProvider::with_responses({"a", "b"});
  LlmRequest first = request("m", {user("one"), turn(MessageRole::Assistant, "two")});
  first.system_prompt = "never recorded";
  mock.complete(first);
  // No messages: counted and consuming, but nothing recorded.
  EXPECT_EQ(mock.complete(request("m", {})).content, "b");
  EXPECT_EQ(mock.call_count(), 2U);
  EXPECT_EQ(mock.last_prompt(), "two");
  EXPECT_EQ(mock.prompt_history(), std::vector<std::string>{"two"});
}

TEST(MockProvider, ResetKeepsTheDefault) {
  MockLlmProvider mock = MockLlmProvider::with_responses({"a"});
  mock.add_script_entry(MockScriptEntry{MockScriptEntry::Text{"s"}});
  mock.set_default_response("custom");
  mock.complete(request("m", {user("x")}));
  mock.reset();
  EXPECT_EQ(mock.call_count(), 0U);
  EXPECT_EQ(mock.last_prompt(), std::nullopt);
  EXPECT_TRUE(mock.prompt_history().empty());
  EXPECT_EQ(mock.complete(request("m", {})).content, "custom");
  mock.set_default_response("after reset");
  mock.reset();
  EXPECT_EQ(mock.complete(request("m", {})).content, "after reset");
}

TEST(MockProvider, StreamTokens) {
  MockLlmProvider mock = MockLlmProvider::with_responses({"Hello world"});
  mock.add_script_entry(MockScriptEntry{MockScriptEntry::ToolCalls{{ToolCallRequest{"1", "f", json("{}")}}}});
  EXPECT_TRUE(mock.stream_tokens(request("m", {user("p")})).empty());
  EXPECT_EQ(mock.stream_tokens(request("m", {user("q")})), (std::vector<std::string>{"Hello", " ", "world"}));
  EXPECT_EQ(mock.call_count(), 2U);
  EXPECT_EQ(mock.prompt_history(), (std::vector<std::string>{"p", "q"}));
}

TEST(SplitWhitespaceRuns, KeepsBothKinds) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"Hello  big world", {"Hello", "  ", "big", " ", "world"}},
      {"", {}},
      {"   ", {"   "}},
      {" a ", {" ", "a", " "}},
      {"a\t\n\v\f\rb", {"a", "\t\n\v\f\r", "b"}},
      // NO-BREAK SPACE, IDEOGRAPHIC SPACE and NEXT LINE are white space;
      // ZERO WIDTH SPACE is not.
      {"x\xC2\xA0\xE3\x80\x80y\xC2\x85z\xE2\x80\x8Bw", {"x", "\xC2\xA0\xE3\x80\x80", "y", "\xC2\x85", "z\xE2\x80\x8Bw"}},
      {"bad\xFF byte", {"bad\xFF", " ", "byte"}},
  };
  for (const Case& c : cases) {
    const auto pieces = split_whitespace_runs(c.text);
    EXPECT_EQ(pieces, c.expected) << c.text;
    std::string joined;
    for (const auto& p : pieces) joined += p;
    EXPECT_EQ(joined, c.text);
  }
}

TEST(MockProvider, ConcurrentCallsTakeDistinctEntries) {
  constexpr int kThreads = 16;
  constexpr int kCallsPerThread = 50;
  std::vector<std::string> queued;
  for (int i = 0; i < kThreads * kCallsPerThread; ++i) queued.push_back("r" + std::to_string(i));
  const LlmClient client = LlmClient::mock(queued);
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        seen[t].push_back(client.mock_provider->complete(request("m", {user("t" + std::to_string(t))})).content);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_EQ(all, std::set<std::string>(queued.begin(), queued.end()));
  EXPECT_EQ(client.mock_provider->call_count(), static_cast<std::uint64_t>(kThreads * kCallsPerThread));
  EXPECT_EQ(client.mock_provider->prompt_history().size(), static_cast<std::size_t>(kThreads * kCallsPerThread));
  EXPECT_EQ(client.mock_provider->complete(request("m", {})).content, "Mock response");
}

TEST(MockProvider, PoisonedLocksStopLaterHolders) {
  EXPECT_EQ(kResponsesLockPoisoned, "MockLlmProvider: responses lock poisoned");
  EXPECT_EQ(kScriptLockPoisoned, "MockLlmProvider: script lock poisoned");
  EXPECT_EQ(kDefaultResponseLockPoisoned, "MockLlmProvider: default_response lock poisoned");
  EXPECT_EQ(kLastPromptLockPoisoned, "MockLlmProvider: last_prompt lock poisoned");
  EXPECT_EQ(kPromptHistoryLockPoisoned, "MockLlmProvider: prompt_history lock poisoned");

  MockLlmProvider::PoisoningMutex mutex(kScriptLockPoisoned);
  { MockLlmProvider::PoisoningLock held(mutex); }  // a clean release leaves it usable
  { MockLlmProvider::PoisoningLock again(mutex); }
  try {
    MockLlmProvider::PoisoningLock held(mutex);
    throw std::runtime_error("fault while holding");
  } catch (const std::runtime_error&) {
  }
  try {
    MockLlmProvider::PoisoningLock later(mutex);
    FAIL() << "a poisoned lock was taken";
  } catch (const std::logic_error& fault) {
    EXPECT_STREQ(fault.what(), "MockLlmProvider: script lock poisoned");
  }
  // Poisoning is remembered; the mutex itself is free again.
  EXPECT_THROW({ MockLlmProvider::PoisoningLock again(mutex); }, std::logic_error);
}

}  // namespace
}  // namespace quorvel::tamrix::llm
