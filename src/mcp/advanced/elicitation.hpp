// ElicitationSystem: the server asking its client (and through it a person)
// for input. request_input sends an "elicitation/create" request through the
// bound transport and waits for the answer, which comes back separately:
// provide_input (the server core's "elicitation/result"), or an end through
// cancel_request ("elicitation/cancel"), the time-out, a rebind or unbind of
// the transport, or a failed send.
//
// Pending requests live in a sharded map from a random request id (a
// version-4 UUID) to the sending end of a one-shot answer slot. Removing the
// entry is what makes a party the resolver: whoever removes it sends the one
// message, and a request that gives up (time-out) removes it itself, unless
// somebody else already has, in which case it takes that party's message.
// So each request ends once, with the outcome its resolver reports:
// provide_input is true exactly when the request returns that answer, and
// cancel_request exactly when it returns RequestCancelled.
//
// Outcomes of request_input: the answer (checked against the schema when one
// was given: SchemaValidation otherwise); Transport "no elicitation transport
// bound" (nothing recorded, no event); the transport's own error when the
// send fails; ElicitationTimeout once the deadline (the injected clock's now
// after the send plus the time-out, saturating at the clock's far future)
// passes; RequestCancelled; TransportRebound with the count of requests a
// bind or unbind failed. A request whose coroutine is cancelled from outside
// ends with RequestCancelled "elicitation request abandoned" and leaves no
// entry behind.
//
// validate_against_schema is the minimal check request_input uses: only the
// schema's `type` (a string naming one of the seven JSON kinds; anything
// else skips the check) and `required` (an array; its strings must be
// members of an object answer). A schema that is not an object accepts every
// answer.
//
// Every step is an event on target quorvel_mcp::advanced::elicitation whose
// message is the step's name ("elicitation.request.start", ...).
//
// Concurrency: every member may be called from any thread at once. No lock
// is held across an await or a transport send, and none while taking
// another: the transport slot's reader-writer lock only to copy or replace
// the handle, a shard's lock only for one lookup, insert or removal.
// Binding or unbinding never waits for a send in flight, which finishes
// through the transport it began with.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/async/oneshot.hpp"
#include "common/async/sharded_map.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/mcp_error.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::mcp {

// Hands one request to the client; success says only that it was handed
// over. Called from any thread, several calls at once.
using ElicitationTransport = std::function<boost::asio::awaitable<Result<void, McpError>>(JsonRpcRequest request)>;

struct ElicitationOptions {
  // The deadlines' clock; the real clock when null. Must outlive the system.
  common::async::Clock* clock = nullptr;
};

class ElicitationSystem {
 public:
  explicit ElicitationSystem(std::optional<ElicitationTransport> transport = std::nullopt,
                             ElicitationOptions options = {});
  ElicitationSystem(const ElicitationSystem&) = delete;
  ElicitationSystem& operator=(const ElicitationSystem&) = delete;

  // The system must outlive the returned coroutine. A negative time-out
  // counts as zero: the request is still sent, then ends at the first check
  // unless its answer is already there.
  boost::asio::awaitable<Result<core::Value, McpError>> request_input(std::string prompt,
                                                                      std::optional<core::Value> schema,
                                                                      std::chrono::nanoseconds timeout);

  // True when the value reached the waiting request.
  bool provide_input(std::string_view request_id, core::Value value);
  // True when the cancellation reached the waiting request.
  bool cancel_request(std::string_view request_id, std::string_view reason);

  // Fails every pending request with TransportRebound(n), then installs
  // `transport`.
  void bind_transport(ElicitationTransport transport);
  // Fails every pending request likewise, then leaves the slot empty.
  void unbind_transport();

  // Counted shard by shard: no snapshot while others work.
  std::size_t pending_count() const { return pending_.size(); }
  bool has_transport() const;

  // Success or the message of the first failed check.
  static Result<void, std::string> validate_against_schema(const core::Value& value, const core::Value& schema);

 private:
  using Answer = Result<core::Value, McpError>;
  using AnswerSender = common::async::OneShotSender<Answer>;
  using AnswerReceiver = common::async::OneShotReceiver<Answer>;

  std::shared_ptr<const ElicitationTransport> transport() const;
  void fail_pending(std::size_t count);
  boost::asio::awaitable<Answer> await_answer(const std::string& id, AnswerReceiver& answer,
                                              std::chrono::nanoseconds timeout);
  // Removes the entry: the caller becomes the request's resolver. Null when
  // another party was first.
  std::unique_ptr<AnswerSender> take_entry(std::string_view request_id);

  common::async::ShardedMap<std::unique_ptr<AnswerSender>> pending_;
  mutable std::shared_mutex transport_mutex_;
  std::shared_ptr<const ElicitationTransport> transport_;
  common::async::Clock* clock_;
};

}  // namespace quorvel::mcp
