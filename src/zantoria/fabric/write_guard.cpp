/*
 * Decides whether a write may go ahead, looking at the closed flag first and the body second, so a
 * write that fails both tests counts under write_after_close alone. The tallies live in the
 * caller's IntegrityState, and a refusal comes back as a Config error naming the operation and
 * model.
 */
#include "zantoria/fabric/write_guard.hpp"

#include <string>

#include "common/log.hpp"

namespace quorvel::zantoria::fabric {

namespace {

bool needs_no_body(std::string_view operation) noexcept {
  return operation == "delete" || operation == "delete_opt" || operation == "bulk_delete" ||
         operation == "delete_by_filter";
}

common::log::Fields write_fields(std::string_view operation, std::string_view model) {
  return {{"operation", std::string(operation)}, {"model", std::string(model)}};
}

}  // namespace

Result<void, ZantoriaError> check_writable(IntegrityState& integrity, std::string_view operation,
                                           std::string_view model, std::optional<std::size_t> body) {
  if (integrity.closed.load(std::memory_order_acquire)) {
    integrity.write_after_close.fetch_add(1, std::memory_order_relaxed);
    common::log::error(kMiddlewareTarget, "fabric_integrity.write_after_close", write_fields(operation, model));
    return Err(ZantoriaError::config("fabric is closed; cannot perform " + std::string(operation) + " on " +
                                     std::string(model)));
  }
  // A body of none and a body of 0 are treated alike: "create" needs at least 1 entry, while
  // "bulk_delete" passes with either.
  if (needs_no_body(operation) || (body && *body > 0)) return {};
  integrity.null_body_on_write.fetch_add(1, std::memory_order_relaxed);
  common::log::warn(kMiddlewareTarget, "fabric_integrity.null_body_on_write", write_fields(operation, model));
  return Err(ZantoriaError::config("fabric integrity: " + std::string(operation) + " on " + std::string(model) +
                                   " received empty body; refusing to write"));
}

}  // namespace quorvel::zantoria::fabric
