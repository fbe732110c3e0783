// The per-run event forwarder publishing onto the real buses.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "core/runtime/event_forwarder.hpp"
#include "core/value/json.hpp"
#include "stores/event_bus/in_process_event_bus.hpp"
#include "support/failing_event_bus.hpp"

namespace quorvel::core {
namespace {

using quorvel::testing::FailingEventBus;
using stores::InProcessEventBus;
using namespace std::chrono_literals;

// What one run emits, in order.
std::vector<ExecutionEvent> a_run(const std::string& run_id) {
  // Five events and no WorkflowCompleted; both tests count on that five. Only WorkflowStarted
  // carries the run id. The 1500us duration is not a whole number of milliseconds, so the payload
  // must show it cut down to 1.
  return {WorkflowStarted{run_id, 2}, NodeStarted{"fetch", "HttpNode"}, NodeCompleted{"fetch", "HttpNode", 1500us},
          NodeStarted{"parse", "JsonNode"}, NodeFailed{"parse", "JsonNode", "trailing characters"}};
}

TEST(EventForwarderBusTest, SubscribersSeeTheRunInOrderWithItsCorrelationId) {
  boost::asio::io_context io;
  auto bus = std::make_shared<InProcessEventBus>();
  std::mutex mu;
  std::vector<DomainEvent> seen;
  // The handler appends under `mu`, and the checks below take the same lock before reading `seen`,
  // so a delivery on another thread cannot race with them.
  auto handler = make_event_handler([&](const DomainEvent& e) {
    std::lock_guard lock(mu);
    seen.push_back(e);
  });
  // One handler serves all four topics, so events of different topics land in one vector and their
  // relative order can be checked. The subscriptions must be in place before the first offer.
  for (const char* topic : {"workflow.started", "node.started", "node.completed", "node.failed"}) {
    ASSERT_TRUE(common::async::run_blocking(io, bus->subscribe(topic, handler)));
  }

  // Already a lowercase, hyphenated UUID, so normalising leaves it alone and the correlation id
  // can be compared with the run id itself.
  const std::string run_id = "7d444840-9dc0-41a2-9f4c-0a1b2c3d4e5f";
  auto forwarder = EventForwarder::start(io.get_executor(), bus, run_id, std::nullopt);
  for (auto& event : a_run(run_id)) forwarder.offer(std::move(event));
  ASSERT_TRUE(common::async::run_blocking(io, forwarder.join()));
  // join() covers the publishing side only; wait_idle() then waits for the bus to hand the events
  // to the handler. Reading `seen` before both could find it short.
  ASSERT_TRUE(bus->wait_idle());

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 5u);
  std::vector<std::string> payloads;
  for (const auto& e : seen) {
    EXPECT_EQ(e.correlation_id, run_id);
    EXPECT_EQ(e.actor, "quorvel-runtime");
    EXPECT_EQ(e.event_type, e.topic);
    payloads.push_back(e.topic + " " + json::write(e.payload));
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{
                          R"(workflow.started {"node_count":2,"run_id":"7d444840-9dc0-41a2-9f4c-0a1b2c3d4e5f"})",
                          R"(node.started {"node_id":"fetch","type_name":"HttpNode"})",
                          R"(node.completed {"duration_ms":1,"node_id":"fetch","type_name":"HttpNode"})",
                          R"(node.started {"node_id":"parse","type_name":"JsonNode"})",
                          R"(node.failed {"error":"trailing characters","node_id":"parse","type_name":"JsonNode"})",
                      }));
}

TEST(EventForwarderBusTest, EachFailedPublishIsWarnedAboutAndRoutingGoesOn) {
  auto sink = common::log::CaptureSink::install();
  boost::asio::io_context io;
  auto bus = std::make_shared<FailingEventBus>(EventBusError::backend_unavailable("broker down"));
  // Built from an equal error, so the logged field is compared with the error's own rendering, not
  // a copied literal.
  const std::string error_text = EventBusError::backend_unavailable("broker down").to_string();

  // Eight slots for five events: the caller's copies are not dropped for lack of room, which the
  // final queued() check relies on.
  auto channel = common::async::make_channel<ExecutionEvent>(8);
  auto [caller_tx, caller_rx] = std::move(*channel);
  auto forwarder = EventForwarder::start(io.get_executor(), bus, "run-42", std::move(caller_tx));
  for (auto& event : a_run("run-42")) forwarder.offer(std::move(event));
  // The forwarder ends normally: failed publishes do not stop it.
  ASSERT_TRUE(common::async::run_blocking(io, forwarder.join()));

  const auto warned = sink->find("event_bridge.route_execution_event failed; continuing");
  ASSERT_EQ(warned.size(), 5u);
  for (const auto& e : warned) {
    EXPECT_EQ(e.level, common::log::Level::Warn);
    EXPECT_EQ(e.target, "quorvel_core::runtime::bridged_events");
    // ASSERT rather than EXPECT, because the next lines index into `fields`.
    ASSERT_EQ(e.fields.size(), 2u);
    EXPECT_EQ(e.fields[0].key, "run_id");
    EXPECT_EQ(e.fields[0].value, "run-42");
    EXPECT_EQ(e.fields[1].key, "error");
    EXPECT_EQ(e.fields[1].value, error_text);
  }
  // The caller still received every event.
  EXPECT_EQ(caller_rx.queued(), 5u);
  // A publish that returns an error is not an unclean end. This message belongs to a task ended by
  // an exception.
  EXPECT_TRUE(sink->find("DomainEventBus forwarder task did not complete cleanly; some lifecycle events for this "
                         "run may not have been published")
                  .empty());
}

}  // namespace
}  // namespace quorvel::core
