// The elicitation system: the request it sends, each way a pending request
// ends, the schema check, the events, and requests resolved once while
// answers, cancels and time-outs race from several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"
#include "mcp/advanced/elicitation.hpp"

namespace {

namespace asio = boost::asio;
namespace json = quorvel::core::json;
namespace log = quorvel::common::log;
using quorvel::Err;
using quorvel::Result;
using quorvel::common::async::ManualClock;
using quorvel::core::Value;
using quorvel::mcp::ElicitationOptions;
using quorvel::mcp::ElicitationSystem;
using quorvel::mcp::ElicitationTransport;
using quorvel::mcp::JsonRpcRequest;
using quorvel::mcp::McpError;
using quorvel::mcp::McpErrorKinds;
using Outcome = Result<Value, McpError>;
using std::chrono::seconds;

// elicitation_events compares event targets against this text. The tests that expect an empty list
// rely on it matching the target the system logs under, and the rebind test proves the match by
// expecting exactly one event.
constexpr std::string_view kTarget = "quorvel_mcp::advanced::elicitation";

// Dereferences the read result unchecked, so the text must be valid JSON. Malformed input belongs
// in a test that looks at the result itself.
Value parse(const char* text) { return *json::read(text); }

// Records every request it is handed; fails them all while `failure` is set.
struct RecordingTransport {
  // Guards sent and failure while requests are handed over. Tests that run everything through
  // Driver read sent directly, because sending and checking happen on one thread; the racing test
  // has to go through ids().
  std::mutex mu;
  std::vector<JsonRpcRequest> sent;
  std::optional<McpError> failure;

  // The returned callable captures this, so the recorder must stay at its address and outlive the
  // system that holds the callable. The tests declare it before the system, which makes it the
  // later of the two to be destroyed.
  ElicitationTransport callable() {
    return [this](JsonRpcRequest request) -> asio::awaitable<Result<void, McpError>> {
      // There is no co_await while the lock is held, so the coroutine cannot suspend and resume on
      // another thread still owning the mutex. Keep it that way when extending this lambda.
      std::lock_guard lock(mu);
      // Returns before the push, so a refused request never shows up in sent or ids().
      if (failure) co_return Err(*failure);
      sent.push_back(std::move(request));
      co_return Result<void, McpError>();
    };
  }
  // Copies the ids out under the lock, so a caller can poll while other threads are still sending.
  // Their order is the order in which requests reached the transport. Each recorded request must
  // carry a string id.
  std::vector<std::string> ids() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const JsonRpcRequest& r : sent) out.push_back(r.id->as_string());
    return out;
  }
};

// Drives requests on one thread, step by step.
struct Driver {
  asio::io_context io;
  // Runs whatever is ready on the calling thread and returns without waiting for suspended
  // requests. The restart is needed because poll leaves the context stopped once it runs out of
  // work, and a stopped context would make the next poll return at once without running anything.
  void drain() {
    io.restart();
    io.poll();
  }
  // Starts a request and runs it to its first real wait, so it has already been sent, or has
  // failed, when this returns. The result has two levels: an empty optional means still waiting,
  // while a filled one holds the Outcome with its value or error. The coroutine shares ownership
  // of the slot, so it can write there after this function has returned.
  std::shared_ptr<std::optional<Outcome>> start(asio::awaitable<Outcome> task) {
    auto out = std::make_shared<std::optional<Outcome>>();
    asio::co_spawn(
        io, [task = std::move(task), out]() mutable -> asio::awaitable<void> { out->emplace(co_await std::move(task)); },
        asio::detached);
    drain();
    return out;
  }
};

// Keeps the sink's order and drops events from other targets, so logging elsewhere in the library
// cannot disturb a count or an emptiness check.
std::vector<log::Event> elicitation_events(const log::CaptureSink& sink) {
  std::vector<log::Event> out;
  for (log::Event& e : sink.events()) {
    if (e.target == kTarget) out.push_back(std::move(e));
  }
  return out;
}

// Returns a visible marker instead of failing, so a missing field appears in the EXPECT_EQ output
// as a plain mismatch. With repeated keys the first one counts.
std::string field(const log::Event& e, std::string_view key) {
  for (const log::Field& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<absent>";
}

TEST(ElicitationSchema, ChecksTypeAndRequiredOnly) {
  struct Case {
    const char* value;
    const char* schema;
    const char* failure;  // null: accepted
  };
  // Integer and number are told apart by how the value was written: 3 satisfies both, 3.0 only
  // number. In a required list of "a", 5 and "b", the 5 is skipped because it is not a string, and
  // "b" is still demanded. A member that is present with null counts as supplied.
  const Case cases[] = {
      {"3", R"({"type":"integer"})", nullptr},
      {"3.0", R"({"type":"integer"})", "type mismatch: schema requires 'integer', got 'number'"},
      {"\"3\"", R"({"type":"integer"})", "type mismatch: schema requires 'integer', got 'string'"},
      {"3.5", R"({"type":"number"})", nullptr},
      {"3", R"({"type":"number"})", nullptr},
      {"null", R"({"type":"boolean"})", "type mismatch: schema requires 'boolean', got 'null'"},
      {"true", R"({"type":"object"})", "type mismatch: schema requires 'object', got 'boolean'"},
      {"[1]", R"({"type":"string"})", "type mismatch: schema requires 'string', got 'array'"},
      {"{}", R"({"type":"array"})", "type mismatch: schema requires 'array', got 'object'"},
      {"null", R"({"type":"null"})", nullptr},
      // What the check does not know accepts.
      {"3", R"("object")", nullptr},
      {"3", "[1,2]", nullptr},
      {"3", R"({"type":"foo"})", nullptr},
      {"3", R"({"type":["string","null"]})", nullptr},
      {"3", R"({"type":7})", nullptr},
      {"3", R"({"required":"a"})", nullptr},
      // Required members, even none, need an object.
      {"3", R"({"required":[]})", "required fields declared but value is not an object"},
      {"[]", R"({"required":["a"]})", "required fields declared but value is not an object"},
      {R"({"a":1})", R"({"required":["a",5,"b"]})", "missing required field 'b'"},
      {R"({"a":1,"b":null})", R"({"required":["a",5,"b"]})", nullptr},
      // The type is checked first.
      {"3", R"({"type":"object","required":["a"]})", "type mismatch: schema requires 'object', got 'integer'"},
  };
  for (const Case& c : cases) {
    auto checked = ElicitationSystem::validate_against_schema(parse(c.value), parse(c.schema));
    if (c.failure == nullptr) {
      EXPECT_TRUE(checked) << c.value << " against " << c.schema;
    } else {
      // Stops the test if the value was accepted, since the next line reads an error that would
      // not exist.
      ASSERT_FALSE(checked) << c.value << " against " << c.schema;
      EXPECT_EQ(checked.error(), c.failure);
    }
  }
}

TEST(Elicitation, WithoutATransportFailsAtOnceLeavingNothing) {
  auto sink = log::CaptureSink::install();
  Driver d;
  ElicitationSystem system;
  EXPECT_FALSE(system.has_transport());
  auto out = d.start(system.request_input("name?", std::nullopt, seconds(5)));
  // The first drain already ends the request, so the five-second timeout plays no part. Here *out
  // is the optional and **out the Outcome; after a success, ***out would be the Value.
  ASSERT_TRUE(out->has_value());
  ASSERT_FALSE(**out);
  EXPECT_EQ((**out).error(), McpError::transport("no elicitation transport bound"));
  EXPECT_EQ(system.pending_count(), 0U);
  // The missing transport is noticed before anything is logged, so there is not even a start event
  // for this request.
  EXPECT_TRUE(elicitation_events(*sink).empty());
}

TEST(Elicitation, SendsTheRequestAndReturnsTheAnswerOnce) {
  auto sink = log::CaptureSink::install();
  Driver d;
  ManualClock clock;
  RecordingTransport transport;
  ElicitationSystem system(transport.callable(), ElicitationOptions{.clock = &clock});
  EXPECT_TRUE(system.has_transport());

  // The half second makes the timeout_ms check below meaningful: 1500 would be lost if the timeout
  // were cut to whole seconds.
  auto plain = d.start(system.request_input("name?", std::nullopt, std::chrono::milliseconds(1500)));
  auto schemed = d.start(system.request_input("age?", parse(R"({"type":"integer"})"), seconds(5)));
  ASSERT_EQ(transport.sent.size(), 2U);
  EXPECT_EQ(system.pending_count(), 2U);
  for (const JsonRpcRequest& r : transport.sent) {
    EXPECT_EQ(r.method, "elicitation/create");
    ASSERT_TRUE(r.id && !r.id->is_number());
    EXPECT_EQ(r.id->as_string().size(), 36U);
    // The id travels twice, as the JSON-RPC id and as requestId in the params, and both must
    // agree, because an answer is matched to its request by this text.
    EXPECT_EQ(r.params->as_object()->get("requestId")->as_string()->view(), r.id->as_string());
  }
  // Compares the whole written object, which also proves that a request without a schema carries
  // no schema member, rather than a null one.
  EXPECT_EQ(json::write(*transport.sent[0].params),
            R"({"prompt":"name?","requestId":")" + transport.sent[0].id->as_string() + R"("})");
  EXPECT_EQ(json::write(*transport.sent[1].params->as_object()->get("schema")), R"({"type":"integer"})");
  const std::string plain_id = transport.sent[0].id->as_string();
  const std::string schemed_id = transport.sent[1].id->as_string();
  EXPECT_NE(plain_id, schemed_id);

  EXPECT_FALSE(system.provide_input("never-issued", Value(1)));
  EXPECT_TRUE(system.provide_input(plain_id, parse(R"({"name":"Ada"})")));
  // The first answer has already claimed the request, even though its coroutine has not run again
  // yet. The second is therefore refused, and the value 2 must not replace the first answer.
  EXPECT_FALSE(system.provide_input(plain_id, Value(2)));
  // Returns true although 3.0 does not fit the integer schema. The return value says only that the
  // answer reached a pending request; the schema failure is reported to whoever awaits the
  // request.
  EXPECT_TRUE(system.provide_input(schemed_id, parse("3.0")));
  // Resolving only makes the waiting coroutines ready. They resume, check the answer and fill
  // their slots during this drain.
  d.drain();
  ASSERT_TRUE(plain->has_value() && **plain);
  EXPECT_EQ(json::write(***plain), R"({"name":"Ada"})");
  ASSERT_TRUE(schemed->has_value());
  ASSERT_FALSE(**schemed);
  EXPECT_EQ((**schemed).error(),
            McpError::schema_validation(schemed_id, "type mismatch: schema requires 'integer', got 'number'"));
  EXPECT_EQ(system.pending_count(), 0U);

  const auto starts = sink->find("elicitation.request.start");
  ASSERT_EQ(starts.size(), 2U);
  EXPECT_EQ(starts[0].level, log::Level::Info);
  EXPECT_EQ(field(starts[0], "has_schema"), "false");
  EXPECT_EQ(field(starts[0], "timeout_ms"), "1500");
  EXPECT_EQ(field(starts[1], "has_schema"), "true");
  EXPECT_EQ(sink->find("elicitation.request.ok").size(), 1U);
  const auto failed = sink->find("elicitation.request.schema_failed");
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(field(failed[0], "error"), "type mismatch: schema requires 'integer', got 'number'");
  const auto unknown = sink->find("elicitation.provide_input.unknown_request");
  // One event for the id that was never issued and one for the repeated answer to plain_id, in
  // call order. An id that has been resolved is treated just like an unknown one.
  ASSERT_EQ(unknown.size(), 2U);
  EXPECT_EQ(unknown[0].level, log::Level::Debug);
  EXPECT_EQ(field(unknown[1], "request_id"), plain_id);
}

TEST(Elicitation, TimesOutOnTheInjectedClock) {
  auto sink = log::CaptureSink::install();
  Driver d;
  ManualClock clock;
  RecordingTransport transport;
  ElicitationSystem system(transport.callable(), ElicitationOptions{.clock = &clock});
  auto out = d.start(system.request_input("p", std::nullopt, seconds(2)));
  // One millisecond short of the two seconds the request must still wait. The next step lands
  // exactly on the deadline and must end it, so the deadline itself counts as expired.
  clock.advance(std::chrono::milliseconds(1999));
  d.drain();
  EXPECT_FALSE(out->has_value());
  clock.advance(std::chrono::milliseconds(1));
  d.drain();
  ASSERT_TRUE(out->has_value());
  const std::string id = transport.ids().at(0);
  EXPECT_EQ((**out).error(), McpError::elicitation_timeout(id));
  EXPECT_EQ(system.pending_count(), 0U);
  EXPECT_FALSE(system.provide_input(id, Value(1)));
  const auto timeouts = sink->find("elicitation.request.timeout");
  ASSERT_EQ(timeouts.size(), 1U);
  EXPECT_EQ(field(timeouts[0], "timeout_ms"), "2000");
  // A timeout has its own event and does not also log the general err event, unlike a
  // cancellation, which logs both.
  EXPECT_TRUE(sink->find("elicitation.request.err").empty());
}

TEST(Elicitation, ZeroTimeOutStillSendsAndTakesAnAnswerAlreadyThere) {
  Driver d;
  ManualClock clock;
  // The transport has to call back into the system that is constructed from it, so the pointer is
  // filled in after construction and before the first request is started.
  ElicitationSystem* self = nullptr;
  std::vector<std::string> sent;
  ElicitationTransport answering = [&](JsonRpcRequest r) -> asio::awaitable<Result<void, McpError>> {
    sent.push_back(r.id->as_string());
    // Answers the first request from inside its own send. This works only if the system registers
    // the request before calling the transport; otherwise provide_input would find no entry and
    // the answer would be lost. The second request gets no answer, which leaves it to the timeout.
    if (sent.size() == 1) self->provide_input(r.id->as_string(), Value("early"));
    co_return Result<void, McpError>();
  };
  ElicitationSystem system(answering, ElicitationOptions{.clock = &clock});
  self = &system;
  auto answered = d.start(system.request_input("p", std::nullopt, seconds(0)));
  ASSERT_TRUE(answered->has_value() && **answered);
  EXPECT_EQ(json::write(***answered), R"("early")");
  // A negative timeout behaves like zero: the request is still sent, then ends as timed out
  // without the clock being moved.
  auto unanswered = d.start(system.request_input("p", std::nullopt, -seconds(3)));
  ASSERT_EQ(sent.size(), 2U);
  ASSERT_TRUE(unanswered->has_value());
  EXPECT_EQ((**unanswered).error(), McpError::elicitation_timeout(sent[1]));
  EXPECT_EQ(system.pending_count(), 0U);
}

TEST(Elicitation, ATimeOutPastTheClocksRangeWaitsForTheFarFuture) {
  Driver d;
  ManualClock clock;
  // Moves the clock forward first, so that the current time plus the largest nanosecond timeout
  // falls beyond what the clock can represent.
  clock.advance(std::chrono::hours(1));
  RecordingTransport transport;
  ElicitationSystem system(transport.callable(), ElicitationOptions{.clock = &clock});
  auto out = d.start(system.request_input("p", std::nullopt, std::chrono::nanoseconds::max()));
  // A deadline that had wrapped round into the past would end the request by now. A whole year
  // passes and it must still be waiting, and still able to take an answer.
  clock.advance(std::chrono::hours(24 * 365));
  d.drain();
  EXPECT_FALSE(out->has_value());
  EXPECT_EQ(system.pending_count(), 1U);
  EXPECT_TRUE(system.provide_input(transport.ids().at(0), Value(true)));
  d.drain();
  ASSERT_TRUE(out->has_value() && **out);
  EXPECT_EQ(***out, Value(true));
}

TEST(Elicitation, CancelEndsTheRequestWithItsReason) {
  auto sink = log::CaptureSink::install();
  Driver d;
  ManualClock clock;
  RecordingTransport transport;
  ElicitationSystem system(transport.callable(), ElicitationOptions{.clock = &clock});
  auto out = d.start(system.request_input("p", std::nullopt, seconds(5)));
  const std::string id = transport.ids().at(0);
  EXPECT_FALSE(system.cancel_request("nope", "r"));
  EXPECT_TRUE(system.cancel_request(id, "user closed the form"));
  // The first cancel has taken the entry, so this one is refused and its reason is discarded. The
  // awaiting side must see the first reason.
  EXPECT_FALSE(system.cancel_request(id, "again"));
  d.drain();
  ASSERT_TRUE(out->has_value());
  EXPECT_EQ((**out).error(), McpError::request_cancelled(id, "user closed the form"));
  EXPECT_EQ(system.pending_count(), 0U);
  const auto cancelled = sink->find("elicitation.request.cancelled");
  ASSERT_EQ(cancelled.size(), 1U);
  EXPECT_EQ(field(cancelled[0], "reason"), "user closed the form");
  const auto err = sink->find("elicitation.request.err");
  ASSERT_EQ(err.size(), 1U);
  EXPECT_EQ(field(err[0], "error"), "MCP elicitation cancelled (request_id=" + id + "): user closed the form");
  // Counts the cancel for "nope" and the repeated cancel for id. Both find no pending entry.
  EXPECT_EQ(sink->find("elicitation.cancel_request.unknown_request").size(), 2U);
}

TEST(Elicitation, RebindAndUnbindFailEveryPendingRequestFirst) {
  auto sink = log::CaptureSink::install();
  Driver d;
  ManualClock clock;
  RecordingTransport first, second;
  ElicitationSystem system(first.callable(), ElicitationOptions{.clock = &clock});
  std::vector<std::shared_ptr<std::optional<Outcome>>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(d.start(system.request_input("p", std::nullopt, seconds(5))));
  EXPECT_EQ(system.pending_count(), 3U);
  system.bind_transport(second.callable());
  // The entries are gone as soon as bind_transport returns, before the drain lets the waiting
  // coroutines observe their errors.
  EXPECT_EQ(system.pending_count(), 0U);
  d.drain();
  for (const auto& out : waiting) {
    ASSERT_TRUE(out->has_value());
    // Each request gets the number that were pending at the moment of the rebind, so all three
    // report 3, not their own position.
    EXPECT_EQ((**out).error(), McpError::transport_rebound(3));
    EXPECT_EQ(quorvel::mcp::JsonRpcError::from_mcp_error((**out).error()).code, -32002);
  }
  const auto rebound = sink->find("elicitation.transport.rebind_with_pending");
  ASSERT_EQ(rebound.size(), 1U);
  EXPECT_EQ(field(rebound[0], "pending_count"), "3");
  // A rebind logs one of two events, depending on whether requests were pending. The batch of
  // three gives a single event carrying the count, not one for each request.
  EXPECT_TRUE(sink->find("elicitation.transport.rebind").empty());

  // The new transport carries the next request; a bind with nothing
  // pending only says so.
  auto next = d.start(system.request_input("p", std::nullopt, seconds(5)));
  EXPECT_EQ(second.sent.size(), 1U);
  EXPECT_EQ(first.sent.size(), 3U);
  system.unbind_transport();
  d.drain();
  ASSERT_TRUE(next->has_value());
  EXPECT_EQ((**next).error(), McpError::transport_rebound(1));
  EXPECT_EQ(sink->find("elicitation.transport.unbind_with_pending").size(), 1U);
  EXPECT_FALSE(system.has_transport());

  sink->clear();
  system.unbind_transport();
  // Unbinding when no transport is bound and nothing is pending is silent. Clearing the sink first
  // keeps the earlier unbind out of this check.
  EXPECT_TRUE(elicitation_events(*sink).empty());
  auto unbound = d.start(system.request_input("p", std::nullopt, seconds(5)));
  EXPECT_EQ((**unbound).error(), McpError::transport("no elicitation transport bound"));
  system.bind_transport(first.callable());
  const auto events = elicitation_events(*sink);
  // The single event belongs to the bind. The request started without a transport just before it
  // added none, and a bind that follows an unbind is still logged as a rebind.
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].message, "elicitation.transport.rebind");
  EXPECT_TRUE(system.has_transport());
}

TEST(Elicitation, AFailedSendReturnsTheTransportsError) {
  auto sink = log::CaptureSink::install();
  Driver d;
  RecordingTransport transport;
  // Set before any request starts, so it needs no lock. The transport refuses during the first
  // drain, which is why this test can do without a manual clock.
  transport.failure = McpError::connection("peer gone");
  ElicitationSystem system(transport.callable());
  auto out = d.start(system.request_input("p", std::nullopt, seconds(5)));
  ASSERT_TRUE(out->has_value());
  // The transport's error comes back unchanged rather than wrapped in an elicitation error.
  EXPECT_EQ((**out).error(), McpError::connection("peer gone"));
  EXPECT_EQ(system.pending_count(), 0U);
  const auto failed = sink->find("elicitation.request.send_failed");
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(failed[0].level, log::Level::Warn);
  EXPECT_EQ(field(failed[0], "error"), McpError::connection("peer gone").to_string());
}

TEST(Elicitation, ARequestCancelledFromOutsideLeavesNoEntry) {
  ManualClock clock;
  RecordingTransport transport;
  ElicitationSystem system(transport.callable(), ElicitationOptions{.clock = &clock});
  // Declared after the system and the transport, so it is destroyed first. A coroutine frame left
  // in its context, for instance after a failed assertion, is then torn down while the objects it
  // refers to still exist.
  Driver d;
  asio::cancellation_signal stop;
  auto out = std::make_shared<std::optional<Outcome>>();
  asio::co_spawn(
      d.io,
      [&]() -> asio::awaitable<void> { out->emplace(co_await system.request_input("p", std::nullopt, seconds(5))); },
      asio::bind_cancellation_slot(stop.slot(), asio::detached));
  d.drain();
  EXPECT_EQ(system.pending_count(), 1U);
  // Asio coroutines started by co_spawn react to terminal cancellation by default, so this type
  // reaches the wait inside request_input. The signal is emitted between drains, when nothing else
  // is running on the context.
  stop.emit(asio::cancellation_type::terminal);
  d.drain();
  ASSERT_TRUE(out->has_value());
  const std::string id = transport.ids().at(0);
  // The slot being filled shows that request_input returned an ordinary error here, instead of
  // letting an exception escape through the wrapper coroutine.
  EXPECT_EQ((**out).error(), McpError::request_cancelled(id, "elicitation request abandoned"));
  EXPECT_EQ(system.pending_count(), 0U);
  EXPECT_FALSE(system.provide_input(id, Value(1)));
}

// Answers, cancels and the deadline race from eight threads for a thousand
// requests waiting on a runtime of four: each request ends once, with the
// outcome its resolver reported, and never with another request's answer.
TEST(ElicitationSecurity, EachRequestResolvesOnceUnderRacingResolvers) {
  constexpr int kRequests = 1000;
  constexpr int kThreads = 8;
  ManualClock clock;
  RecordingTransport transport;
  ElicitationSystem system(transport.callable(), ElicitationOptions{.clock = &clock});
  asio::io_context io;
  // Keeps the four run() calls from returning while the context has nothing to do, which can
  // happen before the first request is spawned.
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> runners;
  for (int i = 0; i < 4; ++i) runners.emplace_back([&] { io.run(); });

  std::mutex mu;
  std::vector<Outcome> outcomes;
  std::atomic<int> finished{0};
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          Outcome o = co_await system.request_input("p", std::nullopt, seconds(1));
          // Locked only after the co_await has finished, so the mutex is never held across a
          // suspension. The counter rises after the push, so finished reaching kRequests means
          // every outcome has been stored.
          std::lock_guard lock(mu);
          outcomes.push_back(std::move(o));
          ++finished;
        },
        asio::detached);
  }
  while (transport.ids().size() < static_cast<std::size_t>(kRequests)) std::this_thread::yield();
  // Taken only once all requests have been sent, so the list is complete and the resolver threads
  // can read it without a lock.
  const std::vector<std::string> ids = transport.ids();

  std::map<std::string, int> answered, cancelled;  // successful resolver calls per id
  std::mutex tally_mu;
  std::vector<std::thread> resolvers;
  for (int t = 0; t < kThreads; ++t) {
    resolvers.emplace_back([&, t] {
      // A fixed seed per thread, 1 for thread 0 and 7920 for thread 1, repeats the same choices on
      // every run. Only the interleaving varies.
      std::mt19937 rng(static_cast<unsigned>(t) * 7919U + 1U);
      // Each thread takes every eighth id, so thread 0 handles 0, 8, 16 and so on, 125 in all. No
      // id is shared between resolver threads; the contest for one id is between its resolver and
      // the deadline.
      for (int i = t; i < kRequests; i += kThreads) {
        const std::string& id = ids[static_cast<std::size_t>(i)];
        // A third answered, a third cancelled, a third left to the
        // deadline; half of the answered and cancelled are also hit by the
        // other kind of resolver, which must lose.
        const unsigned pick = rng() % 3;
        const bool both = rng() % 2 == 0;
        bool provided = false, cancel = false;
        if (pick == 0) {
          // Answers with the request's own id, so an answer delivered to the wrong request shows
          // up in the tallies below.
          provided = system.provide_input(id, Value(id));
          if (both) cancel = system.cancel_request(id, "late");
        } else if (pick == 1) {
          cancel = system.cancel_request(id, "user");
          if (both) provided = system.provide_input(id, Value(id));
        }
        std::lock_guard lock(tally_mu);
        // Records what the resolver calls reported, not what was attempted. An attempt that lost
        // to the deadline or to the other call adds zero.
        answered[id] += provided ? 1 : 0;
        cancelled[id] += cancel ? 1 : 0;
      }
    });
  }
  // Four steps of 250 ms add up to the one-second timeout, and they run alongside the resolvers.
  // Requests that no resolver touches can end only through these steps.
  std::thread ticker([&] {
    for (int i = 0; i < 4; ++i) {
      clock.advance(std::chrono::milliseconds(250));
      std::this_thread::yield();
    }
  });
  for (auto& r : resolvers) r.join();
  ticker.join();
  while (finished.load() < kRequests) std::this_thread::yield();
  // Has to come after all requests have finished and before the runners are joined. With the guard
  // still in place run() would never return and the joins would hang.
  work.reset();
  for (auto& r : runners) r.join();

  EXPECT_EQ(system.pending_count(), 0U);
  ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kRequests));
  std::map<std::string, int> ended;
  // The worker threads have been joined, so outcomes and both tallies are read without locks from
  // here on.
  for (const Outcome& o : outcomes) {
    std::string id;
    if (o) {
      id = o->as_string()->str();
      EXPECT_EQ(answered[id], 1) << id;
      EXPECT_EQ(cancelled[id], 0) << id;
    } else if (const auto* c = o.error().get<McpErrorKinds::RequestCancelled>()) {
      id = c->request_id;
      EXPECT_EQ(cancelled[id], 1) << id << " " << c->reason;
      EXPECT_EQ(answered[id], 0) << id;
    } else {
      const auto* timed_out = o.error().get<McpErrorKinds::ElicitationTimeout>();
      ASSERT_NE(timed_out, nullptr) << o.error().to_string();
      id = timed_out->request_id;
      // A request that timed out must have had every resolver call refused. A true return here
      // would mean a caller was told it had succeeded when it had not.
      EXPECT_EQ(answered[id] + cancelled[id], 0) << id;
    }
    ++ended[id];
  }
  // A thousand outcomes spread over a thousand distinct ids, each seen once, rule out both a lost
  // request and one that ended twice.
  EXPECT_EQ(ended.size(), static_cast<std::size_t>(kRequests));
  for (const auto& [id, n] : ended) EXPECT_EQ(n, 1) << id;
}

}  // namespace
