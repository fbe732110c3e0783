/*
 * Turns a record writer's error into a trust-directory error, keeping a Serialization text as it
 * stands and using message() otherwise.
 */
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

TrustDirectoryError writer_error(const ovex::OvexError& error) {
  const auto* s = error.get<ovex::OvexError::Serialization>();
  return TrustDirectoryError::json(core::json::Error{s != nullptr ? s->value : error.message()});
}

}  // namespace quorvel::zavov_odade
