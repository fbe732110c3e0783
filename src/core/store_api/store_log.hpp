// Log events of store set-up and the event bus: fixed targets, messages and
// field names, so every back end logs exactly the same event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::core::store_log {

inline constexpr std::string_view kIdempotencyTarget = "quorvel_core::idempotency";
inline constexpr std::string_view kTaskQueueTarget = "quorvel_core::task_queue";
inline constexpr std::string_view kInfraConfigTarget = "quorvel_core::infra_config";
inline constexpr std::string_view kEventBusTarget = "quorvel_core::event_bus";

inline constexpr std::string_view kIdempotencyBackendDetected = "idempotency store backend detected";
inline constexpr std::string_view kTaskQueueBackendDetected = "task queue backend detected";
inline constexpr std::string_view kLevel2TaskQueueConfigured =
    "Level 2 (multi-worker): task queue and worker config created";
inline constexpr std::string_view kDatabaseStoresConfigured = "database-backed stores configured";
inline constexpr std::string_view kEventHandlerPanicked =
    "event handler panicked; this subscriber did not receive the event";

// DEBUG quorvel_core::idempotency; fields backend, is_postgres.
void idempotency_backend_detected(std::string_view backend, bool is_postgres);
// DEBUG quorvel_core::task_queue; fields backend, is_postgres.
void task_queue_backend_detected(std::string_view backend, bool is_postgres);
// INFO quorvel_core::infra_config; fields level, worker_id, workers, visibility_timeout_secs.
void level2_task_queue_configured(std::string_view level, std::string_view worker_id, std::size_t workers,
                                  std::uint64_t visibility_timeout_secs);
// INFO quorvel_core::infra_config; fields level, worker_id, workers.
void database_stores_configured(std::string_view level, std::string_view worker_id, std::size_t workers);
// ERROR quorvel_core::event_bus; fields topic, event_id (hyphenated UUID).
void event_handler_panicked(std::string_view topic, std::string_view event_id);

}  // namespace quorvel::core::store_log
