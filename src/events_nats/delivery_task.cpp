/*
 * Runs one subscription as a coroutine: pull a message, decode it, await the handler, then settle
 * it, one message at a time. PullStream keeps enough pull requests outstanding and filters the
 * broker's status messages out. A message ends acknowledged, handed back for another try, or
 * terminated, in most cases after a copy is stored under the dead-letter subject. That copy must
 * be stored before the original is terminated, so a failed publish leaves the event with the
 * broker. The abort flag is read again after the waits, and an aborted task settles nothing more.
 */
#include "events_nats/delivery_task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "common/async/timeout.hpp"
#include "common/duration.hpp"
#include "common/log.hpp"
#include "events_nats/event_codec.hpp"
#include "events_nats/nats_event_bus.hpp"

namespace quorvel::events_nats::detail {
namespace {

namespace asio = boost::asio;
namespace log = common::log;
using namespace std::chrono_literals;

// Also the ceiling on messages outstanding: next() tops the count up to this number.
constexpr int kBatch = 200;
constexpr auto kExpires = 30s;
// With this value the idle limit is 35 s, longer than the 30 s expiry, so a quiet but living
// consumer is heard from before the limit passes.
constexpr auto kIdleHeartbeat = 15s;
// Two missed heartbeats and a margin: the pull requests are presumed lost.
constexpr auto kIdleLimit = 2 * kIdleHeartbeat + 5s;
// After the server answered a pull request with an error, before asking again.
constexpr auto kErrorBackoff = 1s;
// Room for every message the outstanding requests can bring.
constexpr std::size_t kInboxCapacity = 2 * kBatch;
constexpr std::string_view kDeadLetterSuffix = ".DLQ";

// The size test comes first because a shorter subject would wrap the unsigned subtraction and make
// substr throw.
bool is_dead_letter_subject(std::string_view subject) {
  return subject.size() >= kDeadLetterSuffix.size() &&
         subject.substr(subject.size() - kDeadLetterSuffix.size()) == kDeadLetterSuffix;
}

// The view points into the message's own memory and must not outlive it. A failed lookup and a
// missing header look the same to the caller.
std::optional<std::string_view> header(natsMsg* msg, const char* key) {
  const char* value = nullptr;
  if (natsMsgHeader_Get(msg, key, &value) != NATS_OK || value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// One item of the consumer's message stream.
struct Item {
  // End is the default, so a plain Item{} tells the loop to stop.
  enum class Kind { Message, Error, End } kind = Kind::End;
  MsgPtr msg;
  std::string error;
};

// The consumer's messages as a stream: pull requests are issued and renewed
// here; status messages (heartbeats, expired requests) never leave it.
class PullStream {
 public:
  // Keeps a reference to the task, which must therefore outlive the stream.
  explicit PullStream(const DeliveryTask& task)
      : task_(task),
        request_subject_("$JS.API.CONSUMER.MSG.NEXT." + task.stream + "." + task.durable) {}

  // Must succeed before next() is called, since next() uses the inbox without testing it.
  Result<void, std::string> open() {
    auto inbox = task_.client->open_inbox(kInboxCapacity);
    if (!inbox) return Err(std::move(inbox).error());
    inbox_ = std::move(*inbox);
    return {};
  }

  ~PullStream() {
    if (inbox_) inbox_->close();
  }

  asio::awaitable<Item> next() {
    using namespace asio::experimental::awaitable_operators;
    for (;;) {
      if (task_.control->aborted()) co_return Item{};
      // The pause is taken on the call after the error was returned, so the caller can log the
      // error at once. Going round again rereads the abort flag after the sleep.
      if (backoff_) {
        backoff_ = false;
        co_await task_.clock->sleep_for(kErrorBackoff);
        continue;
      }
      // Tops up at half: 200 are requested at first, and once 100 have arrived another 100 are
      // requested, so messages keep flowing while a new request travels.
      if (outstanding_ <= kBatch / 2) request(kBatch - outstanding_);
      // The first to finish cancels the other; index 0 is a delivery and index 1 the idle limit.
      auto got = co_await (inbox_->recv() || task_.clock->sleep_for(kIdleLimit));
      if (task_.control->aborted()) co_return Item{};
      if (got.index() == 1) {
        outstanding_ = 0;  // nothing at all for too long: ask afresh
        continue;
      }
      std::optional<Delivery> delivery = std::move(std::get<0>(got));
      if (!delivery) co_return Item{};
      // Requests made before the reconnect are written off, so the next turn asks for a full
      // batch.
      if (delivery->reconnected) {
        outstanding_ = 0;
        continue;
      }
      natsMsg* msg = delivery->msg.get();
      const auto status = header(msg, "Status");
      if (!status) {
        // Messages of a written-off request can still arrive while the count is 0. Below zero, the
        // next request would exceed the batch size.
        if (outstanding_ > 0) --outstanding_;
        co_return Item{Item::Kind::Message, std::move(delivery->msg), {}};
      }
      // Uses up no outstanding message, but going round again starts a new idle wait.
      if (*status == "100") continue;  // idle heartbeat
      // A request ended: 408 expired, 409 e.g. too many waiting requests,
      // 404 nothing there. What it had still to bring is void.
      std::optional<int> pending;
      if (auto text = header(msg, "Nats-Pending-Messages")) {
        int n = 0;
        if (std::from_chars(text->data(), text->data() + text->size(), n).ec == std::errc()) pending = n;
      }
      // With 150 outstanding and 120 pending on the ended request, 30 are still due from the
      // others. A missing or unreadable count gives 0, and a full batch is requested.
      outstanding_ = pending ? std::max(0, outstanding_ - *pending) : 0;
      // Both are ordinary ends of a request, so the loop asks again without a pause or an error
      // item.
      if (*status == "408" || *status == "404") continue;
      const auto description = header(msg, "Description");
      backoff_ = true;
      co_return Item{Item::Kind::Error, nullptr,
                     "pull request failed: " + std::string(*status) +
                         (description ? " " + std::string(*description) : std::string())};
    }
  }

 private:
  // Durations go out in nanoseconds, so 30 s is written as 30000000000. The count rises just when
  // the publish succeeded; otherwise the shortfall remains and is requested again on a later turn.
  void request(int batch) {
    const std::string body = "{\"batch\":" + std::to_string(batch) + ",\"expires\":" +
                             std::to_string(std::chrono::nanoseconds(kExpires).count()) + ",\"idle_heartbeat\":" +
                             std::to_string(std::chrono::nanoseconds(kIdleHeartbeat).count()) + "}";
    // A request that cannot be sent now is retried when the idle limit passes.
    if (task_.client->publish_plain(request_subject_, body, inbox_->subject().c_str())) outstanding_ += batch;
  }

  const DeliveryTask& task_;
  std::string request_subject_;
  std::shared_ptr<PullInbox> inbox_;
  int outstanding_ = 0;  // messages requested and not yet received
  bool backoff_ = false;
};

// Settlements travel on the message's reply subject; the broker does not
// confirm them.
Result<void, std::string> settle(NatsClient& client, natsMsg* msg, std::string_view payload) {
  const char* reply = natsMsg_GetReply(msg);
  if (reply == nullptr || reply[0] == '\0') return Err(std::string("No reply subject, not a JetStream message"));
  return client.publish_plain(reply, payload);
}
// JetStream takes an empty payload as an acknowledgement.
Result<void, std::string> ack(NatsClient& client, natsMsg* msg) { return settle(client, msg, ""); }
// A delay of 2 s is sent as {"delay":2000000000}; zero or less sends the bare form, which asks for
// redelivery without a delay. A failed send is ignored, leaving the message unsettled.
void nak(NatsClient& client, natsMsg* msg, std::chrono::nanoseconds delay) {
  if (delay <= std::chrono::nanoseconds::zero()) {
    (void)settle(client, msg, "-NAK");
  } else {
    (void)settle(client, msg, "-NAK {\"delay\":" + std::to_string(delay.count()) + "}");
  }
}
void term(NatsClient& client, natsMsg* msg) { (void)settle(client, msg, "+TERM"); }

// Publishes the delivered bytes as a dead letter and waits for the stream
// to store them.
asio::awaitable<Result<void, std::string>> dead_letter(const DeliveryTask& task, std::string_view subject,
                                                        std::string_view payload) {
  // "orders.new" is stored under "orders.new.DLQ". The outer result below is the timeout, the
  // inner one the broker's answer. After a timeout the copy may still have been stored, so a
  // redelivery can produce a second one.
  auto wait = task.client->publish_async(std::string(subject) + std::string(kDeadLetterSuffix), payload);
  if (!wait) co_return Err("JetStream publish: " + wait.error());
  auto acked = co_await common::async::timeout(wait->wait(), task.dead_letter_timeout, *task.clock);
  if (!acked) {
    co_return Err("JetStream ack: no acknowledgement within " + common::format_duration(task.dead_letter_timeout));
  }
  if (!*acked) co_return Err("JetStream ack: " + acked->error());
  co_return Result<void, std::string>();
}

// The first delivery counts as 1. Unreadable metadata also gives 1, which leans towards another
// try rather than a dead letter.
std::uint64_t delivery_count(natsMsg* msg) {
  jsMsgMetaData* meta = nullptr;
  if (natsMsg_GetMetaData(&meta, msg) != NATS_OK || meta == nullptr) return 1;
  const std::uint64_t n = meta->NumDelivered;
  jsMsgMetaData_Destroy(meta);
  return n;
}

}  // namespace

void TaskControl::abort() {
  // The exchange lets just the first call through. The flag is set before the signal goes out, so
  // the woken coroutine finds it set.
  if (aborted_.exchange(true, std::memory_order_acq_rel)) return;
  // Emitted on the strand because a cancellation signal is not thread-safe; the captured pointer
  // keeps the control alive until then.
  asio::post(strand_, [self = shared_from_this()] { self->signal_.emit(asio::cancellation_type::terminal); });
}

asio::awaitable<void> run_delivery_loop(DeliveryTask task) {
  // Declared before the stream, so it is destroyed after the stream has closed its inbox.
  const ActiveScope running(task.active);
  // Cancellation is read from the control's flag after each wait, so that
  // the end of the task is one path rather than an exception.
  co_await asio::this_coro::throw_if_cancelled(false);
  const std::string& topic = task.topic;
  NatsClient& client = *task.client;

  PullStream stream(task);
  if (auto opened = stream.open(); !opened) {
    log::error(kLogTarget, "nats_event_bus.subscribe.stream_open_failed", {{"topic", topic}, {"error", opened.error()}});
    co_return;
  }

  for (;;) {
    Item item = co_await stream.next();
    if (task.control->aborted() || item.kind == Item::Kind::End) co_return;
    // Left unsettled: the broker hands it to whoever pulls next.
    if (task.shutdown_flag->load(std::memory_order_acquire)) co_return;
    if (item.kind == Item::Kind::Error) {
      log::warn(kLogTarget, "nats_event_bus.subscribe.message_error", {{"topic", topic}, {"error", item.error}});
      continue;
    }

    // The message, subject and payload borrow from `item`, which lives through every wait of this
    // turn.
    natsMsg* msg = item.msg.get();
    const std::uint64_t delivery = delivery_count(msg);
    const std::string_view subject = natsMsg_GetSubject(msg);
    const std::string_view payload(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));

    // A payload that fails to decode is not retried, whatever its delivery count: the same bytes
    // would fail again.
    auto decoded = decode_event(payload);
    if (!decoded) {
      const std::string error = decoded.error().to_string();
      if (is_dead_letter_subject(subject)) {
        // Already a dead letter: another one would only nest it.
        log::warn(kLogTarget, "nats_event_bus.subscribe.payload_decode_failed.terminated",
                  {{"topic", topic}, {"error", error}});
        term(client, msg);
        continue;
      }
      log::warn(kLogTarget, "nats_event_bus.subscribe.payload_decode_failed.dead_lettered",
                {{"topic", topic}, {"error", error}});
      auto stored = co_await dead_letter(task, subject, payload);
      if (task.control->aborted()) co_return;
      if (!stored) {
        log::warn(kLogTarget, "nats_event_bus.subscribe.dlq_publish_failed",
                  {{"topic", topic}, {"error", stored.error()}});
        continue;  // unsettled: delivered again after the acknowledgement wait
      }
      task.dead_lettered->fetch_add(1, std::memory_order_relaxed);
      term(client, msg);
      continue;
    }

    const core::DomainEvent& event = *decoded;
    if (log::enabled(log::Level::Info)) {
      log::info(kLogTarget, "nats_event_bus.subscribe.deliver",
                {{"topic", topic},
                 {"correlation_id", event.correlation_id},
                 {"event_type", event.event_type},
                 {"delivery", std::to_string(delivery)}});
    }

    HandlerResult result;
    // An exception becomes a retry outcome, so it counts against the redelivery limit and does not
    // end the subscription.
    try {
      result = co_await task.handler->handle(event);
    } catch (const std::exception& e) {
      result = Err(HandlerOutcome::retry(std::string("handler threw: ") + e.what()));
    } catch (...) {
      result = Err(HandlerOutcome::retry("handler threw"));
    }
    // The outcome is discarded here, even a success. The message stays unsettled and can be
    // delivered again, so handlers must tolerate repeats.
    if (task.control->aborted()) co_return;

    if (result) {
      // A failed acknowledgement is just logged; the broker may then redeliver an event that was
      // already handled.
      if (auto acked = ack(client, msg); !acked) {
        log::warn(kLogTarget, "nats_event_bus.subscribe.ack_failed",
                  {{"correlation_id", event.correlation_id}, {"error", acked.error()}});
      }
      continue;
    }
    const HandlerOutcome& outcome = result.error();
    switch (outcome.kind) {
      // Acknowledged like a success, so the event neither returns nor becomes a dead letter.
      case HandlerOutcome::Kind::Drop:
        log::info(kLogTarget, "nats_event_bus.subscribe.handler_drop",
                  {{"correlation_id", event.correlation_id}, {"reason", outcome.reason}});
        (void)ack(client, msg);
        continue;
      case HandlerOutcome::Kind::Fatal:
        log::error(kLogTarget, "nats_event_bus.subscribe.handler_fatal.stopping_subscription",
                   {{"correlation_id", event.correlation_id}, {"reason", outcome.reason}});
        // Terminated before leaving, so that the same event does not stop the next subscriber too.
        // No dead letter is written.
        term(client, msg);
        co_return;
      case HandlerOutcome::Kind::Retry:
        break;
    }
    // With a limit of 3, failed deliveries 1 to 3 are handed back and the 4th goes on to the
    // dead-letter steps; with 0 the first failure does.
    if (delivery <= static_cast<std::uint64_t>(task.max_redeliveries)) {
      log::info(kLogTarget, "nats_event_bus.subscribe.retry",
                {{"correlation_id", event.correlation_id},
                 {"retries", std::to_string(delivery)},
                 {"reason", outcome.reason}});
      nak(client, msg, outcome.retry_delay);
      continue;
    }
    // A further copy would land under a doubled suffix, so a dead letter that runs out of tries is
    // terminated without one.
    if (is_dead_letter_subject(subject)) {
      log::warn(kLogTarget, "nats_event_bus.subscribe.dead_letter_exhausted",
                {{"correlation_id", event.correlation_id},
                 {"topic", topic},
                 {"retries", std::to_string(delivery)},
                 {"reason", outcome.reason}});
      term(client, msg);
      continue;
    }
    log::warn(kLogTarget, "nats_event_bus.subscribe.dead_lettered",
              {{"correlation_id", event.correlation_id},
               {"topic", topic},
               {"retries", std::to_string(delivery)},
               {"reason", outcome.reason}});
    // Sends the bytes as received, not the decoded event encoded anew.
    auto stored = co_await dead_letter(task, subject, payload);
    if (task.control->aborted()) co_return;
    if (!stored) {
      log::warn(kLogTarget, "nats_event_bus.subscribe.dlq_publish_failed",
                {{"correlation_id", event.correlation_id}, {"error", stored.error()}});
      continue;  // not terminated: the event must not vanish with its dead letter
    }
    // Counted once the copy is stored, whether or not the termination below gets through.
    task.dead_lettered->fetch_add(1, std::memory_order_relaxed);
    term(client, msg);
  }
}

}  // namespace quorvel::events_nats::detail
