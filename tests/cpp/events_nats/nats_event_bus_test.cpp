// The bus against a real nats-server: durable delivery, redelivery,
// dead-lettering, consumers and shutdown. The plain Python road is tested
// in tests/python/nats.
#include <gtest/gtest.h>

#include <nats/nats.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/fingerprint.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "events_nats/nats_event_bus.hpp"
#include "nats_test_server.hpp"

namespace quorvel::events_nats {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::DomainEvent;

// Polls `ready` for up to `limit`.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ready();
}

std::string unique_token() {
  std::string hex;
  for (char c : common::uuid_v4()) {
    if (c != '-') hex += c;
  }
  return hex;
}

// A direct client for looking at what the bus left on the server.
class RawNats {
 public:
  explicit RawNats(const std::string& url) {
    EXPECT_EQ(natsConnection_ConnectTo(&nc_, url.c_str()), NATS_OK);
    EXPECT_EQ(natsConnection_JetStream(&js_, nc_, nullptr), NATS_OK);
  }
  ~RawNats() {
    jsCtx_Destroy(js_);
    natsConnection_Destroy(nc_);
  }
  // The payload last stored on `subject`, or nullopt.
  std::optional<std::string> last_payload(const std::string& stream, const std::string& subject) {
    natsMsg* msg = nullptr;
    if (js_GetLastMsg(&msg, js_, stream.c_str(), subject.c_str(), nullptr, nullptr) != NATS_OK) return std::nullopt;
    std::string out(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
    natsMsg_Destroy(msg);
    return out;
  }
  void publish(const std::string& subject, const std::string& payload) {
    ASSERT_EQ(js_Publish(nullptr, js_, subject.c_str(), payload.data(), static_cast<int>(payload.size()), nullptr,
                         nullptr),
              NATS_OK);
  }
  void add_stream(const std::string& name, const std::string& subjects) {
    jsStreamConfig cfg;
    jsStreamConfig_Init(&cfg);
    cfg.Name = name.c_str();
    const char* list[] = {subjects.c_str()};
    cfg.Subjects = list;
    cfg.SubjectsLen = 1;
    ASSERT_EQ(js_AddStream(nullptr, js_, &cfg, nullptr, nullptr), NATS_OK);
  }
  void delete_stream(const std::string& name) {
    ASSERT_EQ(js_DeleteStream(js_, name.c_str(), nullptr, nullptr), NATS_OK);
  }
  struct ConsumerView {
    std::string durable, filter;
    std::int64_t max_deliver = 0, ack_wait = 0, ack_pending = 0;
    jsAckPolicy ack_policy{};
    jsDeliverPolicy deliver_policy{};
  };
  std::optional<ConsumerView> consumer(const std::string& stream, const std::string& durable) {
    jsConsumerInfo* ci = nullptr;
    if (js_GetConsumerInfo(&ci, js_, stream.c_str(), durable.c_str(), nullptr, nullptr) != NATS_OK) return {};
    ConsumerView v{ci->Config->Durable ? ci->Config->Durable : "",
                   ci->Config->FilterSubject ? ci->Config->FilterSubject : "",
                   ci->Config->MaxDeliver,
                   ci->Config->AckWait,
                   ci->NumAckPending,
                   ci->Config->AckPolicy,
                   ci->Config->DeliverPolicy};
    jsConsumerInfo_Destroy(ci);
    return v;
  }

 private:
  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
};

// Collects what a durable handler is given and answers from a script.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<DomainEvent> events;
  std::function<HandlerResult(const DomainEvent&, std::size_t call)> answer = [](const DomainEvent&, std::size_t) {
    return HandlerResult();
  };

  std::shared_ptr<DomainEventHandler> handler() {
    return make_domain_handler([this](DomainEvent e) -> asio::awaitable<HandlerResult> {
      std::size_t call = 0;
      {
        std::lock_guard lock(mu);
        events.push_back(e);
        call = events.size();
      }
      cv.notify_all();
      co_return answer(e, call);
    });
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return events.size();
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return events.size() >= n; });
  }
};

class NatsBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    guard_.emplace(io_.get_executor());
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    capture_ = common::log::CaptureSink::install();
  }
  void TearDown() override {
    // The buses' work completes on io_: it must run until that is done.
    for (auto& bus : buses_) {
      (void)run(bus->shutdown(std::chrono::nanoseconds(0)));
      EXPECT_TRUE(eventually([&] { return bus->active() == 0; }, 30s));
    }
    buses_.clear();
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  template <class T>
  T run(asio::awaitable<T> op) {
    return common::async::run_blocking(io_, std::move(op));
  }

  std::shared_ptr<NatsEventBus> connect(NatsBusConfig config) {
    config.require_tls = false;
    auto bus = run(NatsEventBus::connect(std::move(config)));
    EXPECT_TRUE(bus) << bus.error().to_string();
    if (!bus) return nullptr;
    buses_.push_back(*bus);
    return *bus;
  }
  std::shared_ptr<NatsEventBus> connect(const std::string& url) {
    NatsBusConfig config;
    config.url = url;
    return connect(std::move(config));
  }

  DomainEvent event_on(const std::string& topic, int n = 1) {
    return DomainEvent::new_record("thing.happened", topic, "tests", core::Value(core::ValueMap{{"n", core::Value(n)}}));
  }

  std::vector<common::log::Event> logged(std::string_view message) { return capture_->find(message); }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
  std::shared_ptr<common::log::CaptureSink> capture_;
  std::vector<std::shared_ptr<NatsEventBus>> buses_;
};

std::string field(const common::log::Event& e, std::string_view key) {
  for (const auto& f : e.fields) {
    if (f.key == key) return f.value;
  }
  return "<missing>";
}

TEST_F(NatsBusTest, DeliversAPublishedEventAndStoresItsWireForm) {
  QV_REQUIRE_NATS(url);
  auto bus = connect(url);
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus->stream(), "QUORVEL_EVENTS");
  EXPECT_GT(bus->max_payload(), 0u);
  const std::string topic = "quorvel.events.t" + unique_token();
  Recorder rec;
  auto id = run(bus->subscribe_domain(topic, rec.handler()));
  ASSERT_TRUE(id) << id.error().to_string();

  DomainEvent event = event_on(topic);
  event.metadata = {{"k", "v"}};
  ASSERT_TRUE(run(bus->publish(event)));
  ASSERT_TRUE(rec.wait_for(1));
  EXPECT_EQ(rec.events[0], event);

  RawNats raw(url);
  auto stored = raw.last_payload("QUORVEL_EVENTS", topic);
  ASSERT_TRUE(stored);
  std::size_t at = 0;
  for (const char* key : {"id", "schema_version", "correlation_id", "causation_id", "timestamp", "actor",
                          "event_type", "topic", "payload", "metadata"}) {
    const auto found = stored->find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << *stored;
    at = found;
  }
  // Acknowledged once handled: nothing comes again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rec.count(), 1u);
}

TEST_F(NatsBusTest, ConsumerIsDurableNamedAfterTheIdWithTheRedeliveryBudget) {
  QV_REQUIRE_NATS(url);
  RawNats raw(url);
  for (std::uint32_t budget : {0u, 3u, 4294967295u}) {
    NatsBusConfig config;
    config.url = url;
    config.max_redeliveries = budget;
    auto bus = connect(config);
    ASSERT_TRUE(bus);
    const std::string topic = "quorvel.events.c" + unique_token();
    Recorder rec;
    auto id = run(bus->subscribe_domain(topic, rec.handler()));
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), 36u);
    const std::string durable = durable_name(*id);
    EXPECT_EQ(durable.size(), 44u);
    EXPECT_EQ(durable.rfind("quorvel-sub-", 0), 0u);
    auto view = raw.consumer("QUORVEL_EVENTS", durable);
    ASSERT_TRUE(view) << durable;
    EXPECT_EQ(view->durable, durable);
    EXPECT_EQ(view->filter, topic);
    EXPECT_EQ(view->max_deliver, static_cast<std::int64_t>(budget) + 1);
    EXPECT_EQ(view->ack_wait, std::chrono::nanoseconds(30s).count());
    EXPECT_EQ(view->ack_policy, js_AckExplicit);
    EXPECT_EQ(view->deliver_policy, js_DeliverAll);
    // Unsubscribing stops the task but keeps the consumer.
    ASSERT_TRUE(run(bus->unsubscribe(*id)));
    EXPECT_TRUE(raw.consumer("QUORVEL_EVENTS", durable));
    auto again = run(bus->unsubscribe(*id));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "subscription not found: " + *id);
  }
}

struct BudgetCase {
  std::uint32_t max_redeliveries;
  std::size_t retries;  // negative acknowledgements before the dead letter
};

class RetryBudget : public NatsBusTest, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(RetryBudget, AlwaysRetryingIsRedeliveredThenDeadLettered) {
  QV_REQUIRE_NATS(url);
  NatsBusConfig config;
  config.url = url;
  config.max_redeliveries = GetParam().max_redeliveries;
  auto bus = connect(config);
  ASSERT_TRUE(bus);
  const std::string topic = "quorvel.events.r" + unique_token();
  Recorder rec;
  rec.answer = [](const DomainEvent&, std::size_t) { return HandlerResult(Err(HandlerOutcome::retry("not yet"))); };
  ASSERT_TRUE(run(bus->subscribe_domain(topic, rec.handler())));
  const DomainEvent event = event_on(topic);
  ASSERT_TRUE(run(bus->publish(event)));

  const std::size_t deliveries = GetParam().retries + 1;
  ASSERT_TRUE(eventually([&] { return bus->dead_lettered_count() == 1; }));
  EXPECT_EQ(rec.count(), deliveries);

  std::vector<std::string> delivered, retried;
  for (const auto& e : logged("nats_event_bus.subscribe.deliver")) {
    if (field(e, "topic") == topic) delivered.push_back(field(e, "delivery"));
  }
  for (const auto& e : logged("nats_event_bus.subscribe.retry")) {
    if (field(e, "correlation_id") == event.correlation_id) retried.push_back(field(e, "retries"));
  }
  std::vector<std::string> want_delivered, want_retried;
  for (std::size_t i = 1; i <= deliveries; ++i) want_delivered.push_back(std::to_string(i));
  for (std::size_t i = 1; i < deliveries; ++i) want_retried.push_back(std::to_string(i));
  EXPECT_EQ(delivered, want_delivered);
  EXPECT_EQ(retried, want_retried);
  auto dead = logged("nats_event_bus.subscribe.dead_lettered");
  ASSERT_EQ(dead.size(), 1u);
  EXPECT_EQ(field(dead[0], "retries"), std::to_string(deliveries));
  EXPECT_EQ(field(dead[0], "reason"), "not yet");

  // The dead letter is the delivered bytes, on the topic + ".DLQ".
  RawNats raw(url);
  auto letter = raw.last_payload("QUORVEL_EVENTS", topic + ".DLQ");
  ASSERT_TRUE(letter);
  EXPECT_EQ(*letter, raw.last_payload("QUORVEL_EVENTS", topic).value_or(""));
  // Terminated: no more deliveries.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rec.count(), deliveries);
}

INSTANTIATE_TEST_SUITE_P(Budgets, RetryBudget, ::testing::Values(BudgetCase{3, 3}, BudgetCase{0, 0}));

TEST_F(NatsBusTest, AThrowingHandlerIsRetriedAndTheSubscriptionGoesOn) {
  QV_REQUIRE_NATS(url);
  auto bus = connect(url);
  ASSERT_TRUE(bus);
  const std::string topic = "quorvel.events.x" + unique_token();
  Recorder rec;
  rec.answer = [](const DomainEvent&, std::size_t call) -> HandlerResult {
    if (call == 1) throw std::runtime_error("boom");
    return {};
  };
  ASSERT_TRUE(run(bus->subscribe_domain(topic, rec.handler())));
  ASSERT_TRUE(run(bus->publish(event_on(topic, 1))));
  ASSERT_TRUE(rec.wait_for(2));
  EXPECT_EQ(rec.events[0].id, rec.events[1].id);
  ASSERT_TRUE(run(bus->publish(event_on(topic, 2))));
  ASSERT_TRUE(rec.wait_for(3));
  auto retries = logged("nats_event_bus.subscribe.retry");
  ASSERT_FALSE(retries.empty());
  EXPECT_EQ(field(retries[0], "reason"), "handler threw: boom");

  // A plain handler that throws is retried the same way.
  std::atomic<int> calls{0};
  const std::string plain_topic = "quorvel.events.p" + unique_token();
  ASSERT_TRUE(run(bus->subscribe(plain_topic, core::make_event_handler([&](const DomainEvent&) {
    if (calls.fetch_add(1) == 0) throw std::runtime_error("plain boom");
  }))));
  ASSERT_TRUE(run(bus->publish(event_on(plain_topic))));
  EXPECT_TRUE(eventually([&] { return calls.load() == 2; }));
}

class DecliningHandler final : public OfferingEventHandler {
 public:
  bool offer(const DomainEvent& event) override {
    std::lock_guard lock(mu);
    offered.push_back(event.id);
    return offered.size() > 1;  // the first offer finds the queue full
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return offered.size();
  }
  std::mutex mu;
  std::vector<std::string> offered;
};

TEST_F(NatsBusTest, ADeclinedEventIsDeliveredAgainNotAcknowledged) {
  QV_REQUIRE_NATS(url);
  auto bus = connect(url);
  ASSERT_TRUE(bus);
  const std::string topic = "quorvel.events.q" + unique_token();
  auto handler = std::make_shared<DecliningHandler>();
  ASSERT_TRUE(run(bus->subscribe(topic, handler)));
  const DomainEvent event = event_on(topic);
  ASSERT_TRUE(run(bus->publish(event)));
  ASSERT_TRUE(eventually([&] { return handler->count() == 2; }));
  EXPECT_EQ(handler->offered[0], event.id);
  EXPECT_EQ(handler->offered[1], event.id);
  auto retries = logged("nats_event_bus.subscribe.retry");
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(field(retries[0], "reason"), "handler queue full");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(handler->count(), 2u);  // taken the second time: acknowledged
}

TEST_F(NatsBusTest, CredentialsAreDecodedAndOnlyTheirFingerprintIsLogged) {
  QV_REQUIRE_NATS_BINARY();
  testing::TestServer server({}, {"--user", "app user", "--pass", "p@ss:w/rd%"});
  NatsBusConfig config;
  config.url = "nats://app%20user:p%40ss%3Aw%2Frd%25@127.0.0.1:" + std::to_string(server.port());
  auto bus = connect(config);
  ASSERT_TRUE(bus);
  auto start = logged("nats_event_bus.connect.start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(field(start[0], "credential_fp"), common::log_safety::fingerprint("p@ss:w/rd%"));
  EXPECT_EQ(field(start[0], "servers"), "127.0.0.1:" + std::to_string(server.port()));

  config.url = "nats://app%20user:Wr0ngS3cret@127.0.0.1:" + std::to_string(server.port());
  config.require_tls = false;
  auto refused = run(NatsEventBus::connect(config));
  ASSERT_FALSE(refused);
  const std::string text = refused.error().to_string();
  EXPECT_EQ(text.rfind("backend unavailable: NATS connect failed: ", 0), 0u) << text;
  for (const auto& e : capture_->events()) {
    for (const auto& f : e.fields) {
      EXPECT_EQ(f.value.find("Wr0ngS3cret"), std::string::npos) << e.to_string();
      EXPECT_EQ(f.value.find("p@ss"), std::string::npos) << e.to_string();
      EXPECT_EQ(f.value.find("app user"), std::string::npos) << e.to_string();
    }
  }
  EXPECT_EQ(text.find("Wr0ngS3cret"), std::string::npos);
  EXPECT_EQ(text.find("app"), std::string::npos);
}

TEST_F(NatsBusTest, DropAcknowledgesAndFatalEndsTheSubscription) {
  QV_REQUIRE_NATS(url);
  auto bus = connect(url);
  ASSERT_TRUE(bus);
  const std::string dropped = "quorvel.events.d" + unique_token();
  Recorder drop;
  drop.answer = [](const DomainEvent&, std::size_t) { return HandlerResult(Err(HandlerOutcome::drop("stale"))); };
  ASSERT_TRUE(run(bus->subscribe_domain(dropped, drop.handler())));
  ASSERT_TRUE(run(bus->publish(event_on(dropped))));
  ASSERT_TRUE(drop.wait_for(1));

  const std::string fatal_topic = "quorvel.events.f" + unique_token();
  Recorder fatal;
  fatal.answer = [](const DomainEvent&, std::size_t) { return HandlerResult(Err(HandlerOutcome::fatal("broken"))); };
  auto id = run(bus->subscribe_domain(fatal_topic, fatal.handler()));
  ASSERT_TRUE(id);
  ASSERT_TRUE(run(bus->publish(event_on(fatal_topic, 1))));
  ASSERT_TRUE(fatal.wait_for(1));
  ASSERT_TRUE(run(bus->publish(event_on(fatal_topic, 2))));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(drop.count(), 1u);
  EXPECT_EQ(fatal.count(), 1u);
  EXPECT_EQ(logged("nats_event_bus.subscribe.handler_fatal.stopping_subscription").size(), 1u);
  EXPECT_EQ(bus->subscription_count(), 2u);  // an ended task stays registered
  EXPECT_TRUE(run(bus->unsubscribe(*id)));
  EXPECT_EQ(bus->dead_lettered_count(), 0u);
}

TEST_F(NatsBusTest, APayloadThatIsNoEventIsDeadLetteredAtOnce) {
  QV_REQUIRE_NATS(url);
  NatsBusConfig config;
  config.url = url;
  config.max_redeliveries = 5;
  auto bus = connect(config);
  ASSERT_TRUE(bus);
  const std::string topic = "quorvel.events.j" + unique_token();
  Recorder rec;
  ASSERT_TRUE(run(bus->subscribe_domain(topic, rec.handler())));
  RawNats raw(url);
  raw.publish(topic, "not json at all");
  ASSERT_TRUE(eventually([&] { return bus->dead_lettered_count() == 1; }));
  EXPECT_EQ(raw.last_payload("QUORVEL_EVENTS", topic + ".DLQ"), "not json at all");
  EXPECT_EQ(rec.count(), 0u);
  EXPECT_TRUE(logged("nats_event_bus.subscribe.deliver").empty());
  EXPECT_EQ(logged("nats_event_bus.subscribe.payload_decode_failed.dead_lettered").size(), 1u);
}

TEST_F(NatsBusTest, AWildcardSubscriberNeverDeadLettersADeadLetter) {
  QV_REQUIRE_NATS(url);
  NatsBusConfig config;
  config.url = url;
  config.max_redeliveries = 0;
  auto bus = connect(config);
  ASSERT_TRUE(bus);
  const std::string prefix = "quorvel.events.w" + unique_token();
  Recorder rec;
  rec.answer = [](const DomainEvent&, std::size_t) { return HandlerResult(Err(HandlerOutcome::retry("no"))); };
  ASSERT_TRUE(run(bus->subscribe_domain(prefix + ".>", rec.handler())));
  RawNats raw(url);
  raw.publish(prefix + ".bad", "{broken");
  ASSERT_TRUE(run(bus->publish(event_on(prefix + ".a"))));

  // Each original is dead-lettered once; the wildcard then receives the
  // dead letters themselves and only terminates them.
  ASSERT_TRUE(eventually([&] {
    return logged("nats_event_bus.subscribe.dead_letter_exhausted").size() == 1 &&
           logged("nats_event_bus.subscribe.payload_decode_failed.terminated").size() == 1;
  }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(bus->dead_lettered_count(), 2u);
  EXPECT_TRUE(raw.last_payload("QUORVEL_EVENTS", prefix + ".a.DLQ"));
  EXPECT_FALSE(raw.last_payload("QUORVEL_EVENTS", prefix + ".a.DLQ.DLQ"));
  EXPECT_FALSE(raw.last_payload("QUORVEL_EVENTS", prefix + ".bad.DLQ.DLQ"));
  EXPECT_EQ(rec.count(), 2u);  // the event, then its dead letter
}

TEST_F(NatsBusTest, AFailedDeadLetterIsLoggedAndTheMessageNotTerminated) {
  QV_REQUIRE_NATS(url);
  // A stream that takes the topic but not its dead-letter subject.
  const std::string token = unique_token();
  const std::string stream = "DLQFAIL_" + token;
  RawNats raw(url);
  raw.add_stream(stream, "dlqfail" + token + ".*");
  NatsBusConfig config;
  config.url = url;
  config.stream = stream;
  config.max_redeliveries = 0;
  config.backpressure_timeout = 2s;
  auto bus = connect(config);
  ASSERT_TRUE(bus);
  const std::string topic = "dlqfail" + token + ".orders";
  Recorder rec;
  rec.answer = [](const DomainEvent&, std::size_t) { return HandlerResult(Err(HandlerOutcome::retry("no"))); };
  auto id = run(bus->subscribe_domain(topic, rec.handler()));
  ASSERT_TRUE(id);
  const DomainEvent event = event_on(topic);
  ASSERT_TRUE(run(bus->publish(event)));
  ASSERT_TRUE(eventually([&] { return !logged("nats_event_bus.subscribe.dlq_publish_failed").empty(); }));
  auto failed = logged("nats_event_bus.subscribe.dlq_publish_failed");
  EXPECT_EQ(field(failed[0], "correlation_id"), event.correlation_id);
  EXPECT_EQ(bus->dead_lettered_count(), 0u);
  std::this_thread::sleep_for(300ms);
  auto view = raw.consumer(stream, durable_name(*id));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->ack_pending, 1);  // neither terminated nor acknowledged
}

TEST_F(NatsBusTest, SubscribeFailuresLeaveNothingBehind) {
  QV_REQUIRE_NATS(url);
  const std::string token = unique_token();
  const std::string stream = "GONE_" + token;
  RawNats raw(url);
  raw.add_stream(stream, "gone" + token + ".>");
  NatsBusConfig config;
  config.url = url;
  config.stream = stream;
  auto bus = connect(config);
  ASSERT_TRUE(bus);
  Recorder rec;
  // A filter the stream does not take is refused by the broker.
  auto refused = run(bus->subscribe_domain("elsewhere." + token, rec.handler()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string().rfind("subscribe failed: JetStream consumer create failed: ", 0), 0u)
      << refused.error().to_string();
  EXPECT_EQ(bus->subscription_count(), 0u);
  // A stream deleted after connecting.
  raw.delete_stream(stream);
  auto missing = run(bus->subscribe_domain("gone" + token + ".x", rec.handler()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string().rfind("subscribe failed: JetStream get_stream failed: ", 0), 0u)
      << missing.error().to_string();
  EXPECT_EQ(bus->subscription_count(), 0u);
}

TEST_F(NatsBusTest, ShutdownRefusesWorkAndStopsSubscriptions) {
  QV_REQUIRE_NATS(url);
  auto bus = connect(url);
  ASSERT_TRUE(bus);
  const std::string topic = "quorvel.events.s" + unique_token();
  Recorder rec;
  auto id = run(bus->subscribe_domain(topic, rec.handler()));
  ASSERT_TRUE(id);
  EXPECT_TRUE(run(bus->shutdown()));
  EXPECT_EQ(bus->subscription_count(), 0u);
  EXPECT_TRUE(bus->is_shutdown());
  EXPECT_EQ(run(bus->publish(event_on(topic))).error().to_string(), "bus shutdown");
  EXPECT_EQ(run(bus->subscribe_domain(topic, rec.handler())).error().to_string(), "bus shutdown");
  EXPECT_EQ(run(bus->subscribe(topic, core::make_event_handler([](const DomainEvent&) {}))).error().to_string(),
            "bus shutdown");
  // The plain subscribe warns even when it then fails.
  EXPECT_EQ(logged("nats_event_bus.subscribe.fire_and_forget_against_broker; consider NatsEventBus::subscribe_domain "
                   "for redelivery/DLQ")
                .size(),
            1u);
  EXPECT_FALSE(run(bus->unsubscribe(*id)));
  EXPECT_TRUE(run(bus->shutdown()));  // repeatable
}

TEST_F(NatsBusTest, PublishBufferZeroIsAlwaysBackpressure) {
  QV_REQUIRE_NATS(url);
  NatsBusConfig config;
  config.url = url;
  config.publish_buffer = 0;
  config.backpressure_timeout = 50ms;
  auto bus = connect(config);
  ASSERT_TRUE(bus);
  auto sent = run(bus->publish(event_on("quorvel.events.z")));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "backpressure: bounded buffer full (0/0)");
}

TEST_F(NatsBusTest, ATopicNoStreamTakesFailsAtTheAcknowledgement) {
  QV_REQUIRE_NATS(url);
  auto bus = connect(url);
  ASSERT_TRUE(bus);
  auto sent = run(bus->publish(event_on("nowhere." + unique_token())));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string().rfind("publish failed: JetStream ack: ", 0), 0u) << sent.error().to_string();
  EXPECT_EQ(bus->in_flight(), 0u);
}

TEST_F(NatsBusTest, AFrozenBrokerMeansAckTimeoutsAndAShutdownTimeout) {
  QV_REQUIRE_NATS_BINARY();
  testing::TestServer server;
  NatsBusConfig config;
  config.url = server.url();
  config.publish_buffer = 1;
  config.backpressure_timeout = 300ms;
  auto bus = connect(config);
  ASSERT_TRUE(bus);
  server.freeze();

  // Two publishes, one permit: the first times out waiting for the broker,
  // the second takes the permit it gives back and does the same.
  std::atomic<int> done{0};
  std::vector<std::optional<Result<void, core::EventBusError>>> results(2);
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io_, [&, i]() -> asio::awaitable<void> {
      results[i] = co_await bus->publish(event_on("quorvel.events.frozen", i));
      ++done;
    }, asio::detached);
    // The second comes shortly before the first's 300 ms end, so it waits for
    // the permit the first holds, with 250 ms to spare on its own 300 ms
    // wait however late a loaded machine runs the first one's timer.
    std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(eventually([&] { return done.load() == 2; }, 5s));
  for (const auto& r : results) {
    EXPECT_EQ(r->error().kind(), core::EventBusError::Kind::AckTimeout);
    EXPECT_EQ(r->error().to_string(), "publish acknowledgement timed out after 300ms");
  }
  EXPECT_EQ(bus->in_flight(), 0u);

  // A publish still waiting for the broker when shutdown(0) looks.
  asio::co_spawn(io_, [&]() -> asio::awaitable<void> {
    (void)co_await bus->publish(event_on("quorvel.events.frozen", 3));
    ++done;
  }, asio::detached);
  ASSERT_TRUE(eventually([&] { return bus->in_flight() == 1; }, 2s));
  auto stopped = run(bus->shutdown(std::chrono::nanoseconds(0)));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(), "shutdown timeout after 0ns with 1 events pending");
  auto warned = logged("nats_event_bus.shutdown.timeout");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(field(warned[0], "pending"), "1");
  EXPECT_EQ(field(warned[0], "deadline"), "0ns");
  // The publish in flight finishes on its own time and gives its permit back.
  ASSERT_TRUE(eventually([&] { return done.load() == 3; }, 5s));
  EXPECT_EQ(bus->in_flight(), 0u);
  server.thaw();
}

}  // namespace
}  // namespace quorvel::events_nats
