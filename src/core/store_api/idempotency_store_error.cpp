/*
 * Prefixes the store error's own display text with the step that failed.
 */
#include "core/store_api/idempotency_store_error.hpp"

#include <string>

namespace quorvel::core {

std::string idempotency_schema_init_failed(const IdempotencyStoreError& error) {
  return "idempotency schema initialization failed: " + error.to_string();
}

}  // namespace quorvel::core
