/*
 * Answers completion requests from in-memory queues, guarding each queue, the default reply and
 * the prompt records with a mutex that stays unusable once a holder unwinds. complete() is the
 * centre: it counts the call, records the prompt, then takes one reply, and stream_tokens() only
 * cuts up what it returns. reset() empties the state but does not clear a poisoned lock.
 */
#include "tamrix/llm/mock_provider.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include "tamrix/llm/text_runs.hpp"

namespace quorvel::tamrix::llm {

MockLlmProvider::PoisoningLock::PoisoningLock(PoisoningMutex& mutex)
    : mutex_(mutex), unwinding_at_entry_(std::uncaught_exceptions()) {
  mutex_.mutex_.lock();
  if (mutex_.poisoned_) {
    // The unlock is done by hand because the destructor does not run for an object whose
    // constructor throws; without it the next caller would block forever instead of getting the
    // logic_error.
    mutex_.mutex_.unlock();
    throw std::logic_error(std::string(mutex_.name_));
  }
}

MockLlmProvider::PoisoningLock::~PoisoningLock() {
  // Comparing with the count at entry, not with zero, lets a lock taken inside a destructor during
  // unwinding release normally: 1 at entry and 1 at exit does not poison. The flag is set before
  // the unlock, so the mutex guards it too.
  if (std::uncaught_exceptions() > unwinding_at_entry_) mutex_.poisoned_ = true;
  mutex_.mutex_.unlock();
}

MockLlmProvider MockLlmProvider::with_responses(std::vector<std::string> responses) {
  MockLlmProvider provider;
  provider.responses_.assign(std::make_move_iterator(responses.begin()), std::make_move_iterator(responses.end()));
  return provider;
}

// Mutexes cannot be moved, so the new provider gets fresh, unpoisoned ones from their member
// initializers.
MockLlmProvider::MockLlmProvider(MockLlmProvider&& other) noexcept
    : responses_(std::move(other.responses_)),
      script_(std::move(other.script_)),
      default_response_(std::move(other.default_response_)),
      last_prompt_(std::move(other.last_prompt_)),
      prompt_history_(std::move(other.prompt_history_)),
      call_count_(other.call_count_.load()) {}

void MockLlmProvider::add_response(std::string text) {
  PoisoningLock lock(responses_mu_);
  responses_.push_back(std::move(text));
}

void MockLlmProvider::add_script_entry(MockScriptEntry entry) {
  PoisoningLock lock(script_mu_);
  script_.push_back(std::move(entry));
}

void MockLlmProvider::set_default_response(std::string text) {
  PoisoningLock lock(default_response_mu_);
  default_response_ = std::move(text);
}

std::optional<std::string> MockLlmProvider::last_prompt() const {
  PoisoningLock lock(last_prompt_mu_);
  return last_prompt_;
}

std::vector<std::string> MockLlmProvider::prompt_history() const {
  PoisoningLock lock(prompt_history_mu_);
  return prompt_history_;
}

LlmResponse MockLlmProvider::complete(const LlmRequest& request) {
  call_count_.fetch_add(1, std::memory_order_acq_rel);
  if (!request.messages.empty()) {
    const std::string& prompt = request.messages.back().content;
    {
      PoisoningLock lock(last_prompt_mu_);
      last_prompt_ = prompt;
    }
    PoisoningLock lock(prompt_history_mu_);
    prompt_history_.push_back(prompt);
  }
  LlmResponse response;
  std::optional<MockScriptEntry> scripted;
  {
    PoisoningLock lock(script_mu_);
    if (!script_.empty()) {
      // Moving the entry out and popping it under one lock keeps two threads from taking the same
      // reply.
      scripted = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (scripted) {
    if (auto* text = std::get_if<MockScriptEntry::Text>(&scripted->reply)) {
      response.content = std::move(text->content);
      response.finish_reason = FinishReason::Stop;
    } else {
      response.tool_calls = std::move(std::get<MockScriptEntry::ToolCalls>(scripted->reply).calls);
      response.finish_reason = FinishReason::ToolCall;
    }
    return response;
  }
  {
    PoisoningLock lock(responses_mu_);
    if (!responses_.empty()) {
      response.content = std::move(responses_.front());
      responses_.pop_front();
    } else {
      PoisoningLock default_lock(default_response_mu_);
      response.content = default_response_;
    }
  }
  response.finish_reason = FinishReason::Stop;
  return response;
}

std::vector<std::string> MockLlmProvider::stream_tokens(const LlmRequest& request) {
  return split_whitespace_runs(complete(request).content);
}

// The steps are not atomic together: a complete() running alongside may be counted before the
// zeroing yet add its prompt after the history is cleared.
void MockLlmProvider::reset() {
  {
    PoisoningLock lock(responses_mu_);
    responses_.clear();
  }
  {
    PoisoningLock lock(script_mu_);
    script_.clear();
  }
  call_count_.store(0, std::memory_order_release);
  {
    PoisoningLock lock(last_prompt_mu_);
    last_prompt_.reset();
  }
  PoisoningLock lock(prompt_history_mu_);
  prompt_history_.clear();
}

}  // namespace quorvel::tamrix::llm
