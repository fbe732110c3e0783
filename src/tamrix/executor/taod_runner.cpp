/*
 * Runs an agent loop: the LLM is asked, the tools it requests are executed, their results join the
 * conversation, and this repeats until a reply requests no tool. TaodRunner holds the
 * configuration and collaborators, while a TaodLoop holds the start time and iteration count of
 * one run. Blocking and streaming runs share that loop, and a null event sender marks the blocking
 * form. Blocking runs turn exceptions from the interceptor, memory, client and tools into errors,
 * whereas streaming runs let them reach the catch in run_stream. Time spent since the start of the
 * run counts against one timeout.
 */
#include "tamrix/executor/taod_runner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <exception>
#include <utility>
#include <vector>

#include "common/async/on_strand.hpp"
#include "common/log.hpp"
#include "common/time/utc_date_time.hpp"
#include "tamrix/executor/budget_race.hpp"

namespace quorvel::tamrix::executor {

namespace asio = boost::asio;
namespace log = common::log;
using llm::ConversationTurn;
using llm::LlmResponse;
using llm::MessageRole;
using llm::ToolCallRecord;
using llm::ToolCallRequest;
using llm::ToolResult;

namespace {

// Rounds down, so 1,999,999 ns gives 1. The sign test comes before the cast because a negative
// count would turn into a huge unsigned number.
std::uint64_t whole_ms(std::chrono::nanoseconds d) noexcept {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) / 1'000'000u;
}

// The return after the switch covers a value outside the listed enumerators.
std::string_view finish_reason_name(llm::FinishReason reason) noexcept {
  switch (reason) {
    case llm::FinishReason::Continue: return "Continue";
    case llm::FinishReason::Stop: return "Stop";
    case llm::FinishReason::ToolCall: return "ToolCall";
    case llm::FinishReason::MaxIterations: return "MaxIterations";
  }
  return "Stop";
}

ConversationTurn turn(MessageRole role, std::string content) {
  ConversationTurn t;
  t.role = role;
  t.content = std::move(content);
  t.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  return t;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For "é", stored as C3 A9, C3
// counts and A9 does not, giving 1. The text is not validated.
std::size_t scalar_count(std::string_view text) noexcept {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Reports the first failing check only. drive calls it before touching memory, the gate or the
// client, so a bad configuration has no side effects.
Result<void, AgentError> TaodConfig::validate() const {
  if (max_iterations == 0) return Err(AgentError::config("max_iterations must be at least 1"));
  if (model.empty()) return Err(AgentError::config("model must not be empty; read from .env"));
  if (timeout.count() <= 0) return Err(AgentError::config("timeout must be greater than zero"));
  return {};
}

// A null registry or memory is replaced by an empty one, which lets the loop use both without a
// check. The hydrator may stay null and is tested at each use. The clock is held by address and
// must outlive the runner and any stream started from it.
TaodRunner::TaodRunner(TaodConfig config, std::shared_ptr<const llm::LlmClient> client,
                       std::shared_ptr<const agent::ToolRegistry> registry, std::shared_ptr<AgentMemory> memory,
                       std::shared_ptr<agent::ToolHydrator> hydrator, common::async::Clock& clock)
    : config_(std::move(config)),
      client_(std::move(client)),
      registry_(registry ? std::move(registry) : std::make_shared<const agent::ToolRegistry>()),
      memory_(memory ? std::move(memory) : std::make_shared<NoopMemory>()),
      hydrator_(std::move(hydrator)),
      clock_(&clock) {}

// Callable only on an rvalue: the runner is moved out into the return value, so the object it was
// called on must not be used afterwards.
TaodRunner TaodRunner::with_outbound_interceptor(InterceptorHandle interceptor) && {
  interceptor_ = std::move(interceptor);
  return std::move(*this);
}

// Changes the hydrator's selection, not the runner, which is why it can be const. offered_tools
// reads that selection later, so this has to run before the first request is built.
void TaodRunner::pre_hydrate_from_query(std::string_view goal) const {
  if (!hydrator_) return;
  std::size_t hydrated = 0;
  try {
    hydrated = hydrator_->hydrate_from_query(goal, kPreHydrateTopK).size();
  } catch (...) {
    // Selection only narrows what is offered; a failing hydrator leaves the
    // previous selection and the run goes on.
    log::warn(kHydrationTarget, "pre_hydrate_from_query failed", {{"error", thrown_text(std::current_exception())}});
    return;
  }
  log::info(kHydrationTarget, "pre_hydrate_from_query",
            {{"query_chars", std::to_string(scalar_count(goal))},
             {"top_k", std::to_string(kPreHydrateTopK)},
             {"hydrated_count", std::to_string(hydrated)}});
}

// No tools is expressed as nullopt, not as an empty list. An empty registry wins over whatever the
// hydrator has active. Since drive calls this for every request, a selection that changes during
// the run shows up in the next iteration.
std::optional<std::vector<ToolDef>> TaodRunner::offered_tools() const {
  if (registry_->empty()) return std::nullopt;
  if (hydrator_) {
    std::vector<ToolDef> active = hydrator_->active_definitions();
    if (active.empty()) return std::nullopt;
    return active;
  }
  std::vector<ToolDef> all;
  all.reserve(registry_->size());
  for (const auto& [name, tool] : *registry_) all.push_back(tool);
  return all;
}

// One run of the loop, blocking or streaming. The streaming form sends its
// events through `events_`; a send that finds the receiver gone ends the
// run with nothing more done (drive gives nullopt).
class TaodLoop {
 public:
  using Sender = common::async::Sender<CallerEvent>;

  // Both arguments are borrowed and must outlive the loop. A null `events` selects the blocking
  // form.
  TaodLoop(const TaodRunner& runner, Sender* events) : r_(runner), events_(events) {}

  asio::awaitable<std::optional<Result<TaodResult, AgentError>>> drive(std::string goal);

 private:
  bool streaming() const noexcept { return events_ != nullptr; }
  // The blocking loop's debug events, whose fields are built only when
  // something would read them.
  bool debugging() const noexcept { return !streaming() && log::enabled(log::Level::Debug); }
  // Clamped at zero so that a clock reading earlier than the start cannot lengthen the remaining
  // budget.
  std::chrono::nanoseconds elapsed() const {
    const auto d = r_.clock_->steady_now() - start_;
    return d.count() < 0 ? std::chrono::nanoseconds(0) : d;
  }
  // With a timeout of 30 s, 12 s elapsed leaves 18 s and 31 s elapsed leaves 0, never a negative
  // wait.
  std::chrono::nanoseconds remaining() const {
    const auto left = r_.config_.timeout - elapsed();
    return left.count() < 0 ? std::chrono::nanoseconds(0) : left;
  }
  AgentError timed_out() const { return AgentError::timeout(whole_ms(elapsed()), whole_ms(r_.config_.timeout)); }

  // False when the receiver is gone. Callers build events only when
  // streaming, and always as named values: g++ 12 destroys a braced
  // temporary inside a co_await expression twice.
  asio::awaitable<bool> send_event(CallerEvent event) {
    auto sent = co_await events_->send(std::move(event));
    co_return static_cast<bool>(sent);
  }

  // The gate, with anything the interceptor throws refusing the effect:
  // in a streaming run it goes to the panic guard instead.
  asio::awaitable<Result<void, AgentError>> gate(OutboundEffectKind kind, std::string target) {
    OutboundEffect effect{kind, std::move(target)};
    // Awaited outside the try block, so a throw leaves this coroutine; the blocking path below
    // catches it instead.
    if (streaming()) co_return co_await adjudicate_async(r_.interceptor_, effect);
    std::exception_ptr thrown;
    try {
      co_return co_await adjudicate_async(r_.interceptor_, effect);
    } catch (...) {
      thrown = std::current_exception();
    }
    co_return Err(AgentError::hook_blocked("interceptor failed: " + thrown_text(thrown)));
  }

  // Splits the two modes as the gate does: a throwing memory becomes a memory error in a blocking
  // run and propagates in a streaming one. The caller decides whether a failed store ends the run.
  asio::awaitable<Result<void, AgentError>> store(std::string key, std::string text) {
    if (streaming()) co_return co_await r_.memory_->store(std::move(key), core::Value(text));
    std::exception_ptr thrown;
    try {
      co_return co_await r_.memory_->store(std::move(key), core::Value(text));
    } catch (...) {
      thrown = std::current_exception();
    }
    co_return Err(AgentError::memory(thrown_text(thrown)));
  }

  // The LLM's reply raced against the rest of the budget.
  asio::awaitable<Result<LlmResponse, AgentError>> think(const llm::LlmRequest& request);
  // One requested call: its result, never an error of the run.
  asio::awaitable<ToolResult> act(const ToolCallRequest& call);

  const TaodRunner& r_;
  Sender* events_;
  common::async::SteadyTime start_{};
  std::uint32_t iteration_ = 0;
};

// Separates three failures: an empty race means the budget ran out, `thrown` means the client
// raised an exception, and an error value means it reported one. A streaming run rethrows the
// second kind.
asio::awaitable<Result<LlmResponse, AgentError>> TaodLoop::think(const llm::LlmRequest& request) {
  // The budget is read as the race begins, so earlier iterations, tools and the gate have already
  // used up their share.
  auto raced = co_await race_budget(r_.client_->complete(request), remaining(), *r_.clock_);
  if (!raced) co_return Err(timed_out());
  if (raced->thrown) {
    if (streaming()) std::rethrow_exception(raced->thrown);
    AgentError error = AgentError::other("LLM client failed: " + thrown_text(raced->thrown));
    log::warn(kTaodTarget, "LLM call failed", {{"iteration", std::to_string(iteration_)}, {"error", error.to_string()}});
    co_return Err(std::move(error));
  }
  auto& replied = *raced->value;
  if (!replied) {
    AgentError error = AgentError::from_llm_client_error(std::move(replied.error()));
    if (!streaming()) {
      log::warn(kTaodTarget, "LLM call failed", {{"iteration", std::to_string(iteration_)}, {"error", error.to_string()}});
    }
    co_return Err(std::move(error));
  }
  co_return std::move(*replied);
}

// Denials, unknown tools, timeouts and tool errors all come back as a result with `is_error` set,
// so the LLM can react to them on the next iteration. Only an exception in a streaming run
// escapes.
asio::awaitable<ToolResult> TaodLoop::act(const ToolCallRequest& call) {
  // Read once so that the race and the timeout message use the same figure.
  const auto budget = remaining();
  // The captures live in the closure object, not in the coroutine frame. Naming the lambda keeps
  // it alive across the await; `call` and `budget` are references and must stay valid too.
  auto outcome = [&]() -> asio::awaitable<Result<core::Value, AgentError>> {
    // The gate comes before the lookup, so the interceptor also judges names that are not
    // registered, and a denied name yields the gate's error rather than tool-not-found.
    if (auto allowed = co_await gate(OutboundEffectKind::ToolCall, call.tool_name); !allowed) {
      co_return Err(std::move(allowed.error()));
    }
    auto found = r_.registry_->find(call.tool_name);
    if (found == r_.registry_->end()) co_return Err(AgentError::tool_not_found(call.tool_name));
    const ToolDef& tool = found->second;
    auto raced = co_await race_budget(tool.execute(call.arguments), budget, *r_.clock_);
    // Running out of time here does not end the run by itself; the timeout check at the top of the
    // next iteration does.
    if (!raced) {
      co_return Err(AgentError::tool_error(call.tool_name + ": tool execution exceeded the remaining run budget of " +
                                           std::to_string(whole_ms(budget)) + "ms"));
    }
    if (raced->thrown) {
      if (streaming()) std::rethrow_exception(raced->thrown);
      co_return Err(AgentError::tool_error(call.tool_name + ": " + thrown_text(raced->thrown)));
    }
    auto& ran = *raced->value;
    if (!ran) co_return Err(AgentError::tool_error(call.tool_name + ": " + ran.error().to_string()));
    co_return std::move(*ran);
  };
  auto value = co_await outcome();
  // The call's id is carried over so that the result can be matched to its request, even when one
  // reply calls the same tool twice.
  ToolResult result{call.id, call.tool_name, {}, false};
  if (value) {
    result.content = std::move(*value);
  } else {
    std::string text = value.error().to_string();
    if (!streaming()) {
      log::warn(kTaodTarget, "tool execution failed; reporting error to LLM", {{"tool", call.tool_name}, {"error", text}});
    }
    result.content = core::Value(text);
    result.is_error = true;
  }
  co_return result;
}

// Gives nullopt only when a streaming send finds the receiver gone; every other ending is a result
// or an error.
asio::awaitable<std::optional<Result<TaodResult, AgentError>>> TaodLoop::drive(std::string goal) {
  using Outcome = std::optional<Result<TaodResult, AgentError>>;
  const TaodConfig& config = r_.config_;
  if (auto valid = config.validate(); !valid) co_return Outcome(Err(std::move(valid.error())));
  // Started before the goal is stored and the tools are selected. Neither step is raced against
  // the budget, but their time counts at the first timeout check.
  start_ = r_.clock_->steady_now();

  std::vector<ConversationTurn> conversation;
  if (config.system_prompt) conversation.push_back(turn(MessageRole::System, *config.system_prompt));
  conversation.push_back(turn(MessageRole::User, goal));

  // A denied write ends the run in both modes, while a failed store ends only a blocking run.
  if (auto allowed = co_await gate(OutboundEffectKind::MemoryWrite, "goal"); !allowed) {
    co_return Outcome(Err(std::move(allowed.error())));
  }
  if (auto stored = co_await store("goal", goal); !stored) {
    if (streaming()) {
      log::warn(kTaodTarget, "failed to store goal in memory (streaming)", {{"error", stored.error().to_string()}});
    } else {
      log::warn(kTaodTarget, "failed to store goal in memory", {{"error", stored.error().to_string()}});
      co_return Outcome(Err(std::move(stored.error())));
    }
  }
  r_.pre_hydrate_from_query(goal);

  TaodResult result;
  for (;;) {
    // Time is tested before the iteration count, so a run that has exhausted both reports the
    // timeout.
    if (elapsed() >= config.timeout) co_return Outcome(Err(timed_out()));
    // With a limit of 3, iterations 1 to 3 run and the fourth pass stops here. Tools requested in
    // iteration 3 have been executed by then, but the LLM does not get to see their results.
    if (iteration_ >= config.max_iterations) co_return Outcome(Err(AgentError::max_iterations(config.max_iterations)));
    ++iteration_;
    if (streaming()) {
      CallerEvent started{CallerEvent::IterationStart{iteration_}};
      if (!co_await send_event(std::move(started))) co_return std::nullopt;
    }

    // Think.
    if (debugging()) log::debug(kTaodTarget, "TAOD loop: think phase", {{"iteration", std::to_string(iteration_)}});
    llm::LlmRequest request;
    request.model = config.model;
    // Copied, not moved: the conversation keeps growing and the whole of it is sent again in each
    // iteration.
    request.messages = conversation;
    request.temperature = config.temperature;
    request.max_tokens = config.max_tokens;
    request.api_key = config.api_key;
    request.base_url = config.base_url;
    request.tools = r_.offered_tools();
    if (auto allowed = co_await gate(OutboundEffectKind::LlmCall, config.model); !allowed) {
      co_return Outcome(Err(std::move(allowed.error())));
    }
    auto replied = co_await think(request);
    if (!replied) co_return Outcome(Err(std::move(replied.error())));
    LlmResponse reply = std::move(*replied);
    if (debugging()) {
      log::debug(kTaodTarget, "TAOD loop: think result",
                 {{"iteration", std::to_string(iteration_)},
                  {"finish_reason", std::string(finish_reason_name(reply.finish_reason))},
                  {"tool_calls", std::to_string(reply.tool_calls.size())}});
    }
    // The reply text goes out as one event once the reply is complete; an empty text sends none.
    if (streaming() && !reply.content.empty()) {
      CallerEvent delta{CallerEvent::TextDelta{reply.content}};
      if (!co_await send_event(std::move(delta))) co_return std::nullopt;
    }

    // Decide.
    if (reply.tool_calls.empty()) {
      conversation.push_back(turn(MessageRole::Assistant, reply.content));
      if (auto allowed = co_await gate(OutboundEffectKind::MemoryWrite, "last_response"); !allowed) {
        co_return Outcome(Err(std::move(allowed.error())));
      }
      // With the answer already in hand, a failed store is only logged in both modes. A gate
      // denial just above still fails the run.
      if (auto stored = co_await store("last_response", reply.content); !stored) {
        log::warn(kTaodTarget,
                  streaming() ? "failed to store last_response in memory (streaming)"
                              : "failed to store last_response in memory",
                  {{"error", stored.error().to_string()}});
      }
      result.final_response = std::move(reply.content);
      result.iterations = iteration_;
      result.elapsed = elapsed();
      // Token counts are those of the final reply, not a sum: prompts of 100 and then 250 tokens
      // report 250.
      result.prompt_tokens = reply.usage.prompt_tokens;
      result.completion_tokens = reply.usage.completion_tokens;
      if (!streaming()) {
        log::info(kTaodTarget, "TAOD loop completed",
                  {{"iterations", std::to_string(iteration_)},
                   {"elapsed_ms", std::to_string(whole_ms(result.elapsed))},
                   {"tool_calls", std::to_string(result.tool_calls.size())}});
      }
      co_return Outcome(std::move(result));
    }

    // Act, one call after another.
    std::vector<ToolCallRecord> records;
    std::vector<ToolResult> results;
    records.reserve(reply.tool_calls.size());
    results.reserve(reply.tool_calls.size());
    for (const ToolCallRequest& call : reply.tool_calls) {
      if (debugging()) {
        log::debug(kTaodTarget, "TAOD loop: act phase - executing tool",
                   {{"iteration", std::to_string(iteration_)}, {"tool", call.tool_name}, {"call_id", call.id}});
      }
      if (streaming()) {
        CallerEvent start{CallerEvent::ToolCallStart{call.id, call.tool_name, call.arguments}};
        if (!co_await send_event(std::move(start))) co_return std::nullopt;
      }
      ToolResult outcome = co_await act(call);
      // The name is recorded whether or not the call succeeded, and a tool called twice appears
      // twice.
      result.tool_calls.push_back(call.tool_name);
      if (streaming()) {
        CallerEvent done{CallerEvent::ToolCallDone{call.id, call.tool_name, outcome.content, outcome.is_error}};
        if (!co_await send_event(std::move(done))) co_return std::nullopt;
      }
      // The record copies the outcome before the next line moves it away; swapping the two would
      // leave the record with an emptied result.
      records.push_back(ToolCallRecord{call, outcome});
      results.push_back(std::move(outcome));
    }

    // Observe.
    result.tool_call_records.insert(result.tool_call_records.end(), records.begin(), records.end());
    // Each pass adds two turns, the assistant's before the tools'. For calls A and B, the first
    // holds two records and the second two results, both in call order, so the next request shows
    // the calls ahead of their answers.
    ConversationTurn assistant = turn(MessageRole::Assistant, std::move(reply.content));
    assistant.tool_calls = std::move(records);
    conversation.push_back(std::move(assistant));
    ConversationTurn tool_turn = turn(MessageRole::Tool, {});
    tool_turn.tool_results = std::move(results);
    conversation.push_back(std::move(tool_turn));
    if (debugging()) {
      log::debug(kTaodTarget, "TAOD loop: observe phase complete, looping", {{"iteration", std::to_string(iteration_)}});
    }
  }
}

// `loop` lives in this coroutine's frame, so it outlasts the drive coroutine that refers to it.
asio::awaitable<Result<TaodResult, AgentError>> TaodRunner::run_loop(std::string goal) const {
  TaodLoop loop(*this, nullptr);
  // The whole run on one strand: each budget race then keeps it instead of
  // making a strand of its own.
  auto outcome = co_await common::async::on_strand(loop.drive(std::move(goal)));
  // A blocking run has no receiver to lose, so drive always gives an outcome.
  co_return std::move(*outcome);
}

namespace {

// The parameters are taken by value so that the coroutine frame owns them. start_stream returns
// while the run is still going, and the loop refers to this runner and this sender throughout.
asio::awaitable<void> run_stream(TaodRunner runner, std::string query, common::async::Sender<CallerEvent> events) {
  std::exception_ptr panic;
  try {
    TaodLoop loop(runner, &events);
    auto outcome = co_await loop.drive(std::move(query));
    // The receiver is gone, so there is nobody to send a closing event to.
    if (!outcome) co_return;
    std::optional<CallerEvent> last;
    // The outer optional was tested above; this tests the Result inside it. Success becomes a Done
    // event and failure an Error event, the last one of the stream.
    if (*outcome) {
      last.emplace(CallerEvent{CallerEvent::Done{std::move(**outcome)}});
    } else {
      last.emplace(CallerEvent{CallerEvent::Error{std::move(outcome->error())}});
    }
    co_await events.send(std::move(*last));
    co_return;
  } catch (...) {
    // Only saved here, because co_await is not allowed inside a catch handler and the Error event
    // has to be awaited.
    panic = std::current_exception();
  }
  const std::string text = thrown_text(panic, "unknown panic in TAOD streaming task");
  log::warn(kTaodTarget, "panic caught in run_stream task", {{"error", text}});
  CallerEvent failed{CallerEvent::Error{AgentError::stream("task panicked: " + text)}};
  co_await events.send(std::move(failed));
}

}  // namespace

// Consumes the runner by moving it into the spawned coroutine, and returns without waiting for the
// run. Failures, an invalid configuration included, arrive as events on the receiver and not from
// this call.
common::async::Receiver<CallerEvent> TaodRunner::start_stream(std::string query,
                                                              const asio::any_io_executor& executor) && {
  auto channel = common::async::make_channel<CallerEvent>(kStreamCapacity);
  // A fixed positive capacity cannot be refused.
  auto [sender, receiver] = std::move(*channel);
  // On a strand of its own, which each budget race of the run keeps.
  asio::co_spawn(asio::make_strand(executor), run_stream(std::move(*this), std::move(query), std::move(sender)),
                 asio::detached);
  // The explicit move is needed: `receiver` is a structured binding, which a plain return would
  // not move from implicitly.
  return std::move(receiver);
}

}  // namespace quorvel::tamrix::executor
