// MockLlmProvider: a deterministic in-process stand-in for an LLM
// provider. It answers from a script of replies, then from a queue of
// texts, then with its default reply, and records the prompts it was
// asked, so tests and examples run an agent without any network.
//
//   MockLlmProvider mock = MockLlmProvider::with_responses({"a", "b"});
//   mock.complete(request).content   // "a", then "b", then "Mock response"
//   mock.call_count()                // 3
//
// Thread safety: any number of threads may call one provider at once.
// Each field has its own lock and no call holds two, except complete(),
// which takes `default_response` while holding `responses` (never the other
// way round); the counter is a lock-free atomic. Concurrent calls each
// consume a distinct entry, in the order they take the queue's lock.
//
// The operations never fail on any input. A lock left poisoned (a thread
// unwound by an exception while holding it) stops the next operation on it
// with std::logic_error naming the lock, e.g. "MockLlmProvider: responses
// lock poisoned": an internal fault, like running out of memory, not an
// error value.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix::llm {

inline constexpr std::string_view kDefaultMockResponse = "Mock response";

// The texts of the internal fault raised on a poisoned lock, one per lock.
inline constexpr std::string_view kResponsesLockPoisoned = "MockLlmProvider: responses lock poisoned";
inline constexpr std::string_view kScriptLockPoisoned = "MockLlmProvider: script lock poisoned";
inline constexpr std::string_view kDefaultResponseLockPoisoned = "MockLlmProvider: default_response lock poisoned";
inline constexpr std::string_view kLastPromptLockPoisoned = "MockLlmProvider: last_prompt lock poisoned";
inline constexpr std::string_view kPromptHistoryLockPoisoned = "MockLlmProvider: prompt_history lock poisoned";

// One scripted reply: a final text, or a turn asking for tool calls.
struct MockScriptEntry {
  struct Text {
    std::string content;
  };
  struct ToolCalls {
    std::vector<ToolCallRequest> calls;
  };
  std::variant<Text, ToolCalls> reply;
};

class MockLlmProvider {
 public:
  // Empty queues and history, the default reply "Mock response".
  MockLlmProvider() = default;
  static MockLlmProvider with_responses(std::vector<std::string> responses);
  // A provider's state moves with it; moving one that others may be calling
  // is the caller's race.
  MockLlmProvider(MockLlmProvider&& other) noexcept;
  MockLlmProvider& operator=(MockLlmProvider&&) = delete;
  MockLlmProvider(const MockLlmProvider&) = delete;
  MockLlmProvider& operator=(const MockLlmProvider&) = delete;

  void add_response(std::string text);
  // Appends a scripted reply; the script is used up before `responses`.
  void add_script_entry(MockScriptEntry entry);
  void set_default_response(std::string text);
  std::optional<std::string> last_prompt() const;
  std::vector<std::string> prompt_history() const;
  std::uint64_t call_count() const noexcept { return call_count_.load(std::memory_order_acquire); }

  // Counts the call, records the last message's content (a request without
  // messages records nothing), and answers with the next script entry, else
  // the next queued text, else the default reply; usage is always zero.
  LlmResponse complete(const LlmRequest& request);
  // complete(), its content cut by split_whitespace_runs; tool calls are
  // not streamed, so a tool-call entry gives no pieces.
  std::vector<std::string> stream_tokens(const LlmRequest& request);
  // Empties the queues, the counter and the recorded prompts, each under
  // its own lock in that order; the default reply stays.
  void reset();

  class PoisoningLock;
  // A mutex that remembers being held while its holder unwound; `fault` is
  // the text of the logic_error its later holders get.
  class PoisoningMutex {
   public:
    explicit PoisoningMutex(std::string_view fault) noexcept : name_(fault) {}
    std::string_view fault() const noexcept { return name_; }

   private:
    friend class PoisoningLock;
    std::mutex mutex_;
    bool poisoned_ = false;
    std::string_view name_;
  };

  // Holds a PoisoningMutex; throws std::logic_error when it is poisoned.
  class PoisoningLock {
   public:
    explicit PoisoningLock(PoisoningMutex& mutex);
    ~PoisoningLock();
    PoisoningLock(const PoisoningLock&) = delete;
    PoisoningLock& operator=(const PoisoningLock&) = delete;

   private:
    PoisoningMutex& mutex_;
    int unwinding_at_entry_;
  };

 private:
  std::deque<std::string> responses_;
  mutable PoisoningMutex responses_mu_{kResponsesLockPoisoned};
  std::deque<MockScriptEntry> script_;
  mutable PoisoningMutex script_mu_{kScriptLockPoisoned};
  std::string default_response_{kDefaultMockResponse};
  mutable PoisoningMutex default_response_mu_{kDefaultResponseLockPoisoned};
  std::optional<std::string> last_prompt_;
  mutable PoisoningMutex last_prompt_mu_{kLastPromptLockPoisoned};
  std::vector<std::string> prompt_history_;
  mutable PoisoningMutex prompt_history_mu_{kPromptHistoryLockPoisoned};
  std::atomic<std::uint64_t> call_count_{0};
};

}  // namespace quorvel::tamrix::llm
