/*
 * Implements an event bus on top of a NATS JetStream client. Connecting yields a shared State that
 * holds the configuration, the client, the publish permits and a registry of running delivery
 * loops; each method works through it. A publish is encoded, takes a permit, goes to the stream
 * and keeps the permit until the acknowledgement arrives or times out, so the permits taken are
 * the measure of publishes in flight. A subscription creates a durable consumer of its own and
 * spawns a loop on a strand, which the registry can later abort. Shutdown raises a flag that turns
 * new work away, waits for the permits to come back, then aborts the loops.
 */
#include "events_nats/nats_event_bus.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/async/semaphore.hpp"
#include "common/async/timeout.hpp"
#include "common/duration.hpp"
#include "common/fingerprint.hpp"
#include "common/log.hpp"
#include "common/redact/url_mask.hpp"
#include "common/uuid.hpp"
#include "events_nats/delivery_task.hpp"
#include "events_nats/event_codec.hpp"
#include "events_nats/nats_client.hpp"

namespace quorvel::events_nats {

namespace asio = boost::asio;
using core::EventBusError;

namespace {

using namespace std::chrono_literals;

// Given to each durable consumer as its ack_wait: a message not settled within this time is
// delivered again by the server.
constexpr auto kAckWait = 30s;
// The longest pause between two looks at the permit count while shutdown() drains.
constexpr auto kDrainPoll = 25ms;
// A full handler queue drains at its consumer's pace; asking again at once
// would only spin the message through the broker.
constexpr auto kDeclinedDelay = 500ms;

// The client's error texts are its own; whatever they hold, the
// credentials never leave through them.
std::string scrub_credentials(std::string text, const detail::NatsClient::ConnectOptions& options) {
  // URLs are masked first, while they are still whole; the bare secrets that remain in the text
  // are replaced after that.
  text = common::redact::mask_db_urls(text);
  auto hide = [&](const std::optional<std::string>& secret) {
    if (!secret || secret->empty()) return;
    const std::string marker = "<redacted:fp=" + common::log_safety::fingerprint(*secret) + ">";
    // The search resumes behind the inserted marker, so a secret that happens to occur within the
    // marker text cannot make the loop run forever.
    for (auto at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + marker.size())) {
      text.replace(at, secret->size(), marker);
    }
  };
  // The password goes before the user name because one may contain the other. With user "app" and
  // password "app-x", hiding the user first would break up the password and leave "-x" readable.
  hide(options.password);
  hide(options.user);
  return text;
}

// Builds the comma-separated server list for the log, so {"a", "b"} gives "a,b" and an empty list
// gives an empty string.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// The plain handler of the DomainEventBus interface as a durable one: what
// it does not raise, it has taken.
class PlainHandlerAdapter final : public DomainEventHandler {
 public:
  // The cast is made once here rather than per event, and it reads handler_, not the moved-from
  // parameter. That relies on handler_ being declared before offering_, since members are
  // initialised in declaration order.
  explicit PlainHandlerAdapter(std::shared_ptr<core::DomainEventHandler> handler)
      : handler_(std::move(handler)), offering_(dynamic_cast<OfferingEventHandler*>(handler_.get())) {}

  // Runs the wrapped handler synchronously, without suspending, so a slow handler holds up the
  // thread it is called on. Whatever it throws is turned into a retry outcome and does not reach
  // the caller.
  asio::awaitable<HandlerResult> handle(core::DomainEvent event) override {
    try {
      if (offering_ != nullptr) {
        // A refused offer means the event was not taken, so it is answered with a delayed retry
        // instead of success.
        if (!offering_->offer(event)) co_return Err(HandlerOutcome::retry("handler queue full", kDeclinedDelay));
      } else {
        handler_->handle(event);
      }
    } catch (const std::exception& e) {
      co_return Err(HandlerOutcome::retry(std::string("handler threw: ") + e.what()));
    } catch (...) {
      co_return Err(HandlerOutcome::retry("handler threw"));
    }
    co_return HandlerResult();
  }

 private:
  std::shared_ptr<core::DomainEventHandler> handler_;
  // Not owned: points into the object handler_ keeps alive, or is null when that object has no
  // offer() and handle() must be used.
  OfferingEventHandler* offering_;
};

class FunctionDomainHandler final : public DomainEventHandler {
 public:
  explicit FunctionDomainHandler(std::function<asio::awaitable<HandlerResult>(core::DomainEvent)> fn)
      : fn_(std::move(fn)) {}
  // Not a coroutine itself: it passes on the awaitable fn_ returns. If fn_ holds a coroutine
  // lambda, the captures live in this object, which must therefore outlive the awaitable.
  asio::awaitable<HandlerResult> handle(core::DomainEvent event) override { return fn_(std::move(event)); }

 private:
  std::function<asio::awaitable<HandlerResult>(core::DomainEvent)> fn_;
};

}  // namespace

std::shared_ptr<DomainEventHandler> make_domain_handler(
    std::function<asio::awaitable<HandlerResult>(core::DomainEvent)> fn) {
  return std::make_shared<FunctionDomainHandler>(std::move(fn));
}

// Drops the dashes and puts the prefix in front, so "ab-12" becomes the prefix followed by "ab12".
// Ids that differ only in their dashes would share a durable name.
std::string durable_name(std::string_view subscription_id) {
  std::string out(kDurablePrefix);
  for (char c : subscription_id) {
    if (c != '-') out += c;
  }
  return out;
}

// Shared by the bus and its running coroutines: those that suspend take their own shared_ptr, so
// the state outlasts the bus object for as long as one of them needs it. The clock is held by
// plain pointer and must outlive them all.
struct NatsEventBus::State {
  State(NatsBusConfig c, common::async::Clock& clk, std::shared_ptr<detail::NatsClient> cl)
      : config(std::move(c)), clock(&clk), client(std::move(cl)), permits(config.publish_buffer) {}

  NatsBusConfig config;  // without its url: the credentials are not kept
  common::async::Clock* clock;
  std::shared_ptr<detail::NatsClient> client;
  common::async::Semaphore permits;
  // This flag and the two counters are separately shared so that a delivery loop can hold them
  // without holding the whole State.
  std::shared_ptr<std::atomic<bool>> shutdown_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::size_t>> dead_lettered = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<std::size_t>> active = std::make_shared<std::atomic<std::size_t>>(0);

  // Guards registry: shared for counting, exclusive for adding and removing.
  mutable std::shared_mutex registry_mu;
  std::unordered_map<std::string, std::shared_ptr<detail::TaskControl>> registry;

  // Derived from the semaphore rather than counted separately: with a buffer of 256 and 250
  // permits available, 6 are in flight. The comparison keeps the unsigned subtraction from
  // wrapping. A publish still queueing for a permit holds none and is not counted.
  std::size_t in_flight() const noexcept {
    const std::size_t available = permits.available();
    return available >= config.publish_buffer ? 0 : config.publish_buffer - available;
  }

  // Takes every entry out and stops its task.
  void abort_all() {
    std::unordered_map<std::string, std::shared_ptr<detail::TaskControl>> taken;
    {
      // Only the swap happens under the lock; the aborts run after it is released, so they cannot
      // block or deadlock on registry_mu. A repeated call finds an empty map and does nothing.
      std::unique_lock lock(registry_mu);
      taken.swap(registry);
    }
    for (auto& [id, control] : taken) control->abort();
  }
};

NatsEventBus::NatsEventBus(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Does not wait for anything: the flag stops new work and the loops are told to end, while
// coroutines already running finish on their own reference to the state.
NatsEventBus::~NatsEventBus() {
  state_->shutdown_flag->store(true, std::memory_order_release);
  state_->abort_all();
}

asio::awaitable<Result<std::shared_ptr<NatsEventBus>, EventBusError>> NatsEventBus::connect(
    NatsBusConfig config, common::async::Clock& clock) {
  auto parsed_url = parse_nats_url(config);
  if (!parsed_url) co_return Err(std::move(parsed_url).error());
  ParsedNatsUrl parsed = std::move(*parsed_url);
  // Checked before any network call, and before State builds its semaphore from this number.
  if (config.publish_buffer > kMaxPublishBuffer) {
    co_return Err(EventBusError::backend_unavailable("publish_buffer " + std::to_string(config.publish_buffer) +
                                                     " exceeds the largest permit count " +
                                                     std::to_string(kMaxPublishBuffer)));
  }
  detail::NatsClient::ConnectOptions options;
  options.servers = parsed.servers;
  options.secure = parsed.tls_required;
  // The acknowledgement limit set next is one second past backpressure_timeout, so 5s gives 6s.
  // Within a second of the largest duration it stays at the maximum, because the addition would
  // overflow.
  options.timeout = config.connect_timeout;
  // The client's own limit on a pending acknowledgement lies past the
  // bus's, so the bus decides when a publish has waited too long.
  options.publish_ack_limit = config.backpressure_timeout >= std::chrono::nanoseconds::max() - 1s
                                  ? std::chrono::nanoseconds::max()
                                  : config.backpressure_timeout + 1s;
  // Credentials are passed on only as a pair; a user without a password, or the reverse, leaves
  // both unset.
  if (parsed.user && parsed.password) {
    options.user = parsed.user;
    options.password = parsed.password;
  }
  // Must come after parsing and before config moves into State, which would otherwise keep the URL
  // with its credentials for the life of the bus.
  config.url.clear();

  common::log::info(kLogTarget, "nats_event_bus.connect.start",
                    {{"servers", join(parsed.servers)},
                     {"require_tls", parsed.tls_required ? "true" : "false"},
                     {"credential_fp", common::log_safety::fingerprint(parsed.password.value_or(""))},
                     {"stream", config.stream}});

  // Named, not a temporary inside co_await: GCC 12 may destroy such a
  // temporary's captures twice.
  auto connect_call = [options] { return detail::NatsClient::connect(options); };
  // The call works on a copy of the options, since the originals are needed below to scrub the
  // error text.
  auto connected = co_await detail::offload(std::move(connect_call));
  if (!connected) {
    std::string text = scrub_credentials(std::move(connected).error(), options);
    // The client reports a failed handshake only as text, so the kind of error is picked by
    // searching it. Without required TLS, the same text is reported as an unavailable backend.
    if (parsed.tls_required && boost::algorithm::icontains(text, "tls")) {
      co_return Err(EventBusError::tls_required("TLS handshake to NATS failed: " + text));
    }
    co_return Err(EventBusError::backend_unavailable("NATS connect failed: " + text));
  }
  std::shared_ptr<detail::NatsClient> client = std::move(*connected);
  // Copied because config is moved into the state below while the name is still needed.
  const std::string stream = config.stream;
  auto ensure_call = [client, stream] { return client->ensure_stream(stream, std::string(kStreamSubjects)); };
  auto ensured = co_await detail::offload(std::move(ensure_call));
  if (!ensured) {
    co_return Err(EventBusError::backend_unavailable("JetStream stream ensure failed: " + ensured.error()));
  }
  common::log::info(kLogTarget, "nats_event_bus.connect.ok",
                    {{"stream", stream}, {"max_payload", std::to_string(client->max_payload())}});
  // The last use of the local client and config, both of which are moved from here; anything that
  // reads them belongs above this line.
  auto state = std::make_shared<State>(std::move(config), clock, std::move(client));
  co_return std::shared_ptr<NatsEventBus>(new NatsEventBus(std::move(state)));
}

namespace {

// The part of a publish that races timers; it runs on a strand of its own.
asio::awaitable<Result<void, EventBusError>> publish_on_strand(std::shared_ptr<NatsEventBus::State> st,
                                                               core::DomainEvent event, std::string payload);

}  // namespace

// Refuses what it can before a permit is taken, so a publish after shutdown or an oversized one
// does not use up the buffer. The bus must live until this coroutine first runs; after that it
// relies on st.
asio::awaitable<Result<void, EventBusError>> NatsEventBus::publish(core::DomainEvent event) {
  std::shared_ptr<State> st = state_;
  const detail::ActiveScope running(st->active);
  if (st->shutdown_flag->load(std::memory_order_acquire)) co_return Err(EventBusError::shutdown());
  std::string payload = encode_event(event);
  const std::size_t limit = st->client->max_payload();
  // A limit of 0 means the server announced none. A payload of exactly the limit passes; one byte
  // more is refused.
  if (limit > 0 && payload.size() > limit) co_return Err(EventBusError::payload_too_large(payload.size(), limit));
  // A new strand for each call keeps this publish's timers and completions from running at the
  // same time on a multi-threaded executor, without making publishes wait for one another.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(strand, publish_on_strand(std::move(st), std::move(event), std::move(payload)),
                                    asio::use_awaitable);
}

namespace {

asio::awaitable<Result<void, EventBusError>> publish_on_strand(std::shared_ptr<NatsEventBus::State> st,
                                                               core::DomainEvent event, std::string payload) {
  // Refers into *st, which stays valid across the suspensions because the coroutine frame owns st.
  const NatsBusConfig& config = st->config;
  // A free permit needs no timed wait (try_acquire leaves queued waiters first).
  auto permit = st->permits.try_acquire(1);
  // Only a lack of permits is worth waiting for; a closed semaphore falls through to the error
  // below.
  if (!permit && permit.error() == common::async::AsyncError::NoPermits) {
    permit = co_await common::async::timeout(st->permits.acquire(1), config.backpressure_timeout, *st->clock);
  }
  if (!permit) {
    if (permit.error() == common::async::AsyncError::Closed) {
      co_return Err(EventBusError::publish("publish semaphore closed"));
    }
    // Any failure other than a closed semaphore, such as the wait running out, is reported as
    // backpressure with the current fill level.
    co_return Err(EventBusError::backpressure(st->in_flight(), config.publish_buffer));
  }
  // Hot path: the fields are built only when someone reads them.
  const bool log_info = common::log::enabled(common::log::Level::Info);
  if (log_info) {
    common::log::info(kLogTarget, "nats_event_bus.publish.start",
                      {{"subject", event.topic},
                       {"correlation_id", event.correlation_id},
                       {"event_type", event.event_type},
                       {"bytes", std::to_string(payload.size())}});
  }
  // From here the message may reach the stream whatever happens to this coroutine.
  auto handed = st->client->publish_async(event.topic, payload);
  if (!handed) co_return Err(EventBusError::publish("JetStream publish: " + handed.error()));
  // The wait for the acknowledgement has a full timeout of its own, apart from the one for the
  // permit: with 5s configured, a publish can take about 10s before it fails.
  auto acked = co_await common::async::timeout(handed->wait(), config.backpressure_timeout, *st->clock);
  // Given back before the outcome is examined, so a timed-out publish frees its place too and does
  // not hold up shutdown().
  permit->release();
  // The outer result tells whether an answer came in time, the inner one what it said. A timeout
  // does not prove the event was not stored, so publishing it again may produce a duplicate.
  if (!acked) co_return Err(EventBusError::ack_timeout(config.backpressure_timeout));
  if (!*acked) co_return Err(EventBusError::publish("JetStream ack: " + acked->error()));
  if (log_info) {
    common::log::info(kLogTarget, "nats_event_bus.publish.ack",
                      {{"subject", event.topic}, {"correlation_id", event.correlation_id}});
  }
  co_return Result<void, EventBusError>();
}

}  // namespace

asio::awaitable<Result<std::string, EventBusError>> NatsEventBus::subscribe(
    std::string topic, std::shared_ptr<core::DomainEventHandler> handler) {
  common::log::warn(kLogTarget,
                    "nats_event_bus.subscribe.fire_and_forget_against_broker; consider "
                    "NatsEventBus::subscribe_domain for redelivery/DLQ",
                    {{"topic", topic}});
  // Has to be tested before wrapping: the adapter around a null handler is itself not null and
  // would pass the check in subscribe_domain().
  if (!handler) co_return Err(EventBusError::subscribe("handler is null"));
  std::shared_ptr<DomainEventHandler> adapter = std::make_shared<PlainHandlerAdapter>(std::move(handler));
  co_return co_await subscribe_domain(std::move(topic), std::move(adapter));
}

asio::awaitable<Result<std::string, EventBusError>> NatsEventBus::subscribe_domain(
    std::string topic, std::shared_ptr<DomainEventHandler> handler) {
  std::shared_ptr<State> st = state_;
  const detail::ActiveScope running(st->active);
  if (st->shutdown_flag->load(std::memory_order_acquire)) co_return Err(EventBusError::shutdown());
  if (!handler) co_return Err(EventBusError::subscribe("handler is null"));
  // A fresh id per call gives every subscription a separate durable consumer, even for a topic
  // that is already subscribed.
  std::string id = common::uuid_v4();
  std::string durable = durable_name(id);
  // The server counts the first delivery as well, so 5 redeliveries mean 6 deliveries. Widening
  // before the addition keeps the largest 32-bit value from wrapping to 0.
  const std::int64_t max_deliver = static_cast<std::int64_t>(st->config.max_redeliveries) + 1;

  auto client = st->client;
  const std::string stream = st->config.stream;
  // Asked first so that a missing stream is reported as such and not as a failed consumer
  // creation.
  auto stream_call = [client, stream] { return client->stream_info(stream); };
  auto found = co_await detail::offload(std::move(stream_call));
  if (!found) co_return Err(EventBusError::subscribe("JetStream get_stream failed: " + found.error()));
  auto consumer_call = [client, stream, durable, topic, max_deliver] {
    return client->ensure_consumer(stream, durable, topic, max_deliver, kAckWait);
  };
  auto made = co_await detail::offload(std::move(consumer_call));
  if (!made) co_return Err(EventBusError::subscribe("JetStream consumer create failed: " + made.error()));

  auto control = std::make_shared<detail::TaskControl>(asio::make_strand(co_await asio::this_coro::executor));
  // The fields are filled by position, and stream, durable and topic are all strings, so swapping
  // two of them would still compile. Only the handler is moved; the others are needed below or
  // shared.
  detail::DeliveryTask task{client,
                            stream,
                            durable,
                            topic,
                            st->shutdown_flag,
                            std::move(handler),
                            st->config.max_redeliveries,
                            st->config.backpressure_timeout,
                            st->clock,
                            st->dead_lettered,
                            control,
                            st->active};
  // Binding the slot to the completion handler is what connects control's signal to the loop. The
  // handler ignores its argument, so an exception that ends the loop is not reported here.
  asio::co_spawn(control->strand(), detail::run_delivery_loop(std::move(task)),
                 asio::bind_cancellation_slot(control->signal().slot(), [](std::exception_ptr) {}));
  {
    std::unique_lock lock(st->registry_mu);
    st->registry.insert_or_assign(id, control);
  }
  common::log::info(kLogTarget, "nats_event_bus.subscribe.ok",
                    {{"topic", topic}, {"subscription_id", id}, {"durable", durable}});
  co_return id;
}

// Takes the entry out under the lock and aborts it afterwards. Of two concurrent calls with the
// same id one gets the control, the other subscription_not_found. It returns without awaiting the
// end of the loop.
asio::awaitable<Result<void, EventBusError>> NatsEventBus::unsubscribe(std::string subscription_id) {
  std::shared_ptr<detail::TaskControl> control;
  {
    std::unique_lock lock(state_->registry_mu);
    auto it = state_->registry.find(subscription_id);
    if (it != state_->registry.end()) {
      control = std::move(it->second);
      state_->registry.erase(it);
    }
  }
  if (!control) co_return Err(EventBusError::subscription_not_found(std::move(subscription_id)));
  control->abort();
  common::log::info(kLogTarget, "nats_event_bus.unsubscribe.ok", {{"subscription_id", subscription_id}});
  co_return Result<void, EventBusError>();
}

std::size_t NatsEventBus::subscription_count() const {
  std::shared_lock lock(state_->registry_mu);
  return state_->registry.size();
}

std::size_t NatsEventBus::dead_lettered_count() const {
  // Relaxed is enough for a plain statistic: no other data is read on the strength of it.
  return state_->dead_lettered->load(std::memory_order_relaxed);
}

asio::awaitable<Result<void, EventBusError>> NatsEventBus::shutdown() { return shutdown(std::nullopt); }

// Waits for publishes that hold a permit, not for handlers at work in delivery loops. When the
// time runs out those publishes are not cancelled; they go on to their own timeouts.
asio::awaitable<Result<void, EventBusError>> NatsEventBus::shutdown(std::optional<std::chrono::nanoseconds> deadline) {
  std::shared_ptr<State> st = state_;
  st->shutdown_flag->store(true, std::memory_order_release);
  // A negative deadline is treated as zero, which still allows one look at the permits before
  // giving up.
  const std::chrono::nanoseconds bound = std::max(deadline.value_or(st->config.shutdown_drain), std::chrono::nanoseconds::zero());
  common::async::Clock& clock = *st->clock;
  const common::async::SteadyTime until = clock.deadline_after(bound);
  bool drained = false;
  for (;;) {
    // Tested ahead of the deadline, so a bus that is already idle succeeds even with a bound of
    // zero.
    if (st->in_flight() == 0) {
      drained = true;
      break;
    }
    const common::async::SteadyTime now = clock.steady_now();
    if (now >= until) break;
    // Cutting the pause at the deadline keeps the last wait from overshooting: a bound of 60ms is
    // checked at about 0, 25, 50 and 60ms.
    co_await clock.sleep_until(std::min(until, common::async::saturating_add(now, kDrainPoll)));
  }
  // May be 0 if the last publish finished just after the final check; the result is a timeout all
  // the same.
  const std::size_t pending = st->in_flight();
  st->abort_all();
  if (drained) {
    common::log::info(kLogTarget, "nats_event_bus.shutdown.drained");
    co_return Result<void, EventBusError>();
  }
  common::log::warn(kLogTarget, "nats_event_bus.shutdown.timeout",
                    {{"pending", std::to_string(pending)}, {"deadline", common::format_duration(bound)}});
  co_return Err(EventBusError::shutdown_timeout(bound, pending));
}

bool NatsEventBus::is_shutdown() const noexcept { return state_->shutdown_flag->load(std::memory_order_acquire); }
std::size_t NatsEventBus::in_flight() const noexcept { return state_->in_flight(); }
// The acquire load of the hop counter pairs with the release decrement in offload(): whoever reads
// 0 knows the counted posts have returned. The two loads are not one snapshot.
std::size_t NatsEventBus::active() const noexcept {
  // A hop back still posting belongs to one bus or another: counting every
  // bus's keeps an executor from being stopped under any of them.
  return state_->active->load(std::memory_order_acquire) +
         detail::hops_in_flight().load(std::memory_order_acquire);
}
std::size_t NatsEventBus::max_payload() const noexcept { return state_->client->max_payload(); }
// The reference points into the shared state, so it must not be kept beyond the life of the bus.
const std::string& NatsEventBus::stream() const noexcept { return state_->config.stream; }
std::size_t NatsEventBus::publish_buffer() const noexcept { return state_->config.publish_buffer; }
std::uint32_t NatsEventBus::max_redeliveries() const noexcept { return state_->config.max_redeliveries; }
std::chrono::nanoseconds NatsEventBus::shutdown_drain() const noexcept { return state_->config.shutdown_drain; }

}  // namespace quorvel::events_nats
