/*
 * Runs a whole platform on the loopback address and checks what happens between start and stop. A
 * test sets up hooks, services or routes, moves the platform into a Serving object and, where the
 * server comes up, waits for the started message, asks for shutdown and reads the outcome; in two
 * tests serving fails by itself. The evidence comes from captured log events, shared journals and
 * raw client connections. The log capture is installed before serving begins, since the started
 * message also tells the test which port to connect to.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../net/server/server_test_kit.hpp"
#include "support/serving.hpp"
#include "common/log.hpp"
#include "common/metrics/recorder.hpp"
#include "vorda/platform/vorda.hpp"
#include "vorda/server/serve.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
namespace log = common::log;
using net::server::testing::eventually;
using net::server::testing::RawConnection;
using testing::field;
using testing::loopback;
using testing::port_of;
using testing::Serving;
using namespace std::chrono_literals;

// A custom router whose GET /slow answers after `takes` of real time.
void add_slow_route(Vorda& vorda, std::chrono::milliseconds takes, std::shared_ptr<std::atomic<int>> entered) {
  auto router = std::make_shared<Router>();
  MethodRouter methods;
  methods.on(HttpMethod::Get, [takes, entered](Request) -> asio::awaitable<Response> {
    // Counted before the wait, so a test that sees 1 knows the request is inside the handler and
    // can begin the shutdown with it in flight.
    ++*entered;
    // The wait is a timer on the coroutine's own executor, so a slow request does not block the
    // thread that serves the others.
    asio::steady_timer timer(co_await asio::this_coro::executor, takes);
    co_await timer.async_wait(asio::use_awaitable);
    co_return Response::text(200, "slow done");
  });
  EXPECT_TRUE(router->route("/slow", std::move(methods)));
  // The prefix and the route join, so clients ask for /t/slow.
  vorda.add_custom_router("/t", router, {"timing"});
}

// Messages of `events` from the platform's own targets, in order.
std::vector<std::string> lifecycle(const std::vector<log::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (e.target.starts_with("quorvel_vorda::")) out.push_back(e.message);
  }
  return out;
}

std::size_t index_of(const std::vector<std::string>& list, std::string_view item) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == item) return i;
  }
  // A missing item gets the list's size, which is greater than every real index. In the less-than
  // checks below, a missing first message therefore fails the check, while a missing second one
  // counts as coming last.
  return list.size();
}

// Writes its starts and stops into a journal the test shares with its hooks, so one list shows the
// order across services and hooks. The journal has no lock; the tests read it only after the
// outcome has arrived.
class CountingService final : public BackgroundService {
 public:
  CountingService(std::string name, bool fails, std::shared_ptr<std::vector<std::string>> journal)
      : name_(std::move(name)), fails_(fails), journal_(std::move(journal)) {}
  std::string name() const override { return name_; }
  Result<BackgroundTask, VordaError> start(const asio::any_io_executor& executor) override {
    // Recorded before the failure check, so a service that refuses to start still shows up as
    // started in the journal.
    journal_->push_back("start " + name_);
    if (fails_) return Err(VordaError::config("no disk"));
    // The task finishes at once. The lambda is a temporary that dies at the end of this statement,
    // which is harmless only because the coroutine captures nothing; a capture used inside it
    // would dangle.
    return BackgroundTask::spawn(executor, []() -> asio::awaitable<void> { co_return; }());
  }
  Result<void, VordaError> stop() override {
    journal_->push_back("stop " + name_);
    return {};
  }
  bool is_healthy() const override { return true; }

 private:
  std::string name_;
  bool fails_;
  std::shared_ptr<std::vector<std::string>> journal_;
};

TEST(ServeTest, AnIdleServerStartsOnTheSystemsPortAndStopsAtOnce) {
  auto logs = log::CaptureSink::install();
  auto hooks = std::make_shared<std::vector<std::string>>();
  Vorda vorda = loopback();
  vorda.startup_hooks.push_back([hooks] { hooks->push_back("up 1"); });
  vorda.startup_hooks.push_back([hooks] { hooks->push_back("up 2"); });
  vorda.shutdown_hooks.push_back([hooks] { hooks->push_back("down"); });
  // One scheduled task is enough to bring in the service that is logged as vorda-scheduler below.
  vorda.scheduled_tasks.push_back({"sweep", std::chrono::seconds(3600), nullptr});
  // The platform is moved away here, so hooks and tasks must be added before this line, and what
  // they record is kept in shared pointers the test still holds.
  Serving serving(std::move(vorda));
  // Serving runs alongside the test, so the message has to be waited for. With port 0 configured,
  // the system picks the port and this message is where the test learns it.
  ASSERT_TRUE(eventually([&] { return !logs->find("Vorda server started").empty(); }));
  const auto started = logs->find("Vorda server started")[0];
  EXPECT_TRUE(field(started, "address").starts_with("127.0.0.1:"));
  const std::uint16_t port = port_of(started);
  EXPECT_NE(port, 0);
  {
    // The scope ends the client connection before the shutdown, so the server has nothing to wait
    // for.
    RawConnection c(port);
    ASSERT_TRUE(c.connected());
    c.send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto response = c.read_response();
    ASSERT_TRUE(response);
  }
  serving.shut_down();
  auto outcome = serving.outcome();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome) << outcome->error().to_string();

  // Read after the outcome, when the stop messages have been logged too. The checks chain the
  // order: the signal comes first, then the server stops, and the background service stops after
  // it.
  const auto order = lifecycle(logs->events());
  EXPECT_LT(index_of(order, "Vorda starting"), index_of(order, "background service registered"));
  EXPECT_LT(index_of(order, "shutdown signal received, beginning graceful shutdown"),
            index_of(order, "Vorda server stopped"));
  EXPECT_LT(index_of(order, "Vorda server stopped"), index_of(order, "background service stopped"));
  // The count covers the services added by the caller and not the scheduler's own, so it is 0
  // although one service is registered later.
  EXPECT_EQ(field(logs->find("Vorda starting")[0], "background_service_count"), "0");
  // This message carries the configured address, port 0 included; the port really in use appears
  // only in the started message.
  EXPECT_EQ(field(logs->find("Vorda starting")[0], "bind_address"), "127.0.0.1:0");
  EXPECT_EQ(field(logs->find("background service registered")[0], "service_name"), "vorda-scheduler");
  EXPECT_EQ(field(logs->find("vorda.lifespan.startup")[0], "count"), "2");
  EXPECT_EQ(field(logs->find("vorda.lifespan.shutdown")[0], "count"), "1");
  EXPECT_EQ(*hooks, (std::vector<std::string>{"up 1", "up 2", "down"}));
}

TEST(ServeTest, AnUnresolvableHostFailsTheBindAfterTheServicesRanAndTheHooksRun) {
  auto logs = log::CaptureSink::install();
  auto journal = std::make_shared<std::vector<std::string>>();
  Vorda vorda = loopback();
  // The .invalid domain is reserved and never resolves, so the failure needs no particular network
  // setup.
  vorda.config.host = "nohost.invalid";
  vorda.config.port = 3000;
  vorda.background_services.add(std::make_shared<CountingService>("svc", false, journal));
  vorda.shutdown_hooks.push_back([journal] { journal->push_back("shutdown hook"); });
  Serving serving(std::move(vorda));
  auto outcome = serving.outcome();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  // Only the prefix is compared, because the text after it is the resolver's reason and differs
  // between systems.
  EXPECT_TRUE(outcome->error().to_string().starts_with("server bind error: failed to bind to nohost.invalid:3000: "))
      << outcome->error().to_string();
  // The bind comes after the services have started, so a failed bind still has to stop them and
  // then run the shutdown hooks.
  EXPECT_EQ(*journal, (std::vector<std::string>{"start svc", "stop svc", "shutdown hook"}));
}

TEST(ServeTest, AServiceThatFailsToStartStopsTheStartedOnesAndSkipsTheHooks) {
  auto logs = log::CaptureSink::install();
  auto journal = std::make_shared<std::vector<std::string>>();
  Vorda vorda = loopback();
  vorda.background_services.add(std::make_shared<CountingService>("a", false, journal));
  // Added second, so service a is already running when this one fails.
  vorda.background_services.add(std::make_shared<CountingService>("x", true, journal));
  vorda.shutdown_hooks.push_back([journal] { journal->push_back("shutdown hook"); });
  Serving serving(std::move(vorda));
  auto outcome = serving.outcome();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().to_string(),
            "internal error: background service 'x' failed to start: configuration error: no disk");
  // Both services are stopped in the order they were added, including x, whose start failed. A
  // service's stop must therefore cope with a start that returned an error. The hook's entry is
  // absent, unlike after a failed bind.
  EXPECT_EQ(*journal, (std::vector<std::string>{"start a", "start x", "stop a", "stop x"}));
  EXPECT_TRUE(logs->find("Vorda server started").empty());
}

// The budget runs out under a request that outlives it: the request is
// abandoned, serve still succeeds, and the message says which budget.
TEST(ServeTest, ARequestOutlivingTheBudgetIsAbandonedWithTheBudgetsMessage) {
  struct Case {
    std::uint64_t budget_secs;
    std::string message;
    log::Level level;
  };
  const Case cases[] = {
      {1, "graceful shutdown exceeded its timeout; stopped waiting for in-flight requests", log::Level::Warn},
      {0, "graceful shutdown drain budget is 0; stopped without draining", log::Level::Debug},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.budget_secs);
    // A fresh capture for each round, so the started message and the count of one below belong to
    // this round's server.
    auto logs = log::CaptureSink::install();
    auto entered = std::make_shared<std::atomic<int>>(0);
    Vorda vorda = loopback(c.budget_secs);
    // Three seconds is longer than both budgets, so the request is still running when either of
    // them ends.
    add_slow_route(vorda, 3s, entered);
    Serving serving(std::move(vorda));
    ASSERT_TRUE(eventually([&] { return !logs->find("Vorda server started").empty(); }));
    RawConnection conn(port_of(logs->find("Vorda server started")[0]));
    conn.send("GET /t/slow HTTP/1.1\r\nHost: x\r\n\r\n");
    // Without this wait the shutdown could arrive before the request reached the handler, and
    // there would be nothing to abandon.
    ASSERT_TRUE(eventually([&] { return entered->load() == 1; }));
    // Taken before the signal, so the measured time covers the whole shutdown.
    const auto signalled = std::chrono::steady_clock::now();
    serving.shut_down();
    auto outcome = serving.outcome();
    const auto took = std::chrono::steady_clock::now() - signalled;
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(*outcome);
    // The limit lies between the two possible results: a budget of 1 s ends well before 2.8 s,
    // while waiting for the request would take nearly 3 s, less the short time it had already run
    // when the signal came.
    EXPECT_LT(took, 2800ms);  // the 3 s request was not waited for
    const auto ended = logs->find(c.message);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].level, c.level);
    if (c.budget_secs > 0) {
      EXPECT_EQ(field(ended[0], "timeout_secs"), "1");
    }
    // The budget's message takes the place of the ordinary stopped message, so a log shows exactly
    // one of the two endings.
    EXPECT_TRUE(logs->find("Vorda server stopped").empty());
    bool closed = false;
    // The abandoned client sees its connection closed without the late answer.
    const std::string rest = conn.read_to_close(&closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(rest.find("slow done"), std::string::npos);
  }
}

TEST(ServeTest, ARequestInFlightFinishesWithinTheBudget) {
  auto logs = log::CaptureSink::install();
  auto entered = std::make_shared<std::atomic<int>>(0);
  Vorda vorda = loopback(10);
  // 300 ms against a budget of 10 s: the request ends long before the budget does, so the shutdown
  // should wait for it and no longer.
  add_slow_route(vorda, 300ms, entered);
  Serving serving(std::move(vorda));
  ASSERT_TRUE(eventually([&] { return !logs->find("Vorda server started").empty(); }));
  RawConnection conn(port_of(logs->find("Vorda server started")[0]));
  conn.send("GET /t/slow HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return entered->load() == 1; }));
  serving.shut_down();
  // The answer is read after the signal, which shows that the shutdown lets a running request
  // finish and send its response.
  auto response = conn.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body(), "slow done");
  auto outcome = serving.outcome();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(logs->find("Vorda server stopped").size(), 1u);
}

TEST(ServeTest, ALaterPlatformReusesTheFirstMetricsRegistry) {
  for (int round = 0; round < 2; ++round) {
    auto logs = log::CaptureSink::install();
    Serving serving(loopback());
    // Both rounds wait for a full start, so the first registry is installed before the second
    // platform looks for one.
    ASSERT_TRUE(eventually([&] { return !logs->find("Vorda server started").empty(); }));
    serving.shut_down();
    ASSERT_TRUE(serving.outcome());
    // The first round may or may not be the process's first installer; the
    // second never is.
    if (round == 1) {
      EXPECT_EQ(logs->find("vorda: process-global metrics registry already installed by an earlier composition "
                           "root; reusing it (first-wins, no overwrite)")
                    .size(),
                1u);
    }
  }
  // The global recorder outlives the platforms that used it.
  ASSERT_NE(common::metrics::global_recorder(), nullptr);
}

TEST(ServeTest, SubscriptionsFilterByTypeNameOrTakeEveryEvent) {
  auto logs = log::CaptureSink::install();
  auto seen = std::make_shared<std::vector<std::string>>();
  // The handlers run while the test polls the same list, so each access takes this lock.
  auto mu = std::make_shared<std::mutex>();
  Vorda vorda = loopback();
  auto record = [seen, mu](std::string who) {
    return std::make_shared<const std::function<void(VordaEvent)>>([seen, mu, who](VordaEvent event) {
      std::lock_guard lock(*mu);
      seen->push_back(who + " " + std::string(event.event_type()));
    });
  };
  vorda.event_subscriptions.push_back({std::string("handler_called"), record("called")});
  vorda.event_subscriptions.push_back({std::nullopt, record("all")});
  // The copy refers to the same bus as the platform: what the hook publishes through it reaches
  // the subscriptions, and its receiver count shows later whether they are gone.
  EventBus bus = vorda.event_bus;
  // Publishing from a startup hook requires the subscriptions to be in place before the hooks run;
  // an event sent earlier would have no receiver.
  vorda.startup_hooks.push_back([bus] {
    bus.publish(VordaEvent::Custom{"order.created", core::Value(1)});
    bus.publish(VordaEvent::handler_called("h", "r-1", common::async::system_clock()));
  });
  Serving serving(std::move(vorda));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(*mu);
    // Two events make three entries: order.created reaches only the unfiltered subscription,
    // handler_called reaches both.
    return seen->size() == 3;
  }));
  serving.shut_down();
  ASSERT_TRUE(serving.outcome());
  // The subscriptions ended with the serve, though the bus lives on here.
  EXPECT_TRUE(eventually([&] { return bus.receiver_count() == 0; }));
  std::lock_guard lock(*mu);
  // The two subscriptions record independently, so their entries may interleave in different ways;
  // sorting makes the comparison independent of that.
  std::vector<std::string> sorted = *seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"all handler_called", "all order.created", "called handler_called"}));
}

}  // namespace
}  // namespace quorvel::vorda
