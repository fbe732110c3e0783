/*
 * Pins the exact texts, variant names and log events that the store layer produces. A first table
 * pairs the printed form of each error or status with the expected string, and two plain tests
 * check that the variants keep their names and typed fields. A second table calls the logging
 * functions one at a time under a capturing sink and compares level, target, message and fields.
 * The strings are compared whole, so any change of wording in the store code has to be made here
 * as well.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "common/log.hpp"
#include "core/exporter_type.hpp"
#include "core/node/node_registry.hpp"
#include "core/schedule/schedule_store_error.hpp"
#include "core/store_api/dlq_error.hpp"
#include "core/store_api/event_bus_error.hpp"
#include "core/store_api/idempotency_store_error.hpp"
#include "core/store_api/lock_error.hpp"
#include "core/store_api/store_error.hpp"
#include "core/store_api/store_log.hpp"
#include "core/store_api/task_queue.hpp"
#include "core/workflow/template_error.hpp"

namespace quorvel::core {
namespace {

using namespace std::chrono_literals;

// Both sides are plain strings, so errors of unrelated types fit into one table. The printed form
// is produced when the case is built, not inside the test body.
struct DisplayCase {
  std::string got;
  std::string want;
};

class StoreErrorDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(StoreErrorDisplay, MatchesFixedText) { EXPECT_EQ(GetParam().got, GetParam().want); }

// Serves as a subscription id in one case and as an event id in the dead-letter case; both errors
// print it unchanged.
const std::string kSubscription = "7f3c1b2a-9d4e-4c11-8a6b-0e5f2d3c4b1a";

// The less obvious rows cover edges. An error code prints the system's message followed by its
// number, here 2 for ENOENT. Capacities are tried at 0 and at SIZE_MAX, where a narrower or signed
// type would print a wrong number. Durations choose their own unit: 1500ms prints as 1.5s, 250us
// with the micro sign, and 300ms as it is. The fence is signed, so -7 must keep its minus. An
// empty detail leaves the prefix with its trailing blank.
INSTANTIATE_TEST_SUITE_P(
    AllErrors, StoreErrorDisplay,
    ::testing::Values(
        // StoreError
        DisplayCase{StoreError::io("disk gone").to_string(), "IO error: disk gone"},
        DisplayCase{StoreError::io(std::error_code(ENOENT, std::generic_category())).to_string(),
                    "IO error: No such file or directory (os error 2)"},
        DisplayCase{StoreError::serialization("bad json").to_string(), "serialization error: bad json"},
        DisplayCase{StoreError::storage("locked").to_string(), "storage error: locked"},
        // IdempotencyStoreError
        DisplayCase{IdempotencyStoreError::serialization("x").to_string(), "serialization error: x"},
        DisplayCase{IdempotencyStoreError::storage("y").to_string(), "storage error: y"},
        DisplayCase{idempotency_schema_init_failed(IdempotencyStoreError::storage("no table")),
                    "idempotency schema initialization failed: storage error: no table"},
        // DlqError
        DisplayCase{DlqError::full(100).to_string(), "dead letter queue is full (capacity: 100)"},
        DisplayCase{DlqError::other("row 3: missing column").to_string(), "DLQ error: row 3: missing column"},
        DisplayCase{DlqError::full(0).to_string(), "dead letter queue is full (capacity: 0)"},
        DisplayCase{DlqError::full(SIZE_MAX).to_string(),
                    "dead letter queue is full (capacity: " + std::to_string(SIZE_MAX) + ")"},
        DisplayCase{DlqError::other("").to_string(), "DLQ error: "},
        // ScheduleStoreError
        DisplayCase{ScheduleStoreError::database("connection refused").to_string(), "sql error: connection refused"},
        DisplayCase{ScheduleStoreError::json("trailing characters").to_string(), "json error: trailing characters"},
        DisplayCase{ScheduleStoreError::not_found("nightly").to_string(), "schedule not found: nightly"},
        DisplayCase{ScheduleStoreError::migration("v2").to_string(), "schema migration failed: v2"},
        DisplayCase{ScheduleStoreError::invariant("two owners").to_string(),
                    "schedule store invariant violated: two owners"},
        // LockError
        DisplayCase{LockError::database("timeout").to_string(), "sql error: timeout"},
        DisplayCase{LockError::acquire_timeout("jobs", 1500ms).to_string(),
                    "lock acquire timed out for key 'jobs' after 1.5s"},
        DisplayCase{LockError::acquire_timeout("k", 250us).to_string(),
                    "lock acquire timed out for key 'k' after 250\u00b5s"},
        DisplayCase{LockError::lease_stale("jobs", -7).to_string(),
                    "lease for key 'jobs' is stale (fence -7 no longer current)"},
        DisplayCase{LockError::migration("m").to_string(), "schema migration failed: m"},
        DisplayCase{LockError::backend_unsupported("mysql").to_string(),
                    "distributed-lock backend unsupported: mysql"},
        DisplayCase{LockError::invariant("fence went back").to_string(),
                    "distributed lock invariant violated: fence went back"},
        // EventBusError
        DisplayCase{EventBusError::publish("closed").to_string(), "publish failed: closed"},
        DisplayCase{EventBusError::subscribe("bad subject").to_string(), "subscribe failed: bad subject"},
        DisplayCase{EventBusError::subscription_not_found(kSubscription).to_string(),
                    "subscription not found: " + kSubscription},
        DisplayCase{EventBusError::shutdown().to_string(), "bus shutdown"},
        DisplayCase{EventBusError::backpressure(64, 64).to_string(), "backpressure: bounded buffer full (64/64)"},
        DisplayCase{EventBusError::payload_too_large(1048577, 1048576).to_string(),
                    "payload exceeds backend limit: 1048577 > 1048576 bytes"},
        DisplayCase{EventBusError::dead_lettered(kSubscription, "orders", 3).to_string(),
                    "dead-lettered: event " + kSubscription + " on orders after 3 retries"},
        DisplayCase{EventBusError::tls_required("plain url").to_string(), "TLS required: plain url"},
        DisplayCase{EventBusError::backend_unavailable("nats down").to_string(), "backend unavailable: nats down"},
        DisplayCase{EventBusError::shutdown_timeout(30s, 2).to_string(),
                    "shutdown timeout after 30s with 2 events pending"},
        DisplayCase{EventBusError::ack_timeout(300ms).to_string(), "publish acknowledgement timed out after 300ms"},
        // TemplateError
        DisplayCase{TemplateError::missing_parameter("host").to_string(), "missing parameter: host"},
        DisplayCase{TemplateError::type_mismatch("port").to_string(),
                    "parameter type mismatch for 'port': expected string for string interpolation"},
        // RegistryError
        DisplayCase{RegistryError::already_registered("LogNode").to_string(),
                    "node type 'LogNode' is already registered"},
        // TaskStatus
        DisplayCase{TaskStatus::pending().to_string(), "Pending"},
        DisplayCase{TaskStatus::running("w-1").to_string(), "Running(worker=w-1)"},
        DisplayCase{TaskStatus::completed("run-9").to_string(), "Completed(run_id=run-9)"},
        DisplayCase{TaskStatus::failed("boom").to_string(), "Failed(error=boom)"},
        // ExporterType
        DisplayCase{std::string(to_string(ExporterType::Otlp)), "otlp"},
        DisplayCase{std::string(to_string(ExporterType::Jaeger)), "jaeger"},
        DisplayCase{std::string(to_string(ExporterType::Stdout)), "stdout"}));

// The name is the bare variant without its fields, so the arguments passed here do not matter, not
// even a pending count of 0.
TEST(StoreErrorKinds, DebugFormNamesTheVariant) {
  EXPECT_EQ(StoreError::io("x").kind_name(), "Io");
  EXPECT_EQ(IdempotencyStoreError::storage("x").kind_name(), "Storage");
  EXPECT_EQ(DlqError::full(1).kind_name(), "Full");
  EXPECT_EQ(ScheduleStoreError::not_found("x").kind_name(), "NotFound");
  EXPECT_EQ(LockError::lease_stale("k", 1).kind_name(), "LeaseStale");
  EXPECT_EQ(EventBusError::shutdown_timeout(1s, 0).kind_name(), "ShutdownTimeout");
  EXPECT_EQ(EventBusError::ack_timeout(1s).kind_name(), "AckTimeout");
  EXPECT_EQ(EventBusError::ack_timeout(1s).kind(), EventBusError::Kind::AckTimeout);
  EXPECT_EQ(TemplateError::type_mismatch("p").kind_name(), "TypeMismatch");
  EXPECT_EQ(RegistryError::already_registered("LogNode").kind_name(), "AlreadyRegistered");
}

// Callers can branch on kind() and then read the fields through get, without taking the printed
// text apart.
TEST(StoreErrorKinds, KindsFollowDeclarationOrderAndKeepFields) {
  const auto lock = LockError::acquire_timeout("jobs", 1500ms);
  EXPECT_EQ(lock.kind(), LockError::Kind::AcquireTimeout);
  // get returns null unless the error holds the requested variant, so this has to stop the test
  // before the next line dereferences the pointer.
  ASSERT_NE(lock.get<LockError::AcquireTimeout>(), nullptr);
  // The wait is kept as a duration and not as the "1.5s" of the printed form, so no precision is
  // lost.
  EXPECT_EQ(lock.get<LockError::AcquireTimeout>()->waited, 1500ms);
  // Asking for a different variant must give null, not the fields of the one that is stored.
  EXPECT_EQ(lock.get<LockError::LeaseStale>(), nullptr);

  const auto bus = EventBusError::shutdown_timeout(2s, 5);
  EXPECT_EQ(bus.kind(), EventBusError::Kind::ShutdownTimeout);
  EXPECT_EQ(bus.get<EventBusError::ShutdownTimeout>()->pending, 5u);

  EXPECT_EQ(DlqError::full(100).get<DlqError::Full>()->capacity, 100u);
  // message() is the detail alone; the "storage error: " prefix is added only by to_string().
  EXPECT_EQ(StoreError::storage("s").message(), "s");
  EXPECT_EQ(StoreError::io("i").kind(), StoreError::Kind::Io);
  EXPECT_EQ(TaskStatus::failed("e"), TaskStatus::failed("e"));
  // The same text in a different status must compare unequal, so equality covers the variant as
  // well as its content.
  EXPECT_NE(TaskStatus::failed("e"), TaskStatus::completed("e"));
}

// One logging call and the event it must produce. The call is a plain function pointer, so the
// table's lambdas cannot capture and carry their arguments in their own bodies.
struct LogCase {
  void (*emit)();
  common::log::Level level;
  std::string target;
  std::string message;
  common::log::Fields fields;
};

class StoreLogEvents : public ::testing::TestWithParam<LogCase> {};

TEST_P(StoreLogEvents, EmitsFixedEvent) {
  const LogCase& c = GetParam();
  // The sink has to be in place before the call, or the event would not be captured. It is held in
  // a local so that it lasts until the checks are done.
  auto cap = common::log::CaptureSink::install();
  c.emit();
  const auto events = cap->find(c.message);
  // Exactly one event is expected: none means that the message text changed, two that it was
  // logged twice. The test stops here because the checks below index the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, c.level);
  EXPECT_EQ(events[0].target, c.target);
  // Equal sizes are required before the loop, which keeps the index within both lists and also
  // catches an extra field.
  ASSERT_EQ(events[0].fields.size(), c.fields.size());
  for (std::size_t i = 0; i < c.fields.size(); ++i) {
    // Fields are compared by position, so their order is fixed too: the same keys in another order
    // would fail.
    EXPECT_EQ(events[0].fields[i].key, c.fields[i].key);
    EXPECT_EQ(events[0].fields[i].value, c.fields[i].value);
  }
}

// Field values are recorded as text, so the flag true is expected as "true" and the count 4 as
// "4". The first two functions differ in target and message, which shows that each backend check
// logs under its own name. The two configuration events share a target and most fields, but only
// the task-queue one adds the visibility timeout. Each message differs from the others, so a
// lookup by message finds just the event of its own case.
INSTANTIATE_TEST_SUITE_P(
    AllEvents, StoreLogEvents,
    ::testing::Values(
        LogCase{[] { store_log::idempotency_backend_detected("postgres", true); }, common::log::Level::Debug,
                "quorvel_core::idempotency", "idempotency store backend detected",
                {{"backend", "postgres"}, {"is_postgres", "true"}}},
        LogCase{[] { store_log::task_queue_backend_detected("sqlite", false); }, common::log::Level::Debug,
                "quorvel_core::task_queue", "task queue backend detected",
                {{"backend", "sqlite"}, {"is_postgres", "false"}}},
        LogCase{[] { store_log::level2_task_queue_configured("2", "worker-1", 4, 300); }, common::log::Level::Info,
                "quorvel_core::infra_config", "Level 2 (multi-worker): task queue and worker config created",
                {{"level", "2"}, {"worker_id", "worker-1"}, {"workers", "4"}, {"visibility_timeout_secs", "300"}}},
        LogCase{[] { store_log::database_stores_configured("2", "worker-1", 4); }, common::log::Level::Info,
                "quorvel_core::infra_config", "database-backed stores configured",
                {{"level", "2"}, {"worker_id", "worker-1"}, {"workers", "4"}}},
        LogCase{[] { store_log::event_handler_panicked("orders", "7f3c1b2a-9d4e-4c11-8a6b-0e5f2d3c4b1a"); },
                common::log::Level::Error, "quorvel_core::event_bus",
                "event handler panicked; this subscriber did not receive the event",
                {{"topic", "orders"}, {"event_id", "7f3c1b2a-9d4e-4c11-8a6b-0e5f2d3c4b1a"}}}));

}  // namespace
}  // namespace quorvel::core
