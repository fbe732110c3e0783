/*
 * Turns typed arguments into named text fields and passes them to the common logger under the
 * targets and messages fixed in the header. Each function emits one event and sets its level:
 * debug for backend detection, info for configuration and error for a panicked handler. String
 * views are copied into owned strings for the field list.
 */
#include "core/store_api/store_log.hpp"

#include <string>

#include "common/log.hpp"

namespace quorvel::core::store_log {
namespace {

// Spells the flag out because std::to_string would turn a bool into "1" or "0".
std::string bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

void idempotency_backend_detected(std::string_view backend, bool is_postgres) {
  common::log::debug(kIdempotencyTarget, kIdempotencyBackendDetected,
                     {{"backend", std::string(backend)}, {"is_postgres", bool_text(is_postgres)}});
}

void task_queue_backend_detected(std::string_view backend, bool is_postgres) {
  common::log::debug(kTaskQueueTarget, kTaskQueueBackendDetected,
                     {{"backend", std::string(backend)}, {"is_postgres", bool_text(is_postgres)}});
}

void level2_task_queue_configured(std::string_view level, std::string_view worker_id, std::size_t workers,
                                  std::uint64_t visibility_timeout_secs) {
  common::log::info(kInfraConfigTarget, kLevel2TaskQueueConfigured,
                    {{"level", std::string(level)},
                     {"worker_id", std::string(worker_id)},
                     {"workers", std::to_string(workers)},
                     {"visibility_timeout_secs", std::to_string(visibility_timeout_secs)}});
}

// Shares its target and first three fields with level2_task_queue_configured, but has its own
// message and no visibility timeout.
void database_stores_configured(std::string_view level, std::string_view worker_id, std::size_t workers) {
  common::log::info(kInfraConfigTarget, kDatabaseStoresConfigured,
                    {{"level", std::string(level)},
                     {"worker_id", std::string(worker_id)},
                     {"workers", std::to_string(workers)}});
}

void event_handler_panicked(std::string_view topic, std::string_view event_id) {
  common::log::error(kEventBusTarget, kEventHandlerPanicked,
                     {{"topic", std::string(topic)}, {"event_id", std::string(event_id)}});
}

}  // namespace quorvel::core::store_log
