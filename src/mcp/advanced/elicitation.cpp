/*
 * Sends an elicitation request over the bound transport and suspends the caller until an answer, a
 * cancellation, a change of transport or the deadline settles it. request_input registers a
 * one-shot sender in pending_ under a fresh id, sends, and waits on the receiver in await_answer.
 * Whoever takes the entry out of the map holds the sender and so decides the outcome; resolvers
 * and the timeout path all compete for it through take_entry. The schema check runs afterwards, in
 * the requesting coroutine. The transport has its own mutex and is handed out as a shared pointer,
 * so replacing it does not disturb a send in progress.
 */
#include "mcp/advanced/elicitation.hpp"

#include <mutex>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/async/clock.hpp"
#include "common/async/on_strand.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"

namespace quorvel::mcp {
namespace {

namespace log = common::log;
using core::Value;
using core::ValueKind;
using core::ValueMap;

constexpr std::string_view kTarget = "quorvel_mcp::advanced::elicitation";

std::string timeout_ms(std::chrono::nanoseconds timeout) {
  // Rounds down to whole milliseconds: 1,999,999 ns gives 1. The unsigned cast relies on
  // request_input having raised negative timeouts to zero.
  return std::to_string(static_cast<std::uint64_t>(timeout.count()) / 1'000'000U);
}

std::string_view actual_type(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "boolean";
    case ValueKind::Integer: return "integer";
    case ValueKind::Float: return "number";
    case ValueKind::Array: return "array";
    case ValueKind::Object: return "object";
    case ValueKind::String:
    case ValueKind::Bytes: break;
  }
  return "string";
}

// Whether `value` is of the schema type `type`; absent for a type name the
// check does not know, which skips it.
std::optional<bool> matches_type(const Value& value, std::string_view type) {
  // The test goes by how the value is held, not by its numeric value: an Integer passes for both
  // "integer" and "number", while a Float fails "integer" even when it is whole.
  const ValueKind kind = value.kind();
  if (type == "null") return kind == ValueKind::Null;
  if (type == "boolean") return kind == ValueKind::Bool;
  if (type == "integer") return kind == ValueKind::Integer;
  if (type == "number") return kind == ValueKind::Integer || kind == ValueKind::Float;
  if (type == "string") return kind == ValueKind::String;
  if (type == "array") return kind == ValueKind::Array;
  if (type == "object") return kind == ValueKind::Object;
  return std::nullopt;
}

// A message from the request's resolver: an error (cancelled, rebound,
// unbound) is reported here; an answer by the caller once checked.
Result<Value, McpError> delivered(const std::string& id, Result<Value, McpError> message) {
  if (!message) log::info(kTarget, "elicitation.request.err", {{"request_id", id}, {"error", message.error().to_string()}});
  return message;
}

// Ends a request's part in the map however its coroutine ends, destroyed
// unfinished included, so no entry outlives its request.
struct EntryRelease {
  // Both members are references, so the map and the id must outlive this object.
  common::async::ShardedMap<std::unique_ptr<common::async::OneShotSender<Result<Value, McpError>>>>& pending;
  const std::string& id;
  // Also runs when the entry has already been taken. Ids are fresh per request, so this cannot
  // remove another request's entry.
  ~EntryRelease() { pending.erase(id); }
};

}  // namespace

// The clock is kept as a plain pointer, so one passed in the options must outlive this object.
ElicitationSystem::ElicitationSystem(std::optional<ElicitationTransport> transport, ElicitationOptions options)
    : clock_(options.clock != nullptr ? options.clock : &common::async::system_clock()) {
  // Without a transport the pointer stays null, and request_input refuses until one is bound.
  if (transport) transport_ = std::make_shared<const ElicitationTransport>(std::move(*transport));
}

std::shared_ptr<const ElicitationTransport> ElicitationSystem::transport() const {
  // The copy made under the lock gives the caller its own share, so the lock need not be held
  // during a send.
  std::shared_lock lock(transport_mutex_);
  return transport_;
}

bool ElicitationSystem::has_transport() const { return transport() != nullptr; }

std::unique_ptr<ElicitationSystem::AnswerSender> ElicitationSystem::take_entry(std::string_view request_id) {
  // Finding and erasing happen in one write on the map, so of several parties racing for an id one
  // gets the sender and the others get null.
  return pending_.write(request_id, [&](auto& table) -> std::unique_ptr<AnswerSender> {
    const auto it = table.find(request_id);
    if (it == table.end()) return nullptr;
    // Moved out before the erase, which destroys the element.
    std::unique_ptr<AnswerSender> sender = std::move(it->second);
    table.erase(it);
    return sender;
  });
}

boost::asio::awaitable<Result<Value, McpError>> ElicitationSystem::request_input(std::string prompt,
                                                                                std::optional<Value> schema,
                                                                                std::chrono::nanoseconds timeout) {
  // A zero timeout still sends the request and looks at the slot once before it times out.
  if (timeout < std::chrono::nanoseconds::zero()) timeout = std::chrono::nanoseconds::zero();
  const std::string id = common::uuid_v4();
  // Taken once and kept for the whole call, so the send uses this transport even if another is
  // bound meanwhile. The null check comes before anything is registered.
  const std::shared_ptr<const ElicitationTransport> transport = this->transport();
  if (transport == nullptr) co_return Err(McpError::transport("no elicitation transport bound"));

  // No structured binding: GCC keeps one declared in a coroutine off the
  // coroutine frame.
  auto slot = common::async::make_oneshot<Answer>();
  AnswerReceiver& answer = slot.second;
  // Registered before the send, so an answer that arrives while the send is still running finds
  // its entry.
  pending_.insert(id, std::make_unique<AnswerSender>(std::move(slot.first)));
  // Declared after the id it refers to, so it is destroyed first.
  const EntryRelease release{pending_, id};
  log::info(kTarget, "elicitation.request.start",
            {{"request_id", id}, {"has_schema", schema ? "true" : "false"}, {"timeout_ms", timeout_ms(timeout)}});

  ValueMap params{{"requestId", Value(id)}, {"prompt", Value(std::move(prompt))}};
  // Copied and not moved, because the answer is checked against the schema later.
  if (schema) params.insert("schema", *schema);
  JsonRpcRequest request{.method = "elicitation/create", .params = Value(std::move(params)),
                         .id = JsonRpcId::string(id)};
  // A failed send decides the outcome, even if a resolver has put a message in the slot by then.
  if (auto sent = co_await (*transport)(std::move(request)); !sent) {
    take_entry(id);
    log::warn(kTarget, "elicitation.request.send_failed", {{"request_id", id}, {"error", sent.error().to_string()}});
    co_return Err(std::move(sent).error());
  }

  Answer outcome = co_await await_answer(id, answer, timeout);
  if (!outcome) co_return outcome;
  if (schema) {
    // By now the entry is gone and provide_input has already returned true, so a mismatch ends the
    // request; there is no second try under the same id.
    if (auto checked = validate_against_schema(*outcome, *schema); !checked) {
      log::warn(kTarget, "elicitation.request.schema_failed", {{"request_id", id}, {"error", checked.error()}});
      co_return Err(McpError::schema_validation(id, checked.error()));
    }
  }
  log::info(kTarget, "elicitation.request.ok", {{"request_id", id}});
  co_return outcome;
}

boost::asio::awaitable<ElicitationSystem::Answer> ElicitationSystem::await_answer(const std::string& id,
                                                                                 AnswerReceiver& answer,
                                                                                 std::chrono::nanoseconds timeout) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Fixed once before the loop, so waking up early does not extend the wait.
  const common::async::SteadyTime deadline = clock_->deadline_after(timeout);
  for (;;) {
    // The slot before the deadline: an answer that is there when the
    // deadline has passed too is taken.
    if (std::optional<Answer> ready = answer.try_recv()) co_return delivered(id, std::move(*ready));
    if (clock_->steady_now() >= deadline) {
      // Getting the entry here means no resolver has it, so the timeout stands and a later answer
      // finds an unknown id.
      if (take_entry(id) != nullptr) {
        log::warn(kTarget, "elicitation.request.timeout", {{"request_id", id}, {"timeout_ms", timeout_ms(timeout)}});
        co_return Err(McpError::elicitation_timeout(id));
      }
      // Another party removed the entry first: its message is the outcome,
      // sent right after the removal.
      auto late = co_await answer.recv();
      // If no message came, control falls through to the final check of the slot and the abandoned
      // error below.
      if (late) co_return delivered(id, std::move(*late));
    } else {
      // Waits for whichever finishes first; index 0 is the receiver and index 1 the timer.
      auto woken = co_await common::async::on_strand(answer.recv() || clock_->sleep_until(deadline));
      if (woken.index() == 0) {
        auto& received = std::get<0>(woken);
        if (received) co_return delivered(id, std::move(*received));
        // Closed means the sender was destroyed without sending, so no message can follow.
        if (received.error() == common::async::AsyncError::Closed) {
          take_entry(id);
          co_return Err(McpError::transport("elicitation awaiter dropped (request_id=" + id + ")"));
        }
      }
      // A wake-up without cancellation goes round again, where the slot and then the deadline are
      // checked. Only a cancelled coroutine continues past this line.
      if (!common::async::detail::cancel_requested(co_await boost::asio::this_coro::cancellation_state)) continue;
    }
    // Cancelled from outside. A message that came meanwhile is still the
    // outcome; otherwise the request leaves.
    if (std::optional<Answer> ready = answer.try_recv()) co_return delivered(id, std::move(*ready));
    take_entry(id);
    co_return Err(McpError::request_cancelled(id, "elicitation request abandoned"));
  }
}

bool ElicitationSystem::provide_input(std::string_view request_id, Value value) {
  // Taking the entry makes the first answer the only one: a second call with the same id finds
  // nothing and returns false. True means the value was handed to the waiting request, not that it
  // fits the schema.
  std::unique_ptr<AnswerSender> entry = take_entry(request_id);
  if (entry == nullptr) {
    log::debug(kTarget, "elicitation.provide_input.unknown_request", {{"request_id", std::string(request_id)}});
    return false;
  }
  // The send can fail although the entry was found, when the requesting coroutine ends between the
  // two steps.
  if (!entry->send(Answer(std::move(value)))) {
    log::warn(kTarget, "elicitation.provide_input.awaiter_gone", {{"request_id", std::string(request_id)}});
    return false;
  }
  return true;
}

bool ElicitationSystem::cancel_request(std::string_view request_id, std::string_view reason) {
  std::unique_ptr<AnswerSender> entry = take_entry(request_id);
  if (entry == nullptr) {
    log::debug(kTarget, "elicitation.cancel_request.unknown_request", {{"request_id", std::string(request_id)}});
    return false;
  }
  log::info(kTarget, "elicitation.request.cancelled",
            {{"request_id", std::string(request_id)}, {"reason", std::string(reason)}});
  // The cancellation travels through the same slot as an answer, so the waiting request receives
  // it as an ordinary message carrying the reason.
  return entry->send(Err(McpError::request_cancelled(request_id, reason)));
}

void ElicitationSystem::fail_pending(std::size_t count) {
  // The ids are collected first because take_entry changes the map, which should not happen during
  // the walk over it.
  std::vector<std::string> ids;
  pending_.for_each([&](const std::string& key, const auto&) { ids.push_back(key); });
  // Entries removed meanwhile by their resolver are skipped; every failed
  // request reports the count taken before, as the caller was told.
  for (const std::string& id : ids) {
    if (std::unique_ptr<AnswerSender> entry = take_entry(id)) entry->send(Err(McpError::transport_rebound(count)));
  }
}

void ElicitationSystem::bind_transport(ElicitationTransport transport) {
  // Counted once, so the log line and the error given to each failed request show the same number.
  const std::size_t n = pending_.size();
  if (n == 0) {
    log::info(kTarget, "elicitation.transport.rebind");
  } else {
    log::warn(kTarget, "elicitation.transport.rebind_with_pending", {{"pending_count", std::to_string(n)}});
    fail_pending(n);
  }
  auto installed = std::make_shared<const ElicitationTransport>(std::move(transport));
  // Declared outside the locked block, so if this is the last share, the old transport is
  // destroyed after the mutex is released.
  std::shared_ptr<const ElicitationTransport> previous;
  {
    std::unique_lock lock(transport_mutex_);
    previous = std::exchange(transport_, std::move(installed));
  }
}

void ElicitationSystem::unbind_transport() {
  // Pending requests are failed before the transport is removed. Requests that start after the
  // removal are refused at once.
  const std::size_t n = pending_.size();
  if (n > 0) {
    log::warn(kTarget, "elicitation.transport.unbind_with_pending", {{"pending_count", std::to_string(n)}});
    fail_pending(n);
  }
  std::shared_ptr<const ElicitationTransport> previous;
  {
    std::unique_lock lock(transport_mutex_);
    previous = std::move(transport_);
    transport_.reset();
  }
}

Result<void, std::string> ElicitationSystem::validate_against_schema(const Value& value, const Value& schema) {
  // Only "type" and "required" at the top level are checked; other keywords and nested schemas
  // have no effect, and a schema that is not an object accepts every value.
  const ValueMap* rules = schema.as_object();
  if (rules == nullptr) return {};
  if (const Value* type = rules->get("type")) {
    // A "type" that is not a string, such as a list of types, is skipped and not treated as a
    // mismatch.
    if (const core::SharedText* name = type->as_string()) {
      const std::optional<bool> matches = matches_type(value, name->view());
      if (matches.has_value() && !*matches) {
        return Err("type mismatch: schema requires '" + name->str() + "', got '" + std::string(actual_type(value)) +
                   "'");
      }
    }
  }
  if (const Value* required = rules->get("required")) {
    if (const core::Array* names = required->as_array()) {
      const ValueMap* object = value.as_object();
      // Comes before the loop, so even an empty "required" list demands an object.
      if (object == nullptr) return Err(std::string("required fields declared but value is not an object"));
      for (const Value& entry : *names) {
        const core::SharedText* name = entry.as_string();
        // Only presence counts, so a field set to null passes. Entries that are not strings are
        // ignored, and the first missing name ends the check: requiring "name" and "age" of an
        // empty object reports only "name".
        if (name != nullptr && !object->contains(name->view())) {
          return Err("missing required field '" + name->str() + "'");
        }
      }
    }
  }
  return {};
}

}  // namespace quorvel::mcp
