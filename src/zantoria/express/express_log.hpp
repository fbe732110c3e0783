// The express API's own log events, on target quorvel_zantoria::express:
// the bulk upsert's refused guard and failed row (WARN) and a read's cache
// fill that found the slot taken (DEBUG). Messages and field names are the
// framework's event table (log_events.hpp); nothing is formatted unless the
// level is enabled.
//
// Thread-safe; never fail.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::zantoria::express {

// "bulk_upsert.partial_failure: an item's primary key is owned by another
// tenant; ..." with operation, model, attempted, failed.
void warn_bulk_upsert_guard_refused(std::string_view operation, std::string_view model, std::uint64_t attempted,
                                    std::uint64_t failed);
// "bulk_upsert.partial_failure: batch rolled back on first row error" with
// operation, model, attempted, failed, first_error.
void warn_bulk_upsert_row_failed(std::string_view operation, std::string_view model, std::uint64_t attempted,
                                 std::uint64_t failed, std::string_view first_error);
// "cache slot already populated by concurrent reader" with model.
void debug_cache_slot_populated(std::string_view model);

}  // namespace quorvel::zantoria::express
