/*
 * Turns each express log call into one log_events::emit whose event is fixed at compile time by
 * the template argument, so callers pass only field values.
 */
#include "zantoria/express/express_log.hpp"

#include "zantoria/observability/log_events.hpp"

namespace quorvel::zantoria::express {

void warn_bulk_upsert_guard_refused(std::string_view operation, std::string_view model, std::uint64_t attempted,
                                    std::uint64_t failed) {
  log_events::emit<LogEvent::BulkUpsertTenantConflict>(operation, model, attempted, failed);
}

void warn_bulk_upsert_row_failed(std::string_view operation, std::string_view model, std::uint64_t attempted,
                                 std::uint64_t failed, std::string_view first_error) {
  // Arguments go by position: operation and model share a type, as do attempted and failed, so a
  // swapped pair would still compile.
  log_events::emit<LogEvent::BulkUpsertRowError>(operation, model, attempted, failed, first_error);
}

void debug_cache_slot_populated(std::string_view model) {
  log_events::emit<LogEvent::CacheSlotAlreadyPopulated>(model);
}

}  // namespace quorvel::zantoria::express
